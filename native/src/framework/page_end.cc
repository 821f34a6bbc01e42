/*
 * Decides what a window does after its web process ends, and writes the log lines and error page
 * for those ends. PageRestarts keeps the times of recent ends to limit reloads. PageLife tracks
 * whether the page or the error page is shown, so it needs load_started on each load and
 * process_ended on each end.
 */
#include "framework/page_end.h"

#include <fmt/format.h>

#include "framework/origin.h"

namespace qv::fw {

namespace {

// Escapes the five characters that are special in HTML text and in quoted attributes, so the
// product name and address cannot open markup.
std::string html_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The texts below say "three" and "third".
static_assert(PageRestarts::kLimit == 3);

}  // namespace

std::string_view page_end_text(PageEnd end) {
  switch (end) {
    case PageEnd::Crashed:
      return "crashed";
    case PageEnd::ExceededMemoryLimit:
      return "exceeded the memory limit";
    case PageEnd::TerminatedByApi:
      return "ended by the program";
  }
  // Reached only for a value outside the named cases.
  return "ended";
}

// Ends older than kPeriod are dropped first. For example, with kLimit 3, the first and second ends
// within the period allow a reload, and the third refuses one. Popping the oldest end afterwards
// leaves two, so a fourth end inside the same period is refused again.
bool PageRestarts::reload_after_end(Clock::time_point now) {
  while (!ends_.empty() && now - ends_.front() >= kPeriod) ends_.pop_front();
  ends_.push_back(now);
  if (ends_.size() < kLimit) return true;
  ends_.pop_front();  // only the newest kLimit - 1 can take part in the next verdict
  return false;
}

// If the window shows the error page, or an error page that has already ended, the result is Wait
// and the state becomes EndedErrorPage. Only the page's own end draws on the restart budget.
AfterPageEnd PageLife::process_ended(PageRestarts::Clock::time_point now) {
  // The error page's end is not the window's page ending again: it spends
  // nothing of the budget.
  if (shows_ != Shows::Page) {
    shows_ = Shows::EndedErrorPage;
    return AfterPageEnd::Wait;
  }
  if (restarts_.reload_after_end(now)) return AfterPageEnd::LoadPage;
  shows_ = Shows::ErrorPage;
  return AfterPageEnd::ShowErrorPage;
}

// Must be called on each load so that process_ended knows what ended.
void PageLife::load_started(bool error_page) {
  shows_ = error_page ? Shows::ErrorPage : Shows::Page;
}

std::string page_end_warning(std::string_view label, PageEnd end) {
  return fmt::format("[page] web process of window '{}' ended: {}; loading its page again", label,
                     page_end_text(end));
}

std::string page_end_error(std::string_view label, PageEnd end) {
  return fmt::format(
      "[page] web process of window '{}' ended: {}, the third time within a minute; showing an "
      "error page instead of loading its page again",
      label, page_end_text(end));
}

std::string error_page_end_warning(std::string_view label, PageEnd end) {
  return fmt::format(
      "[page] web process of window '{}' ended: {}, while it showed the error page; loading "
      "nothing until \"Try again\"",
      label, page_end_text(end));
}

std::string page_ended_url() { return std::string(kAppOrigin) + "page-ended"; }

// `{0}` is used twice, as the title and in the quit advice; both it and the address are escaped
// first.
std::string page_ended_html(std::string_view product, std::string_view start_url) {
  const std::string name = html_text(product);
  return fmt::format(
      "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>{0}</title><style>"
      "html{{background:#fff;color:#1f2328;color-scheme:light dark}}"
      "@media (prefers-color-scheme:dark){{html{{background:#1f2328;color:#e6edf3}}}}"
      "body{{margin:0;padding:32px;min-height:100vh;box-sizing:border-box;"
      "font:15px/1.5 system-ui,sans-serif}}a{{color:inherit}}</style></head>"
      "<body data-qv-drag-region><p>This window stopped working: its page ended three times in a "
      "minute.</p><p><a href=\"{1}\">Try again</a>. If it keeps happening, quit {0} (in the menu "
      "of its tray icon) and start it again.</p></body></html>",
      name, html_text(start_url));
}

}  // namespace qv::fw
