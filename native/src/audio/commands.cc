/*
 * Starts and stops one capture per shared slot, choosing the microphone or system-audio source
 * from the parsed source name. Both commands take the slot's mutex for their whole body, so a
 * start and a stop on the same slot never interleave. A start replaces only a capture that has
 * ended on its own. A stop always leaves the slot empty.
 */
#include "audio/commands.h"

#include <mutex>

#include "audio/loopback.h"
#include "audio/mic.h"
#include "audio/source.h"
#include "framework/log.h"

namespace qv::audio {

namespace {

constexpr const char* kAudioLogTarget = "quorvel_desktop_lib::audio";

}  // namespace

Status start_audio_capture(const std::shared_ptr<CaptureSlot>& slot,
                           const std::optional<std::string>& source, ChunkCallback on_chunk,
                           bool* made) {
  // Cleared first so that every early return, including a parse failure, reports that nothing was
  // put into the slot.
  if (made) *made = false;
  auto parsed = parse_audio_source(source);
  if (!parsed) return parsed.take_error();

  std::lock_guard lock(slot->mu);
  auto lg = log::target(kAudioLogTarget);
  // A running capture keeps its own callback, and the `on_chunk` passed here is dropped.
  if (slot->value) {
    if (!slot->value->ended()) {
      lg->info("[audio] start called but stream already running");
      return {};
    }
    // Its thread has ended, so this stop only joins it.
    lg->info("[audio] previous capture ended on its own; starting afresh");
    auto dead = std::move(slot->value);
    (void)dead->stop();
  }
  lg->info("[audio] starting source={}", source_name(*parsed));
  auto handle = start_capture(*parsed == AudioSource::Mic ? mic_source() : loopback_source(),
                              std::move(on_chunk));
  // The slot stays without a capture here, because any ended capture was already moved out above.
  if (!handle) return handle.take_error();
  slot->value = std::move(handle.value());
  if (made) *made = true;
  return {};
}

Status stop_audio_capture(const std::shared_ptr<CaptureSlot>& slot) {
  std::lock_guard lock(slot->mu);
  // Moving the handle out first leaves the slot empty even when the stop reports an error.
  auto handle = std::move(slot->value);
  if (!handle) return {};
  auto stopped = handle->stop();
  handle.reset();  // stops a second time, with nothing left to join
  return stopped;
}

}  // namespace qv::audio
