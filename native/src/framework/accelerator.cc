/*
 * Parses a shortcut text such as "CmdOrCtrl+Shift+F5" by splitting it at each '+'. Every part but
 * the last must be a known modifier, compared case-insensitively; the last part, lower-cased,
 * becomes the key. "CmdOrCtrl+Shift+F5" gives ctrl and shift set and key "f5".
 */
#include <algorithm>
#include <cctype>

#include "framework/app.h"

namespace qv::fw {

Result<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator acc;
  acc.text = std::string(text);
  std::size_t start = 0;
  // The `<=` lets the loop visit the part after the last '+', so "Ctrl+" reaches an empty final
  // part and fails.
  while (start <= text.size()) {
    auto end = text.find('+', start);
    if (end == std::string_view::npos) end = text.size();
    std::string token(text.substr(start, end - start));
    std::string lower = token;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    bool last = end == text.size();
    // Empty text, "Ctrl++S" and a trailing '+' all fail here.
    if (token.empty()) return Error("invalid shortcut '" + acc.text + "': empty part");
    if (!last) {
      if (lower == "commandorcontrol" || lower == "cmdorctrl" || lower == "control" ||
          lower == "ctrl") {
        // A repeated modifier, as in "Ctrl+Ctrl+S", simply sets the same flag again.
        acc.ctrl = true;
      } else if (lower == "shift") {
        acc.shift = true;
      } else if (lower == "alt" || lower == "option") {
        acc.alt = true;
      } else if (lower == "super" || lower == "meta" || lower == "command" || lower == "cmd") {
        acc.super = true;
      } else {
        return Error("invalid shortcut '" + acc.text + "': unknown modifier " + token);
      }
    } else {
      acc.key = lower;
    }
    // After the last part, end equals the size, so start becomes size + 1 and the loop stops.
    start = end + 1;
  }
  return acc;
}

}  // namespace qv::fw
