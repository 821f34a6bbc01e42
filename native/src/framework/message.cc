#include "framework/message.h"

#include <unordered_map>
#include <vector>

#include "framework/args.h"

namespace qv::fw {
namespace {

// Builds the message's value from the parser's events without recursion,
// refusing to open a container beyond kMaxMessageDepth, and remembers where
// in the message a fault happened.
class MessageReader final : public nlohmann::json_sax<Json> {
 public:
  Json root;
  std::optional<std::string> call_key;  // the top-level "key", if a text
  std::optional<std::string> call_cmd;  // the top-level "cmd", if a text
  std::optional<std::string> fault_reason;
  bool fault_in_args = false;
  std::optional<std::string> fault_arg;  // the argument whose value holds the fault

  bool null() override { return add(Json(nullptr)); }
  bool boolean(bool v) override { return add(Json(v)); }
  bool number_integer(number_integer_t v) override { return add(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return add(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return add(Json(v)); }
  bool string(string_t& v) override {
    if (stack_.size() == 1 && key_ == "key") call_key = v;
    if (stack_.size() == 1 && key_ == "cmd") call_cmd = v;
    return add(Json(std::move(v)));
  }
  bool binary(binary_t&) override { return add(Json(nullptr)); }  // JSON text has none

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (++stack_.back().keys > kMaxObjectKeys)
      return malformed("an object holds more than " + std::to_string(kMaxObjectKeys) + " keys");
    if (stack_.size() == 1) top_key_ = k;
    if (in_args() && stack_.size() == 2) arg_ = k;
    key_ = std::move(k);
    value_open_ = true;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    std::string what = ex.what();
    // Only a string's contents make a fault of the arguments; anything else
    // breaks the message itself.
    if (what.find("surrogate") != std::string::npos)
      return fault("a string holds a lone surrogate");
    if (what.find("UTF-8") != std::string::npos) return fault("a string is not valid UTF-8");
    fault_reason = "not valid JSON (at byte " + std::to_string(position) + ")";
    return false;
  }

 private:
  bool in_args() const { return stack_.size() >= 2 && top_key_ == "args"; }

  // Ends the parse with a fault of the message as a whole.
  bool malformed(std::string reason) {
    fault_reason = std::move(reason);
    return false;
  }

  // Ends the parse; a fault inside the arguments says which argument's value
  // holds it (none when it is in a key of the arguments object itself).
  bool fault(std::string reason) {
    fault_reason = std::move(reason);
    fault_in_args = in_args();
    if (fault_in_args && (stack_.size() > 2 || value_open_)) fault_arg = arg_;
    return false;
  }

  // An open container. An object also keeps where each of its keys is, so
  // that reading its keys costs linear time: the ordered map's own insert
  // looks through every key before it.
  struct Frame {
    Json* value;
    std::unordered_map<std::string, std::size_t> index;
    std::size_t keys = 0;  // keys read, repeated ones included
  };

  // Places `v` in the innermost open container and returns where it is now.
  Json* place(Json v) {
    Frame& f = stack_.back();
    value_open_ = false;
    if (f.value->is_array()) {
      f.value->push_back(std::move(v));
      return &f.value->back();
    }
    auto& members = static_cast<Json::object_t::Container&>(f.value->get_ref<Json::object_t&>());
    auto [at, fresh] = f.index.try_emplace(key_, members.size());
    // A repeated key keeps its place and takes the later value.
    if (!fresh) return &(members[at->second].second = std::move(v));
    members.emplace_back(key_, std::move(v));
    return &members.back().second;
  }

  bool add(Json v) {
    if (stack_.empty()) {
      root = std::move(v);
      return true;
    }
    place(std::move(v));
    return true;
  }

  bool open(Json container) {
    if (stack_.size() >= kMaxMessageDepth)
      return fault("nested deeper than " + std::to_string(kMaxMessageDepth) + " levels");
    Json* slot;
    if (stack_.empty()) {
      root = std::move(container);
      slot = &root;
    } else {
      slot = place(std::move(container));
    }
    // Only the innermost open container is ever changed, so the pointers to
    // the ones around it stay valid.
    stack_.push_back(Frame{slot, {}, 0});
    value_open_ = false;
    return true;
  }

  bool close() {
    stack_.pop_back();
    value_open_ = false;
    return true;
  }

  std::vector<Frame> stack_;
  std::string key_;          // the key of the value that comes next
  std::string top_key_;      // the top-level key being read
  std::string arg_;          // the argument being read
  bool value_open_ = false;  // a key was read, its value not yet
};

}  // namespace

std::string malformed_call_text(std::string_view reason) {
  return "malformed call: " + std::string(reason);
}

std::string message_too_long_text() {
  return malformed_call_text("longer than " + std::to_string(kMaxMessageBytes) + " bytes");
}

DecodedMessage decode_message(std::string_view text) {
  DecodedMessage out;
  if (text.size() > kMaxMessageBytes) {
    out.fault = message_too_long_text();
    return out;
  }
  MessageReader reader;
  bool parsed = Json::sax_parse(text.begin(), text.end(), &reader, Json::input_format_t::json,
                                /*strict=*/true, /*ignore_comments=*/false);
  out.key = reader.call_key;
  if (!parsed) {
    std::string reason = reader.fault_reason.value_or("not valid JSON");
    if (!reader.fault_in_args) {
      out.fault = malformed_call_text(reason);
      return out;
    }
    std::string cmd = reader.call_cmd.value_or("");
    out.fault = args_error(cmd, reader.fault_arg, reason);
    return out;
  }
  Json& msg = reader.root;
  if (!msg.is_object()) {
    out.fault = malformed_call_text("not a JSON object");
    return out;
  }
  auto k = msg.find("key");
  if (k != msg.end() && !k->is_string()) {
    out.fault = malformed_call_text("`key` is not a string");
    return out;
  }
  auto c = msg.find("cmd");
  if (c == msg.end() || !c->is_string()) {
    out.fault = malformed_call_text("`cmd` is not a string");
    return out;
  }
  out.cmd = c->get<std::string>();
  auto a = msg.find("args");
  if (a != msg.end() && !a->is_null()) {
    if (!a->is_object()) {
      out.fault = malformed_call_text("`args` is not an object");
      return out;
    }
    out.args = std::move(*a);
  }
  return out;
}

Result<CallRequest> read_call(std::string_view text, std::string_view document_key) {
  DecodedMessage m = decode_message(text);
  bool current = m.key && !document_key.empty() && *m.key == document_key;
  // Without a key we cannot tell whose message it was: say what is wrong
  // with it. A message with another key, or a well-formed one with none,
  // comes from a document that is not the application's page shown now.
  if (!current) return Error(!m.key && m.fault ? *m.fault : kForeignDocumentText);
  if (m.fault) return Error(*m.fault);
  return CallRequest{std::move(m.cmd), std::move(m.args)};
}

void route_call(const BuiltinContext& builtins, const CommandHandler& handler, Invoke& call) {
  if (call.cmd.starts_with(kBuiltinPrefix)) {
    handle_builtin(builtins, call);
    return;
  }
  if (!handler || !handler(call)) call.resolver.reject(not_found_text(call.cmd));
}

}  // namespace qv::fw
