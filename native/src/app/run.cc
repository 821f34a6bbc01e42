#include "app/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/commands.h"
#include "app/context.h"
#include "app/state.h"
#include "app/windows.h"
#include "framework/gtk/app_gtk.h"
#include "framework/log.h"

namespace qv::app {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Ends start-up: the message goes to standard error and, once the display is
// open, into a dialog as well, since a program started from a launcher has no
// terminal to show it.
[[noreturn]] void fatal(const std::string& message, const std::string& product = {}) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  if (!product.empty()) fw::gtk::show_startup_failure(product, message);
  std::_Exit(101);
}

// Builds the application context on a thread with an 8 MiB stack and waits for it.
Result<fw::AppContext> context_on_own_thread() {
  struct Job {
    std::optional<Result<fw::AppContext>> result;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        pthread_setname_np(pthread_self(), "app-context");
        j->result.emplace(build_app_context(fw::embedded_assets()));
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

}  // namespace

int run(int argc, char** argv) {
  const char* filter = std::getenv("SPDLOG_LEVEL");
  log::init(filter ? std::optional<std::string>(filter) : std::nullopt,
            log::parse_color_style(std::getenv("SPDLOG_COLOR")));

  bool automation = false;
  for (int i = 1; i < argc; ++i)
    automation = automation || std::strcmp(argv[i], "--automation") == 0;

  auto state = std::make_shared<AppState>();
  fw::Builder builder(fw::gtk::make_app);
  builder.automation(automation)
      .plugin_shell()
      .plugin_global_shortcut(on_shortcut)
      .manage(state)
      .invoke_handler([state](fw::Invoke& call) { return dispatch_command(call, state); })
      .setup(setup_app)
      .single_instance(on_second_launch)
      .on_page_lost([state](fw::AppHandle& app, const std::string& label) {
        stop_for_lost_page(app, label, state);
      })
      .on_window_closed([state](fw::AppHandle& app, const std::string& label) {
        forget_closed_window(app, label, state);
      });

  auto context = context_on_own_thread();
  if (!context)
    fatal("the generated application context failed during its creation: " +
          context.error().text());

  std::string product = context.value().config.product_name;
  auto app = builder.build(std::move(context.value()));
  if (!app) fatal("error while running application: " + app.error().text(), product);
  int code = app.value()->run();
  // Running captures and pipelines are not stopped: their threads end with the process.
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace qv::app
