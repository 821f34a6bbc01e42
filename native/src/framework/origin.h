// Which pages are the application's own: those of the app:// scheme's one
// host and, in a development build only, the front end's development server.
// Only these pages get the bridge and keep a window.
#pragma once

#include <string>
#include <string_view>

namespace qv::fw {

inline constexpr std::string_view kAppOrigin = "app://localhost/";

// The development server's address ending in "/", as the build set it
// (QV_DEV_SERVER_URL); empty in a production build.
std::string_view dev_server_origin();

// Whether `uri` is a page of the application.
bool is_app_page(std::string_view uri);

// The address of one of the application's pages ("index.html"): under the
// development server when the build names one, else under kAppOrigin. An
// address with a scheme is left as it is.
std::string app_page_url(std::string_view page);

}  // namespace qv::fw
