// The app:// scheme that serves the application's own pages from its asset
// table.
#pragma once

#include "framework/assets.h"

#include <webkit2/webkit2.h>

namespace qv::fw::gtk {

inline constexpr const char* kScheme = "app";

// Serves `assets` (which must outlive `context`; null serves nothing) under
// kAppOrigin (its one host) to every web view of `context`, as a secure, CORS-enabled scheme.
void register_asset_scheme(WebKitWebContext* context, const AssetTable* assets);

}  // namespace qv::fw::gtk
