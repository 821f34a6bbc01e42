// Commands that must run one after another, in the order they were called,
// without holding the UI thread: a start that waits on the sound server and
// the stop called right after it run on the task pool, the stop only once the
// start has ended, so it stops what the start made.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "framework/task_pool.h"

namespace qv::app {

class CommandLane {
 public:
  static constexpr std::size_t kMaxWaiting = 64;

  // Queues `job` behind the lane's earlier jobs; one pool task at a time runs
  // them. False (and the job dropped) when kMaxWaiting jobs already wait or
  // the pool takes no more tasks.
  [[nodiscard]] bool run(fw::TaskPool& pool, std::function<void()> job);

 private:
  // Shared with the pool task, which may outlive the lane.
  struct Shared {
    std::mutex mu;
    std::deque<std::function<void()>> jobs;
    bool draining = false;  // a pool task runs the jobs
  };
  static void drain(const std::shared_ptr<Shared>& s);

  std::shared_ptr<Shared> s_ = std::make_shared<Shared>();
};

}  // namespace qv::app
