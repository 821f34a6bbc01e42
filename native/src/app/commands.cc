#include "app/commands.h"

#include <functional>
#include <set>
#include <string_view>

#include "app/audio_sink.h"
#include "app/stealth.h"
#include "app/windows.h"
#include "asr/commands.h"
#include "asr/download.h"
#include "asr/pipeline.h"
#include "audio/commands.h"
#include "framework/args.h"
#include "framework/log.h"

namespace qv::app {

namespace {

// The arguments of one call, read as the application's commands read them.
class Args : public fw::ArgReader {
 public:
  explicit Args(const fw::Invoke& call) : ArgReader(call) {}

  asr::AsrMode mode(const char* key) {
    const Json* v = value(key, Kind::Text);
    if (!v) return asr::AsrMode::Auto;
    auto m = asr::parse_mode(v->get<std::string>());
    if (!m)
      fail(key, "unknown variant `" + v->get<std::string>() +
                    "`, expected one of `auto`, `local`, `cloud`");
    return m.value_or(asr::AsrMode::Auto);
  }
};

using Body = std::function<void(fw::Invoke&, AppState&)>;

auto root_log() { return log::target("quorvel_desktop_lib"); }

template <class F>
auto with_owners(Locked<Owners>& owners, F fn) {
  std::lock_guard lock(owners.mu);
  return fn(owners.value);
}

bool capture_present(audio::CaptureSlot& slot) {
  std::lock_guard lock(slot.mu);
  return slot.value != nullptr;
}

std::optional<std::string> pipeline_language(asr::PipelineSlot& slot) {
  std::lock_guard lock(slot.mu);
  if (!slot.value) return std::nullopt;
  return slot.value->language;
}

// Where a command's body runs. Quick ones run on the UI thread inside the
// dispatcher; those that may wait run as a task on the pool; those that may
// wait and must keep their order with others (a capture's start and stop, a
// pipeline's) run on the pool through their lane, where a stop is never
// refused.
enum class Runs { Ui, Task, CaptureLane, CaptureLaneStop, PipelineLane, PipelineLaneStop };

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
         // A start while a capture runs leaves it as it is; its page joins
         // those that use it. A failed one may have taken out a capture that
         // had ended on its own, and then leaves none.
         bool made = false;
         auto started = audio::start_audio_capture(s.audio, source, std::move(on_chunk), &made);
         with_owners(s.capture_owners, [&](Owners& o) {
           if (made)
             o.made(c.label);
           else if (started)
             o.reused(c.label);
           else if (!capture_present(*s.audio))
             o.clear();
         });
         c.resolver.settle(started);
       }},
      {"stop_audio_capture", Runs::CaptureLaneStop,
       [](fw::Invoke& c, AppState& s) {
         auto stopped = audio::stop_audio_capture(s.audio);
         with_owners(s.capture_owners, [](Owners& o) { o.clear(); });
         c.resolver.settle(stopped);
       }},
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
         // A start for the language already running leaves the pipeline as
         // it is; its page joins those that use it. One for another language
         // replaces it, or leaves none when it fails.
         auto before = pipeline_language(*s.asr->pipeline);
         auto started = asr::start_pipeline(c.app, *s.asr, language);
         auto after = pipeline_language(*s.asr->pipeline);
         with_owners(s.pipeline_owners, [&](Owners& o) {
           if (!after)
             o.clear();
           else if (after != before)
             o.made(c.label);
           else if (started)
             o.reused(c.label);
         });
         c.resolver.settle(started);
       }},
      {"asr_pipeline_stop", Runs::PipelineLaneStop,
       [](fw::Invoke& c, AppState& s) {
         asr::stop_pipeline(s.asr->pipeline);
         with_owners(s.pipeline_owners, [](Owners& o) { o.clear(); });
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
  const Runs runs = it->runs;
  if (runs == Runs::Task) {
    if (!call.app->tasks().spawn([cmd, call, state]() mutable { cmd->body(call, *state); }))
      call.resolver.reject(kTasksFullText);
    return true;
  }
  CommandLane& lane = runs == Runs::CaptureLane || runs == Runs::CaptureLaneStop
                          ? *state->capture_lane
                          : *state->pipeline_lane;
  bool queued;
  if (runs == Runs::CaptureLaneStop || runs == Runs::PipelineLaneStop) {
    // Stops take no arguments: a waiting one keeps none of what came with it.
    call.args = Json::object();
    queued =
        lane.stop(call.app->tasks(), [cmd, call, state]() mutable { cmd->body(call, *state); });
  } else {
    queued = lane.run(
        call.app->tasks(), [cmd, call, state]() mutable { cmd->body(call, *state); },
        [resolver = call.resolver] { resolver.reject(kReplacedByStopText); });
  }
  if (!queued) call.resolver.reject(kTasksFullText);
  return true;
}

namespace {

// Takes window `label`'s ended page out of those that use `what` (the audio
// capture, the recognition pipeline). True when no page uses it any more: the
// caller stops it.
bool last_user_ended(Locked<Owners>& owners, const std::string& label, std::string_view what) {
  std::set<std::string> others;
  const auto after = with_owners(owners, [&](Owners& o) {
    auto end = o.page_ended(label);
    others = o.labels();
    return end;
  });
  switch (after) {
    case Owners::AfterEnd::NotUsed:
      return false;
    case Owners::AfterEnd::OthersUse:
      root_log()->info("[page] the page of window '{}' ended: the {} it used goes on for {}", label,
                       what, quoted_labels(others));
      return false;
    case Owners::AfterEnd::NoneUses:
      root_log()->info(
          "[page] the page of window '{}' ended: stopping the {}, which no other page uses", label,
          what);
      return true;
  }
  return false;
}

}  // namespace

void stop_for_lost_page(fw::AppHandle& app, const std::string& label,
                        const std::shared_ptr<AppState>& state) {
  // Stops, which their lanes never refuse for want of room: they run after
  // the calls the page made before it ended.
  bool capture = state->capture_lane->stop(app.tasks(), [state, label] {
    if (!last_user_ended(state->capture_owners, label, "audio capture")) return;
    if (auto st = audio::stop_audio_capture(state->audio); !st)
      root_log()->warn("[page] stopping the audio capture of window '{}' failed: {}", label,
                       st.error().text());
  });
  bool pipeline = state->pipeline_lane->stop(app.tasks(), [state, label] {
    if (!last_user_ended(state->pipeline_owners, label, "recognition pipeline")) return;
    asr::stop_pipeline(state->asr->pipeline);
  });
  if (!capture || !pipeline)
    root_log()->error(
        "[page] the page of window '{}' ended, but no thread is left to stop what it used", label);
}

void forget_closed_window(fw::AppHandle& app, const std::string& label,
                          const std::shared_ptr<AppState>& state) {
  // In each lane, after the calls the page made before its window went; a
  // lane too full to take the job has it done at once.
  auto forget = [label](Locked<Owners>& owners) {
    with_owners(owners, [&](Owners& o) { o.forget(label); });
  };
  if (!state->capture_lane->run(app.tasks(), [state, forget] { forget(state->capture_owners); }))
    forget(state->capture_owners);
  if (!state->pipeline_lane->run(app.tasks(), [state, forget] { forget(state->pipeline_owners); }))
    forget(state->pipeline_owners);
}

}  // namespace qv::app
