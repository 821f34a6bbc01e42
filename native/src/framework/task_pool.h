// The asynchronous task runtime: a fixed pool of worker threads, started on
// first use, that runs detached tasks. Blocking jobs that may wait on other
// tasks get a thread of their own so they can never starve the pool.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace qv::fw {

class TaskPool {
 public:
  explicit TaskPool(std::size_t workers = 0);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Runs `task` on a worker; nothing is kept of it.
  void spawn(std::function<void()> task);

  // Runs `job` on a thread of its own and returns its result.
  template <class F>
  static auto spawn_blocking(F job) -> std::future<decltype(job())> {
    std::packaged_task<decltype(job())()> task(std::move(job));
    auto fut = task.get_future();
    std::thread(std::move(task)).detach();
    return fut;
  }

 private:
  void start_locked();
  void work();

  std::size_t want_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

}  // namespace qv::fw
