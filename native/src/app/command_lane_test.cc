#include "app/command_lane.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <vector>

namespace qv::app {
namespace {

using namespace std::chrono_literals;

// A gate that jobs wait at until the test opens it.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard lock(mu);
      open = true;
    }
    cv.notify_all();
  }
};

TEST(CommandLane, RunsJobsOneAtATimeInTheirOrderWithoutHoldingTheCaller) {
  fw::TaskPool pool(4);
  CommandLane lane;
  Gate gate;
  std::mutex mu;
  std::vector<int> order;
  int running = 0, most = 0;
  std::promise<void> all_done;
  constexpr int kJobs = 20;
  for (int i = 0; i < kJobs; ++i) {
    // The first job blocks: queuing the others must not wait for it.
    ASSERT_TRUE(lane.run(pool, [&, i] {
      {
        std::lock_guard lock(mu);
        most = std::max(most, ++running);
      }
      if (i == 0) gate.wait();
      std::lock_guard lock(mu);
      --running;
      order.push_back(i);
      if (i == kJobs - 1) all_done.set_value();
    }));
  }
  gate.release();
  ASSERT_EQ(all_done.get_future().wait_for(30s), std::future_status::ready);
  std::lock_guard lock(mu);
  EXPECT_EQ(most, 1);
  std::vector<int> want(kJobs);
  for (int i = 0; i < kJobs; ++i) want[i] = i;
  EXPECT_EQ(order, want);
}

TEST(CommandLane, RefusesJobsPastItsBoundAndRunsAgainAfterwards) {
  fw::TaskPool pool(2);
  CommandLane lane;
  Gate gate;
  ASSERT_TRUE(lane.run(pool, [&] { gate.wait(); }));
  // The blocked job may or may not have left the queue yet.
  std::size_t queued = 0;
  while (queued <= CommandLane::kMaxWaiting && lane.run(pool, [] {})) ++queued;
  EXPECT_GE(queued, CommandLane::kMaxWaiting - 1);
  EXPECT_LE(queued, CommandLane::kMaxWaiting);
  gate.release();
  std::promise<void> later;
  // Once the queue has drained the lane takes jobs again.
  for (int i = 0; i < 3000 && !lane.run(pool, [&] { later.set_value(); }); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(later.get_future().wait_for(30s), std::future_status::ready);
}

}  // namespace
}  // namespace qv::app
