// A window's page whose web process has ended (a crash, the memory limit, the
// kernel's out-of-memory killer): the texts that tell of it and the budget
// that decides whether the page is shown again or an error page instead.
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <string_view>

namespace qv::fw {

enum class PageEnd { Crashed, ExceededMemoryLimit, TerminatedByApi };

// The reason in words: "crashed", "exceeded the memory limit", ...
std::string_view page_end_text(PageEnd end);

// How often one window's page comes back: after every end, until the third
// within a minute, which shows the error page instead. Ends older than a
// minute no longer count.
class PageRestarts {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kLimit = 3;
  static constexpr Clock::duration kPeriod = std::chrono::minutes(1);

  // Records an end at `now`: true when the page may be shown again, false
  // when this end is the kLimit-th within kPeriod.
  bool reload_after_end(Clock::time_point now);

 private:
  std::deque<Clock::time_point> ends_;  // within kPeriod of the newest, oldest first
};

// What a window does after the web process behind what it shows has ended.
enum class AfterPageEnd {
  LoadPage,       // loads its own page again
  ShowErrorPage,  // shows the error page instead
  Wait,           // the error page's own process ended: loads nothing until the user asks
};

// One window's pages over the ends of their web processes. The window's own
// page comes back after each end until the budget of PageRestarts is spent;
// then the error page shows. Should the error page's own process end, nothing
// is loaded again (that would go on for as long as the error page keeps
// ending) until the user asks for the window's page with "Try again".
class PageLife {
 public:
  // The web process behind what the window shows, or is loading, ended at `now`.
  AfterPageEnd process_ended(PageRestarts::Clock::time_point now);
  // The window began to load the error page, or any other page.
  void load_started(bool error_page);
  // Whether the window shows the remains of an error page whose process ended.
  bool waiting() const { return shows_ == Shows::EndedErrorPage; }

 private:
  enum class Shows { Page, ErrorPage, EndedErrorPage };
  PageRestarts restarts_;
  Shows shows_ = Shows::Page;
};

// The log lines of an end: a warning when the page comes back, an error when
// the error page replaces it, and a warning when the error page itself ended.
std::string page_end_warning(std::string_view label, PageEnd end);
std::string page_end_error(std::string_view label, PageEnd end);
std::string error_page_end_warning(std::string_view label, PageEnd end);

// The error page: a plain text saying that the window stopped working, with a
// link that loads `start_url` (the window's own page) once more.
std::string page_ended_html(std::string_view product, std::string_view start_url);
// The address the error page is shown under: one of the application's, so the
// window keeps it, and no asset's.
std::string page_ended_url();

}  // namespace qv::fw
