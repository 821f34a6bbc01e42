/*
 * Carries out the framework's built-in commands for pages and keeps the listener registry behind
 * events. handle_builtin checks a call against the catalogue and the grant table, then runs its
 * handler from a static table keyed by command name, or answers it as unsupported. Handlers read
 * arguments through ArgReader and answer through the call's Resolver, whose shared state lets only
 * the first answer reach the sink. EventRegistry keeps, under one mutex, each window label's
 * current document and its listener ids per event.
 */
#include "framework/bridge.h"

#include <limits>

#include "framework/args.h"

namespace qv::fw {

// Copies of a Resolver share this one State, so the done flag and the sink are common to all of
// them.
Resolver::Resolver(Sink sink) : s_(std::make_shared<State>()) { s_->sink = std::move(sink); }

void Resolver::answer(bool ok, std::string json) const {
  // exchange sets done and returns its previous value, so only the first of several answers, even
  // from different threads, gets past here.
  if (s_->done.exchange(true)) return;
  // The sink is moved out of the shared state, so it is not kept after its one answer; an empty
  // sink is skipped.
  auto sink = std::move(s_->sink);
  if (sink) sink(ok, std::move(json));
}

void Resolver::resolve(const Json& value) const { answer(true, page_json(value)); }
// The error text travels as a JSON string, e.g. boom "x" becomes "boom \"x\"", as the Resolver
// test checks.
void Resolver::reject(std::string_view text) const {
  answer(false, page_json(Json(std::string(text))));
}
void Resolver::settle(const Status& status) const {
  if (status.ok())
    resolve(nullptr);
  else
    reject(status.error().text());
}
bool Resolver::answered() const { return s_->done.load(); }

// One counter serves every label and event, so each call returns a new id, starting at 1.
long EventRegistry::listen(const Listener& who, const std::string& event) {
  std::lock_guard lock(mu_);
  long id = next_++;
  // operator[] creates an empty entry for a new label; a label whose stored document differs from
  // the caller's loses all its old events, so a window's new load starts with none.
  Document& doc = by_label_[who.label];
  if (doc.document != who.document) doc = Document{who.document, {}};
  doc.events[event].insert(id);
  return id;
}

void EventRegistry::unlisten(const Listener& who, const std::string& event, long id) {
  std::lock_guard lock(mu_);
  auto w = by_label_.find(who.label);
  // A call from a document the label no longer shows touches nothing, so a stale page cannot
  // remove the new page's ids.
  if (w == by_label_.end() || w->second.document != who.document) return;
  auto e = w->second.events.find(event);
  if (e == w->second.events.end()) return;
  e->second.erase(id);
  // An event left with no ids is removed, so listeners() stops naming this document for it.
  if (e->second.empty()) w->second.events.erase(e);
}

void EventRegistry::forget(const std::string& label) {
  std::lock_guard lock(mu_);
  by_label_.erase(label);
}

// Gives one Listener per label whose current document listens to the event, however many ids it
// holds, in the map's label order.
std::vector<Listener> EventRegistry::listeners(std::string_view event) const {
  std::lock_guard lock(mu_);
  std::vector<Listener> out;
  for (const auto& [label, doc] : by_label_) {
    if (doc.events.find(event) != doc.events.end()) out.push_back({label, doc.document});
  }
  return out;
}

std::string not_found_text(std::string_view cmd) {
  return "Command " + std::string(cmd) + " not found";
}

std::string not_allowed_text(std::string_view cmd, std::string_view label) {
  return std::string(cmd) + " not allowed on window '" + std::string(label) + "'";
}

bool is_openable_url(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"}) {
    if (url.size() > scheme.size() && url.substr(0, scheme.size()) == scheme) return true;
  }
  return false;
}

