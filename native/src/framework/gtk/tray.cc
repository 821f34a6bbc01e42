// The tray icon as a StatusNotifierItem, through libayatana-appindicator.
#include "framework/gtk/tray.h"

#include "framework/log.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace qv::fw::gtk {
namespace {

auto logger() { return log::target("quorvel_desktop_lib::framework"); }

class IndicatorTray final : public Tray {
 public:
  IndicatorTray(AppHandle& app, TraySettings settings) : app_(app), tray_(std::move(settings)) {}
  ~IndicatorTray() override;

  Status build();

 private:
  Status make_indicator();
  void watch_tray_registration();

  AppHandle& app_;
  TraySettings tray_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* tray_menu_ = nullptr;  // our reference, so the icon can be rebuilt
  // The panel's StatusNotifierWatcher as we see it, and whether the icon is
  // registered with it.
  guint watcher_watch_ = 0;
  bool tray_connected_ = false;
  int tray_rebuilds_ = 0;
};

IndicatorTray::~IndicatorTray() {
  if (watcher_watch_) g_bus_unwatch_name(watcher_watch_);
  // Pending rebuild checks hold this tray.
  while (g_source_remove_by_user_data(this)) {
  }
  if (indicator_) g_object_unref(indicator_);
  if (tray_menu_) g_object_unref(tray_menu_);
}

Status IndicatorTray::build() {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : tray_.menu) {
    GtkWidget* mi = gtk_menu_item_new_with_label(item.text.c_str());
    g_object_set_data_full(G_OBJECT(mi), "qv-item-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(mi, "activate", G_CALLBACK(+[](GtkMenuItem* m, gpointer self) {
                       auto* t = static_cast<IndicatorTray*>(self);
                       const char* id =
                           static_cast<const char*>(g_object_get_data(G_OBJECT(m), "qv-item-id"));
                       if (t->tray_.on_menu) t->tray_.on_menu(t->app_, id ? id : "");
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
  }
  gtk_widget_show_all(menu);
  tray_menu_ = GTK_WIDGET(g_object_ref_sink(menu));
  QV_TRY(make_indicator());
  watch_tray_registration();
  return {};
}

Status IndicatorTray::make_indicator() {
  indicator_ = app_indicator_new(tray_.id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator_) return Error("cannot create the tray icon");
  tray_connected_ = false;
  g_signal_connect(indicator_, "connection-changed",
                   G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer self) {
                     static_cast<IndicatorTray*>(self)->tray_connected_ = connected;
                   }),
                   this);
  app_indicator_set_title(indicator_, tray_.tooltip.c_str());
  app_indicator_set_menu(indicator_, GTK_MENU(tray_menu_));
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

// libayatana-appindicator looks up the panel's watcher and the session bus
// concurrently; when the watcher's answer comes first the icon never registers
// and stays invisible. While a watcher is on the bus and the icon has not
// registered with it a moment later, the icon is built anew.
void IndicatorTray::watch_tray_registration() {
  constexpr int kMaxRebuilds = 3;
  constexpr guint kGraceSeconds = 2;
  watcher_watch_ = g_bus_watch_name(
      G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        g_timeout_add_seconds(
            kGraceSeconds,
            +[](gpointer data) -> gboolean {
              auto* t = static_cast<IndicatorTray*>(data);
              if (!t->indicator_ || t->tray_connected_ || t->tray_rebuilds_ >= kMaxRebuilds)
                return G_SOURCE_REMOVE;
              ++t->tray_rebuilds_;
              logger()->warn("[tray] tray icon not registered with the panel; building it again");
              // Pending library callbacks may still hold the old icon; dispose
              // of it now so that it leaves its bus objects to the new one.
              g_object_run_dispose(G_OBJECT(t->indicator_));
              g_clear_object(&t->indicator_);
              if (auto st = t->make_indicator(); !st) {
                logger()->error("[tray] tray icon: {}", st.error().text());
                return G_SOURCE_REMOVE;
              }
              return G_SOURCE_CONTINUE;
            },
            self);
      },
      nullptr, this, nullptr);
}

}  // namespace

Result<std::unique_ptr<Tray>> show_tray(AppHandle& app, TraySettings settings) {
  auto tray = std::make_unique<IndicatorTray>(app, std::move(settings));
  QV_TRY(tray->build());
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace qv::fw::gtk
