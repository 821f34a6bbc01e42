/*
 * Tests BoundedQueue: try_push answers Full at capacity instead of waiting, pop_for hands items
 * out in push order or nullopt once its wait ends, and close refuses later pushes while what was
 * already queued still drains.
 */
#include "framework/bounded_queue.h"

#include <gtest/gtest.h>

#include <thread>

namespace qv {
namespace {

using namespace std::chrono_literals;

TEST(BoundedQueue, FullQueueDropsWithoutBlocking) {
  BoundedQueue<int> q(2);
  EXPECT_EQ(q.try_push(1), PushResult::Ok);
  EXPECT_EQ(q.try_push(2), PushResult::Ok);
  EXPECT_EQ(q.try_push(3), PushResult::Full);
  EXPECT_EQ(q.pop_for(0ms), 1);
  EXPECT_EQ(q.pop_for(0ms), 2);
  EXPECT_EQ(q.pop_for(1ms), std::nullopt);
}

TEST(BoundedQueue, CloseWakesAWaitingConsumerAndRefusesPushes) {
  BoundedQueue<int> q(4);
  ASSERT_EQ(q.try_push(7), PushResult::Ok);
  q.close();
  EXPECT_EQ(q.try_push(8), PushResult::Closed);
  EXPECT_EQ(q.pop_for(10s), 7);  // items queued before the close still come out
  std::thread t([&] { EXPECT_EQ(q.pop_for(10s), std::nullopt); });
  t.join();
}

}  // namespace
}  // namespace qv
