/*
 * Tells whether a page address belongs to the application and builds such addresses, using
 * kAppOrigin and the development server address the build may set.
 */
#include "framework/origin.h"

namespace qv::fw {

#ifndef QV_DEV_SERVER_URL
#define QV_DEV_SERVER_URL ""
#endif

std::string_view dev_server_origin() { return QV_DEV_SERVER_URL; }

bool is_app_page(std::string_view uri) {
  if (uri.starts_with(kAppOrigin)) return true;
  std::string_view dev = dev_server_origin();
  // A plain prefix compare; an empty development origin would match every address, so it is
  // excluded.
  return !dev.empty() && uri.starts_with(dev);
}

std::string app_page_url(std::string_view page) {
  if (page.find("://") != std::string_view::npos) return std::string(page);
  if (page.starts_with('/')) page.remove_prefix(1);
  std::string_view base = dev_server_origin().empty() ? kAppOrigin : dev_server_origin();
  return std::string(base) + std::string(page);
}

}  // namespace qv::fw
