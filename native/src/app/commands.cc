#include "app/commands.h"

#include <functional>
#include <string_view>

#include "app/audio_sink.h"
#include "app/stealth.h"
#include "app/windows.h"
#include "asr/commands.h"
#include "asr/download.h"
#include "asr/pipeline.h"
#include "audio/commands.h"

namespace qv::app {

std::string missing_key_error(std::string_view cmd, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(cmd) +
         "`: command " + std::string(cmd) + " missing required key " + std::string(key);
}

namespace {

// How the JSON reader names a value it did not expect.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      return "string " + v.dump();
    case Json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

}  // namespace

std::string wrong_type_error(std::string_view cmd, std::string_view key, const Json& found,
                             std::string_view expected) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(cmd) +
         "`: invalid type: " + describe(found) + ", expected " + std::string(expected);
}

namespace {

// Reads a call's arguments in order; the first failure is kept.
class Args {
 public:
  explicit Args(const fw::Invoke& call) : call_(call) {}

  std::string text(const char* key) {
    const Json* v = required(key);
    if (!v) return {};
    if (!v->is_string())
      return fail(wrong_type_error(call_.cmd, key, *v, "a string")), std::string();
    return v->get<std::string>();
  }

  bool boolean(const char* key) {
    const Json* v = required(key);
    if (!v) return false;
    if (!v->is_boolean()) return fail(wrong_type_error(call_.cmd, key, *v, "a boolean")), false;
    return v->get<bool>();
  }

  // Absent and null both mean "not given".
  std::optional<std::string> optional_text(const char* key) {
    if (error_) return std::nullopt;
    auto it = call_.args.find(key);
    if (it == call_.args.end() || it->is_null()) return std::nullopt;
    if (!it->is_string())
      return fail(wrong_type_error(call_.cmd, key, *it, "a string")), std::nullopt;
    return it->get<std::string>();
  }

  asr::AsrMode mode(const char* key) {
    const Json* v = required(key);
    if (!v) return asr::AsrMode::Auto;
    if (!v->is_string())
      return fail(wrong_type_error(call_.cmd, key, *v, "a string")), asr::AsrMode::Auto;
    auto m = asr::parse_mode(v->get<std::string>());
    if (!m)
      fail("invalid args `" + std::string(key) + "` for command `" + call_.cmd +
           "`: unknown variant `" + v->get<std::string>() +
           "`, expected one of `auto`, `local`, `cloud`");
    return m.value_or(asr::AsrMode::Auto);
  }

  // True (and the call rejected) when an argument failed.
  bool rejected() {
    if (!error_) return false;
    call_.resolver.reject(*error_);
    return true;
  }

 private:
  const Json* required(const char* key) {
    if (error_) return nullptr;
    auto it = call_.args.find(key);
    if (it == call_.args.end()) return fail(missing_key_error(call_.cmd, key)), nullptr;
    return &*it;
  }
  void fail(std::string text) { error_ = std::move(text); }

