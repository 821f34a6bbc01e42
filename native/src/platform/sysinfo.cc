/*
 * Reports processor count, memory size, free disk space and AVX2 support. The processor and memory
 * figures are parsed from sysfs and procfs text under a given root, so tests can point them at a
 * fake tree; the no-argument functions pass "/", and processor_count falls back to sysconf. AVX2
 * detection splits into a pure check of a CpuReport and a reader that fills one from CPUID and
 * XGETBV, with the result cached once per process.
 */
#include "platform/sysinfo.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace qv::platform {

namespace {

// Reads the whole file; nothing when it cannot be opened or a read fails, and an empty file gives
// an empty string.
std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// A whole unsigned decimal number.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Rejects empty text, trailing characters, a sign (from_chars on an unsigned type takes none)
  // and values too large for 64 bits.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

}  // namespace

std::optional<std::uint32_t> online_processors(const std::filesystem::path& root) {
  auto text = read_text(root / "sys/devices/system/cpu/online");
  if (!text) return std::nullopt;
  std::string_view list = *text;
  while (!list.empty() && (list.back() == '\n' || list.back() == ' ')) list.remove_suffix(1);
  if (list.empty()) return std::nullopt;
  std::uint64_t count = 0;
  while (!list.empty()) {
    auto comma = list.find(',');
    std::string_view range = list.substr(0, comma);
    // After the last element the list becomes empty and the loop ends.
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    // A trailing comma, as in "0-3,", leaves an empty remainder and is rejected; an empty element
    // between commas fails in number instead.
    if (comma != std::string_view::npos && list.empty()) return std::nullopt;
    auto dash = range.find('-');
    auto first = number(range.substr(0, dash));
    // A single processor such as "6" counts as the range 6-6.
    auto last = dash == std::string_view::npos ? first : number(range.substr(dash + 1));
    if (!first || !last || *last < *first) return std::nullopt;
    // For "0-3,6" this adds 4 and then 1, giving 5.
    count += *last - *first + 1;
  }
  if (count > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(count);
}

std::optional<std::uint64_t> memory_total(const std::filesystem::path& root) {
  auto text = read_text(root / "proc/meminfo");
  if (!text) return std::nullopt;
  // "MemTotal:       16303052 kB"
  std::istringstream in(*text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string key, unit;
    std::uint64_t kib = 0;
    // The key must match exactly, so "MemTotalX:" is skipped; the first MemTotal line decides.
    if (!(fields >> key) || key != "MemTotal:") continue;
    // Any unit other than kB, or a non-numeric figure, is not understood and gives nothing.
    if (!(fields >> kib >> unit) || unit != "kB") return std::nullopt;
    return kib * 1024;
  }
  return std::nullopt;
}

std::uint32_t processor_count() {
  if (auto n = online_processors("/")) return *n;
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  // Falls back to 1 when sysconf fails or returns zero.
  return n > 0 ? static_cast<std::uint32_t>(n) : 1;
}

std::optional<std::uint64_t> total_memory_bytes() { return memory_total("/"); }

std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& path) {
  std::error_code ec;
  // Made absolute so that walking up always has parents up to the root.
  std::filesystem::path probe = std::filesystem::absolute(path, ec);
  if (ec) return std::nullopt;
  // Walk up to the first folder that exists: the data directory may not have
  // been created yet, but the volume it will live on has.
  while (!std::filesystem::exists(probe, ec)) {
    // The root is its own parent, so the walk stops there.
    if (!probe.has_parent_path() || probe.parent_path() == probe) return std::nullopt;
    probe = probe.parent_path();
  }
  struct statvfs st {};
  if (::statvfs(probe.c_str(), &st) != 0) return std::nullopt;
  // f_bavail counts blocks free to unprivileged users, in units of f_frsize.
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

bool avx2_usable(const CpuReport& r) {
  const bool osxsave = (r.leaf1_ecx & (1u << 27)) != 0;
  const bool avx = (r.leaf1_ecx & (1u << 28)) != 0;
  if (!osxsave || !avx) return false;
  // The system must save both the SSE and the AVX register state.
  if ((r.xcr0 & 0x6u) != 0x6u) return false;
  // leaf7_ebx only means something when leaf 7 exists.
  if (r.max_leaf < 7) return false;
  return (r.leaf7_ebx & (1u << 5)) != 0;
}

namespace {

CpuReport read_cpu() {
  CpuReport r;
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // A zero return means leaf 1 is unsupported; the all-zero report makes avx2_usable false.
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return r;
  r.leaf1_ecx = ecx;
  // XGETBV faults unless the system has enabled it (OSXSAVE).
  if ((ecx & (1u << 27)) != 0) {
    unsigned lo = 0, hi = 0;
    // With ecx 0, xgetbv reads XCR0 into edx:eax.
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    r.xcr0 = (std::uint64_t(hi) << 32) | lo;
  }
  // The highest basic CPUID leaf.
  r.max_leaf = __get_cpuid_max(0, nullptr);
  if (r.max_leaf >= 7) {
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    r.leaf7_ebx = ebx;
  }
#endif
  // On other architectures the report stays all zero, so AVX2 reads as unusable.
  return r;
}

}  // namespace

bool avx2_usable() {
  // A function-local static is initialised once, even with concurrent first callers.
  static const bool usable = avx2_usable(read_cpu());
  return usable;
}

}  // namespace qv::platform
