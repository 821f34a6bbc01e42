#include "asr/model_check.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace qv::asr {
namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A realistic token file: a BPE vocabulary with the blank last, as the
// speech library's NeMo exports write it.
std::string bpe_tokens(int n) {
  std::string text = "<unk> 0\n";
  for (int i = 1; i < n - 1; ++i)
    text += "\xE2\x96\x81w" + std::to_string(i) + " " + std::to_string(i) + "\n";
  return text + "<blk> " + std::to_string(n - 1) + "\n";
}

TEST(ModelCheck, TokenLines) {
  const Vocabulary two{2, 2};
  struct Case {
    std::string text;
    Vocabulary vocabulary;
    std::string error;  // empty: accepted
  } cases[] = {
      {"<blk> 0\n\xE2\x96\x81hello 1\n", two, ""},
      {"<blk> 0\r\n a  +1 \r\n\n2\n", {3, 3}, ""},  // blanks around, an empty line, an id alone
      {"<blank> 0", {1, 2}, ""},
      {bpe_tokens(1025), {1025, 1025}, ""},  // the vocabulary from the output's shape
      {bpe_tokens(1025), {1024, 1025}, ""},  // from vocab_size, the blank not counted
      {bpe_tokens(1024), {1024, 1025}, ""},
      {"<blk> 0\nhello one\n", two, "tokens.txt line 2 is not a symbol and an id"},
      {"<blk> 0\nhello 1x\n", two, "tokens.txt line 2 is not a symbol and an id"},
      {"<blk> 0\nhello 1 2\n", two, "tokens.txt line 2 is not a symbol and an id"},
      {"<blk> 0\n\xE2\x96\x81hello 5000\n", two,
       "tokens.txt line 2: id 5000 is outside the model's vocabulary of 2"},
      {"<blk> 0\nx 2147483648\n", two, "tokens.txt line 2 is not a symbol and an id"},
      {"<blk> 0\nx -1\n", two, "tokens.txt line 2: id -1 is outside the model's vocabulary of 2"},
      {"<blk> 0\na 0\n", two, "tokens.txt line 2: id 0 is given twice"},
      {"<blk> 0\n<blk> 1\n", two, "tokens.txt line 2: symbol \"<blk>\" is given twice"},
      {"<blk> 0\n", two, "tokens.txt has 1 tokens for the model's vocabulary of 2"},
      {std::string("<blk> 0\nhel\0lo 1\n", 18), two,
       "tokens.txt line 2: the symbol holds a NUL byte"},
      {"<blk> 0\nb 5\n", {8, 8}, "tokens.txt line 2: id 5 leaves ids without a token"},
      {"<blk> 0\nb 2\n\n\n", {3, 3}, "tokens.txt has 2 tokens for the model's vocabulary of 3"},
      {"<blk> 0\nb 2\nc 3\n\n", {3, 4}, "tokens.txt has no token with id 1"},
      {"a 0\nb 1\n", two, "tokens.txt names no blank symbol (<blk>, <eps> or <blank>)"},
      {"<blk>\n", two, "tokens.txt line 1 is not a symbol and an id"},  // read as an id
      {"", two, "tokens.txt names no blank symbol (<blk>, <eps> or <blank>)"},
  };
  for (const auto& c : cases) {
    Status s = check_tokens(c.text, c.vocabulary);
    EXPECT_EQ(s.ok() ? "" : s.error().text().substr(0, c.error.size()), c.error)
        << ::testing::PrintToString(c.text);
  }
}

TEST(ModelCheck, VocabularyFromShapeOrMetadata) {
  OnnxSummary m;
  m.metadata = {{"vocab_size", "1024"}};
  m.outputs = {{"logprobs", kOnnxFloat, {-1, -1, 1025}}};
  EXPECT_EQ(model_vocabulary(m)->least, 1025);
  EXPECT_EQ(model_vocabulary(m)->most, 1025);
  m.outputs[0].dims = {-1, -1, -1};
  EXPECT_EQ(model_vocabulary(m)->least, 1024);
  EXPECT_EQ(model_vocabulary(m)->most, 1025);
  m.metadata.clear();
  EXPECT_FALSE(model_vocabulary(m).has_value());
}

std::string varint(std::uint64_t v) {
  std::string out;
  for (; v >= 0x80; v >>= 7) out += static_cast<char>((v & 0x7F) | 0x80);
  return out + static_cast<char>(v);
}

// The model with a metadata entry ("doc", `bytes` bytes) added at its end.
std::string with_doc(const std::string& model, std::size_t bytes) {
  const std::string entry =
      "\x0a\x03"
      "doc"
      "\x12" +
      varint(bytes) + std::string(bytes, 'd');
  return model + "\x72" + varint(entry.size()) + entry;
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
  EXPECT_EQ(summary.value().outputs[0].dims, (std::vector<std::int64_t>{-1, -1, 2}));
  EXPECT_FALSE(summary.value().meta("nothing").has_value());
  EXPECT_TRUE(check_recognizer_model(summary.value()).ok());
  EXPECT_FALSE(check_voice_model(summary.value()).ok());

  // Cut anywhere, or not a model at all: refused, never read past the end.
  for (std::size_t cut : {std::size_t{1}, std::size_t{7}, model.size() / 2, model.size() - 1}) {
    EXPECT_FALSE(read_onnx_summary(std::string_view(model).substr(0, cut)).ok()) << cut;
  }
  EXPECT_FALSE(read_onnx_summary("<html><body>Not Found</body></html>").ok());

  // Metadata the loaders do not read is not kept, and it is capped in total.
  auto documented = read_onnx_summary(with_doc(model, 500000));
  ASSERT_TRUE(documented.ok());
  EXPECT_FALSE(documented.value().meta("doc").has_value());
  EXPECT_EQ(read_onnx_summary(with_doc(with_doc(model, 600000), 600000)).error().text(),
            "not a well-formed ONNX model (too much metadata)");
  EXPECT_FALSE(read_onnx_summary(std::string("\x3a\xff\xff\xff\xff\x0f", 6)).ok());

  // Both Silero models pass, from memory and from their files.
  for (const char* name : {"silero_vad_v5.onnx", "silero_vad_legacy.onnx"}) {
    const fs::path file = fs::path(QV_ASR_SILERO_MODEL).parent_path() / name;
    EXPECT_TRUE(check_voice_model_file(file).ok()) << name;
    EXPECT_TRUE(check_voice_model_bytes(read_bytes(file)).ok()) << name;
  }
  EXPECT_FALSE(read_onnx_summary_file("/nonexistent/model.onnx").ok());
  // A FIFO is refused at once, not waited on for a writer.
  const fs::path fifo = fs::temp_directory_path() / ("qv-model-fifo-" + std::to_string(::getpid()));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_onnx_summary_file(fifo).error().text(), "not a regular file");
  fs::remove(fifo);
}

}  // namespace
}  // namespace qv::asr
