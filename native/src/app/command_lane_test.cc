#include "app/command_lane.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <string>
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

// The lane full behind a job that blocks: a stop takes the place of the
// waiting jobs that are not stops, which are told so instead of running; once
// only stops wait, further stops still queue and run in their order, after the
// blocked job, so the lane ends as the last call asked.
TEST(CommandLane, StopsAreNeverRefusedAndReplaceWhatWaits) {
  fw::TaskPool pool(2);
  CommandLane lane;
  Gate gate;
  std::mutex mu;
  std::vector<std::string> ran;
  std::atomic<int> replaced = 0;
  auto note = [&](std::string what) {
    return [&, what] {
      std::lock_guard lock(mu);
      ran.push_back(what);
    };
  };
  std::promise<void> blocking;
  ASSERT_TRUE(lane.run(pool, [&] {
    blocking.set_value();
    gate.wait();
    note("first")();
  }));
  ASSERT_EQ(blocking.get_future().wait_for(30s), std::future_status::ready);
  ASSERT_TRUE(lane.stop(pool, note("stop 0")));
  for (std::size_t i = 1; i < CommandLane::kMaxWaiting; ++i)
    ASSERT_TRUE(lane.run(pool, note("start " + std::to_string(i)), [&] { ++replaced; }));
  EXPECT_FALSE(lane.run(pool, note("one too many"), [&] { ++replaced; }));

  ASSERT_TRUE(lane.stop(pool, note("stop 1")));
  EXPECT_EQ(replaced, int(CommandLane::kMaxWaiting) - 1);
  // Room again: starts queue behind the stops, then stops fill the lane.
  ASSERT_TRUE(lane.run(pool, note("start again"), [&] { ++replaced; }));
  // Far more than the lane holds: they wait as one job, run one after another.
  constexpr int kStops = 100'000;
  for (int i = 2; i < kStops; ++i) ASSERT_TRUE(lane.stop(pool, note("stop " + std::to_string(i))));
  std::promise<void> done;
  ASSERT_TRUE(lane.stop(pool, [&] { done.set_value(); }));
  EXPECT_EQ(replaced, int(CommandLane::kMaxWaiting));  // "start again" too

  gate.release();
  ASSERT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
  std::vector<std::string> want = {"first"};
  for (int i = 0; i < kStops; ++i) want.push_back("stop " + std::to_string(i));
  std::lock_guard lock(mu);
  EXPECT_EQ(ran, want);
}

// A pool that takes no more tasks does not keep a stop from running.
TEST(CommandLane, AStopRunsWhenThePoolIsFull) {
  fw::TaskPool pool(1, 1);
  Gate gate;
  std::promise<void> busy;
  ASSERT_TRUE(pool.spawn([&] {
    busy.set_value();
    gate.wait();
  }));
  // Its one worker taken, the pool's queue fills.
  ASSERT_EQ(busy.get_future().wait_for(30s), std::future_status::ready);
  while (pool.spawn([] {})) {
  }
  CommandLane lane;
  EXPECT_FALSE(lane.run(pool, [] {}));
  std::promise<void> stopped;
  ASSERT_TRUE(lane.stop(pool, [&] { stopped.set_value(); }));
  EXPECT_EQ(stopped.get_future().wait_for(30s), std::future_status::ready);
  gate.release();
}

}  // namespace
}  // namespace qv::app
