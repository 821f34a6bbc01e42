#include "asr/model_check.h"

#include <gtest/gtest.h>

#include <fstream>

namespace qv::asr {
namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ModelCheck, TokenLines) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"<blk> 0\n\xE2\x96\x81hello 1\n", true},
      {"<blk> 0\r\n a  1 \r\n\n7\n", true},  // blanks around, an empty line, an id alone
      {"<eps> +3\n-x -4", true},
      {"<blank> 0", true},
      {"<blk> 0\nhello one\n", false},  // the id is not a number
      {"<blk> 0\nhello 1x\n", false},   // nor partly
      {"<blk> 0\nhello 1 2\n", false},  // one field too many
      {"<blk> 99999999999\n", false},   // beyond 32 bits
      {"a 0\nb 1\n", false},            // no blank symbol
      {"<blk>\n", false},               // a symbol alone is read as an id
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_tokens(c.text).ok(), c.ok) << c.text;
}

TEST(ModelCheck, ReaderTakesWholeModelsOnly) {
  const std::string model = read_bytes(fs::path(QV_ASR_TEST_MODEL_DIR) / "model.int8.onnx");
  auto summary = read_onnx_summary(model);
  ASSERT_TRUE(summary.ok()) << summary.error().text();
  ASSERT_EQ(summary.value().inputs.size(), 2u);
  EXPECT_EQ(summary.value().inputs[0].name, "audio_signal");
  EXPECT_EQ(summary.value().inputs[0].elem_type, kOnnxFloat);
  EXPECT_EQ(summary.value().inputs[1].elem_type, kOnnxInt64);
  EXPECT_EQ(summary.value().meta("vocab_size"), "2");
  EXPECT_FALSE(summary.value().meta("nothing").has_value());
  EXPECT_TRUE(check_recognizer_model(summary.value()).ok());
  EXPECT_FALSE(check_voice_model(summary.value()).ok());

  // Cut anywhere, or not a model at all: refused, never read past the end.
  for (std::size_t cut : {std::size_t{1}, std::size_t{7}, model.size() / 2, model.size() - 1}) {
    EXPECT_FALSE(read_onnx_summary(std::string_view(model).substr(0, cut)).ok()) << cut;
  }
  EXPECT_FALSE(read_onnx_summary("<html><body>Not Found</body></html>").ok());
  EXPECT_FALSE(read_onnx_summary(std::string("\x3a\xff\xff\xff\xff\x0f", 6)).ok());

  // Both Silero models pass, from memory and from their files.
  for (const char* name : {"silero_vad_v5.onnx", "silero_vad_legacy.onnx"}) {
    const fs::path file = fs::path(QV_ASR_SILERO_MODEL).parent_path() / name;
    EXPECT_TRUE(check_voice_model_file(file).ok()) << name;
    EXPECT_TRUE(check_voice_model_bytes(read_bytes(file)).ok()) << name;
  }
  EXPECT_FALSE(read_onnx_summary_file("/nonexistent/model.onnx").ok());
}

}  // namespace
}  // namespace qv::asr
