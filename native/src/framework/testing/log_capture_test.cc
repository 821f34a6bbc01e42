/*
 * Tests that a capture keeps only its own target's lines and their levels, restores the level and
 * stops keeping lines once destroyed, and can be read while several threads log to it.
 */
#include "framework/testing/log_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <vector>

namespace qv::fw::testing {
namespace {

TEST(LogCapture, KeepsLevelsAndTextsOfItsTargetsOnly) {
  auto mine = log::target("quorvel_desktop_lib::test_capture");
  auto other = log::target("quorvel_desktop_lib::test_capture_other");
  {
    // Lowers the level to debug for the capture's lifetime so the debug line is kept; after the
    // scope the test checks that debug is filtered again.
    LogCapture log("quorvel_desktop_lib::test_capture", spdlog::level::debug);
    mine->debug("[t] one");
    mine->warn("[t] two {}", 2);
    other->error("[t] not mine");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"debug|[t] one", "warning|[t] two 2"}));
    EXPECT_EQ(log.count("[t] "), 2u);
    EXPECT_EQ(log.count_line("warning|[t] two 2"), 1u);
    // count_line needs an exact match: a line that is only a prefix of a kept line counts zero.
    EXPECT_EQ(log.count_line("warning|[t] two"), 0u);
    EXPECT_TRUE(log.has("[t] one"));
    EXPECT_FALSE(log.has("[t] on"));
  }
  // Detached: the level is back and nothing more is kept.
  EXPECT_FALSE(mine->should_log(spdlog::level::debug));
  // A new capture on the same target starts empty, since each capture owns its own sink.
  LogCapture after("quorvel_desktop_lib::test_capture");
  EXPECT_TRUE(after.lines().empty());
}

// Reads while other threads are writing see whole lines, in each writer's order.
TEST(LogCapture, ReadsWhileOtherThreadsWrite) {
  constexpr int kThreads = 4, kLines = 2000;
  // Attached before any writer starts, since attaching changes the logger's sink list.
  LogCapture log("quorvel_desktop_lib::test_capture_threads");
  auto lg = log::target("quorvel_desktop_lib::test_capture_threads");
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) lg->info("[t] {} {}", t, i);
    });
  std::size_t seen = 0;
  // Polls until every line has arrived, and each read must hold at least as many lines as the one
  // before.
  while (seen < std::size_t(kThreads * kLines)) {
    auto texts = log.texts();
    ASSERT_GE(texts.size(), seen);
    seen = texts.size();
  }
  for (auto& w : writers) w.join();
  auto texts = log.texts();
  ASSERT_EQ(texts.size(), std::size_t(kThreads * kLines));
  std::vector<int> next(kThreads, 0);
  for (const auto& text : texts) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(text.c_str(), "[t] %d %d", &t, &i), 2) << text;
    // Each writer's numbers must come as 0, 1, 2 and so on, so no line of one thread is lost,
    // repeated or out of order.
    ASSERT_EQ(i, next[t]++) << text;
  }
}

}  // namespace
}  // namespace qv::fw::testing
