#pragma once

#include "framework/app.h"

namespace qv::app {

// The build-time application context: configuration with the `main` window,
// the embedded front end, the default icon and the icon set, package
// information and grants.
Result<fw::AppContext> build_app_context(const fw::AssetTable& assets);

// The application's mark, 32 x 32 RGBA: the smallest of the bundle icons.
fw::Icon default_window_icon();

}  // namespace qv::app
