/*
 * Checks a production build, where no development server is set, so only kAppOrigin is the
 * application's origin.
 */
#include "framework/origin.h"

#include <gtest/gtest.h>

namespace qv::fw {
namespace {

// A production build: only app://localhost/ is the application's.
TEST(Origin, OnlyTheAssetSchemesHostIsTheApplications) {
  ASSERT_TRUE(dev_server_origin().empty());
  for (auto uri : {"app://localhost/", "app://localhost/index.html", "app://localhost/a/b?c#d"})
    EXPECT_TRUE(is_app_page(uri)) << uri;
  // The comparison is a case-sensitive prefix compare against an origin that ends in "/", so a
  // bare host, a longer host name and an upper-case scheme all fail.
  for (auto uri : {"app://localhost", "app://localhost.evil/", "app://other/index.html",
                   "http://127.0.0.1:5173/", "about:blank", "", "APP://localhost/"})
    EXPECT_FALSE(is_app_page(uri)) << uri;
  EXPECT_EQ(app_page_url("index.html"), "app://localhost/index.html");
  EXPECT_EQ(app_page_url("/stealth-test.html"), "app://localhost/stealth-test.html");
  EXPECT_EQ(app_page_url("https://example.com/"), "https://example.com/");
}

}  // namespace
}  // namespace qv::fw
