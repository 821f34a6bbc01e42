#include "framework/bridge.h"

#include <gtest/gtest.h>

#include "framework/app.h"

namespace qv::fw {
namespace {

TEST(Resolver, AnswersExactlyOnce) {
  int calls = 0;
  std::string last;
  Resolver r([&](bool ok, std::string json) {
    ++calls;
    last = (ok ? "ok:" : "err:") + json;
  });
  Resolver copy = r;
  copy.reject("boom \"x\"");
  r.resolve(Json(5));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(last, R"(err:"boom \"x\"")");
  EXPECT_TRUE(r.answered());
}

TEST(Bridge, OpensOnlyWebMailAndPhoneAddresses) {
  for (auto url : {"http://a.b", "https://a.b/x", "mailto:x@y.z", "tel:+123"})
    EXPECT_TRUE(is_openable_url(url)) << url;
  for (auto url :
       {"file:///etc/passwd", "javascript:alert(1)", "https://", "", "HTTP://A.B", "ftp://x"})
    EXPECT_FALSE(is_openable_url(url)) << url;
}

TEST(Bridge, EventRegistryTracksListenersPerDocument) {
  EventRegistry reg;
  const Listener main{"main", 1}, copilot{"copilot", 1};
  long a = reg.listen(main, "audio-pcm");
  reg.listen(copilot, "audio-pcm");
  reg.listen(copilot, "asr-transcript");
  EXPECT_EQ(reg.listeners("audio-pcm"), (std::vector<Listener>{copilot, main}));
  reg.unlisten(main, "audio-pcm", a);
  EXPECT_EQ(reg.listeners("audio-pcm"), (std::vector<Listener>{copilot}));
  reg.forget("copilot");
  EXPECT_TRUE(reg.listeners("audio-pcm").empty());
  EXPECT_TRUE(reg.listeners("asr-transcript").empty());

  // The window's next document starts with no listeners, and the old one's
  // late calls touch nothing of the new one's.
  long old_id = reg.listen(main, "audio-pcm");
  const Listener next{"main", 2};
  reg.listen(next, "screenshot-requested");
  EXPECT_TRUE(reg.listeners("audio-pcm").empty());
  reg.unlisten(main, "screenshot-requested", old_id);
  EXPECT_EQ(reg.listeners("screenshot-requested"), (std::vector<Listener>{next}));
}

TEST(Accelerator, ParsesModifiersAndKey) {
  auto acc = parse_accelerator("CommandOrControl+Shift+S");
  ASSERT_TRUE(acc);
  EXPECT_TRUE(acc->ctrl);
  EXPECT_TRUE(acc->shift);
  EXPECT_FALSE(acc->alt);
  EXPECT_EQ(acc->key, "s");
  EXPECT_FALSE(parse_accelerator("Hyper+S"));
  EXPECT_FALSE(parse_accelerator("Ctrl++"));
}

}  // namespace
}  // namespace qv::fw
