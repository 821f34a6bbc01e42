// What the recogniser's capability probe needs to know about the machine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace qv::platform {

// Logical processors that are online.
std::uint32_t processor_count();

// Total physical memory in bytes; nothing when the system will not say.
std::optional<std::uint64_t> total_memory_bytes();

// Space available to this user on the volume that holds `path`. A path that
// does not exist yet is measured on the volume of its nearest existing parent.
std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& path);

// True when the processor reports AVX2 and the operating system saves the AVX
// register state (XGETBV). Detected once per process.
bool avx2_usable();

}  // namespace qv::platform
