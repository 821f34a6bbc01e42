/*
 * Builds the application context from the JSON configuration and the default capability compiled
 * into the build. Both documents are parsed without exceptions, and a parse failure comes back as
 * an Error. Each window entry becomes window settings, the capability is resolved into grants, and
 * the caller's asset table and the bundle icons are attached. The asset table is kept only as a
 * pointer, so it must outlive the returned context.
 */
#include "app/context.h"

#include "app/config_data.h"
#include "app/icons.h"

namespace qv::app {

namespace {

// Only "label" is required. Every other key falls back to a default, so an entry holding just a
// label gives an 800 x 600 window loading index.html that is decorated, resizable, visible and
// focused.
Result<fw::WindowSettings> window_settings(const Json& j) {
  if (!j.is_object() || !j.contains("label")) return Error("window settings need a label");
  fw::WindowSettings w;
  w.label = j.at("label").get<std::string>();
  w.url = j.value("url", "index.html");
  w.title = j.value("title", "");
  w.width = j.value("width", 800.0);
  w.height = j.value("height", 600.0);
  // The minimum sizes are set only when the key is present, so an entry without them leaves the
  // WindowSettings defaults as they are.
  if (j.contains("minWidth")) w.min_width = j.at("minWidth").get<double>();
  if (j.contains("minHeight")) w.min_height = j.at("minHeight").get<double>();
  w.center = j.value("center", false);
  w.decorations = j.value("decorations", true);
  w.transparent = j.value("transparent", false);
  w.always_on_top = j.value("alwaysOnTop", false);
  w.skip_taskbar = j.value("skipTaskbar", false);
  w.resizable = j.value("resizable", true);
  w.visible = j.value("visible", true);
  w.focus = j.value("focus", true);
  return w;
}

}  // namespace

Result<fw::AppContext> build_app_context(const fw::AssetTable& assets) {
  Json app = Json::parse(config_data::kAppJson, nullptr, false);
  Json cap_json = Json::parse(config_data::kDefaultCapabilityJson, nullptr, false);
  if (app.is_discarded() || cap_json.is_discarded())
    return Error("the build configuration is not valid JSON");

  fw::AppContext ctx;
  ctx.config.product_name = app.at("productName").get<std::string>();
  ctx.config.version = app.at("version").get<std::string>();
  ctx.config.identifier = app.at("identifier").get<std::string>();
  // The first window entry that fails stops the whole build with that entry's error, and no
  // partial context is returned.
  for (const auto& w : app.at("windows")) {
    auto settings = window_settings(w);
    if (!settings) return settings.take_error();
    ctx.config.windows.push_back(std::move(settings.value()));
  }
  ctx.package = {app.at("package").at("name").get<std::string>(), ctx.config.version};

  auto cap = fw::parse_capability(cap_json);
  if (!cap) return cap.take_error();
  // The grant table is resolved from a list holding this single capability.
  ctx.grants = fw::GrantTable::resolve({cap.value()});
  ctx.assets = &assets;
  ctx.default_icon = default_window_icon();
  ctx.icons = bundle_icons();
  return ctx;
}

// This is the first of the bundle icons, which per icons.h is the 32 x 32 one.
fw::Icon default_window_icon() { return bundle_icons().front(); }

}  // namespace qv::app
