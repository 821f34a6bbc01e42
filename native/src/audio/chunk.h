#pragma once

#include <vector>

namespace qv::audio {

// One block of 16 kHz mono samples, normally 1600 (100 ms).
using AudioChunk = std::vector<float>;

inline constexpr int kTargetRate = 16000;

}  // namespace qv::audio
