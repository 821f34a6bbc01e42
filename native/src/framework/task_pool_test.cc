#include "framework/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace qv::fw {
namespace {

TEST(TaskPool, RunsEveryTask) {
  std::atomic<int> n{0};
  {
    TaskPool pool(3);
    std::vector<std::future<void>> done;
    for (int i = 0; i < 50; ++i) {
      auto p = std::make_shared<std::promise<void>>();
      done.push_back(p->get_future());
      pool.spawn([&n, p] {
        ++n;
        p->set_value();
      });
    }
    for (auto& f : done) f.wait();
  }
  EXPECT_EQ(n.load(), 50);
}

TEST(TaskPool, TaskMayDropTheLastOwnerOfItsPool) {
  auto pool = std::make_shared<TaskPool>(2);
  std::promise<void> released;
  auto fut = released.get_future();
  pool->spawn([owner = pool, &released]() mutable {
    owner.reset();  // the pool is destroyed here, on its own worker
    released.set_value();
  });
  pool.reset();
  EXPECT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace qv::fw
