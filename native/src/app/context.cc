#include "app/context.h"

#include <algorithm>
#include <cmath>

#include "app/config_data.h"

namespace qv::app {

namespace {

Result<fw::WindowSettings> window_settings(const Json& j) {
  if (!j.is_object() || !j.contains("label")) return Error("window settings need a label");
  fw::WindowSettings w;
  w.label = j.at("label").get<std::string>();
  w.url = j.value("url", "index.html");
  w.title = j.value("title", "");
  w.width = j.value("width", 800.0);
  w.height = j.value("height", 600.0);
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
  for (const auto& w : app.at("windows")) {
    auto settings = window_settings(w);
    if (!settings) return settings.take_error();
    ctx.config.windows.push_back(std::move(settings.value()));
  }
  ctx.package = {app.at("package").at("name").get<std::string>(), ctx.config.version,
                 app.at("package").at("crateName").get<std::string>()};

  auto cap = fw::parse_capability(cap_json);
  if (!cap) return cap.take_error();
  ctx.grants = fw::GrantTable::resolve({cap.value()});
  ctx.assets = &assets;
  ctx.default_icon = default_window_icon();
  return ctx;
}

fw::Icon default_window_icon() {
  // A ring with a tail: the letter Q in the brand's violet, on transparency.
  constexpr int kSize = 32;
  fw::Icon icon{kSize, kSize, std::vector<unsigned char>(kSize * kSize * 4, 0)};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      double dx = x + 0.5 - 15.0, dy = y + 0.5 - 15.0;
      double r = std::sqrt(dx * dx + dy * dy);
      double ring = std::clamp(2.6 - std::abs(r - 10.5), 0.0, 1.0);
      double tx = x + 0.5 - 24.0, ty = y + 0.5 - 24.0;
      double tail = (std::abs(tx - ty) < 2.6 && tx > -6 && tx < 5) ? 1.0 : 0.0;
      double a = std::max(ring, tail);
      unsigned char* px = &icon.rgba[(y * kSize + x) * 4];
      px[0] = 124;
      px[1] = 92;
      px[2] = 255;
      px[3] = static_cast<unsigned char>(std::lround(a * 255));
    }
  }
  return icon;
}

}  // namespace qv::app
