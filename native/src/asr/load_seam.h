// Where tests put faults of the system into the reading and the loading of
// model files. The program defines none of these functions: each is a weak
// reference that stays null in the program, so its load path pays one
// comparison. Only test programs link the definitions, from
// asr/testing/load_faults.cc.
#pragma once

#include <filesystem>

namespace qv::asr::seam {

// An errno that opening, or reading, the file fails with; 0 for none.
[[gnu::weak]] int open_error(const std::filesystem::path& file);
[[gnu::weak]] int read_error(const std::filesystem::path& file);
// Runs where the library loads the files (the model folder, or the
// voice-activity model), right before the library is called, and may throw
// as the library does.
[[gnu::weak]] void during_load(const std::filesystem::path& target);

}  // namespace qv::asr::seam
