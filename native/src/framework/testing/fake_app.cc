/*
 * Implements the test doubles. FakeWindow answers every window call by appending a text line to
 * its call list under its own mutex. FakeApp stores emitted events under mu_ and signals cv_ so
 * that wait_for can block until enough have arrived. When given no data directory, FakeApp creates
 * one in the temporary folder and deletes it on destruction. fake_backend wraps a FakeApp in a
 * BackendFactory, storing the Builder's options and letting the test adjust the fake before
 * init().
 */
#include "framework/testing/fake_app.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <spdlog/fmt/fmt.h>

namespace qv::fw::testing {

// Every recorded operation passes through here under mu_, so calls() on the test thread gets a
// consistent copy even while another thread is recording.
Status FakeWindow::record(std::string call) {
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(call));
  return {};
}

std::vector<std::string> FakeWindow::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

Status FakeWindow::set_size(double w, double h) {
  // fmt prints doubles in their shortest form, so set_size(640, 480) records "set_size 640 480".
  return record("set_size " + fmt::format("{} {}", w, h));
}

Status FakeWindow::set_position(double x, double y) {
  return record("set_position " + fmt::format("{} {}", x, y));
}

Status FakeWindow::set_always_on_top(bool on) {
  return record(on ? "set_always_on_top true" : "set_always_on_top false");
}

Result<std::optional<MonitorInfo>> FakeWindow::current_monitor() {
  return std::optional<MonitorInfo>(MonitorInfo{"fake", 0, 0, 1920, 1080, 1.0});
}

Result<bool> FakeWindow::is_visible() { return true; }

Result<PageLoad> FakeWindow::wait_for_load(std::uint64_t, std::chrono::milliseconds) {
  return PageLoad{1, "app://localhost/index.html"};
}

FakeApp::FakeApp(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {
  if (data_dir_.empty()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qv-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX inside the buffer itself, which is why it gets the
    // writable tmpl.data().
    data_dir_ = ::mkdtemp(tmpl.data());
    // Marks the directory as made here, so the destructor removes only this one and never a
    // directory the caller passed in.
    owns_dir_ = true;
  }
}

FakeApp::~FakeApp() {
  if (owns_dir_) {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(data_dir_, ec);
  }
}

Status FakeApp::send_event(std::string_view event, std::string payload_json) {
  // With fail_emit set, nothing is recorded, which lets a test exercise how callers handle a
  // failed emit.
  if (fail_emit) return Error("emit failed");
  {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(event), std::move(payload_json)});
  }
  // Called after the lock is released; it wakes every wait_for, and each one rechecks its own
  // count.
  cv_.notify_all();
  return {};
}

std::shared_ptr<Window> FakeApp::get_window(std::string_view label) {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second;
}

std::vector<std::string> FakeApp::window_labels() {
  std::vector<std::string> out;
  for (auto& [label, w] : windows) out.push_back(label);
  return out;
}

Result<std::shared_ptr<Window>> FakeApp::create_window(const WindowSettings& settings) {
  return Error("FakeApp cannot build window " + settings.label);
}

std::vector<EmittedEvent> FakeApp::events(std::string_view name) const {
  std::lock_guard lock(mu_);
  std::vector<EmittedEvent> out;
  std::copy_if(events_.begin(), events_.end(), std::back_inserter(out),
               [&](const EmittedEvent& e) { return name.empty() || e.event == name; });
  return out;
}

bool FakeApp::wait_for(std::string_view name, std::size_t count,
                       std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // The predicate recounts the matching events on each wakeup, so events emitted before the call
  // count too. It returns false only when the timeout passes before count is reached.
  return cv_.wait_for(lock, timeout, [&] {
    return std::count_if(events_.begin(), events_.end(), [&](const EmittedEvent& e) {
             return e.event == name;
           }) >= static_cast<std::ptrdiff_t>(count);
  });
}

Status FakeApp::register_shortcut(const std::string& accelerator) {
  shortcuts.push_back(accelerator);
  return {};
}

Status FakeApp::build_tray(TraySettings settings) {
  trays.push_back(std::move(settings));
  return {};
}

int FakeApp::run() {
  if (options.setup) {
    auto st = options.setup(*this);
    // A failed setup hook yields 101 in place of exit_code, which stays -1 unless exit() has set
    // it.
    if (!st) return 101;
  }
  return exit_code;
}

BackendFactory fake_backend(std::function<void(FakeApp&)> configure) {
  return [configure = std::move(configure)](AppOptions options) -> std::shared_ptr<App> {
    auto app = std::make_shared<FakeApp>();
    app->options = std::move(options);
    // configure runs after the options are stored, so a test can read or change them before the
    // Builder initialises the app.
    if (configure) configure(*app);
    return app;
  };
}

void FakeApp::clear_events() {
  std::lock_guard lock(mu_);
  events_.clear();
}

}  // namespace qv::fw::testing
