#include "app/stealth.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::app {
namespace {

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
