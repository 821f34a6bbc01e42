#include "app/stealth.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::app {
namespace {

TEST(Utf8, AcceptsWellFormedAndRejectsMalformedText) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"on", true},
      {"caf\xC3\xA9", true},        // é
      {"\xE2\x82\xAC", true},       // €
      {"\xF0\x9F\x98\x80", true},   // U+1F600
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF, the last code point
      {"\xEF\xBF\xBF", true},       // U+FFFF
      {"\xFF", false},              // never a UTF-8 byte
      {"on\x80", false},            // stray continuation byte
      {"\xC3", false},              // truncated two-byte sequence
      {"\xE2\x82", false},          // truncated three-byte sequence
      {"\xC0\xAF", false},          // overlong '/'
      {"\xE0\x80\xAF", false},      // overlong '/' in three bytes
      {"\xF0\x80\x80\xAF", false},  // overlong '/' in four bytes
      {"\xED\xA0\x80", false},      // surrogate U+D800
      {"\xF4\x90\x80\x80", false},  // U+110000, above the last code point
      {"\xC3\x28", false},          // continuation byte missing
      {"\xE2\x28\xA1", false},      // bad second byte
      {"\xE2\x82\x28", false},      // bad third byte
      {"\xF0\x9F\x98", false},      // truncated four-byte sequence
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
}

TEST(Stealth, TestRequestFromTheEnvironmentValue) {
  EXPECT_EQ(stealth_test_request(nullptr), std::nullopt);   // unset
  EXPECT_EQ(stealth_test_request("on\xFF"), std::nullopt);  // not valid Unicode
  EXPECT_EQ(stealth_test_request("\xFF"), std::nullopt);
  EXPECT_EQ(stealth_test_request(""), false);
  EXPECT_EQ(stealth_test_request("on"), true);
  EXPECT_EQ(stealth_test_request("ON"), false);
  EXPECT_EQ(stealth_test_request("caf\xC3\xA9"), false);
}

}  // namespace
}  // namespace qv::app
