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
