#include "framework/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8, ValidityAndReplacement) {
  struct Case {
    std::string text;
    bool valid;
    std::string lossy;  // empty: the text itself
  } cases[] = {
      {"", true, ""},
      {"on", true, ""},
      {"caf\xC3\xA9", true, ""},       // é
      {"\xE2\x82\xAC", true, ""},      // €
      {"\xF0\x9F\x98\x80", true, ""},  // U+1F600
      {"\xF4\x8F\xBF\xBF", true, ""},  // U+10FFFF, the last code point
      {"\xEF\xBF\xBF", true, ""},      // U+FFFF
      {std::string("a\0b", 3), true, ""},
      {"\xFF", false, R},                          // never a UTF-8 byte
      {"on\x80", false, "on" + R},                 // stray continuation byte
      {"\xC3", false, R},                          // truncated two-byte sequence
      {"\xE2\x82", false, R + R},                  // truncated three-byte sequence
      {"\xC0\xAF", false, R + R},                  // overlong '/'
      {"\xE0\x80\xAF", false, R + R + R},          // overlong '/' in three bytes
      {"\xF0\x80\x80\xAF", false, R + R + R + R},  // overlong '/' in four bytes
      {"\xED\xA0\x80", false, R + R + R},          // surrogate U+D800
      {"\xF4\x90\x80\x80", false, R + R + R + R},  // U+110000, above the last code point
      {"\xC3\x28", false, R + "("},                // continuation byte missing
      {"\xE2\x28\xA1", false, R + "(" + R},        // bad second byte
      {"\xE2\x82\x28", false, R + R + "("},        // bad third byte
      {"\xF0\x9F\x98", false, R + R + R},          // truncated four-byte sequence
      {"/models/\xff/x", false, "/models/" + R + "/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(is_valid_utf8(c.text), c.valid);
    EXPECT_EQ(utf8_lossy(c.text), c.valid ? c.text : c.lossy);
  }
}

TEST(Utf8, Decoding) {
  struct Case {
    std::string text;
    std::vector<char32_t> code_points;
  } cases[] = {
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {'a', 0xE9, 0x20AC, 0x1F600}},
      {"\xE3\x80\x80", {0x3000}},
      {"\xF4\x8F\xBF\xBF", {0x10FFFF}},
      {"\xFFx", {0xFFFD, 'x'}},
      {"\xC0\xA0", {0xFFFD, 0xFFFD}},  // an overlong space is no space
      {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
      {"\xE2\x82", {0xFFFD, 0xFFFD}},
  };
  for (const auto& c : cases) {
    std::vector<char32_t> got;
    for (std::size_t i = 0; i < c.text.size();) {
      char32_t cp = 0;
      i += decode_utf8(c.text, i, cp);
      got.push_back(cp);
    }
    EXPECT_EQ(got, c.code_points) << testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace qv
