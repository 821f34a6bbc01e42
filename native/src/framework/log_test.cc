/*
 * Exercises the logging module through its public calls: colour-style parsing, the levels that
 * init and its filter give to target loggers, the layout of lines written to standard error, and
 * excerpt's cutting and UTF-8 repair. Logging state is process-wide, so each test that installs a
 * filter calls init again without one at its end to restore the default.
 */
#include "framework/log.h"

#include <gtest/gtest.h>

namespace qv::log {
namespace {

// Only the exact words "always" and "never" pick a style; a null pointer, other casing, an empty
// text or a leading space all fall back to Auto.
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

// The per-target entry lifts one logger to debug while the global warn still hides info on every
// other target.
TEST(Log, FilterSetsGlobalAndPerTargetLevels) {
  init("warn,quorvel_desktop_lib::asr=debug", ColorStyle::Never);
  EXPECT_FALSE(target("quorvel_desktop_lib::x")->should_log(spdlog::level::info));
  EXPECT_TRUE(target("quorvel_desktop_lib::asr")->should_log(spdlog::level::debug));
  init(std::nullopt, ColorStyle::Never);
}

// Each expected line starts at the "Z" that ends the UTC timestamp, so the time itself never has
// to match; the critical line reads ERROR because LevelName gives both levels that name.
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
  // Whole level names, never cut short.
  for (const char* line :
       {"Z TRACE quorvel_desktop_lib::asr::pipeline] [asr.pipeline] t\n",
        "Z DEBUG quorvel_desktop_lib::asr::pipeline] [asr.pipeline] d\n",
        "Z INFO  quorvel_desktop_lib::asr::pipeline] [asr.pipeline] worker exited\n",
        "Z WARN  quorvel_desktop_lib::asr::pipeline] [asr.pipeline] w\n",
        "Z ERROR quorvel_desktop_lib::asr::pipeline] [asr.pipeline] e\n",
        "Z ERROR quorvel_desktop_lib::asr::pipeline] [asr.pipeline] c\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  init(std::nullopt, ColorStyle::Never);
  ::testing::internal::CaptureStderr();
  // A new name makes target build a fresh logger on the sink this init installed; the earlier
  // logger keeps the sink it was made with.
  lg = target("quorvel_desktop_lib::asr::pipeline2");
  lg->debug("[asr.pipeline] not shown");
  lg->flush();
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("not shown"), std::string::npos);
}

TEST(Log, ExcerptKeepsLinesShortAndValidUtf8) {
  const std::string fffd = "\xEF\xBF\xBD", ellipsis = "\xE2\x80\xA6";
  // 16 prefix bytes plus 2097152 letters give the 2097168 in the expected suffix.
  const std::string two_mb = "app://localhost/" + std::string(2 * 1024 * 1024, 'a');
  // Each rejected byte becomes its own U+FFFD, so the three-byte surrogate yields three of them
  // while the valid four-byte emoji passes through unchanged.
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"app://localhost/missing.js", "app://localhost/missing.js"},
      {std::string(200, 'x'), std::string(200, 'x')},
      {std::string(201, 'x'), std::string(200, 'x') + ellipsis + " (201 bytes)"},
      {two_mb, two_mb.substr(0, 200) + ellipsis + " (2097168 bytes)"},
      // Never a character cut in two: "ä" would need bytes 200 and 201.
      {std::string(199, 'x') + "\xC3\xA4", std::string(199, 'x') + ellipsis + " (201 bytes)"},
      {"daten-\xE4/x", "daten-" + fffd + "/x"},
      {"\xED\xA0\x80|\xC0\xAF|\xF4\x90\x80\x80|\xF0\x9F\x98\x80",
       fffd + fffd + fffd + "|" + fffd + fffd + "|" + fffd + fffd + fffd + fffd +
           "|\xF0\x9F\x98\x80"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(excerpt(c.text), c.want) << c.text.substr(0, 40);
}

}  // namespace
}  // namespace qv::log
