#include "platform/sysinfo.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace qv::platform {
namespace {

TEST(SysInfo, FiguresComeFromTheSystem) {
  EXPECT_EQ(processor_count(), static_cast<std::uint32_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
  auto mem = total_memory_bytes();
  ASSERT_TRUE(mem.has_value());
  EXPECT_EQ(*mem, static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
                      static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
}

TEST(SysInfo, FreeDiskOfAPathThatDoesNotExistYet) {
  const auto tmp = std::filesystem::temp_directory_path();
  auto here = free_disk_bytes(tmp);
  auto later = free_disk_bytes(tmp / "not-yet" / "deeper");
  ASSERT_TRUE(here.has_value());
  ASSERT_TRUE(later.has_value());
  struct statvfs st {};
  ASSERT_EQ(::statvfs(tmp.c_str(), &st), 0);
  const std::uint64_t block = st.f_frsize;
  // Other processes write meanwhile; the two figures are of the same volume.
  EXPECT_LE(*here > *later ? *here - *later : *later - *here, 4096 * block);
}

TEST(SysInfo, Avx2AgreesWithTheCompilersProbe) {
  __builtin_cpu_init();
  EXPECT_EQ(avx2_usable(), __builtin_cpu_supports("avx2") != 0);
  EXPECT_EQ(avx2_usable(), avx2_usable());
}

}  // namespace
}  // namespace qv::platform
