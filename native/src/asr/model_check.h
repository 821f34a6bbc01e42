// What the speech library demands of the model files. The library ends the
// whole process on a file it does not accept (it prints its complaint and
// exits), so every file is checked here before it is put in place and again
// before it is handed to the library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "asr/catalog.h"
#include "framework/result.h"

namespace qv::asr {

// The parts of an ONNX model (a ModelProto) that decide whether the library
// takes it: its metadata and the names of its graph's inputs and outputs.
struct OnnxSummary {
  struct Value {
    std::string name;
    int elem_type = 0;               // TensorProto.DataType; 0 when not a tensor or not given
    std::vector<std::int64_t> dims;  // the shape; -1 for a symbolic dimension
  };
  // In file order; only the keys the checks below read are kept.
  std::vector<std::pair<std::string, std::string>> metadata;
  // The inputs a caller feeds: the graph's inputs that are not initializers.
  std::vector<Value> inputs;
  std::vector<Value> outputs;

  // The value of a metadata key (the last entry wins, as in the runtime).
  std::optional<std::string> meta(std::string_view key) const;
};

inline constexpr int kOnnxFloat = 1;
inline constexpr int kOnnxInt64 = 7;

// Reads the summary from the protobuf wire format; fails on anything that is
// not a whole, well-formed ModelProto with an IR version and a graph. Bounded:
// strings, counts, the metadata in total and the work done are capped, the
// file is read piece by piece, never whole, and what is kept does not grow
// with the number of initializers. A file that is not a regular file (a
// FIFO, a device) is refused without waiting on it.
Result<OnnxSummary> read_onnx_summary(std::string_view bytes);
Result<OnnxSummary> read_onnx_summary_file(const std::filesystem::path& file);
// The same from a regular file already open, `size` bytes long.
Result<OnnxSummary> read_onnx_summary_fd(int fd, std::uint64_t size);

// The NeMo CTC recogniser: a model type the CTC loader maps to it, the
// metadata its loader reads (vocab_size, subsampling_factor, normalize_type,
// is_giga_am), features and their lengths in, log-probabilities out.
Status check_recognizer_model(const OnnxSummary& model);
// The Silero voice-activity model, v4 (also the k2-fsa export) or v5: the
// input and output names the loader insists on, with their element types.
Status check_voice_model(const OnnxSummary& model);
// How many tokens a model's output can name: from the last dimension of its
// log-probabilities when fixed, else from its vocab_size metadata.
struct Vocabulary {
  std::int64_t least = 0;
  std::int64_t most = 0;
};
std::optional<Vocabulary> model_vocabulary(const OnnxSummary& model);

// The token file, line by line as the library reads it: a symbol and an
// integer id (or an id alone), nothing more; symbols without NUL, each
// symbol and each id once, ids from 0 without gaps, as many as the
// vocabulary holds; and a blank symbol among them.
Status check_tokens(std::string_view text, const Vocabulary& vocabulary);

// The largest token file taken.
inline constexpr std::uint64_t kMaxTokensBytes = 16 << 20;

// The same checks on files.
Status check_recognizer_files(const std::filesystem::path& folder, const ModelSpec& spec);
// The checks of check_recognizer_files in two steps: the model's summary
// (its errors name the model file), then the token file's bytes against it.
Status check_recognizer_summary(const OnnxSummary& model, const ModelSpec& spec);
Status check_recognizer_tokens(const OnnxSummary& model, std::string_view tokens);
Status check_voice_model_file(const std::filesystem::path& file);
Status check_voice_model_bytes(std::string_view bytes);

// Providers that the library ends the process on instead of failing (an
// accelerator it was not built for, a missing provider configuration file).
Status check_provider(std::string_view provider);

}  // namespace qv::asr
