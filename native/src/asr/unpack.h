// Unpacking a model archive (tar, plain or bzip2-compressed) into a folder.
// Model archives hold files and folders only, so everything else is refused:
// symbolic and hard links, devices, FIFOs, sockets. Every entry must stay
// inside the destination (and inside `top_folder` when one is given), the
// whole is capped in size and entry count, and a failed write is an error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "framework/result.h"

namespace qv::asr {

struct UnpackLimits {
  std::uint64_t max_bytes = 0;  // sum of the files' sizes; 0 for no cap
  std::uint64_t max_entries = 10000;
  // When not empty: the one top-level name every entry must lie under.
  std::string top_folder;
};

// Unpacks the archive file into `dest`, which is created when missing and
// should be an empty folder of the caller's: what a failed unpack wrote stays
// there for the caller to remove. The error names the entry and the reason.
Status unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& dest,
                      const UnpackLimits& limits);

// The same for an archive held in memory.
Status unpack_archive_bytes(std::string_view archive, const std::filesystem::path& dest,
                            const UnpackLimits& limits);

}  // namespace qv::asr
