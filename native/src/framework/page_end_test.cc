#include "framework/page_end.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv::fw {
namespace {

using namespace std::chrono_literals;

// Ends at the given seconds after a start; the verdict for each: whether the
// page comes back (true) or the error page shows (false).
TEST(PageRestarts, TheThirdEndWithinAMinuteShowsTheErrorPage) {
  struct Case {
    const char* what;
    std::vector<double> at;
    std::vector<bool> reload;
  } cases[] = {
      {"one end", {0}, {true}},
      {"two quick ends", {0, 1}, {true, true}},
      {"three quick ends", {0, 1, 2}, {true, true, false}},
      {"three at once", {5, 5, 5}, {true, true, false}},
      {"the third just inside the minute", {0, 30, 59.999}, {true, true, false}},
      {"the first a full minute before the third", {0, 30, 60}, {true, true, true}},
      {"ends far apart", {0, 70, 140, 210}, {true, true, true, true}},
      // Only ends within a minute of each other count; the budget slides.
      {"a slow pair, then a quick one", {0, 50, 100, 105}, {true, true, true, false}},
      // After the error page, the next end within the minute shows it again
      // (a "Try again" that fails at once); a quiet minute clears it.
      {"it keeps ending", {0, 1, 2, 3, 64, 70}, {true, true, false, false, true, true}},
      {"and again",
       {0, 1, 2, 3, 4, 64, 65, 66},
       {true, true, false, false, false, true, true, false}},
  };
  const auto start = PageRestarts::Clock::time_point{} + 1000h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PageRestarts restarts;
    std::vector<bool> got;
    for (double s : c.at)
      got.push_back(restarts.reload_after_end(
          start + std::chrono::duration_cast<PageRestarts::Clock::duration>(
                      std::chrono::duration<double>(s))));
    EXPECT_EQ(got, c.reload);
  }
}

// What a window does over a run of events: its page's process ending (at a
// second), a load it begins (its page, or the error page), and whether it then
// waits for "Try again".
TEST(PageLife, TheErrorPageThatEndsLoadsNothingUntilTheUserAsks) {
  using A = AfterPageEnd;
  struct Step {
    enum { End, LoadsPage, LoadsErrorPage } kind;
    double at = 0;
    A expect = A::LoadPage;
  };
  auto end = [](double at, A expect) { return Step{Step::End, at, expect}; };
  const Step page{Step::LoadsPage}, error_page{Step::LoadsErrorPage};
  struct Case {
    const char* what;
    std::vector<Step> steps;
    bool waits;
  } cases[] = {
      {"the page comes back", {end(0, A::LoadPage), page}, false},
      {"the third end brings the error page",
       {end(0, A::LoadPage), page, end(1, A::LoadPage), page, end(2, A::ShowErrorPage), error_page},
       false},
      {"the error page's end loads nothing",
       {end(0, A::LoadPage), end(1, A::LoadPage), end(2, A::ShowErrorPage), error_page,
        end(3, A::Wait)},
       true},
      {"also when it ends before its load began",
       {end(0, A::LoadPage), end(1, A::LoadPage), end(2, A::ShowErrorPage), end(3, A::Wait)},
       true},
      {"and for as long as nothing else loads, a minute later too",
       {end(0, A::LoadPage), end(1, A::LoadPage), end(2, A::ShowErrorPage), error_page,
        end(3, A::Wait), end(90, A::Wait)},
       true},
      // "Try again" loads the window's page; its ends count as before, and
      // the error page's end spent nothing of the budget.
      {"after \"Try again\" the page's ends count again",
       {end(0, A::LoadPage), end(1, A::LoadPage), end(2, A::ShowErrorPage), error_page,
        end(3, A::Wait), page, end(70, A::LoadPage), page, end(71, A::LoadPage), page},
       false},
      {"an end soon after \"Try again\" brings the error page back",
       {end(0, A::LoadPage), end(1, A::LoadPage), end(2, A::ShowErrorPage), error_page,
        end(3, A::Wait), page, end(4, A::ShowErrorPage), error_page, end(5, A::Wait)},
       true},
  };
  const auto start = PageRestarts::Clock::time_point{} + 1000h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PageLife life;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      if (s.kind == Step::End)
        EXPECT_EQ(
            life.process_ended(start + std::chrono::duration_cast<PageRestarts::Clock::duration>(
                                           std::chrono::duration<double>(s.at))),
            s.expect)
            << "step " << i;
      else
        life.load_started(s.kind == Step::LoadsErrorPage);
    }
    EXPECT_EQ(life.waiting(), c.waits);
  }
}

TEST(PageEnd, LogLinesNameTheWindowAndTheReason) {
  struct Case {
    PageEnd end;
    const char* words;
  } cases[] = {{PageEnd::Crashed, "crashed"},
               {PageEnd::ExceededMemoryLimit, "exceeded the memory limit"},
               {PageEnd::TerminatedByApi, "ended by the program"}};
  for (const auto& c : cases) {
    EXPECT_EQ(page_end_text(c.end), c.words);
    EXPECT_EQ(page_end_warning("main", c.end),
              std::string("[page] web process of window 'main' ended: ") + c.words +
                  "; loading its page again");
    EXPECT_EQ(page_end_error("copilot", c.end),
              std::string("[page] web process of window 'copilot' ended: ") + c.words +
                  ", the third time within a minute; showing an error page instead of loading its "
                  "page again");
    EXPECT_EQ(error_page_end_warning("main", c.end),
              std::string("[page] web process of window 'main' ended: ") + c.words +
                  ", while it showed the error page; loading nothing until \"Try again\"");
  }
}

TEST(PageEnd, TheErrorPageSaysWhatHappenedAndLeadsBack) {
  std::string html = page_ended_html("Quorvel", "app://localhost/index.html");
  EXPECT_NE(html.find("This window stopped working: its page ended three times in a minute."),
            std::string::npos);
  EXPECT_NE(html.find("<a href=\"app://localhost/index.html\">Try again</a>"), std::string::npos);
  EXPECT_NE(html.find("quit Quorvel"), std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);
  // Whatever the names hold, they stay text.
  std::string odd = page_ended_html("<b>Q&A</b>", "x\"><script>");
  EXPECT_NE(odd.find("&lt;b&gt;Q&amp;A&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(odd.find("href=\"x&quot;&gt;&lt;script&gt;\""), std::string::npos);
  EXPECT_EQ(odd.find("<script"), std::string::npos);
  EXPECT_EQ(odd.find("<b>"), std::string::npos);
}

TEST(PageEnd, TheErrorPageIsOneOfTheApplicationsAddresses) {
  EXPECT_EQ(page_ended_url(), "app://localhost/page-ended");
}

}  // namespace
}  // namespace qv::fw
