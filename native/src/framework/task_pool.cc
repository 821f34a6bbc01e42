#include "framework/task_pool.h"

#include <algorithm>

namespace qv::fw {

TaskPool::TaskPool(std::size_t workers)
    : want_(workers != 0 ? workers
                         : std::max<std::size_t>(4, std::thread::hardware_concurrency())) {}

TaskPool::~TaskPool() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(s_->mu);
    s_->stopping = true;
    threads.swap(threads_);
  }
  s_->cv.notify_all();
  for (auto& t : threads) {
    if (t.get_id() == std::this_thread::get_id())
      t.detach();  // our own worker: it ends after this task
    else
      t.join();
  }
}

void TaskPool::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(s_->mu);
    if (threads_.empty() && !s_->stopping) {
      for (std::size_t i = 0; i < want_; ++i) threads_.emplace_back(&TaskPool::work, s_);
    }
    s_->tasks.push_back(std::move(task));
  }
  s_->cv.notify_one();
}

void TaskPool::work(std::shared_ptr<Shared> s) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(s->mu);
      s->cv.wait(lock, [&] { return s->stopping || !s->tasks.empty(); });
      if (s->tasks.empty()) return;
      task = std::move(s->tasks.front());
      s->tasks.pop_front();
    }
    task();
  }
}

}  // namespace qv::fw
