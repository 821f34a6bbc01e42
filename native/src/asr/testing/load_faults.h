// Faults of the system for tests to inject into the reading of the model
// files and into the library's load. A test program that uses them links
// load_faults.cc, which gives the program's hooks (asr/load_seam.h) their
// definitions.
#pragma once

#include <filesystem>
#include <functional>

namespace qv::asr::testing {

// Empty members inject nothing.
struct LoadFaults {
  // An errno that opening, or reading, the file fails with; 0 for none.
  std::function<int(const std::filesystem::path& file)> open_error;
  std::function<int(const std::filesystem::path& file)> read_error;
  // Runs where the library loads the files (the model folder, or the
  // voice-activity model), and may throw as the library does.
  std::function<void(const std::filesystem::path& target)> during_load;
};

void set_load_faults(LoadFaults faults);

}  // namespace qv::asr::testing
