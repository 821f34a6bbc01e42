// Test audio and models for the recognition tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qv::asr::testing {

// Speaks `text` with espeak-ng and converts it to 16 kHz mono with sox,
// padded with `pad_before` and `pad_after` seconds of silence. Empty when the
// tools fail.
std::vector<float> synthesize_speech(const std::string& text, double pad_before, double pad_after);

std::vector<float> silence(double seconds);

// Puts the generated test recognition model into the model store under
// `data_dir`, as a download would leave it.
void install_test_model(const std::filesystem::path& data_dir);
// Puts the Silero voice-activity model into the model store.
void install_silero_model(const std::filesystem::path& data_dir);

}  // namespace qv::asr::testing
