#include "app/command_lane.h"

namespace qv::app {

bool CommandLane::run(fw::TaskPool& pool, std::function<void()> job) {
  std::lock_guard lock(s_->mu);
  if (s_->jobs.size() >= kMaxWaiting) return false;
  s_->jobs.push_back(std::move(job));
  if (s_->draining) return true;
  // The pool's workers never wait for this lock while it holds its own, so
  // spawning under it is safe, and a failed spawn takes back only this job.
  if (!pool.spawn([s = s_] { drain(s); })) {
    s_->jobs.pop_back();
    return false;
  }
  s_->draining = true;
  return true;
}

void CommandLane::drain(const std::shared_ptr<Shared>& s) {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(s->mu);
      if (s->jobs.empty()) {
        s->draining = false;
        return;
      }
      job = std::move(s->jobs.front());
      s->jobs.pop_front();
    }
    job();
  }
}

}  // namespace qv::app
