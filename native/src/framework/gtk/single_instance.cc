/*
 * Keeps one program per session on the session bus: start connects, exports an Activate method
 * under an object path derived from the identifier, then asks the bus daemon for the identifier as
 * a well-known name without queueing. Owning the name makes this program Primary; otherwise, when
 * handing over is allowed, it calls Activate on the owner and reports HandedOver or Unreachable.
 * The connection and the export live in Impl, whose destructor undoes both, so Activate keeps
 * being answered for as long as the returned SingleInstance exists.
 */
#include "framework/gtk/single_instance.h"

#include <gio/gio.h>

namespace qv::fw::gtk {

namespace {

// org.freedesktop.DBus.RequestName flags and replies.
constexpr guint32 kDoNotQueue = 4;
// Any other reply means another connection holds the name.
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;

// Frees `err` and returns its message, or "unknown error" for null. Every call site returns
// straight after, so the freed pointer is never handed to a later call.
std::string take_message(GError* err) {
  std::string text = err ? err->message : "unknown error";
  if (err) g_error_free(err);
  return text;
}

}  // namespace

// Dots become path separators and any other byte that is not an ASCII letter, digit or underscore
// becomes an underscore: "com.my-app.x" gives "/com/my_app/x", and an empty identifier gives "/".
std::string instance_object_path(const std::string& identifier) {
  std::string path = "/";
  for (char c : identifier) {
    if (c == '.')
      path += '/';
    else if (g_ascii_isalnum(c) || c == '_')
      path += c;
    else
      path += '_';
  }
  return path;
}

// Owns the bus reference and the object registration; `activate` is what the exported Activate
// method runs.
struct SingleInstance::Impl {
  GDBusConnection* bus = nullptr;
  guint registration = 0;
  std::function<void()> activate;

  // The object is unregistered while the connection reference is still held, then the reference is
  // dropped.
  ~Impl() {
    if (registration) g_dbus_connection_unregister_object(bus, registration);
    if (bus) g_object_unref(bus);
  }
};

Result<std::unique_ptr<SingleInstance>> SingleInstance::start(const std::string& identifier,
                                                              bool may_hand_over,
                                                              std::function<void()> activate,
                                                              Outcome* outcome, std::string* why) {
  *outcome = Outcome::Alone;
  // The constructor is private, so the object is made with new rather than make_unique.
  std::unique_ptr<SingleInstance> self(new SingleInstance());
  self->impl_ = std::make_unique<Impl>();
  Impl& impl = *self->impl_;
  impl.activate = std::move(activate);

  GError* err = nullptr;
  impl.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  // Returning here destroys self; Impl's destructor sees a null bus and no registration and does
  // nothing.
  if (!impl.bus) return Error("no session bus: " + take_message(err));
  // Each call below has its own deadline; the connection must not end the
  // process if the bus goes away.
  g_dbus_connection_set_exit_on_close(impl.bus, FALSE);

  const std::string path = instance_object_path(identifier);
  const std::string interface = identifier + ".Instance";
  const std::string xml =
      "<node><interface name='" + interface + "'><method name='Activate'/></interface></node>";
  // Exported before the name is claimed, so a launch that finds the name
  // taken can always reach the object.
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml.c_str(), &err);
  if (!node) return Error("instance interface: " + take_message(err));
  // Static, because the registration keeps the table's address; the captureless lambda converts to
  // a plain function pointer through unary plus. Every incoming call gets an empty reply, and only
  // a call named Activate runs the callback, and only when one was given.
  static const GDBusInterfaceVTable vtable = {
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
          GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
        auto* i = static_cast<Impl*>(data);
        if (g_strcmp0(method, "Activate") == 0 && i->activate) i->activate();
        g_dbus_method_invocation_return_value(invocation, nullptr);
      },
      nullptr,
      nullptr,
      {nullptr}};
  // The user data points into the heap-allocated Impl, which stays put while the owning unique_ptr
  // is moved out to the caller.
  impl.registration = g_dbus_connection_register_object(
      impl.bus, path.c_str(), g_dbus_node_info_lookup_interface(node, interface.c_str()), &vtable,
      &impl, nullptr, &err);
  g_dbus_node_info_unref(node);
  if (!impl.registration) return Error("export " + path + ": " + take_message(err));

  // Without the do-not-queue flag the bus would queue this connection for the name instead of
  // answering that it is taken.
  GVariant* reply = g_dbus_connection_call_sync(
      impl.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", identifier.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, kInstanceCallTimeoutMs, nullptr, &err);
  if (!reply) return Error("claim " + identifier + " on the session bus: " + take_message(err));
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  // The already-owner reply covers a name this same connection already holds.
  if (answer == kPrimaryOwner || answer == kAlreadyOwner) {
    *outcome = Outcome::Primary;
    return self;
  }
  // `outcome` is still Alone here, as set on entry.
  if (!may_hand_over) return self;

  // The running program's path and interface are derived from the identifier exactly as they were
  // exported above, so both launches must pass the same identifier.
  reply = g_dbus_connection_call_sync(impl.bus, identifier.c_str(), path.c_str(), interface.c_str(),
                                      "Activate", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                      kInstanceCallTimeoutMs, nullptr, &err);
  // The instance is still returned; `why` is written only on this path.
  if (!reply) {
    *outcome = Outcome::Unreachable;
    *why = take_message(err);
    return self;
  }
  g_variant_unref(reply);
  *outcome = Outcome::HandedOver;
  return self;
}

SingleInstance::~SingleInstance() = default;

}  // namespace qv::fw::gtk
