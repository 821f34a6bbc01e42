// UTF-8 as the program reads it: what a valid sequence is, how a code point
// is decoded, and how text of unknown encoding (a file name, a system error
// in another locale) is made valid.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

// Length of the valid UTF-8 sequence that starts at text[i] (1 to 4), or 0
// when none does: a stray or truncated byte, an overlong form, a surrogate or
// a code point above U+10FFFF.
std::size_t utf8_sequence(std::string_view text, std::size_t i);

// Whether the whole of `text` is valid UTF-8.
bool is_valid_utf8(std::string_view text);

// Decodes the code point at text[i] into `cp` and returns its length; a byte
// that starts no valid sequence decodes as U+FFFD of length 1.
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& cp);

// The text with each byte that starts no valid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace qv
