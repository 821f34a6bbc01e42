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
#include <vector>

#include "framework/task_pool.h"

namespace qv::app {

class CommandLane {
 public:
  static constexpr std::size_t kMaxWaiting = 64;

  // Queues `job` behind the lane's earlier jobs; one pool task at a time runs
  // them. False (and the job dropped) when kMaxWaiting jobs already wait or
  // the pool takes no more tasks. Should a later stop replace the job before
  // it runs, `replaced` is called instead (on the stop's caller).
  [[nodiscard]] bool run(fw::TaskPool& pool, std::function<void()> job,
                         std::function<void()> replaced = {});

  // Queues a stop, which the lane never refuses for want of room: with
  // kMaxWaiting jobs waiting it replaces those that are not stops, and once
  // only stops wait it runs right after the last of them, so the lane still
  // ends in the state the last call asked for. When the pool takes no more
  // tasks the lane runs on a thread of its own; false only when no thread can
  // be had at all.
  [[nodiscard]] bool stop(fw::TaskPool& pool, std::function<void()> job);

 private:
  struct Job {
    // One job, or for a stop the stops that came after the lane was full
    // of them too, run in their order.
    std::vector<std::function<void()>> runs;
    std::function<void()> replaced;
    bool stop = false;
  };
  // Shared with the pool task, which may outlive the lane.
  struct Shared {
    std::mutex mu;
    std::deque<Job> jobs;
    bool draining = false;  // a pool task runs the jobs
  };
  // Starts a drainer unless one runs; false (nothing started) when none can be.
  static bool start_draining(fw::TaskPool& pool, const std::shared_ptr<Shared>& s,
                             bool own_thread_too);
  static void drain(const std::shared_ptr<Shared>& s);

  std::shared_ptr<Shared> s_ = std::make_shared<Shared>();
};

}  // namespace qv::app
