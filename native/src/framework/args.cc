/*
 * Reads typed arguments by key from a call's JSON object and keeps only the first failure as an
 * args_error text. rejected() later hands that text to the call's resolver. Each typed read goes
 * through value(), which checks presence and kind and words the failure briefly or in detail as
 * the reader was built. After a failure every read returns an empty value and leaves the kept
 * error as it was.
 */
#include "framework/args.h"

#include <cmath>

namespace qv::fw {

std::string args_error(std::string_view cmd, std::optional<std::string_view> key,
                       std::string_view reason) {
  std::string text = "invalid args ";
  // With cmd "save", key "path" and reason "expected a string", the text is "invalid args `path`
  // for command `save`: expected a string".
  if (key) text.append("`").append(*key).append("` ");
  return text.append("for command `").append(cmd).append("`: ").append(reason);
}

namespace {

const char* kind_name(ArgReader::Kind kind) {
  switch (kind) {
    case ArgReader::Kind::Text:
      return "a string";
    case ArgReader::Kind::Boolean:
      return "a boolean";
    case ArgReader::Kind::Number:
      return "a number";
    // Integer is the only kind left for the default branch.
    default:
      return "an integer";
  }
}

bool is_kind(const Json& v, ArgReader::Kind kind) {
  switch (kind) {
    case ArgReader::Kind::Text:
      return v.is_string();
    case ArgReader::Kind::Boolean:
      return v.is_boolean();
    case ArgReader::Kind::Number:
      // A number counts only when finite, so a NaN or infinite value is refused as "expected a
      // number".
      return v.is_number() && std::isfinite(v.get<double>());
    default:
      // An integer kind needs a value stored as a JSON integer, signed or unsigned; a floating
      // point value is refused.
      return v.is_number_integer();
  }
}

// How the JSON reader names a value it did not expect.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      // The string is shown quoted and escaped, as page_json writes it.
      return "string " + page_json(v);
    case Json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

}  // namespace

const Json* ArgReader::value(std::string_view key, Kind kind) {
  // Once a failure is kept, no lookup is made and no second failure can replace it.
  if (error_) return nullptr;
  auto it = call_.args.find(key);
  const bool brief = reasons_ == Reasons::Brief;
  if (it == call_.args.end()) {
    fail(key, brief ? "expected " + std::string(kind_name(kind))
                    : "command " + call_.cmd + " missing required key " + std::string(key));
    return nullptr;
  }
  if (!is_kind(*it, kind)) {
    fail(key, brief ? "expected " + std::string(kind_name(kind))
                    : "invalid type: " + describe(*it) + ", expected " + kind_name(kind));
    return nullptr;
  }
  return &*it;
}

std::string ArgReader::text(std::string_view key) {
  const Json* v = value(key, Kind::Text);
  // A failed read gives an empty string, as boolean gives false and number gives 0.0; callers
  // check rejected() to tell these from real values.
  return v ? v->get<std::string>() : std::string();
}

bool ArgReader::boolean(std::string_view key) {
  const Json* v = value(key, Kind::Boolean);
  return v && v->get<bool>();
}

double ArgReader::number(std::string_view key) {
  const Json* v = value(key, Kind::Number);
  return v ? v->get<double>() : 0.0;
}

std::optional<std::string> ArgReader::optional_text(std::string_view key) {
  if (error_) return std::nullopt;
  auto it = call_.args.find(key);
  // Unlike the required reads, where null fails the kind check, an explicit null here counts as
  // not given.
  if (it == call_.args.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    fail(key, reasons_ == Reasons::Brief
                  ? "expected a string"
                  : "invalid type: " + describe(*it) + ", expected a string");
    return std::nullopt;
  }
  return it->get<std::string>();
}

void ArgReader::fail(std::string_view key, std::string_view reason) {
  // Only the first failure is kept; later ones are dropped.
  if (!error_) error_ = args_error(call_.cmd, key, reason);
}

bool ArgReader::rejected() {
  if (!error_) return false;
  call_.resolver.reject(*error_);
  return true;
}

}  // namespace qv::fw
