// The tray icon as a StatusNotifierItem of our own on the session bus, with its
// menu served by libdbusmenu-glib. The panel's host reads the item's
// properties, shows the menu on a right click and calls Activate on a left
// click, which is the application's "left click, button released".
#include "framework/gtk/tray.h"

#include "framework/log.h"

#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

namespace qv::fw::gtk {
namespace {

auto logger() { return log::target("quorvel_desktop_lib::framework"); }

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The item's icon, one pixmap per size: ARGB32 in network byte order.
GVariant* icon_pixmaps(const std::vector<Icon>& icons) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  for (const Icon& icon : icons) {
    const size_t pixels = size_t(icon.width) * size_t(icon.height);
    if (pixels > 0 && icon.rgba.size() == pixels * 4) {
      std::string argb(pixels * 4, '\0');
      for (size_t i = 0; i < pixels; ++i) {
        argb[i * 4 + 0] = char(icon.rgba[i * 4 + 3]);
        argb[i * 4 + 1] = char(icon.rgba[i * 4 + 0]);
        argb[i * 4 + 2] = char(icon.rgba[i * 4 + 1]);
        argb[i * 4 + 3] = char(icon.rgba[i * 4 + 2]);
      }
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
      g_variant_builder_add(&list, "(ii@ay)", icon.width, icon.height, bytes);
    }
  }
  return g_variant_builder_end(&list);
}

class ItemTray final : public Tray {
 public:
  ItemTray(AppHandle& app, TraySettings settings, std::vector<Icon> icons)
      : app_(app), tray_(std::move(settings)), icons_(std::move(icons)) {}
  ~ItemTray() override;

  Status build();

 private:
  void build_menu();
  void on_bus(GDBusConnection* bus);
  void register_with_watcher();
  GVariant* property(const char* name) const;

  AppHandle& app_;
  TraySettings tray_;
  std::vector<Icon> icons_;
  std::string bus_name_;
  GCancellable* cancel_ = g_cancellable_new();
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint object_id_ = 0;
  guint name_id_ = 0;
  guint watcher_watch_ = 0;
  DbusmenuServer* menu_server_ = nullptr;
};

ItemTray::~ItemTray() {
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
  if (watcher_watch_) g_bus_unwatch_name(watcher_watch_);
  if (name_id_) g_bus_unown_name(name_id_);
  if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
  if (menu_server_) g_object_unref(menu_server_);
  if (node_) g_dbus_node_info_unref(node_);
  if (bus_) g_object_unref(bus_);
}

Status ItemTray::build() {
  GError* err = nullptr;
  node_ = g_dbus_node_info_new_for_xml(kItemXml, &err);
  if (!node_) {
    std::string text = err->message;
    g_error_free(err);
    return Error("cannot describe the tray icon: " + text);
  }
  // One name per item, as the protocol suggests: org.kde.StatusNotifierItem-PID-N.
  static std::atomic<int> serial{0};
  bus_name_ =
      "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
  build_menu();
  // The session bus is reached asynchronously so that a slow bus never holds
  // the UI thread; the item appears once the connection is up.
  g_bus_get(
      G_BUS_TYPE_SESSION, cancel_,
      +[](GObject*, GAsyncResult* res, gpointer self) {
        GError* e = nullptr;
        GDBusConnection* bus = g_bus_get_finish(res, &e);
        if (!bus) {
          if (!g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED))
            logger()->error("[tray] no session bus for the tray icon: {}", e->message);
          g_error_free(e);
          return;
        }
        static_cast<ItemTray*>(self)->on_bus(bus);
      },
      this);
  return {};
}