  const fw::Invoke& call_;
  std::optional<std::string> error_;
};

using Body = std::function<void(fw::Invoke&, AppState&)>;

// Where a command's body runs. Quick ones run on the UI thread inside the
// dispatcher; those that may wait run as a task on the pool; those that may
// wait and must keep their order with others (a capture's start and stop, a
// pipeline's) run on the pool through their lane.
enum class Runs { Ui, Task, CaptureLane, PipelineLane };

struct Command {
  std::string_view name;
  Runs runs;
  Body body;
};

const std::vector<Command>& command_table() {
  static const std::vector<Command> table = {
      {"start_audio_capture", Runs::CaptureLane,
       [](fw::Invoke& c, AppState& s) {
         Args a(c);
         auto source = a.optional_text("source");
         if (a.rejected()) return;
         auto on_chunk = [app = c.app, pipeline = s.asr->pipeline](std::span<const float> block) {
           forward_audio_chunk(*app, pipeline, block);
         };
         c.resolver.settle(audio::start_audio_capture(s.audio, source, std::move(on_chunk)));
       }},
      {"stop_audio_capture", Runs::CaptureLane,
       [](fw::Invoke& c, AppState& s) { c.resolver.settle(audio::stop_audio_capture(s.audio)); }},
      {"asr_status", Runs::Ui,
       [](fw::Invoke& c, AppState& s) { c.resolver.settle(asr::asr_status(*c.app, *s.asr)); }},
      {"asr_set_mode", Runs::Ui,
       [](fw::Invoke& c, AppState& s) {
         Args a(c);
         auto mode = a.mode("mode");
         if (a.rejected()) return;
         asr::asr_set_mode(*s.asr, mode);
         c.resolver.resolve(nullptr);
       }},
      {"asr_select_path", Runs::Ui,
       [](fw::Invoke& c, AppState& s) {
         Args a(c);
         auto language = a.text("language");
         if (a.rejected()) return;
         c.resolver.settle(asr::asr_select_path(*c.app, *s.asr, language));
       }},
      {"asr_pipeline_start", Runs::PipelineLane,
       [](fw::Invoke& c, AppState& s) {
         Args a(c);
         auto language = a.text("language");
         if (a.rejected()) return;
         c.resolver.settle(asr::start_pipeline(c.app, *s.asr, language));
       }},
      {"asr_pipeline_stop", Runs::PipelineLane,
       [](fw::Invoke& c, AppState& s) {
         asr::stop_pipeline(s.asr->pipeline);
         c.resolver.resolve(nullptr);
       }},
      {"asr_download_model", Runs::Task,
       [](fw::Invoke& c, AppState& s) {
         Args a(c);
         auto language = a.text("language");
         if (a.rejected()) return;
         asr::download_model_async(
             c.app, s.asr->downloads, language, asr::shipped_download_urls(),
             [resolver = c.resolver](const Status& status) { resolver.settle(status); });
       }},
      {"asr_capability_check", Runs::Ui,
       [](fw::Invoke& c, AppState&) {
         c.resolver.resolve(asr::check_capability(*c.app).to_json());
       }},
      {"open_copilot_window", Runs::Task,
       [](fw::Invoke& c, AppState&) { c.resolver.settle(open_copilot_window(*c.app)); }},
      {"open_stealth_test_window", Runs::Task,
       [](fw::Invoke& c, AppState&) {
         Args a(c);
         bool stealth_on = a.boolean("stealthOn");
         if (a.rejected()) return;
         c.resolver.settle(open_stealth_test_window(*c.app, stealth_on));
       }},
      {"set_window_capture_excluded", Runs::Ui,
       [](fw::Invoke& c, AppState&) {
         Args a(c);
         auto label = a.text("label");
         bool excluded = a.boolean("excluded");
         if (a.rejected()) return;
         c.resolver.settle(set_window_capture_excluded(*c.app, label, excluded));
       }},
      {"capture_interactive_screenshot", Runs::Task,
       [](fw::Invoke& c, AppState&) {
         c.resolver.reject("Screenshot capture is only supported on macOS.");
       }},
      {"start_web_auth_session", Runs::Task,
       [](fw::Invoke& c, AppState&) {
         Args a(c);
         a.text("authUrl");
         a.text("callbackScheme");
         if (a.rejected()) return;
         c.resolver.reject("Web auth sessions are only available on macOS.");
       }},
      {"apple_sign_in", Runs::Task,
       [](fw::Invoke& c, AppState&) {
         c.resolver.reject("Sign in with Apple is only available on macOS.");
       }},
  };
  return table;
}

}  // namespace

bool dispatch_command(fw::Invoke& call, const std::shared_ptr<AppState>& state) {
  const auto& table = command_table();
  auto it = std::find_if(table.begin(), table.end(),
                         [&](const Command& c) { return c.name == call.cmd; });
  if (it == table.end()) return false;
  if (it->runs == Runs::Ui) {
    it->body(call, *state);
    return true;
  }
  // The others take their arguments inside the task, so their argument
  // errors arrive as a later rejection.
  const Command* cmd = &*it;
  auto task = [cmd, call, state]() mutable { cmd->body(call, *state); };
  bool queued = false;
  switch (it->runs) {
    case Runs::CaptureLane:
      queued = state->capture_lane->run(call.app->tasks(), std::move(task));
      break;
    case Runs::PipelineLane:
      queued = state->pipeline_lane->run(call.app->tasks(), std::move(task));
      break;
    default:
      queued = call.app->tasks().spawn(std::move(task));
      break;
  }
  if (!queued) call.resolver.reject(kTasksFullText);
  return true;
}

}  // namespace qv::app
