/*
 * Serves the application's pages to WebKit under the app scheme. register_asset_scheme installs
 * serve_asset as the scheme's handler, with the asset table as its user data, and marks the scheme
 * secure and CORS-enabled. For each request, serve_asset looks the path up in the table only when
 * the URI begins with kAppOrigin. It then answers from an in-memory stream: 200 with the asset's
 * MIME type, or 404 with a plain-text note.
 */
#include "framework/gtk/asset_scheme.h"

#include <optional>
#include <string>

#include "framework/log.h"
#include "framework/origin.h"

namespace qv::fw::gtk {
namespace {

auto logger() { return log::target("quorvel_desktop_lib::framework"); }

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto* assets = static_cast<const AssetTable*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<ServedAsset> asset;
  // Only the application's own host is served.
  if (uri && std::string_view(uri).starts_with(kAppOrigin) && assets)
    asset = assets->serve(path ? path : "/");

  auto finish = [&](int status, const char* reason, std::string body, const std::string& type) {
    auto* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gssize(body.size()));
    webkit_uri_scheme_response_set_status(response, status, reason);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "app://localhost");
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // finish_with_response takes what it needs, so these unrefs release only this function's own
    // references.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  };
  if (asset) {
    finish(200, "OK", std::move(asset->bytes), asset->mime_type);
  } else {
    logger()->warn("[assets] asset not found: {}", log::excerpt(uri ? uri : ""));
    // A null path is echoed as an empty one in the body.
    finish(404, "Not Found", std::string("Not found: ") + (path ? path : ""),
           "text/plain; charset=utf-8");
  }
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const AssetTable* assets) {
  // The const_cast is there because GLib's user-data slot is non-const, and serve_asset casts back
  // to const. The null destroy notify leaves the table's lifetime with the caller.
  webkit_web_context_register_uri_scheme(context, kScheme, &serve_asset,
                                         const_cast<AssetTable*>(assets), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace qv::fw::gtk
