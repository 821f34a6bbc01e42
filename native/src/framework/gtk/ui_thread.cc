/*
 * Records which thread is the UI thread and queues closures onto the GLib default main context at
 * default priority.
 */
#include "framework/gtk/ui_thread.h"

#include <glib.h>

#include <thread>

namespace qv::fw::gtk {

namespace {
// A default thread id matches no thread, so on_ui_thread is false everywhere until set_ui_thread
// runs.
std::thread::id g_ui_thread;
}

void set_ui_thread() { g_ui_thread = std::this_thread::get_id(); }
bool on_ui_thread() { return std::this_thread::get_id() == g_ui_thread; }

void post_ui(std::function<void()> fn) {
  // Boxed on the heap; the destroy notify deletes it after its single run.
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace qv::fw::gtk
