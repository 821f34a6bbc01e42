// The asynchronous task runtime: worker threads, started on first use, that
// run detached tasks. A task that blocks for long (a model download waiting on
// a stalled server) must not delay the others: while every worker is busy, a
// new task gets a new worker, up to a ceiling; workers beyond the resident
// ones leave after being idle for a while.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace qv::fw {

class TaskPool {
 public:
  static constexpr std::size_t kMaxWorkers = 256;
  static constexpr std::size_t kMaxQueued = 1024;
  static constexpr std::chrono::milliseconds kIdleTimeout{10000};

  // `resident` workers stay once started (max(4, cores) when 0); up to
  // `max_workers` run at once.
  explicit TaskPool(std::size_t resident = 0, std::size_t max_workers = kMaxWorkers,
                    std::chrono::milliseconds idle_timeout = kIdleTimeout);
  // Waits for the running and queued tasks to finish.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Runs `task` on a worker; nothing is kept of it. It starts at once unless
  // `max_workers` tasks are running, in which case it waits for one of them.
  // False (and the task dropped) when kMaxQueued tasks already wait.
  [[nodiscard]] bool spawn(std::function<void()> task);

  // Workers alive now.
  std::size_t workers() const;

  // Runs `job` on a thread of its own and returns its result.
  template <class F>
  static auto spawn_blocking(F job) -> std::future<decltype(job())> {
    std::packaged_task<decltype(job())()> task(std::move(job));
    auto fut = task.get_future();
    std::thread(std::move(task)).detach();
    return fut;
  }

 private:
  // Shared with the workers (which are detached), so a pool destroyed by one
  // of its own tasks (the last owner of the application let go on a worker)
  // stays sound.
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;     // tasks queued, or stopping
    std::condition_variable ended;  // a worker left
    std::deque<std::function<void()>> tasks;
    std::size_t live = 0;  // workers started and not yet ended
    std::size_t idle = 0;  // workers waiting for a task
    bool stopping = false;
    std::size_t resident = 0;
    std::chrono::milliseconds idle_timeout{0};
  };
  static void work(std::shared_ptr<Shared> shared);

  std::size_t max_workers_;
  std::shared_ptr<Shared> s_ = std::make_shared<Shared>();
};

}  // namespace qv::fw
