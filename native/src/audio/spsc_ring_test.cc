#include "audio/spsc_ring.h"

#include "audio/report.h"
#include "framework/testing/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace qv::audio {
namespace {

using namespace std::chrono_literals;

TEST(SpscRing, KeepsOrderAndRefusesWhenFull) {
  SpscRing<std::vector<float>> ring(3);
  for (float i = 0; i < 3; ++i) EXPECT_TRUE(ring.try_push({i}));
  EXPECT_FALSE(ring.try_push({9}));
  for (float i = 0; i < 3; ++i) {
    auto item = ring.pop_for(10ms);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->at(0), i);
  }
  EXPECT_FALSE(ring.try_pop().has_value());
  EXPECT_TRUE(ring.try_push({4}));  // room again after the wrap
  EXPECT_EQ(ring.try_pop()->at(0), 4);
}

TEST(SpscRing, CloseWakesTheConsumerAndRefusesPushes) {
  SpscRing<int> ring(4);
  ASSERT_TRUE(ring.try_push(1));
  std::thread closer([&] {
    std::this_thread::sleep_for(50ms);
    ring.close();
  });
  EXPECT_EQ(ring.pop_for(1s), 1);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(ring.pop_for(10s).has_value());  // woken by the close, not the time-out
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  closer.join();
  EXPECT_FALSE(ring.try_push(2));
  EXPECT_FALSE(ring.pop_for(10s).has_value());  // closed and drained: at once
  EXPECT_TRUE(ring.closed() && ring.empty());
}

// One producer and one consumer under CPU load: every item that the producer
// was told went in comes out once, in order.
TEST(SpscRing, OneProducerOneConsumerUnderLoad) {
  std::atomic<bool> busy{true};
  std::vector<std::thread> load;
  for (int i = 0; i < 3; ++i) {
    load.emplace_back([&] {
      while (busy.load(std::memory_order_relaxed)) {
      }
    });
  }
  SpscRing<std::vector<int>> ring(16);
  constexpr int kItems = 200000;
  std::vector<int> accepted;
  std::thread producer([&] {
    for (int i = 0; i < kItems; ++i) {
      if (ring.try_push(std::vector<int>{i, -i})) accepted.push_back(i);
    }
    ring.close();
  });
  std::vector<int> got;
  for (;;) {
    auto item = ring.pop_for(1s);
    if (!item) {
      if (ring.closed() && ring.empty()) break;
      continue;
    }
    ASSERT_EQ(item->size(), 2u);
    ASSERT_EQ((*item)[1], -(*item)[0]);
    got.push_back((*item)[0]);
  }
  producer.join();
  busy = false;
  for (auto& t : load) t.join();
  EXPECT_EQ(got, accepted);
  EXPECT_GT(got.size(), 0u);
}

// Audio that a full capture queue costs is logged: when dropping begins and,
// with the amount, when the queue has room again; a closed queue is quiet.
TEST(QueueFeeder, LogsAudioAFullQueueDrops) {
  fw::testing::LogCapture log("qv.test.feeder");
  auto ring = std::make_shared<SampleRing>(2);
  // 1000 Hz mono: 10 samples a millisecond.
  QueueFeeder feeder(ring, log::target("qv.test.feeder"), "[audio.test] queue", 10000, 1);
  feeder.push(SampleList(100));
  feeder.push(SampleList(100));
  EXPECT_TRUE(log.lines().empty());
  feeder.push(SampleList(100));
  feeder.push(SampleList(150));
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"warning|[audio.test] queue full, dropping audio"});
  ASSERT_TRUE(ring->try_pop());
  feeder.push(SampleList(100));
  EXPECT_EQ(log.count_line("warning|[audio.test] queue has room again; dropped 25 ms of audio"),
            1u);
  ASSERT_TRUE(ring->try_pop());
  ASSERT_TRUE(ring->try_pop());
  ring->close();
  feeder.push(SampleList(100));
  EXPECT_EQ(log.lines().size(), 2u);
}

}  // namespace
}  // namespace qv::audio
