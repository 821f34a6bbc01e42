// Text that comes from a model file or from the speech library (graph value
// names, the runtime's messages, which quote the model's node names) as log
// lines and error texts show it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::asr {

inline constexpr std::size_t kWhole = ~std::size_t{0};

// Valid UTF-8 (each byte that starts no valid sequence becomes U+FFFD) with
// every control character escaped, so that no name can start a log line of
// its own or reach a terminal as a command: \n, \r, \t, a backslash as \\,
// other C0 controls and DEL as \x00 to \x1f and \x7f, C1 controls as \u{80}
// to \u{9f}. At most `max_bytes` bytes of that, cut between characters and
// escapes, and then followed by "…".
std::string shown_text(std::string_view text, std::size_t max_bytes = kWhole);

}  // namespace qv::asr
