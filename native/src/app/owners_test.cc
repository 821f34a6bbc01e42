/*
 * Table-driven tests replay a sequence of made, reused, closed, cleared and ended steps against a
 * fresh Owners. Each ended step checks the AfterEnd it reports, and each case finally compares the
 * labels left over. A separate test checks the quoted log form of a label set.
 */
#include "app/owners.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv::app {
namespace {

using End = Owners::AfterEnd;

// One step of a sequence: a page's start that made or reused the running
// thing, a stop, or a page's end with what that end must report.
struct Step {
  // Closed replays a destroyed window through Owners::forget, and Cleared replays a stop through
  // clear.
  enum { Made, Reused, Closed, Cleared, Ended } kind;
  const char* label = "";
  // This is read only by Ended steps; the other kinds leave it at NotUsed.
  End expect = End::NotUsed;
};

Step made(const char* l) { return {Step::Made, l}; }
Step reused(const char* l) { return {Step::Reused, l}; }
Step closed(const char* l) { return {Step::Closed, l}; }
// A stop concerns no window, so its label stays empty.
Step cleared() { return {Step::Cleared}; }
// Each ended step carries the result that Owners::page_ended must report at that point.
Step ended(const char* l, End e) { return {Step::Ended, l, e}; }

TEST(Owners, StopsOnlyWhenTheLastPageUsingItEnds) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::set<std::string> left;
  } cases[] = {
      {"the page that made it ends", {made("copilot"), ended("copilot", End::NoneUses)}, {}},
      {"a page that never used it ends",
       {made("copilot"), ended("main", End::NotUsed)},
       {"copilot"}},
      {"the maker ends while a reuser lives",
       {made("main"), reused("copilot"), ended("main", End::OthersUse)},
       {"copilot"}},
      {"then the reuser ends",
       {made("main"), reused("copilot"), ended("main", End::OthersUse),
        ended("copilot", End::NoneUses)},
       {}},
      {"the reuser ends first",
       {made("main"), reused("copilot"), ended("copilot", End::OthersUse),
        ended("main", End::NoneUses)},
       {}},
      {"a page reusing it again counts once",
       {made("copilot"), reused("copilot"), reused("copilot"), ended("copilot", End::NoneUses)},
       {}},
      {"an end counts once: the page's second end changes nothing",
       {made("main"), reused("copilot"), ended("main", End::OthersUse),
        ended("main", End::NotUsed)},
       {"copilot"}},
      {"a page that ended and starts it again uses it again",
       {made("main"), reused("copilot"), ended("main", End::OthersUse), reused("main"),
        ended("copilot", End::OthersUse), ended("main", End::NoneUses)},
       {}},
      {"a new one belongs to its maker alone",
       {made("main"), reused("copilot"), made("copilot"), ended("main", End::NotUsed),
        ended("copilot", End::NoneUses)},
       {}},
      {"a stop leaves no page using it",
       {made("main"), reused("copilot"), cleared(), ended("main", End::NotUsed),
        ended("copilot", End::NotUsed)},
       {}},
      {"nothing ever ran", {ended("main", End::NotUsed)}, {}},
      // A destroyed window's page no longer uses it, and its going stops nothing.
      {"the reuser's window is closed: the maker is the last",
       {made("main"), reused("copilot"), closed("copilot"), ended("main", End::NoneUses)},
       {}},
      {"the only user's window is closed: a later page of that window did not use it",
       {made("copilot"), closed("copilot"), ended("copilot", End::NotUsed)},
       {}},
      {"closing a window whose page did not use it changes nothing",
       {made("copilot"), closed("main"), ended("copilot", End::NoneUses)},
       {}},
  };
  // Each case starts from an empty Owners, so no case depends on the steps of another.
  for (const auto& c : cases) {
    // Failures are tagged with the case name, and the step index is streamed at the check, so a
    // wrong result points to its exact step.
    SCOPED_TRACE(c.name);
    Owners owners;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      switch (s.kind) {
        case Step::Made:
          owners.made(s.label);
          break;
        case Step::Reused:
          owners.reused(s.label);
          break;
        // Closing a window only drops its label. As the closed cases show, a following end of the
        // remaining maker still reports NoneUses.
        case Step::Closed:
          owners.forget(s.label);
          break;
        case Step::Cleared:
          owners.clear();
          break;
        case Step::Ended:
          // The result is compared at the moment of the end, because a later end or reuse can
          // change what the same label reports.
          EXPECT_EQ(owners.page_ended(s.label), s.expect) << "step " << i << ", " << s.label;
          break;
      }
    }
    // The final set shows whether a label lingers after its end, for example when a second made
    // call must discard earlier reusers.
    EXPECT_EQ(owners.labels(), c.left);
  }
}

TEST(Owners, LabelsInALogLine) {
  EXPECT_EQ(quoted_labels({}), "");
  EXPECT_EQ(quoted_labels({"main"}), "'main'");
  // The labels are given with "main" first, yet "copilot" comes first in the output, because the
  // set sorts its labels.
  EXPECT_EQ(quoted_labels({"main", "copilot"}), "'copilot', 'main'");
}

}  // namespace
}  // namespace qv::app
