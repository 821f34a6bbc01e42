// The command bridge's portable half: calls from pages, their one-shot
// resolvers, the listener registry behind events, and the built-in commands.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app_handle.h"
#include "framework/grants.h"
#include "framework/json.h"
#include "framework/result.h"

namespace qv::fw {

// Answers one call exactly once; later answers are ignored. Copies share the
// same answer. The sink receives the answer as JSON text: the value on
// success, a JSON string holding the error text on failure.
class Resolver {
 public:
  using Sink = std::function<void(bool ok, std::string json)>;
  explicit Resolver(Sink sink);

  void resolve(const Json& value) const;
  void reject(std::string_view text) const;
  // Success answers null (a Status) or the value as JSON (a Result); a
  // failure answers its error's text.
  void settle(const Status& status) const;
  template <class T>
  void settle(const Result<T>& result) const {
    if (result.ok())
      resolve(Json(result.value()));
    else
      reject(result.error().text());
  }
  bool answered() const;

 private:
  struct State {
    std::atomic<bool> done{false};
    Sink sink;
  };
  void answer(bool ok, std::string json) const;
  std::shared_ptr<State> s_;
};

// One call from a page.
struct Invoke {
  std::string cmd;
  Json args;          // always an object
  std::string label;  // the calling window
  std::shared_ptr<AppHandle> app;
  Resolver resolver;
  std::uint64_t document = 0;  // the calling document, one of the window's loads
};

// The application's own commands: returns false when it has no such command.
using CommandHandler = std::function<bool(Invoke&)>;

// A document that listens: the window and which of its loads.
struct Listener {
  std::string label;
  std::uint64_t document = 0;
  bool operator==(const Listener&) const = default;
};

// Which documents listen to which events. Listeners belong to one document:
// a window's next document starts with none, whatever its label.
class EventRegistry {
 public:
  long listen(const Listener& who, const std::string& event);
  void unlisten(const Listener& who, const std::string& event, long id);
  // The window is gone, or shows another document now.
  void forget(const std::string& label);
  std::vector<Listener> listeners(std::string_view event) const;

 private:
  struct Document {
    std::uint64_t document = 0;
    std::map<std::string, std::set<long>, std::less<>> events;
  };
  mutable std::mutex mu_;
  long next_ = 1;
  std::map<std::string, Document> by_label_;
};

struct BuiltinContext {
  const GrantTable* grants;
  EventRegistry* events;
  std::string version;
  std::string name;
  std::string identifier;
  std::function<Status(const std::string&)> open_url;  // system handler, UI thread
};

// Texts of the bridge itself.
std::string not_found_text(std::string_view cmd);
std::string not_allowed_text(std::string_view cmd, std::string_view label);

// Handles a built-in call ("plugin:<module>|<command>"): a name the catalogue
// does not hold is not found, one the calling window is not granted is not
// allowed, and one of the catalogue's that this platform has no handler for
// is answered as not supported.
void handle_builtin(const BuiltinContext& ctx, Invoke& call);

// Only these schemes reach the system's handler.
bool is_openable_url(std::string_view url);

}  // namespace qv::fw
