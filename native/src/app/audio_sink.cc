/*
 * Turns float sample blocks into the JSON of "audio-pcm" and routes each block to the recognition
 * feed under the slot's mutex, then to the front end outside the lock.
 */
#include "app/audio_sink.h"

#include <glib.h>

#include <bit>
#include <cstring>
#include <memory>
#include <mutex>

#include "audio/chunk.h"
#include "framework/log.h"

namespace qv::app {

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::unique_ptr<gchar, decltype(&g_free)> text(g_base64_encode(bytes.data(), bytes.size()),
                                                 &g_free);
  // The GLib buffer is freed by g_free when `text` leaves scope; a null result gives an empty
  // string.
  return text ? std::string(text.get()) : std::string();
}

Json audio_pcm_payload(std::span<const float> samples) {
  std::vector<std::uint8_t> bytes(samples.size() * 4);
  if constexpr (std::endian::native == std::endian::little) {
    // The native layout already matches the output, and the empty case is skipped so memcpy never
    // sees the data of an empty span.
    if (!samples.empty()) std::memcpy(bytes.data(), samples.data(), bytes.size());
  } else {
    for (std::size_t i = 0; i < samples.size(); ++i) {
      std::uint32_t u;
      std::memcpy(&u, &samples[i], 4);
      // Writes the lowest byte first, so -1.5f (0xBFC00000) becomes 00 00 C0 BF, as on
      // little-endian hosts.
      for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<std::uint8_t>(u >> (8 * b));
    }
  }
  Json payload;
  payload["sample_rate"] = audio::kTargetRate;
  payload["samples"] = samples.size();
  payload["data_b64"] = base64_encode(bytes);
  return payload;
}

void forward_audio_chunk(fw::AppHandle& app, const std::shared_ptr<asr::PipelineSlot>& pipeline,
                         std::span<const float> samples) {
  if (pipeline && !samples.empty()) {
    std::lock_guard lock(pipeline->mu);
    if (pipeline->value && pipeline->value->feed) {
      audio::AudioChunk copy(samples.begin(), samples.end());
      // Only Full is logged; a feed that refuses for another reason drops the block silently.
      if (pipeline->value->feed->try_push(std::move(copy)) == PushResult::Full) {
        log::target("quorvel_desktop_lib::asr::pipeline")
            ->warn("[asr.pipeline] feed channel full, dropping samples");
      }
    }
  }
  auto emitted = app.emit("audio-pcm", audio_pcm_payload(samples));
  if (!emitted) {
    log::target("quorvel_desktop_lib::audio")
        ->warn("[audio] emit audio-pcm failed: {}", emitted.error().text());
  }
}

}  // namespace qv::app
