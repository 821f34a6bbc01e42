// Built with QV_DEV_SERVER_URL set, as a development build is.
#include <gtest/gtest.h>

#include "framework/origin.h"

namespace qv::fw {
namespace {

TEST(DevOrigin, TheDevelopmentServerIsTheApplicationsToo) {
  EXPECT_EQ(dev_server_origin(), "http://127.0.0.1:5173/");
  for (auto uri : {"app://localhost/index.html", "http://127.0.0.1:5173/",
                   "http://127.0.0.1:5173/src/main.tsx"})
    EXPECT_TRUE(is_app_page(uri)) << uri;
  for (auto uri : {"http://127.0.0.1:51730/", "http://127.0.0.1:5173.evil/", "http://127.0.0.1/",
                   "https://127.0.0.1:5173/"})
    EXPECT_FALSE(is_app_page(uri)) << uri;
  // Pages load from the development server.
  EXPECT_EQ(app_page_url("index.html"), "http://127.0.0.1:5173/index.html");
}

}  // namespace
}  // namespace qv::fw
