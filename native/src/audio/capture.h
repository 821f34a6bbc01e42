// A running capture. Stopping always succeeds in the end; dropping a handle
// stops it too.
#pragma once

#include <functional>
#include <memory>
#include <span>

#include "framework/locked.h"
#include "framework/result.h"

namespace qv::audio {

// Receives every converted block (16 kHz mono), in capture order, on the
// capture's thread. It must not wait for long: capture waits for it.
using ChunkCallback = std::function<void(std::span<const float>)>;

class CaptureHandle {
 public:
  virtual ~CaptureHandle() = default;
  virtual Status stop() = 0;
  // True once the capture has ended on its own (its device or the sound
  // server failed): no block will follow.
  virtual bool ended() const = 0;
};

// The capture slot of the application state: at most one capture runs.
using CaptureSlot = Locked<std::unique_ptr<CaptureHandle>>;

}  // namespace qv::audio