namespace {

// Window commands address the window named by `label`, or the caller's own.
std::shared_ptr<Window> target_window(Invoke& call) {
  // A `label` argument that is not a string is ignored and the caller's own window is addressed.
  std::string label = call.label;
  if (auto it = call.args.find("label"); it != call.args.end() && it->is_string()) label = *it;
  auto w = call.app->get_window(label);
  if (!w) call.resolver.reject("window not found: " + label);
  return w;
}

using Handler = std::function<void(const BuiltinContext&, Invoke&)>;

// A command on the window it addresses.
Handler on_window(std::function<void(Invoke&, Window&)> body) {
  return [body = std::move(body)](const BuiltinContext&, Invoke& call) {
    // The window is looked up before body runs, so a missing window is reported ahead of any
    // argument error.
    if (auto w = target_window(call)) body(call, *w);
  };
}

// A command about the event named by the `event` argument, for the calling document.
Handler on_event(
    std::function<void(const BuiltinContext&, Invoke&, const Listener&, const std::string& event)>
        body) {
  return [body = std::move(body)](const BuiltinContext& ctx, Invoke& call) {
    // When reading `event` fails, args.rejected() is true and the handler stops before body runs.
    ArgReader args(call, ArgReader::Reasons::Brief);
    std::string event = args.text("event");
    if (args.rejected()) return;
    body(ctx, call, Listener{call.label, call.document}, event);
  };
}

// A window command taking two numbers, e.g. a width and a height.
Handler on_window_pair(const char* first, const char* second,
                       Status (Window::*op)(double, double)) {
  // Both numbers are read before either is checked, then op is applied to the window, e.g.
  // set_size with width 640 and height 480.5.
  return on_window([=](Invoke& c, Window& w) {
    ArgReader args(c, ArgReader::Reasons::Brief);
    double a = args.number(first);
    double b = args.number(second);
    if (args.rejected()) return;
    c.resolver.settle((w.*op)(a, b));
  });
}

Json monitor_json(const MonitorInfo& m) {
  return {{"name", m.name},
          {"size", {{"width", m.width}, {"height", m.height}}},
          {"position", {{"x", m.x}, {"y", m.y}}},
          {"scaleFactor", m.scale_factor}};
}

// The built-in commands this platform carries out, by the name pages call.
const std::map<std::string_view, Handler, std::less<>>& builtin_table() {
  // emit_to is answered as emit: the event reaches every document that listens.
  static const Handler emit =
      on_event([](const BuiltinContext&, Invoke& c, const Listener&, const std::string& event) {
        auto payload = c.args.find("payload");
        c.resolver.settle(c.app->emit(event, payload != c.args.end() ? *payload : Json()));
      });
  // Static, so the table is built once on first use; std::less<> lets find compare the call's
  // std::string against the string_view keys directly.
  static const std::map<std::string_view, Handler, std::less<>> table = {
      {"plugin:window|get_all_windows",
       [](const BuiltinContext&, Invoke& c) { c.resolver.resolve(c.app->window_labels()); }},
      {"plugin:window|show", on_window([](Invoke& c, Window& w) { c.resolver.settle(w.show()); })},
      {"plugin:window|hide", on_window([](Invoke& c, Window& w) { c.resolver.settle(w.hide()); })},
      {"plugin:window|set_focus",
       on_window([](Invoke& c, Window& w) { c.resolver.settle(w.set_focus()); })},
      {"plugin:window|center",
       on_window([](Invoke& c, Window& w) { c.resolver.settle(w.center()); })},
      {"plugin:window|close",
       on_window([](Invoke& c, Window& w) { c.resolver.settle(w.close()); })},
      {"plugin:window|start_dragging",
       on_window([](Invoke& c, Window& w) { c.resolver.settle(w.start_dragging()); })},
      {"plugin:window|internal_toggle_maximize",
       on_window([](Invoke& c, Window& w) { c.resolver.settle(w.toggle_maximize()); })},
      {"plugin:window|is_visible",
       on_window([](Invoke& c, Window& w) { c.resolver.settle(w.is_visible()); })},
      {"plugin:window|set_always_on_top", on_window([](Invoke& c, Window& w) {
         ArgReader args(c, ArgReader::Reasons::Brief);
         bool on = args.boolean("value");
         if (args.rejected()) return;
         c.resolver.settle(w.set_always_on_top(on));
       })},
      {"plugin:window|set_size", on_window_pair("width", "height", &Window::set_size)},
      {"plugin:window|set_position", on_window_pair("x", "y", &Window::set_position)},
      {"plugin:window|current_monitor", on_window([](Invoke& c, Window& w) {
         auto m = w.current_monitor();
         // A failed lookup rejects with its error text; a success that found no monitor resolves
         // null.
         if (!m) return c.resolver.reject(m.error().text());
         c.resolver.resolve(m.value() ? monitor_json(*m.value()) : Json());
       })},
      {"plugin:event|listen", on_event([](const BuiltinContext& ctx, Invoke& c, const Listener& who,
                                          const std::string& event) {
         // The new id is the answer, so the page can pass it back as eventId to unlisten.
         c.resolver.resolve(ctx.events->listen(who, event));
       })},
      {"plugin:event|unlisten", on_event([](const BuiltinContext& ctx, Invoke& c,
                                            const Listener& who, const std::string& event) {
         ArgReader args(c, ArgReader::Reasons::Brief);
         const Json* id = args.value("eventId", ArgReader::Kind::Integer);
         if (args.rejected()) return;
         // Ids are positive longs; any other number names no listener.
         if (id->is_number_unsigned() &&
             id->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<long>::max()))
           ctx.events->unlisten(who, event, static_cast<long>(id->get<std::uint64_t>()));
         c.resolver.resolve(nullptr);
       })},
      {"plugin:event|emit", emit},
      {"plugin:event|emit_to", emit},
      {"plugin:app|version",
       [](const BuiltinContext& ctx, Invoke& c) { c.resolver.resolve(ctx.version); }},
      {"plugin:app|name",
       [](const BuiltinContext& ctx, Invoke& c) { c.resolver.resolve(ctx.name); }},
      {"plugin:app|identifier",
       [](const BuiltinContext& ctx, Invoke& c) { c.resolver.resolve(ctx.identifier); }},
      {"plugin:shell|open",
       [](const BuiltinContext& ctx, Invoke& c) {
         ArgReader args(c, ArgReader::Reasons::Brief);
         std::string path = args.text("path");
         if (args.rejected()) return;
         // Only the four schemes of is_openable_url get past here, and a context without an
         // open_url handler rejects instead of calling it.
         if (!is_openable_url(path))
           return c.resolver.reject("refusing to open '" + path +
                                    "': only http, https, mailto and tel");
         if (!ctx.open_url) return c.resolver.reject("no system handler to open '" + path + "'");
         c.resolver.settle(ctx.open_url(path));
       }},
  };
  return table;
}

// A command of the catalogue that this platform does not carry out. Window
// commands still name the window they address first.
void unsupported(Invoke& call) {
  constexpr std::string_view kWindowModule = "plugin:window|";
  if (!call.cmd.starts_with(kWindowModule))
    return call.resolver.reject(call.cmd + " is not supported on this platform");
  // A window command first resolves its target, so a missing window answers "window not found"
  // rather than unsupported, as the tests expect.
  if (!target_window(call)) return;
  call.resolver.reject("window." + call.cmd.substr(kWindowModule.size()) +
                       " is not supported on this platform");
}

}  // namespace

void handle_builtin(const BuiltinContext& ctx, Invoke& call) {
  // Order matters: an unknown name is not found even if a grant names it, and a granted catalogue
  // command with no table entry falls through to unsupported.
  if (!is_builtin_command(call.cmd)) return call.resolver.reject(not_found_text(call.cmd));
  if (!ctx.grants->allows(call.cmd, call.label))
    return call.resolver.reject(not_allowed_text(call.cmd, call.label));
  const auto& table = builtin_table();
  if (auto it = table.find(call.cmd); it != table.end()) return it->second(ctx, call);
  unsupported(call);
}

}  // namespace qv::fw