void ItemTray::build_menu() {
  menu_server_ = dbusmenu_server_new(kMenuPath);
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  for (const auto& item : tray_.menu) {
    DbusmenuMenuitem* mi = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL, item.text.c_str());
    g_object_set_data_full(G_OBJECT(mi), "qv-item-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(mi, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                     G_CALLBACK(+[](DbusmenuMenuitem* m, guint, gpointer self) {
                       auto* t = static_cast<ItemTray*>(self);
                       const char* id =
                           static_cast<const char*>(g_object_get_data(G_OBJECT(m), "qv-item-id"));
                       if (t->tray_.on_menu) t->tray_.on_menu(t->app_, id ? id : "");
                     }),
                     this);
    dbusmenu_menuitem_child_append(root, mi);
    g_object_unref(mi);
  }
  dbusmenu_server_set_root(menu_server_, root);
  g_object_unref(root);
}

GVariant* ItemTray::property(const char* name) const {
  const std::string p = name;
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") return g_variant_new_string(tray_.id.c_str());
  if (p == "Title") return g_variant_new_string(tray_.tooltip.c_str());
  if (p == "Status") return g_variant_new_string("Active");
  if (p == "WindowId") return g_variant_new_int32(0);
  if (p == "IconPixmap") return icon_pixmaps(icons_);
  if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return icon_pixmaps({});
  if (p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName" ||
      p == "AttentionMovieName")
    return g_variant_new_string("");
  if (p == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "", icon_pixmaps({}), tray_.tooltip.c_str(), "");
  if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (p == "Menu") return g_variant_new_object_path(kMenuPath);
  return nullptr;
}

void ItemTray::on_bus(GDBusConnection* bus) {
  bus_ = bus;
  static const GDBusInterfaceVTable vtable = {
      // Methods: the host's clicks and scrolls.
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
          GVariant*, GDBusMethodInvocation* call, gpointer self) {
        auto* t = static_cast<ItemTray*>(self);
        const std::string m = method;
        // Answer first: the handler may end the program.
        g_dbus_method_invocation_return_value(call, nullptr);
        if (m == "Activate" && t->tray_.on_icon) t->tray_.on_icon(t->app_, TrayEvent::LeftClickUp);
        // ContextMenu: the host shows the exported menu itself.
        // SecondaryActivate and Scroll: nothing to do.
      },
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
          gpointer self) -> GVariant* { return static_cast<ItemTray*>(self)->property(name); },
      nullptr,
      {}};
  GError* err = nullptr;
  object_id_ = g_dbus_connection_register_object(bus_, kItemPath, node_->interfaces[0], &vtable,
                                                 this, nullptr, &err);
  if (!object_id_) {
    logger()->error("[tray] cannot export the tray icon: {}", err->message);
    g_error_free(err);
    return;
  }
  // Once the item's name is ours, register it with the panel's watcher now if
  // there is one, and again whenever one (re)appears.
  name_id_ = g_bus_own_name_on_connection(
      bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection* conn, const gchar*, gpointer self) {
        auto* t = static_cast<ItemTray*>(self);
        if (t->watcher_watch_) return;
        t->watcher_watch_ = g_bus_watch_name_on_connection(
            conn, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
              static_cast<ItemTray*>(data)->register_with_watcher();
            },
            nullptr, t, nullptr);
      },
      +[](GDBusConnection*, const gchar* name, gpointer) {
        logger()->warn("[tray] lost the tray icon's bus name {}", name);
      },
      this, nullptr);
}

void ItemTray::register_with_watcher() {
  g_dbus_connection_call(
      bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
      g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, cancel_,
      +[](GObject* source, GAsyncResult* res, gpointer) {
        GError* e = nullptr;
        GVariant* ok = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &e);
        if (ok) {
          g_variant_unref(ok);
        } else {
          if (!g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED))
            logger()->warn("[tray] the panel did not take the tray icon: {}", e->message);
          g_error_free(e);
        }
      },
      nullptr);
}

}  // namespace

Result<std::unique_ptr<Tray>> show_tray(AppHandle& app, TraySettings settings,
                                        std::vector<Icon> icons) {
  auto tray = std::make_unique<ItemTray>(app, std::move(settings), std::move(icons));
  QV_TRY(tray->build());
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace qv::fw::gtk
