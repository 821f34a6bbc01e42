#include "app/stealth.h"

#include <chrono>
#include <thread>

#include "framework/log.h"
#include "framework/utf8.h"
#include "platform/capture_exclusion.h"

namespace qv::app {

namespace {
using namespace std::chrono_literals;
constexpr auto kExclusionDelay = 1500ms;
constexpr auto kAutoOpenDelay = 200ms;
// How long the test waits for its page to replace the one shown. Only a
// machine that cannot load a local page in this time goes on without it.
constexpr auto kPageLoadLimit = 120s;
}  // namespace

namespace {

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Waits until a load that ended after `before` shows `path`. Until then the
// page being left may still ask for its own window size and position (the
// main page's onboarding size and centring), which must not undo the test's
// arrangement; once the new document has loaded, its calls are refused.
void wait_for_page(fw::Window& window, std::uint64_t before, std::string_view path) {
  auto deadline = std::chrono::steady_clock::now() + kPageLoadLimit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return;
    auto load = window.wait_for_load(before, left);
    if (!load) return;
    // The address of the test page, with nothing after its name.
    std::string_view url = load->url;
    url = url.substr(0, url.find_first_of("?#"));
    if (ends_with(url, path)) return;
    before = load->count;
  }
}

}  // namespace

Status set_capture_excluded(fw::Window& window, bool excluded) {
  auto handle = window.native_handle();
  if (!handle) return Error("hwnd: " + handle.error().text());
  std::uint32_t affinity = excluded ? platform::kCaptureExcluded : platform::kCaptureIncluded;
  if (auto st = platform::set_capture_exclusion(handle.value(), affinity); !st)
    return Error("SetWindowDisplayAffinity: " + st.error().text());
  log::target("quorvel_desktop_lib::stealth")
      ->info("[stealth] window '{}' display_affinity={} (excluded={})", window.label(), affinity,
             excluded);
  return {};
}

Status set_window_capture_excluded(fw::AppHandle& app, const std::string& label, bool excluded) {
  auto window = app.get_window(label);
  if (!window) return Error("window '" + label + "' not found");
  return set_capture_excluded(*window, excluded);
}

Status open_stealth_test_window(fw::AppHandle& app, bool stealth_on) {
  auto main = app.get_window("main");
  if (!main) return Error("main window not found");
  auto before = main->loads_ended();
  QV_TRY(main->eval("window.location.href = 'stealth-test.html';"));
  if (before) wait_for_page(*main, before.value(), "/stealth-test.html");
  (void)main->set_position(120, 120);
  (void)main->set_size(480, 360);
  (void)main->show();
  (void)main->set_focus();
  std::this_thread::sleep_for(kExclusionDelay);
  return set_capture_excluded(*main, stealth_on);
}

bool stealth_flag(const std::string& value) {
  return value == "1" || value == "true" || value == "on";
}

std::optional<bool> stealth_test_request(const char* raw) {
  if (raw == nullptr || !is_valid_utf8(raw)) return std::nullopt;
  return stealth_flag(raw);
}

void start_stealth_test_auto_open(fw::AppHandle& app, bool stealth_on) {
  // Started once, at start-up: the task runtime's queue is empty then.
  (void)app.tasks().spawn([&app, stealth_on] {
    std::this_thread::sleep_for(kAutoOpenDelay);
    auto lg = log::target("quorvel_desktop_lib");
    if (auto st = open_stealth_test_window(app, stealth_on); st)
      lg->info("[stealth-test] auto-opened (stealth_on={})", stealth_on);
    else
      lg->error("[stealth-test] auto-open failed: {}", st.error().text());
  });
}

}  // namespace qv::app
