/*
 * Tests the sysinfo parsers on fake system trees in temporary folders, checks this machine's
 * figures against other kernel interfaces, and checks the AVX2 rule on hand-made reports and
 * against the compiler's CPU probe. Each table case builds a fresh FakeRoot, so one case's file
 * never carries over into the next.
 */
#include "platform/sysinfo.h"

#include <stdlib.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace qv::platform {
namespace {

// A folder standing in for a system's root: files written under it by path.
class FakeRoot {
 public:
  FakeRoot() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qv-sysroot-XXXXXX").string();
    // mkdtemp fills in the XXXXXX of tmpl in place, giving each instance its own folder.
    root_ = ::mkdtemp(tmpl.data());
  }
  ~FakeRoot() {
    std::error_code ec;
    // The error_code overload keeps a cleanup failure from throwing out of the destructor.
    std::filesystem::remove_all(root_, ec);
  }
  void write(const std::string& path, const std::string& text) {
    // Creates the parents so nested paths such as proc/meminfo can be written.
    std::filesystem::create_directories((root_ / path).parent_path());
    std::ofstream(root_ / path, std::ios::binary) << text;
  }
  const std::filesystem::path& path() const { return root_; }

 private:
  std::filesystem::path root_;
};

TEST(SysInfo, OnlineProcessorsCountTheRangesOfTheOnlineList) {
  struct Case {
    const char* text;  // nullptr: no such file
    std::optional<std::uint32_t> want;
  } cases[] = {
      {"0-7\n", 8},
      {"0\n", 1},
      {"0-3,8-11\n", 8},
      {"0,2,4-5\n", 4},
      {"1-1", 1},
      {"0-255\n", 256},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"3-1\n", std::nullopt},
      {"0-\n", std::nullopt},
      {"0,,2\n", std::nullopt},
      {"0-3,\n", std::nullopt},
      {"x\n", std::nullopt},
      {"-1\n", std::nullopt},
      {nullptr, std::nullopt},
  };
  // For "0,2,4-5" the ranges count 1, 1 and 2, giving 4.
  for (const auto& c : cases) {
    FakeRoot root;
    // A null text leaves the file absent, exercising the missing-file path.
    if (c.text) root.write("sys/devices/system/cpu/online", c.text);
    EXPECT_EQ(online_processors(root.path()), c.want) << (c.text ? c.text : "(no file)");
  }
}

TEST(SysInfo, MemoryTotalIsMemTotalInBytes) {
  struct Case {
    const char* text;  // nullptr: no such file
    std::optional<std::uint64_t> want;
  } cases[] = {
      {"MemTotal:       16303052 kB\nMemFree:         9101772 kB\n", 16303052ull * 1024},
      {"MemFree:         9101772 kB\nMemTotal:        2048 kB\n", 2048ull * 1024},
      {"MemTotal: 68719476736 kB\n", 68719476736ull * 1024},  // 64 TiB
      {"MemTotalX:   1 kB\nMemTotal:   3 kB\n", 3072},
      {"MemFree:         9101772 kB\n", std::nullopt},
      {"MemTotal:       16303052 MB\n", std::nullopt},
      {"MemTotal:       lots kB\n", std::nullopt},
      {"", std::nullopt},
      {nullptr, std::nullopt},
  };
  // The "MemTotalX:" case shows the key must match exactly: only "MemTotal:   3 kB" counts, giving
  // 3 × 1024 = 3072.
  for (const auto& c : cases) {
    FakeRoot root;
    if (c.text) root.write("proc/meminfo", c.text);
    EXPECT_EQ(memory_total(root.path()), c.want) << (c.text ? c.text : "(no file)");
  }
}

// This machine's figures agree with what other interfaces of the kernel say.
TEST(SysInfo, FiguresOfThisMachineAgreeWithTheKernelsOtherAnswers) {
  // Expects the online list to agree with the standard library's processor count on this machine.
  EXPECT_EQ(processor_count(), std::thread::hardware_concurrency());
  struct sysinfo info {};
  ASSERT_EQ(::sysinfo(&info), 0);
  // sysinfo reports totalram in units of mem_unit, so the product is in bytes.
  EXPECT_EQ(total_memory_bytes(), std::uint64_t(info.totalram) * info.mem_unit);
}

TEST(SysInfo, FreeDiskOfAPathThatDoesNotExistYet) {
  const auto tmp = std::filesystem::temp_directory_path();
  auto here = free_disk_bytes(tmp);
  // This path does not exist, so free_disk_bytes measures tmp, the nearest existing parent.
  auto later = free_disk_bytes(tmp / "not-yet" / "deeper");
  ASSERT_TRUE(here.has_value());
  ASSERT_TRUE(later.has_value());
  struct statvfs st {};
  ASSERT_EQ(::statvfs(tmp.c_str(), &st), 0);
  // The tolerance is expressed in filesystem blocks.
  const std::uint64_t block = st.f_frsize;
  // Other processes write meanwhile; the two figures are of the same volume.
  EXPECT_LE(*here > *later ? *here - *later : *later - *here, 4096 * block);
}

TEST(SysInfo, Avx2NeedsTheProcessorsFlagsAndTheSystemsSavedState) {
  constexpr std::uint32_t kOsxsave = 1u << 27, kAvx = 1u << 28, kAvx2 = 1u << 5;
  // Fields in CpuReport order: OSXSAVE and AVX, XCR0 0x7 with the SSE and AVX bits, max leaf 7,
  // and the AVX2 bit.
  const CpuReport all{kOsxsave | kAvx, 0x7, 7, kAvx2};
  EXPECT_TRUE(avx2_usable(all));
  struct Case {
    const char* what;
    CpuReport report;
  } missing[] = {
      {"no OSXSAVE", {kAvx, 0x7, 7, kAvx2}},
      {"no AVX", {kOsxsave, 0x7, 7, kAvx2}},
      {"SSE state not saved", {kOsxsave | kAvx, 0x5, 7, kAvx2}},
      {"AVX state not saved", {kOsxsave | kAvx, 0x3, 7, kAvx2}},
      {"no leaf 7", {kOsxsave | kAvx, 0x7, 6, kAvx2}},
      {"no AVX2", {kOsxsave | kAvx, 0x7, 0xd, kAvx2 ^ 0xffffffffu}},
      {"nothing", {}},
  };
  // 0x5 lacks bit 1 and 0x3 lacks bit 2; the "no AVX2" case sets every bit of leaf 7 except bit 5.
  for (const auto& c : missing) EXPECT_FALSE(avx2_usable(c.report)) << c.what;
  // Other bits change nothing.
  EXPECT_TRUE(avx2_usable({0xffffffffu, 0xe7, 0x20, kAvx2}));
}

TEST(SysInfo, Avx2AgreesWithTheCompilersProbe) {
  // Initialises the compiler's CPU data before it is queried.
  __builtin_cpu_init();
  EXPECT_EQ(avx2_usable(), __builtin_cpu_supports("avx2") != 0);
}

}  // namespace
}  // namespace qv::platform
