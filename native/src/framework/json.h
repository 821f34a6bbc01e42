#pragma once

#include <nlohmann/json.hpp>

namespace qv {
// Insertion-ordered, so records keep the key order their callers rely on.
using Json = nlohmann::ordered_json;
}  // namespace qv
