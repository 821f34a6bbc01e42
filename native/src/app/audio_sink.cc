#include "app/audio_sink.h"

#include <bit>
#include <cstring>
#include <mutex>

#include "audio/chunk.h"
#include "framework/json.h"
#include "framework/log.h"

namespace qv::app {

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v =
        std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += '=';
  }
  return out;
}

std::string audio_pcm_payload(std::span<const float> samples) {
  std::vector<std::uint8_t> bytes(samples.size() * 4);
  if constexpr (std::endian::native == std::endian::little) {
    if (!samples.empty()) std::memcpy(bytes.data(), samples.data(), bytes.size());
  } else {
    for (std::size_t i = 0; i < samples.size(); ++i) {
      std::uint32_t u;
      std::memcpy(&u, &samples[i], 4);
      for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<std::uint8_t>(u >> (8 * b));
    }
  }
  Json payload;
  payload["sample_rate"] = audio::kTargetRate;
  payload["samples"] = samples.size();
  payload["data_b64"] = base64_encode(bytes);
  return payload.dump();
}

void forward_audio_chunk(fw::AppHandle& app, const std::shared_ptr<asr::PipelineSlot>& pipeline,
                         std::span<const float> samples) {
  if (pipeline && !samples.empty()) {
    std::lock_guard lock(pipeline->mu);
    if (pipeline->value && pipeline->value->feed) {
      audio::AudioChunk copy(samples.begin(), samples.end());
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
