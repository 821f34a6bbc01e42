// The app:// scheme that serves the application's own pages from its asset
// table.
#pragma once

#include "framework/assets.h"

#include <webkit2/webkit2.h>

namespace qv::fw::gtk {

inline constexpr const char* kScheme = "app";
// The one host served; pages under it are the application's own.
inline constexpr const char* kOrigin = "app://localhost/";

// Serves `assets` (which must outlive `context`; null serves nothing) under
// kOrigin to every web view of `context`, as a secure, CORS-enabled scheme.
void register_asset_scheme(WebKitWebContext* context, const AssetTable* assets);

}  // namespace qv::fw::gtk
