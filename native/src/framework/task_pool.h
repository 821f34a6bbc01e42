// The asynchronous task runtime: a fixed pool of worker threads, started on
// first use, that runs detached tasks. Blocking jobs that may wait on other
// tasks get a thread of their own so they can never starve the pool.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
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
  // Shared with the workers, so a pool destroyed by one of its own tasks (the
  // last owner of the application let go on a worker) stays sound.
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
  };
  static void work(std::shared_ptr<Shared> shared);

  std::size_t want_;
  std::shared_ptr<Shared> s_ = std::make_shared<Shared>();
  std::vector<std::thread> threads_;  // guarded by s_->mu
};

}  // namespace qv::fw
