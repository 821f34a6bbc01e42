// Decoding of the raw messages that pages post to the bridge's handler, and
// their way to a command. No toolkit here: a message string in, an answer
// through the resolver out.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "framework/bridge.h"
#include "framework/json.h"

namespace qv::fw {

// How deep a message may nest (the message object itself is level 1).
// Deeper messages are refused while they are parsed, before any of it is kept.
inline constexpr std::size_t kMaxMessageDepth = 128;
// How long a message may be, and how many keys one of its objects may hold.
// Our pages' calls are a few hundred bytes with a handful of keys; longer
// messages and fuller objects are refused before they are read further.
inline constexpr std::size_t kMaxMessageBytes = 1024 * 1024;
inline constexpr std::size_t kMaxObjectKeys = 10'000;

// A call as our pages post it: {"key": text, "cmd": text, "args": object}.
struct DecodedMessage {
  // The key the message carried, when it was read as a text before any fault.
  std::optional<std::string> key;
  std::string cmd;
  Json args = Json::object();
  // Set when the message is no call we run: the answer's text.
  std::optional<std::string> fault;
};

// Never throws, whatever the bytes, and takes time linear in their number. A
// message that is not a JSON object of the call's shape, or one past the
// bounds above, is a malformed call; a string inside the arguments that is
// not valid Unicode (a lone surrogate, bytes that are not UTF-8) or arguments
// nested beyond kMaxMessageDepth are an argument error of that command.
DecodedMessage decode_message(std::string_view text);

// The texts of refused messages.
inline constexpr const char* kForeignDocumentText =
    "calls are only accepted from the application's own pages";
std::string malformed_call_text(std::string_view reason);
// A message longer than kMaxMessageBytes.
std::string message_too_long_text();

// What a message from the page asks for.
struct CallRequest {
  std::string cmd;
  Json args = Json::object();
};

// The call in a message from the document that holds `document_key` now
// (empty: none does), or the text to refuse the message with: a malformed one
// says what is wrong with it, one with another key or none is not from the
// application's own pages.
Result<CallRequest> read_call(std::string_view text, std::string_view document_key);

// Sends a call to the built-in commands ("plugin:…", grant-checked) or to the
// application's handler; a name neither knows is answered "Command {} not
// found".
void route_call(const BuiltinContext& builtins, const CommandHandler& handler, Invoke& call);

}  // namespace qv::fw
