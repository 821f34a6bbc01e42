#include "asr/model_check.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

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
      // The first failure in the file's order, whichever symbol it is.
      {"b 0\na 1\nb 2\na 3\n<blk> 4\n", {5, 5}, "tokens.txt line 3: symbol \"b\" is given twice"},
      {"<blk> 0\nx 1\nx 2\ny 9\n", {4, 4}, "tokens.txt line 3: symbol \"x\" is given twice"},
      {"<blk> 0\nx 1\nx 1\n", {3, 3}, "tokens.txt line 3: id 1 is given twice"},
      {"<blk> 0\nx 1\nx 2\n" + std::string(1 << 20, 'a') + " 3 4\n",
       {5, 5},
       "tokens.txt line 3: symbol \"x\" is given twice"},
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

std::string field(int number, const std::string& body) {
  return varint(static_cast<std::uint64_t>(number) << 3 | 2) + varint(body.size()) + body;
}

// A graph value (ValueInfoProto) of the given name and element type.
std::string value_info(const std::string& name, int elem_type) {
  return field(1, name) +
         field(2, field(1, "\x08" + varint(static_cast<std::uint64_t>(elem_type))));
}

// A recogniser-shaped model with these graph inputs (name and element type)
// and initializers (each given by its name fields; several fields: the last
// names it). A name that starts with '~' is a sparse initializer's.
std::string model_with(const std::vector<std::pair<std::string, int>>& inputs,
                       const std::vector<std::vector<std::string>>& initializers) {
  std::string graph;
  // Initializers first and last, so that neither pass of the reader can
  // count on seeing the inputs first.
  std::string before, after;
  for (std::size_t i = 0; i < initializers.size(); ++i) {
    std::string tensor;
    bool sparse = false;
    for (const auto& name : initializers[i]) {
      sparse = !name.empty() && name[0] == '~';
      tensor += field(8, sparse ? name.substr(1) : name);
    }
    tensor += field(9, std::string(4, '\0'));
    (i % 2 == 0 ? before : after) += sparse ? field(15, field(1, tensor)) : field(5, tensor);
  }
  graph += before;
  for (const auto& [name, type] : inputs) graph += field(11, value_info(name, type));
  graph += field(12, value_info("logprobs", kOnnxFloat));
  graph += after;
  std::string model = std::string("\x08\x07", 2) + field(7, graph);
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"model_type", "EncDecCTCModelBPE"}, {"vocab_size", "2"}, {"subsampling_factor", "8"}}) {
    model += field(14, field(1, key) + field(2, value));
  }
  return model;
}

std::vector<std::string> input_names(const OnnxSummary& m) {
  std::vector<std::string> out;
  for (const auto& v : m.inputs) out.push_back(v.name);
  return out;
}

TEST(ModelCheck, InitializersTakeInputsOffWhatACallerFeeds) {
  const int f = kOnnxFloat, l = kOnnxInt64;
  // As many inputs as the reader takes beside the output, all but the two
  // real ones given by initializers among many that match none.
  std::vector<std::pair<std::string, int>> many;
  std::vector<std::vector<std::string>> covering;
  for (int i = 0; i < 4094; ++i) {
    const std::string name = "encoder.layer." + std::to_string(i);
    if (i == 1000) {
      many.emplace_back("audio_signal", f);
    } else if (i == 3000) {
      many.emplace_back("length", l);
    } else {
      many.emplace_back(name, f);
      covering.push_back({(i % 3 == 0 ? "~" : "") + name});
    }
    covering.push_back({name + ".weight"});
    covering.push_back({"encoder.layer." + std::to_string(i + 5000)});
    covering.push_back({"Encoder.layer." + std::to_string(i)});
  }
  std::reverse(covering.begin(), covering.end());
  auto one_short = many;
  one_short.emplace(one_short.begin() + 2000, "mask", l);
  one_short.pop_back();

  struct Case {
    const char* what;
    std::vector<std::pair<std::string, int>> inputs;
    std::vector<std::vector<std::string>> initializers;
    std::vector<std::string> kept;
    bool accepted;
  } cases[] = {
      {"no initializers",
       {{"audio_signal", f}, {"length", l}},
       {},
       {"audio_signal", "length"},
       true},
      {"one initializer",
       {{"audio_signal", f}, {"w", f}, {"length", l}},
       {{"w"}},
       {"audio_signal", "length"},
       true},
      {"a sparse one",
       {{"w", f}, {"audio_signal", f}, {"length", l}},
       {{"~w"}},
       {"audio_signal", "length"},
       true},
      {"names that nearly match",
       {{"audio_signal", f}, {"length", l}},
       {{"audio_signa"}, {"audio_signal2"}, {""}, {"Length"}, {"length "}},
       {"audio_signal", "length"},
       true},
      {"the last name field counts",
       {{"audio_signal", f}, {"w", f}, {"length", l}},
       {{"w", "v"}, {"length", "w"}},
       {"audio_signal", "length"},
       true},
      {"a repeated input: the last one is the initializer's",
       {{"audio_signal", f}, {"w", l}, {"length", l}, {"w", f}},
       {{"w"}},
       {"audio_signal", "w", "length"},
       false},
      {"nothing fed",
       {{"audio_signal", f}, {"length", l}},
       {{"audio_signal"}, {"length"}},
       {},
       false},
      {"4,094 inputs, 16,374 initializers", many, covering, {"audio_signal", "length"}, true},
      {"one of them not given", one_short, covering, {"audio_signal", "mask", "length"}, false},
  };
  for (const auto& c : cases) {
    auto summary = read_onnx_summary(model_with(c.inputs, c.initializers));
    ASSERT_TRUE(summary.ok()) << c.what << ": " << summary.error().text();
    EXPECT_EQ(input_names(summary.value()), c.kept) << c.what;
    EXPECT_EQ(check_recognizer_model(summary.value()).ok(), c.accepted) << c.what;
  }
}

