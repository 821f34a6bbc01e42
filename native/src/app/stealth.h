// Keeping windows out of screen capture, and the stealth test.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"

namespace qv::app {

Status set_capture_excluded(fw::Window& window, bool excluded);
Status set_window_capture_excluded(fw::AppHandle& app, const std::string& label, bool excluded);
// Blocks for the test's 1.5 s wait; run it on a task.
Status open_stealth_test_window(fw::AppHandle& app, bool stealth_on);

// The exclusion flag of the stealth test for a QV_STEALTH_TEST value.
bool stealth_flag(const std::string& value);
// What a raw QV_STEALTH_TEST value asks for: nothing when it is unset or not
// valid UTF-8, else a stealth test with the exclusion flag of `stealth_flag`.
std::optional<bool> stealth_test_request(const char* raw);
void start_stealth_test_auto_open(fw::AppHandle& app, bool stealth_on);

}  // namespace qv::app
