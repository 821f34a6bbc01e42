// Running work on the GTK main (UI) thread from any thread.
#pragma once

#include <functional>
#include <future>
#include <type_traits>

namespace qv::fw::gtk {

// Marks the calling thread as the UI thread (the one that runs the event loop).
void set_ui_thread();
bool on_ui_thread();
// Queues `fn` on the UI thread's main loop.
void post_ui(std::function<void()> fn);

// Runs `fn` on the UI thread and waits for its result (directly when already there).
template <class F>
auto run_ui(F fn) -> decltype(fn()) {
  using R = decltype(fn());
  if (on_ui_thread()) return fn();
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
  auto fut = task->get_future();
  post_ui([task] { (*task)(); });
  return fut.get();
}

}  // namespace qv::fw::gtk
