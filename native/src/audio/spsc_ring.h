// A bounded queue for exactly one producer thread and one consumer thread.
// The producer never waits and takes no lock: a push is a few atomic
// operations and a POSIX semaphore post (an atomic add, plus a futex wake
// when the consumer sleeps; async-signal-safe), so it is safe on a sound
// server's real-time callback thread. A full or closed ring refuses the item. The consumer waits
// with a time-out.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <optional>
#include <vector>

namespace qv::audio {

template <class T>
class SpscRing {
 public:
  explicit SpscRing(std::size_t capacity) : slots_(capacity + 1) { ::sem_init(&ready_, 0, 0); }
  ~SpscRing() { ::sem_destroy(&ready_); }
  SpscRing(const SpscRing&) = delete;
  SpscRing& operator=(const SpscRing&) = delete;

  // Producer only. False, with `item` dropped, when the ring is full or closed.
  bool try_push(T item) {
    if (closed_.load(std::memory_order_acquire)) return false;
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t next = advance(tail);
    if (next == head_.load(std::memory_order_acquire)) return false;
    slots_[tail] = std::move(item);
    tail_.store(next, std::memory_order_release);
    ::sem_post(&ready_);
    return true;
  }

  // Consumer only. The oldest item, waiting up to `timeout` for one; empty on
  // a time-out and, at once, when the ring is closed and drained.
  template <class Rep, class Period>
  std::optional<T> pop_for(std::chrono::duration<Rep, Period> timeout) {
    if (empty() && closed()) return std::nullopt;
    timespec until{};
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();
    until.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
    until.tv_nsec += static_cast<long>(ns % 1'000'000'000);
    if (until.tv_nsec >= 1'000'000'000) {
      until.tv_sec += 1;
      until.tv_nsec -= 1'000'000'000;
    }
    while (::sem_clockwait(&ready_, CLOCK_MONOTONIC, &until) != 0) {
      if (errno != EINTR) return std::nullopt;  // ETIMEDOUT
    }
    return take();
  }

  // Consumer only: the oldest item if there is one, without waiting.
  std::optional<T> try_pop() {
    if (::sem_trywait(&ready_) != 0) return std::nullopt;
    return take();
  }

  // Either side. Later pushes are refused; a waiting consumer wakes up.
  void close() {
    closed_.store(true, std::memory_order_release);
    ::sem_post(&ready_);
  }
  bool closed() const { return closed_.load(std::memory_order_acquire); }

  bool empty() const {
    return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire);
  }

 private:
  std::size_t advance(std::size_t i) const { return i + 1 == slots_.size() ? 0 : i + 1; }

  // After a permit: an item, or nothing when the permit was a close's wake-up.
  std::optional<T> take() {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return std::nullopt;
    std::optional<T> item(std::move(slots_[head]));
    head_.store(advance(head), std::memory_order_release);
    return item;
  }

  std::vector<T> slots_;
  std::atomic<std::size_t> head_{0};  // next to pop; written by the consumer
  std::atomic<std::size_t> tail_{0};  // next to fill; written by the producer
  std::atomic<bool> closed_{false};
  sem_t ready_;  // one permit per item, plus one per close
};

}  // namespace qv::audio
