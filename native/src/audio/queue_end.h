// One end of a bounded queue shared between two threads. Releasing either end
// closes the queue: a producer that goes away lets the consumer drain what is
// left and then see the queue closed, and a consumer that goes away makes
// every later push fail at once.
#pragma once

#include <memory>
#include <utility>

#include "framework/bounded_queue.h"

namespace qv::audio {

template <class T>
class QueueEnd {
 public:
  QueueEnd() = default;
  explicit QueueEnd(std::shared_ptr<BoundedQueue<T>> queue) : queue_(std::move(queue)) {}
  QueueEnd(QueueEnd&& other) noexcept : queue_(std::move(other.queue_)) {}
  QueueEnd& operator=(QueueEnd&& other) noexcept {
    if (this != &other) {
      reset();
      queue_ = std::move(other.queue_);
    }
    return *this;
  }
  QueueEnd(const QueueEnd&) = delete;
  QueueEnd& operator=(const QueueEnd&) = delete;
  ~QueueEnd() { reset(); }

  void reset() {
    if (queue_) queue_->close();
    queue_.reset();
  }

  BoundedQueue<T>* operator->() const { return queue_.get(); }
  explicit operator bool() const { return queue_ != nullptr; }

 private:
  std::shared_ptr<BoundedQueue<T>> queue_;
};

}  // namespace qv::audio
