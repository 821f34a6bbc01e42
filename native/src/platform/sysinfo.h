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

// The two figures above as a system's files under `root` give them ("/" for
// this machine): the ranges in sys/devices/system/cpu/online ("0-3,6"), and
// MemTotal in proc/meminfo. Nothing when a file is missing or not understood.
std::optional<std::uint32_t> online_processors(const std::filesystem::path& root);
std::optional<std::uint64_t> memory_total(const std::filesystem::path& root);

// Space available to this user on the volume that holds `path`. A path that
// does not exist yet is measured on the volume of its nearest existing parent.
std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& path);

// What the processor and the operating system report that AVX2 depends on.
struct CpuReport {
  std::uint32_t leaf1_ecx = 0;  // CPUID leaf 1: OSXSAVE (bit 27), AVX (bit 28)
  std::uint64_t xcr0 = 0;       // XGETBV(0): SSE (bit 1) and AVX (bit 2) state saved
  std::uint32_t max_leaf = 0;   // CPUID leaf 0
  std::uint32_t leaf7_ebx = 0;  // CPUID leaf 7, subleaf 0: AVX2 (bit 5)
};

// True when the processor reports AVX2 and the operating system saves the AVX
// register state.
bool avx2_usable(const CpuReport& report);

// The same for this machine, detected once per process.
bool avx2_usable();

}  // namespace qv::platform
