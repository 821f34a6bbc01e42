/*
 * Walks the text one UTF-8 sequence at a time, turning each into a piece (a replacement for a byte
 * that starts no valid sequence, an escape for a control, the bytes unchanged otherwise) and
 * appending pieces until the next would pass max_bytes.
 */
#include "asr/shown_text.h"

#include <fmt/format.h>

#include "framework/utf8.h"

namespace qv::asr {

std::string shown_text(std::string_view text, std::size_t max_bytes) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8_sequence(text, i);
    std::string piece;
    if (n == 0) {
      piece = "\xEF\xBF\xBD";
    } else if (n == 1) {
      const auto c = static_cast<unsigned char>(text[i]);
      switch (c) {
        case '\n':
          piece = "\\n";
          break;
        case '\r':
          piece = "\\r";
          break;
        case '\t':
          piece = "\\t";
          break;
        case '\\':
          piece = "\\\\";
          break;
        default:
          piece = c < 0x20 || c == 0x7f ? fmt::format("\\x{:02x}", c) : std::string(1, text[i]);
      }
    } else if (n == 2 && static_cast<unsigned char>(text[i]) == 0xC2 &&
               static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      // U+0080 to U+009F: C1 controls, CSI among them.
      piece = fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
    } else {
      piece = std::string(text.substr(i, n));
    }
    // Pieces are whole, so a cut never splits a character or an escape; kWhole turns the limit
    // off.
    if (max_bytes != kWhole && out.size() + piece.size() > max_bytes) return out + "…";
    out += piece;
    // A bad byte advances by one, so a valid sequence right after it still comes through.
    i += n == 0 ? 1 : n;
  }
  return out;
}

}  // namespace qv::asr
