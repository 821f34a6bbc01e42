#include "framework/task_pool.h"

#include <algorithm>
#include <system_error>

namespace qv::fw {

namespace {
// The pool whose worker the calling thread is, if any.
thread_local const void* t_pool = nullptr;
}  // namespace

TaskPool::TaskPool(std::size_t resident, std::size_t max_workers,
                   std::chrono::milliseconds idle_timeout)
    : max_workers_(std::max<std::size_t>(1, max_workers)) {
  s_->resident =
      resident != 0 ? resident : std::max<std::size_t>(4, std::thread::hardware_concurrency());
  s_->resident = std::min(s_->resident, max_workers_);
  s_->idle_timeout = idle_timeout;
}

TaskPool::~TaskPool() {
  std::unique_lock lock(s_->mu);
  s_->stopping = true;
  s_->cv.notify_all();
  // Destroyed by one of our own tasks: that worker ends after it.
  std::size_t own = t_pool == s_.get() ? 1 : 0;
  s_->ended.wait(lock, [&] { return s_->live <= own; });
}

bool TaskPool::spawn(std::function<void()> task) {
  std::lock_guard lock(s_->mu);
  if (s_->tasks.size() >= kMaxQueued) return false;
  s_->tasks.push_back(std::move(task));
  // Every queued task needs a worker of its own; start one when the idle ones
  // are all spoken for.
  if (s_->tasks.size() > s_->idle && s_->live < max_workers_) {
    try {
      std::thread(&TaskPool::work, s_).detach();
      ++s_->live;
    } catch (const std::system_error&) {
      // No thread to be had now: the task waits for a running worker.
    }
  }
  s_->cv.notify_one();
  return true;
}

std::size_t TaskPool::workers() const {
  std::lock_guard lock(s_->mu);
  return s_->live;
}

void TaskPool::work(std::shared_ptr<Shared> s) {
  t_pool = s.get();
  std::unique_lock lock(s->mu);
  for (;;) {
    ++s->idle;
    bool woken =
        s->cv.wait_for(lock, s->idle_timeout, [&] { return s->stopping || !s->tasks.empty(); });
    --s->idle;
    if (s->tasks.empty()) {
      // Resident workers stay; the others leave once idle for the timeout.
      if (s->stopping || (!woken && s->live > s->resident)) break;
      continue;
    }
    auto task = std::move(s->tasks.front());
    s->tasks.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // what the task holds goes before the pool may
    lock.lock();
  }
  --s->live;
  s->ended.notify_all();
}

}  // namespace qv::fw
