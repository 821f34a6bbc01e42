#pragma once

namespace qv::app {

// The program's one start-up routine: logger, application, event loop. Ends
// the process; `--automation` lets WebKitWebDriver drive the web views.
int run(int argc, char** argv);

}  // namespace qv::app
