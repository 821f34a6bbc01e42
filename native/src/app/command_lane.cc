#include "app/command_lane.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace qv::app {

bool CommandLane::start_draining(fw::TaskPool& pool, const std::shared_ptr<Shared>& s,
                                 bool own_thread_too) {
  if (s->draining) return true;
  // The pool's workers never wait for the lane's lock while it holds its own,
  // so spawning under it is safe.
  bool started = pool.spawn([s] { drain(s); });
  if (!started && own_thread_too) {
    try {
      std::thread([s] { drain(s); }).detach();
      started = true;
    } catch (const std::system_error&) {
    }
  }
  s->draining = started;
  return started;
}

bool CommandLane::run(fw::TaskPool& pool, std::function<void()> job,
                      std::function<void()> replaced) {
  std::lock_guard lock(s_->mu);
  if (s_->jobs.size() >= kMaxWaiting) return false;
  s_->jobs.push_back(Job{{std::move(job)}, std::move(replaced), false});
  if (start_draining(pool, s_, false)) return true;
  s_->jobs.pop_back();  // a failed start takes back only this job
  return false;
}

bool CommandLane::stop(fw::TaskPool& pool, std::function<void()> job) {
  std::vector<std::function<void()>> replaced;
  {
    std::lock_guard lock(s_->mu);
    auto& jobs = s_->jobs;
    if (jobs.size() >= kMaxWaiting) {
      // What is not a stop would be undone by this one: it never runs.
      for (auto& j : jobs)
        if (!j.stop && j.replaced) replaced.push_back(std::move(j.replaced));
      std::erase_if(jobs, [](const Job& j) { return !j.stop; });
    }
    if (jobs.size() >= kMaxWaiting) {
      // Only stops wait: this one runs right after the last of them.
      jobs.back().runs.push_back(std::move(job));
    } else {
      jobs.push_back(Job{{std::move(job)}, {}, true});
    }
    if (!start_draining(pool, s_, true)) {
      // Nothing drained the lane, so it was empty and holds this stop alone.
      jobs.pop_back();
      return false;
    }
  }
  for (auto& r : replaced) r();
  return true;
}

void CommandLane::drain(const std::shared_ptr<Shared>& s) {
  for (;;) {
    std::vector<std::function<void()>> runs;
    {
      std::lock_guard lock(s->mu);
      if (s->jobs.empty()) {
        s->draining = false;
        return;
      }
      runs = std::move(s->jobs.front().runs);
      s->jobs.pop_front();
    }
    for (auto& run : runs) {
      run();
      run = nullptr;  // what it holds goes as soon as it has run
    }
  }
}

}  // namespace qv::app
