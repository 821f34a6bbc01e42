#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace qv {
// Insertion-ordered, so records keep the key order their callers rely on.
using Json = nlohmann::ordered_json;

// Every JSON text that leaves for a page is made here: compact, and with any
// byte that is not valid UTF-8 replaced by U+FFFD (a file name, a system error
// text in a non-UTF-8 locale), so serialising never throws.
inline std::string page_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}
}  // namespace qv
