/*
 * Builds and measures test signals. sine writes one tone into interleaved channels, tone_amplitude
 * and rms measure samples, and parse_pcm_payload reads a JSON payload whose Base64 data it turns
 * into floats through base64_decode.
 */
#include "audio/testing/signal.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "framework/json.h"

namespace qv::audio::testing {

std::vector<float> sine(double freq, double rate, std::size_t frames, double amplitude,
                        std::uint16_t channels) {
  std::vector<float> out(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<float>(
        amplitude * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i) / rate));
    // Frame i holds one shared value, stored at out[i * channels + c] for each channel c.
    for (std::uint16_t c = 0; c < channels; ++c) out[i * channels + c] = v;
  }
  return out;
}

double tone_amplitude(std::span<const float> x, double freq, double rate) {
  // Solve the 2x2 normal equations for a*sin + b*cos.
  double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double ph = 2.0 * std::numbers::pi * freq * static_cast<double>(i) / rate;
    const double s = std::sin(ph), c = std::cos(ph);
    ss += s * s;
    cc += c * c;
    sc += s * c;
    xs += x[i] * s;
    xc += x[i] * c;
  }
  const double det = ss * cc - sc * sc;
  // The determinant is zero, for example, for an empty x or for freq 0, where every sine term is
  // 0; both cases return 0.
  if (det == 0) return 0;
  const double a = (xs * cc - xc * sc) / det;
  const double b = (xc * ss - xs * sc) / det;
  // hypot gives the amplitude of a·sin + b·cos whatever its phase, e.g. a = 0.3 and b = 0.4 give
  // 0.5.
  return std::hypot(a, b);
}

double rms(std::span<const float> x) {
  if (x.empty()) return 0;
  double sum = 0;
  for (float v : x) sum += static_cast<double>(v) * v;
  return std::sqrt(sum / static_cast<double>(x.size()));
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + j];
      // '=' is accepted only in the last two places of the last group; any non-'=' after padding
      // is rejected, so "ab=c" fails.
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        v[j] = 0;
        ++pad;
      } else {
        if (pad > 0) return std::nullopt;
        v[j] = value(c);
        if (v[j] < 0) return std::nullopt;
      }
    }
    // Four 6-bit values form 24 bits and bytes are taken from the top; one pad keeps 2 bytes and
    // two pads keep 1.
    const std::uint32_t n = static_cast<std::uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

PcmBlock parse_pcm_payload(const std::string& json) {
  const Json j = Json::parse(json);
  PcmBlock b;
  b.sample_rate = j.at("sample_rate").get<int>();
  b.samples = j.at("samples").get<std::size_t>();
  const auto text = j.at("data_b64").get<std::string>();
  b.b64_chars = text.size();
  auto bytes = base64_decode(text);
  if (bytes) {
    // Whole 4-byte floats are copied in host byte order and any remainder is dropped; malformed
    // Base64 leaves data empty while samples and b64_chars are still set.
    b.data.resize(bytes->size() / 4);
    if (!b.data.empty()) std::memcpy(b.data.data(), bytes->data(), b.data.size() * 4);
  }
  return b;
}

}  // namespace qv::audio::testing
