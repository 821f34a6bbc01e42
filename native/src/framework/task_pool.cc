#include "framework/task_pool.h"

#include <algorithm>

namespace qv::fw {

TaskPool::TaskPool(std::size_t workers)
    : want_(workers != 0 ? workers : std::max<std::size_t>(4, std::thread::hardware_concurrency())) {}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void TaskPool::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    if (threads_.empty()) start_locked();
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void TaskPool::start_locked() {
  for (std::size_t i = 0; i < want_; ++i) threads_.emplace_back([this] { work(); });
}

void TaskPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace qv::fw
