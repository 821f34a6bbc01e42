/*
 * Validates and decodes UTF-8 one sequence at a time: utf8_sequence checks the lead byte, the
 * range of the second byte and each further continuation byte, and the other three functions walk
 * text with it. decode_utf8 and utf8_lossy step one byte past a position that starts no valid
 * sequence, so a bad n-byte run can yield up to n replacements.
 */
#include "framework/utf8.h"

namespace qv {

std::size_t utf8_sequence(std::string_view text, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  // Lead byte: the sequence's length and the allowed range of its second
  // byte, which rules out overlong forms, surrogates and values above U+10FFFF.
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  // 0xC0 and 0xC1 could only start overlong two-byte forms, so two-byte leads begin at 0xC2.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    // Example: E0 80 AF is '/' in three bytes; its second byte 0x80 is below 0xA0, so it is
    // refused.
    if (c == 0xE0) lo = 0xA0;
    // ED followed by A0 to BF would encode the surrogates U+D800 to U+DFFF, so the second byte
    // stops at 0x9F.
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    // F4 followed by 90 or above would pass U+10FFFF.
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of text is refused; the caller must pass i below text.size(),
  // since text[i] is read first.
  if (text.size() - i < n) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  return n;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8_sequence(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& cp) {
  const std::size_t n = utf8_sequence(text, i);
  const auto c = static_cast<unsigned char>(text[i]);
  if (n == 0) {
    cp = 0xFFFD;
    return 1;
  }
  // Keeps the lead byte's payload bits, 5, 4 or 3 by length; example: C3 A9 gives (0x03 << 6) |
  // 0x29 = 0xE9.
  cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < n; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return n;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = utf8_sequence(bytes, i);
    if (n == 0) {
      // Each refused byte becomes the three-byte encoding of U+FFFD, so the output can outgrow the
      // reserved size.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes, i, n);
      i += n;
    }
  }
  return out;
}

}  // namespace qv
