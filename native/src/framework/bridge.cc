#include "framework/bridge.h"

#include <cmath>
#include <limits>

namespace qv::fw {

Resolver::Resolver(Sink sink) : s_(std::make_shared<State>()) { s_->sink = std::move(sink); }

void Resolver::answer(bool ok, std::string json) const {
  if (s_->done.exchange(true)) return;
  auto sink = std::move(s_->sink);
  if (sink) sink(ok, std::move(json));
}

void Resolver::resolve(const Json& value) const { answer(true, page_json(value)); }
void Resolver::reject(std::string_view text) const {
  answer(false, page_json(Json(std::string(text))));
}
bool Resolver::answered() const { return s_->done.load(); }

long EventRegistry::listen(const Listener& who, const std::string& event) {
  std::lock_guard lock(mu_);
  long id = next_++;
  Document& doc = by_label_[who.label];
  if (doc.document != who.document) doc = Document{who.document, {}};
  doc.events[event].insert(id);
  return id;
}

void EventRegistry::unlisten(const Listener& who, const std::string& event, long id) {
  std::lock_guard lock(mu_);
  auto w = by_label_.find(who.label);
  if (w == by_label_.end() || w->second.document != who.document) return;
  auto e = w->second.events.find(event);
  if (e == w->second.events.end()) return;
  e->second.erase(id);
  if (e->second.empty()) w->second.events.erase(e);
}

void EventRegistry::forget(const std::string& label) {
  std::lock_guard lock(mu_);
  by_label_.erase(label);
}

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

// Argument readers with the bridge's own error texts.
Result<std::string> text_arg(const Invoke& call, const char* key) {
  auto it = call.args.find(key);
  if (it == call.args.end() || !it->is_string())
    return Error("invalid args `" + std::string(key) + "` for command `" + call.cmd +
                 "`: expected a string");
  return it->get<std::string>();
}

Result<double> number_arg(const Invoke& call, const char* key) {
  auto it = call.args.find(key);
  if (it == call.args.end() || !it->is_number() || !std::isfinite(it->get<double>()))
    return Error("invalid args `" + std::string(key) + "` for command `" + call.cmd +
                 "`: expected a number");
  return it->get<double>();
}

Result<bool> bool_arg(const Invoke& call, const char* key) {
  auto it = call.args.find(key);
  if (it == call.args.end() || !it->is_boolean())
    return Error("invalid args `" + std::string(key) + "` for command `" + call.cmd +
                 "`: expected a boolean");
  return it->get<bool>();
}

// Window commands address the window named by `label`, or the caller's own.
std::shared_ptr<Window> target_window(Invoke& call) {
  std::string label = call.label;
  if (auto it = call.args.find("label"); it != call.args.end() && it->is_string()) label = *it;
  auto w = call.app->get_window(label);
  if (!w) call.resolver.reject("window not found: " + label);
  return w;
}

void answer_status(Invoke& call, const Status& s) {
  if (s.ok())
    call.resolver.resolve(nullptr);
  else
    call.resolver.reject(s.error().text());
}

void handle_window(Invoke& call, std::string_view cmd) {
  if (cmd == "get_all_windows") {
    call.resolver.resolve(call.app->window_labels());
    return;
  }
  auto w = target_window(call);
  if (!w) return;
  if (cmd == "show") return answer_status(call, w->show());
  if (cmd == "hide") return answer_status(call, w->hide());
  if (cmd == "set_focus") return answer_status(call, w->set_focus());
  if (cmd == "center") return answer_status(call, w->center());
  if (cmd == "close") return answer_status(call, w->close());
  if (cmd == "start_dragging") return answer_status(call, w->start_dragging());
  if (cmd == "internal_toggle_maximize") return answer_status(call, w->toggle_maximize());
  if (cmd == "is_visible") {
    auto v = w->is_visible();
    return v ? call.resolver.resolve(v.value()) : call.resolver.reject(v.error().text());
  }
  if (cmd == "set_always_on_top") {
    auto on = bool_arg(call, "value");
    return on ? answer_status(call, w->set_always_on_top(on.value()))
              : call.resolver.reject(on.error().text());
  }
  if (cmd == "set_size" || cmd == "set_position") {
    bool size = cmd == "set_size";
    auto a = number_arg(call, size ? "width" : "x");
    auto b = number_arg(call, size ? "height" : "y");
    if (!a) return call.resolver.reject(a.error().text());
    if (!b) return call.resolver.reject(b.error().text());
    return answer_status(
        call, size ? w->set_size(a.value(), b.value()) : w->set_position(a.value(), b.value()));
  }
  if (cmd == "current_monitor") {
    auto m = w->current_monitor();
    if (!m) return call.resolver.reject(m.error().text());
    if (!m.value()) return call.resolver.resolve(nullptr);
    const MonitorInfo& info = *m.value();
    Json out = {{"name", info.name},
                {"size", {{"width", info.width}, {"height", info.height}}},
                {"position", {{"x", info.x}, {"y", info.y}}},
                {"scaleFactor", info.scale_factor}};
    return call.resolver.resolve(out);
  }
  call.resolver.reject("window." + std::string(cmd) + " is not supported on this platform");
}

}  // namespace

void handle_builtin(const BuiltinContext& ctx, Invoke& call) {
  const std::string& key = call.cmd;
  if (!is_builtin_command(key)) return call.resolver.reject(not_found_text(key));
  if (!ctx.grants->allows(key, call.label))
    return call.resolver.reject(not_allowed_text(key, call.label));

  auto bar = key.find('|');
  std::string_view module = std::string_view(key).substr(7, bar - 7);
  std::string_view cmd = std::string_view(key).substr(bar + 1);

  if (module == "window") return handle_window(call, cmd);
  if (module == "event") {
    auto event = text_arg(call, "event");
    if (!event) return call.resolver.reject(event.error().text());
    const Listener who{call.label, call.document};
    if (cmd == "listen") return call.resolver.resolve(ctx.events->listen(who, event.value()));
    if (cmd == "unlisten") {
      auto id = call.args.find("eventId");
      if (id == call.args.end() || !id->is_number_integer())
        return call.resolver.reject("invalid args `eventId` for command `" + call.cmd +
                                    "`: expected an integer");
      // Ids are positive longs; any other number names no listener.
      if (id->is_number_unsigned() &&
          id->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<long>::max()))
        ctx.events->unlisten(who, event.value(), static_cast<long>(id->get<std::uint64_t>()));
      return call.resolver.resolve(nullptr);
    }
    if (cmd == "emit" || cmd == "emit_to") {
      auto payload = call.args.find("payload");
      return answer_status(
          call, call.app->emit(event.value(), payload != call.args.end() ? *payload : Json()));
    }
  }
  if (module == "app") {
    if (cmd == "version") return call.resolver.resolve(ctx.version);
    if (cmd == "name") return call.resolver.resolve(ctx.name);
    if (cmd == "identifier") return call.resolver.resolve(ctx.identifier);
  }
  if (module == "shell" && cmd == "open") {
    auto path = text_arg(call, "path");
    if (!path) return call.resolver.reject(path.error().text());
    if (!is_openable_url(path.value()))
      return call.resolver.reject("refusing to open '" + path.value() +
                                  "': only http, https, mailto and tel");
    if (!ctx.open_url)
      return call.resolver.reject("no system handler to open '" + path.value() + "'");
    return answer_status(call, ctx.open_url(path.value()));
  }
  call.resolver.reject(std::string(key) + " is not supported on this platform");
}

}  // namespace qv::fw
