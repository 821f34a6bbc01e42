// The program's own commands, as the bridge hands them over.
#pragma once

#include <memory>
#include <string>

#include "app/state.h"
#include "framework/bridge.h"

namespace qv::app {

// Runs the named command and answers through the call's resolver. Returns
// false when no command has that name (the bridge then answers "not found").
bool dispatch_command(fw::Invoke& call, const std::shared_ptr<AppState>& state);

// The page of window `label` has ended (its web process died): it no longer
// uses the capture or the recognition pipeline, and whichever of them no
// other page uses any more is stopped, in its lane, after whatever the page
// had asked for before. What another window's page started or also uses
// keeps running. Returns at once: call it on the UI thread.
void stop_for_lost_page(fw::AppHandle& app, const std::string& label,
                        const std::shared_ptr<AppState>& state);

// Window `label` has been destroyed: its page no longer uses the capture or
// the recognition pipeline, which go on all the same, also when no page uses
// them any more (nothing but a stop ends them then). Returns at once: call it
// on the UI thread.
void forget_closed_window(fw::AppHandle& app, const std::string& label,
                          const std::shared_ptr<AppState>& state);

// The answer of an asynchronous command when the task runtime already holds
// as many waiting tasks as it takes.
inline constexpr const char* kTasksFullText = "too many commands are waiting to run";
// The answer of a start still waiting in its lane when a stop replaced it.
inline constexpr const char* kReplacedByStopText = "replaced by a later stop before it ran";

}  // namespace qv::app
