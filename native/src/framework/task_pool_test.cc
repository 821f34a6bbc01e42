#include "framework/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace qv::fw {
namespace {

using namespace std::chrono_literals;

// Holds tasks until opened.
struct Gate {
  std::promise<void> p;
  std::shared_future<void> f = p.get_future().share();
  void open() { p.set_value(); }
};

bool wait_until(const std::function<bool()>& pred, std::chrono::seconds limit = 20s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(TaskPool, RunsEveryTask) {
  std::atomic<int> n{0};
  {
    TaskPool pool(3);
    std::vector<std::future<void>> done;
    for (int i = 0; i < 50; ++i) {
      auto p = std::make_shared<std::promise<void>>();
      done.push_back(p->get_future());
      ASSERT_TRUE(pool.spawn([&n, p] {
        ++n;
        p->set_value();
      }));
    }
    for (auto& f : done) f.wait();
  }
  EXPECT_EQ(n.load(), 50);
}

TEST(TaskPool, TaskMayDropTheLastOwnerOfItsPool) {
  auto pool = std::make_shared<TaskPool>(2);
  std::promise<void> released;
  auto fut = released.get_future();
  ASSERT_TRUE(pool->spawn([owner = pool, &released]() mutable {
    owner.reset();  // the pool is destroyed here, on its own worker
    released.set_value();
  }));
  pool.reset();
  EXPECT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// More blocked tasks than resident workers (stalled downloads) do not hold up
// a task that comes after them.
TEST(TaskPool, BlockedTasksDoNotStarveANewOne) {
  // Everything the tasks touch outlives the pool, which joins its workers.
  Gate gate;
  std::atomic<int> blocked{0};
  std::promise<void> ran;
  TaskPool pool(4);
  for (int i = 0; i < 16; ++i)
    ASSERT_TRUE(pool.spawn([&] {
      ++blocked;
      gate.f.wait();
    }));
  ASSERT_TRUE(wait_until([&] { return blocked == 16; }));
  ASSERT_TRUE(pool.spawn([&] { ran.set_value(); }));
  EXPECT_EQ(ran.get_future().wait_for(20s), std::future_status::ready);
  EXPECT_EQ(pool.workers(), 17u);
  gate.open();
}

TEST(TaskPool, BeyondTheCeilingTasksWaitForAWorker) {
  Gate gate;
  std::atomic<int> started{0};
  TaskPool pool(1, 3);
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(pool.spawn([&] {
      ++started;
      gate.f.wait();
    }));
  ASSERT_TRUE(wait_until([&] { return started == 3; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(started.load(), 3);
  EXPECT_EQ(pool.workers(), 3u);
  gate.open();
  EXPECT_TRUE(wait_until([&] { return started == 5; }));
}

TEST(TaskPool, ExtraWorkersLeaveWhenIdle) {
  Gate gate;
  std::atomic<int> started{0};
  std::promise<void> ran;
  TaskPool pool(2, 16, 50ms);
  for (int i = 0; i < 10; ++i)
    ASSERT_TRUE(pool.spawn([&] {
      ++started;
      gate.f.wait();
    }));
  ASSERT_TRUE(wait_until([&] { return started == 10; }));
  EXPECT_EQ(pool.workers(), 10u);
  gate.open();
  EXPECT_TRUE(wait_until([&] { return pool.workers() == 2; }));
  // The resident ones still serve.
  ASSERT_TRUE(pool.spawn([&] { ran.set_value(); }));
  EXPECT_EQ(ran.get_future().wait_for(20s), std::future_status::ready);
}

TEST(TaskPool, AFullQueueRefusesTasks) {
  Gate gate;
  std::atomic<int> ran{0};
  TaskPool pool(1, 1);
  int accepted = 0;
  for (std::size_t i = 0; i < TaskPool::kMaxQueued + 10; ++i)
    accepted += pool.spawn([&] {
      gate.f.wait();
      ++ran;
    });
  // One running, kMaxQueued waiting; the queue may not yet have been drained
  // of the first task, so one more or less.
  EXPECT_GE(accepted, int(TaskPool::kMaxQueued));
  EXPECT_LE(accepted, int(TaskPool::kMaxQueued) + 1);
  gate.open();
  EXPECT_TRUE(wait_until([&] { return ran == accepted; }));
}

}  // namespace
}  // namespace qv::fw
