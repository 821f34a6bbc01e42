#include "framework/log.h"

#include <gtest/gtest.h>

namespace qv::log {
namespace {

TEST(Log, ColorStyleTakesOnlyTheExactLowerCaseWords) {
  struct Case {
    const char* value;
    ColorStyle want;
  } cases[] = {
      {nullptr, ColorStyle::Auto},  {"always", ColorStyle::Always}, {"never", ColorStyle::Never},
      {"ALWAYS", ColorStyle::Auto}, {"Never", ColorStyle::Auto},    {"", ColorStyle::Auto},
      {"auto", ColorStyle::Auto},   {" always", ColorStyle::Auto},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_color_style(c.value), c.want) << (c.value ? c.value : "(unset)");
}

TEST(Log, DefaultFilterIsInfo) {
  init(std::nullopt, ColorStyle::Never);
  auto lg = target("quorvel_desktop_lib::test_default");
  EXPECT_TRUE(lg->should_log(spdlog::level::info));
  EXPECT_TRUE(lg->should_log(spdlog::level::warn));
  EXPECT_FALSE(lg->should_log(spdlog::level::debug));
}

TEST(Log, FilterSetsGlobalAndPerTargetLevels) {
  init("warn,quorvel_desktop_lib::asr=debug", ColorStyle::Never);
  EXPECT_FALSE(target("quorvel_desktop_lib::x")->should_log(spdlog::level::info));
  EXPECT_TRUE(target("quorvel_desktop_lib::asr")->should_log(spdlog::level::debug));
  init(std::nullopt, ColorStyle::Never);
}

TEST(Log, LinesShowLevelAndTargetBesideTheMessage) {
  init("trace", ColorStyle::Never);
  ::testing::internal::CaptureStderr();
  auto lg = target("quorvel_desktop_lib::asr::pipeline");
  lg->trace("[asr.pipeline] t");
  lg->debug("[asr.pipeline] d");
  lg->info("[asr.pipeline] worker exited");
  lg->warn("[asr.pipeline] w");
  lg->error("[asr.pipeline] e");
  lg->critical("[asr.pipeline] c");
  lg->flush();
  std::string out = ::testing::internal::GetCapturedStderr();
  // Full level names, never cut short.
  for (const char* line :
       {"trace    quorvel_desktop_lib::asr::pipeline] [asr.pipeline] t\n",
        "debug    quorvel_desktop_lib::asr::pipeline] [asr.pipeline] d\n",
        "info     quorvel_desktop_lib::asr::pipeline] [asr.pipeline] worker exited\n",
        "warning  quorvel_desktop_lib::asr::pipeline] [asr.pipeline] w\n",
        "error    quorvel_desktop_lib::asr::pipeline] [asr.pipeline] e\n",
        "critical quorvel_desktop_lib::asr::pipeline] [asr.pipeline] c\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  init(std::nullopt, ColorStyle::Never);
  ::testing::internal::CaptureStderr();
  lg = target("quorvel_desktop_lib::asr::pipeline2");
  lg->debug("[asr.pipeline] not shown");
  lg->flush();
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("not shown"), std::string::npos);
}

}  // namespace
}  // namespace qv::log