std::size_t characters(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::vector<OnnxSummary::Value> values(int count, const std::string& stem) {
  std::vector<OnnxSummary::Value> out;
  for (int i = 0; i < count; ++i) out.push_back({stem + std::to_string(i), kOnnxFloat, {}});
  return out;
}

TEST(ModelCheck, RefusalsNameTheFirstTenValues) {
  constexpr const char* kInputsAre = " are not features (float) and their lengths (int64)";
  const std::string long_name(64 * 1024, 'n');                  // the reader's cap for a name
  const std::string wide_name = "\xC3\xA9" + long_name;         // cut after the é, not within it
  const std::string invalid_name = std::string(70, '\xFF');     // each byte shown as U+FFFD
  const std::string sixty = std::string(59, 's') + "\xC3\xA9";  // 61 bytes: too long by one

  struct Case {
    const char* what;
    std::vector<OnnxSummary::Value> inputs, outputs;
    bool voice;
    std::string text;
  } cases[] = {
      {"three", values(3, "in"), {}, false, std::string("inputs (in0, in1, in2)") + kInputsAre},
      {"ten",
       values(10, "in"),
       {},
       false,
       std::string("inputs (in0, in1, in2, in3, in4, in5, in6, in7, in8, in9)") + kInputsAre},
      {"eleven",
       values(11, "in"),
       {},
       false,
       std::string("inputs (in0, in1, in2, in3, in4, in5, in6, in7, in8, in9, … and 1 more)") +
           kInputsAre},
      {"4,094",
       values(4094, "encoder.layer."),
       {},
       false,
       std::string("inputs (encoder.layer.0, encoder.layer.1, encoder.layer.2, encoder.layer.3, "
                   "encoder.layer.4, encoder.layer.5, encoder.layer.6, encoder.layer.7, "
                   "encoder.layer.8, encoder.layer.9, … and 4084 more)") +
           kInputsAre},
      {"long names",
       {{long_name, kOnnxFloat, {}},
        {wide_name, kOnnxFloat, {}},
        {invalid_name, kOnnxFloat, {}},
        {sixty, kOnnxFloat, {}}},
       {},
       false,
       "inputs (" + std::string(60, 'n') + "…, \xC3\xA9" + std::string(58, 'n') + "…, " +
           [] {
             std::string s;
             for (int i = 0; i < 20; ++i) s += "\xEF\xBF\xBD";
             return s;
           }() +
           "…, " + std::string(59, 's') + "…)" + kInputsAre},
      // Control characters are shown escaped: no name starts a log line of
      // its own, clears a terminal or ends a text early; an escape counts
      // in full towards the bound.
      {"controls",
       {{"a\nb", kOnnxFloat, {}},
        {std::string("\x1b[2J\0\r", 6), kOnnxFloat, {}},
        {"\xC2\x9B"
         "1m\\",
         kOnnxFloat,
         {}},
        {std::string(40, 'x') + std::string(11, '\n'), kOnnxFloat, {}}},
       {},
       false,
       "inputs (a\\nb, \\x1b[2J\\x00\\r, \\u{9b}1m\\\\, " + std::string(40, 'x') +
           "\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n…)" + kInputsAre},
      {"voice-activity", values(2047, "in"), values(2048, "out"), true,
       "not a Silero voice-activity model: inputs (in0, in1, in2, in3, in4, in5, in6, in7, in8, "
       "in9, … and 2037 more), outputs (out0, out1, out2, out3, out4, out5, out6, out7, out8, "
       "out9, … and 2038 more)"},
  };
  for (const auto& c : cases) {
    OnnxSummary m;
    m.metadata = {
        {"model_type", "EncDecCTCModelBPE"}, {"vocab_size", "2"}, {"subsampling_factor", "8"}};
    m.inputs = c.inputs;
    m.outputs = c.outputs;
    Status s = c.voice ? check_voice_model(m) : check_recognizer_model(m);
    ASSERT_FALSE(s.ok()) << c.what;
    EXPECT_EQ(s.error().text(), c.text) << c.what;
    EXPECT_LT(characters(s.error().text()), 4000u) << c.what;
  }
  // The longest a list can be: as many values as the reader takes, each a
  // name as long as it takes.
  OnnxSummary m;
  m.metadata = {
      {"model_type", "EncDecCTCModelBPE"}, {"vocab_size", "2"}, {"subsampling_factor", "8"}};
  for (int i = 0; i < 4095; ++i) {
    (i < 2047 ? m.inputs : m.outputs).push_back({std::to_string(i) + long_name, kOnnxFloat, {}});
  }
  EXPECT_LT(check_voice_model(m).error().text().size(), 4000u);
  m.outputs.clear();
  EXPECT_LT(check_recognizer_model(m).error().text().size(), 4000u);
}

}  // namespace
}  // namespace qv::asr
