// A running capture. Stopping always succeeds in the end; dropping a handle
// stops it too.
#pragma once

#include <memory>

#include "framework/locked.h"
#include "framework/result.h"

namespace qv::audio {

class CaptureHandle {
 public:
  virtual ~CaptureHandle() = default;
  virtual Status stop() = 0;
};

// The capture slot of the application state: at most one capture runs.
using CaptureSlot = Locked<std::unique_ptr<CaptureHandle>>;

}  // namespace qv::audio
