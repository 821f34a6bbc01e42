#include "asr/model_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <unordered_set>

#include <fmt/format.h>

#include "asr/recognizer.h"
#include "framework/utf8.h"

namespace qv::asr {

namespace fs = std::filesystem;

namespace {

// Caps of the reader: far above what real models hold, low enough that a
// hostile file cannot make the check slow or large.
constexpr std::size_t kMaxNameBytes = 64 * 1024;
constexpr std::size_t kMaxMetaValueBytes = 1 << 20;
constexpr std::size_t kMaxMetadataEntries = 4096;
constexpr std::size_t kMaxGraphValues = 100000;
constexpr std::size_t kMaxInitializerNameBytes = 64 << 20;
constexpr std::uint64_t kMaxFields = 20'000'000;
constexpr std::size_t kWindow = 64 * 1024;
constexpr std::uint64_t kMaxTokensBytes = 16 << 20;

// The bytes of a model, from memory or from a file read in windows.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : mem_(bytes), size_(bytes.size()) {}
  Reader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

  std::uint64_t size() const { return size_; }

  // `n` bytes at `off`; nothing when they lie past the end or cannot be read.
  std::optional<std::string_view> get(std::uint64_t off, std::size_t n) {
    if (off > size_ || n > size_ - off) return std::nullopt;
    if (fd_ < 0) return mem_.substr(static_cast<std::size_t>(off), n);
    if (off < window_off_ || off + n > window_off_ + window_.size()) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(std::max(n, kWindow), size_ - off));
      window_.resize(want);
      std::size_t got = 0;
      while (got < want) {
        const ssize_t r =
            ::pread(fd_, window_.data() + got, want - got, static_cast<off_t>(off + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
          window_.clear();
          return std::nullopt;
        }
        got += static_cast<std::size_t>(r);
      }
      window_off_ = off;
    }
    return std::string_view(window_).substr(static_cast<std::size_t>(off - window_off_), n);
  }

 private:
  std::string_view mem_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::string window_;
  std::uint64_t window_off_ = 0;
};

struct Span {
  std::uint64_t pos = 0;
  std::uint64_t end = 0;
  bool done() const { return pos >= end; }
};

struct Field {
  std::uint64_t number = 0;
  unsigned wire = 0;
  std::uint64_t value = 0;  // a varint's value
  Span body;                // a length-delimited field's bytes
};

class Parser {
 public:
  explicit Parser(Reader& r) : r_(r) {}

  bool varint(Span& s, std::uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (s.done()) return false;
      auto b = r_.get(s.pos++, 1);
      if (!b) return false;
      const auto c = static_cast<unsigned char>((*b)[0]);
      v |= static_cast<std::uint64_t>(c & 0x7F) << shift;
      if ((c & 0x80) == 0) return true;
    }
    return false;
  }

  // The next field of the message in `s`; false on a malformed one.
  bool next(Span& s, Field& f) {
    if (++fields_ > kMaxFields) return false;
    std::uint64_t key = 0;
    if (!varint(s, key)) return false;
    f.number = key >> 3;
    f.wire = static_cast<unsigned>(key & 7);
    if (f.number == 0) return false;
    switch (f.wire) {
      case 0:
        return varint(s, f.value);
      case 1:
        return skip(s, 8);
      case 5:
        return skip(s, 4);
      case 2: {
        std::uint64_t len = 0;
        if (!varint(s, len) || len > s.end - s.pos) return false;
        f.body = Span{s.pos, s.pos + len};
        s.pos += len;
        return true;
      }
      default:
        return false;  // groups and invalid wire types
    }
  }

  std::optional<std::string> string(const Field& f, std::size_t max) {
    if (f.wire != 2) return std::nullopt;
    const std::uint64_t len = f.body.end - f.body.pos;
    if (len > max) return std::nullopt;
    auto bytes = r_.get(f.body.pos, static_cast<std::size_t>(len));
    if (!bytes) return std::nullopt;
    return std::string(*bytes);
  }

 private:
  bool skip(Span& s, std::uint64_t n) {
    if (n > s.end - s.pos) return false;
    s.pos += n;
    return true;
  }

  Reader& r_;
  std::uint64_t fields_ = 0;
};

Error malformed(std::string_view what) {
  return Error(fmt::format("not a well-formed ONNX model ({})", what));
}

// ValueInfoProto: name (1), type (2) → TypeProto.tensor_type (1) → elem_type (1).
Result<OnnxSummary::Value> parse_value_info(Parser& p, Span s) {
  OnnxSummary::Value v;
  Field f;
  while (!s.done()) {
    if (!p.next(s, f)) return malformed("graph value");
    if (f.number == 1) {
      auto name = p.string(f, kMaxNameBytes);
      if (!name) return malformed("graph value name");
      v.name = std::move(*name);
    } else if (f.number == 2 && f.wire == 2) {
      Span type = f.body;
      Field t;
      while (!type.done()) {
        if (!p.next(type, t)) return malformed("value type");
        if (t.number != 1 || t.wire != 2) continue;
        Span tensor = t.body;
        Field e;
        while (!tensor.done()) {
          if (!p.next(tensor, e)) return malformed("tensor type");
          if (e.number == 1 && e.wire == 0) v.elem_type = static_cast<int>(e.value);
        }
      }
    }
  }
  return v;
}

// The name (8) of a TensorProto.
Result<std::string> parse_tensor_name(Parser& p, Span s) {
  std::string name;
  Field f;
  while (!s.done()) {
    if (!p.next(s, f)) return malformed("initializer");
    if (f.number == 8) {
      auto n = p.string(f, kMaxNameBytes);
      if (!n) return malformed("initializer name");
      name = std::move(*n);
    }
  }
  return name;
}

Status parse_graph(Parser& p, Span s, OnnxSummary& out) {
  std::vector<OnnxSummary::Value> inputs;
  std::unordered_set<std::string> initializers;
  std::size_t initializer_bytes = 0;
  Field f;
  while (!s.done()) {
    if (!p.next(s, f)) return malformed("graph");
    if (f.wire != 2) continue;
    if (f.number == 11 || f.number == 12) {
      auto v = parse_value_info(p, f.body);
      if (!v.ok()) return v.take_error();
      auto& list = f.number == 11 ? inputs : out.outputs;
      if (list.size() >= kMaxGraphValues) return malformed("too many graph values");
      list.push_back(std::move(v.value()));
    } else if (f.number == 5 || f.number == 15) {
      Span tensor = f.body;
      if (f.number == 15) {
        // SparseTensorProto: its values (1) carry the name.
        Span sparse = f.body;
        Field v;
        tensor = Span{};
        while (!sparse.done()) {
          if (!p.next(sparse, v)) return malformed("sparse initializer");
          if (v.number == 1 && v.wire == 2) tensor = v.body;
        }
      }
      auto name = parse_tensor_name(p, tensor);
      if (!name.ok()) return name.take_error();
      initializer_bytes += name.value().size() + 1;
      if (initializer_bytes > kMaxInitializerNameBytes) return malformed("too many initializers");
      initializers.insert(std::move(name.value()));
    }
  }
  for (auto& v : inputs) {
    if (initializers.count(v.name) == 0) out.inputs.push_back(std::move(v));
  }
  return {};
}

Result<OnnxSummary> parse_model(Reader& r) {
  Parser p(r);
  OnnxSummary out;
  Span s{0, r.size()};
  bool ir_version = false;
  bool graph = false;
  Field f;
  while (!s.done()) {
    if (!p.next(s, f)) return malformed(fmt::format("at byte {}", s.pos));
    if (f.number == 1 && f.wire == 0) {
      ir_version = true;
    } else if (f.number == 7 && f.wire == 2) {
      if (graph) return malformed("two graphs");
      if (f.body.done()) return malformed("empty graph");
      graph = true;
      if (Status g = parse_graph(p, f.body, out); !g.ok()) return g.take_error();
    } else if (f.number == 14 && f.wire == 2) {
      if (out.metadata.size() >= kMaxMetadataEntries) return malformed("too much metadata");
      std::string key, value;
      Span entry = f.body;
      Field e;
      while (!entry.done()) {
        if (!p.next(entry, e)) return malformed("metadata entry");
        if (e.number == 1 || e.number == 2) {
          auto text = p.string(e, e.number == 1 ? kMaxNameBytes : kMaxMetaValueBytes);
          if (!text) return malformed("metadata text");
          (e.number == 1 ? key : value) = std::move(*text);
        }
      }
      out.metadata.emplace_back(std::move(key), std::move(value));
    }
  }
  if (!ir_version || !graph) return malformed("no IR version or no graph");
  return out;
}

// A whole decimal number without sign, as small as an int32.
std::optional<std::int64_t> decimal(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v > INT32_MAX) return std::nullopt;
  return v;
}

std::string shown(std::string_view text) {
  constexpr std::size_t kShown = 60;
  std::string cut(text.substr(0, kShown));
  if (text.size() > kShown) cut += "...";
  return debug_quoted(utf8_lossy(cut));
}

std::string names(const std::vector<OnnxSummary::Value>& values) {
  std::string out;
  for (const auto& v : values) {
    if (!out.empty()) out += ", ";
    out += utf8_lossy(v.name.substr(0, 60));
  }
  return "(" + out + ")";
}

bool is_c_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The token's id as the library's stream extraction reads it: an optional
// sign and digits, all of the field, within an int32.
bool token_id(std::string_view field) {
  std::size_t i = 0;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) ++i;
  if (i == field.size() || field.size() - i > 10) return false;
  std::int64_t v = 0;
  for (; i < field.size(); ++i) {
    if (field[i] < '0' || field[i] > '9') return false;
    v = v * 10 + (field[i] - '0');
  }
  return v <= static_cast<std::int64_t>(INT32_MAX) + 1;
}

Result<std::string> read_small_file(const fs::path& file, std::uint64_t max) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) return Error(fmt::format("{}: {}", utf8_lossy(file.filename().string()), ec.message()));
  if (size > max) {
    return Error(
        fmt::format("{} is larger than {} bytes", utf8_lossy(file.filename().string()), max));
  }
  std::ifstream in(file, std::ios::binary);
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (!in) return Error(fmt::format("{}: cannot be read", utf8_lossy(file.filename().string())));
  return text;
}

}  // namespace

std::optional<std::string> OnnxSummary::meta(std::string_view key) const {
  std::optional<std::string> found;
  for (const auto& [k, v] : metadata) {
    if (k == key) found = v;
  }
  return found;
}

Result<OnnxSummary> read_onnx_summary(std::string_view bytes) {
  Reader r(bytes);
  return parse_model(r);
}

Result<OnnxSummary> read_onnx_summary_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error("not a regular file");
  }
  Reader r(fd, static_cast<std::uint64_t>(st.st_size));
  auto summary = parse_model(r);
  ::close(fd);
  return summary;
}

Status check_recognizer_model(const OnnxSummary& m) {
  // The CTC loader takes these three types to the NeMo model; any other
  // type, or none, leaves it without a model.
  static constexpr std::array<std::string_view, 3> kTypes = {"EncDecCTCModelBPE", "EncDecCTCModel",
                                                             "EncDecHybridRNNTCTCBPEModel"};
  auto type = m.meta("model_type");
  if (!type) return Error("no model_type in the model's metadata");
  if (std::find(kTypes.begin(), kTypes.end(), *type) == kTypes.end()) {
    return Error(fmt::format("model_type {} is not a NeMo CTC model", shown(*type)));
  }
  // The loader needs both and divides by the subsampling factor.
  for (const char* key : {"vocab_size", "subsampling_factor"}) {
    auto value = m.meta(key);
    if (!value) return Error(fmt::format("no {} in the model's metadata", key));
    auto n = decimal(*value);
    if (!n || *n == 0) {
      return Error(fmt::format("{} {} is not a positive whole number", key, shown(*value)));
    }
  }
  // Feature normalisation: only per_feature is implemented, and an unknown
  // method only shows when the first segment is decoded.
  if (auto norm = m.meta("normalize_type");
      norm && !norm->empty() && *norm != "NA" && *norm != "per_feature") {
    return Error(fmt::format("normalize_type {} is not supported", shown(*norm)));
  }
  if (auto giga = m.meta("is_giga_am"); giga && !giga->empty() && !decimal(*giga)) {
    return Error(fmt::format("is_giga_am {} is not a whole number", shown(*giga)));
  }
  if (m.inputs.size() != 2 || m.inputs[0].elem_type != kOnnxFloat ||
      m.inputs[1].elem_type != kOnnxInt64) {
    return Error(fmt::format("inputs {} are not features (float) and their lengths (int64)",
                             names(m.inputs)));
  }
  if (m.outputs.empty() || m.outputs[0].elem_type != kOnnxFloat) {
    return Error("the model's first output is not log-probabilities (float)");
  }
  return {};
}

Status check_voice_model(const OnnxSummary& m) {
  struct Shape {
    std::vector<std::string_view> inputs, outputs;
  };
  // v4, the k2-fsa export of v4, and v5, with the names the loader checks.
  static const Shape kShapes[] = {
      {{"input", "sr", "h", "c"}, {"output", "hn", "cn"}},
      {{"x", "h", "c"}, {"prob", "new_h", "new_c"}},
      {{"input", "state", "sr"}, {"output", "stateN"}},
  };
  auto same = [](const std::vector<OnnxSummary::Value>& got,
                 const std::vector<std::string_view>& want) {
    if (got.size() != want.size()) return false;
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (got[i].name != want[i]) return false;
    }
    return true;
  };
  for (const auto& shape : kShapes) {
    if (!same(m.inputs, shape.inputs) || !same(m.outputs, shape.outputs)) continue;
    // The sample rate goes in as int64; audio and states are float, and the
    // states that come out go back in.
    for (const auto& v : m.inputs) {
      const int want = v.name == "sr" ? kOnnxInt64 : kOnnxFloat;
      if (v.elem_type != want) {
        return Error(fmt::format("voice-activity input {} has element type {}", utf8_lossy(v.name),
                                 v.elem_type));
      }
    }
    for (const auto& v : m.outputs) {
      if (v.elem_type != kOnnxFloat) {
        return Error(fmt::format("voice-activity output {} has element type {}", utf8_lossy(v.name),
                                 v.elem_type));
      }
    }
    return {};
  }
  return Error(fmt::format("not a Silero voice-activity model: inputs {}, outputs {}",
                           names(m.inputs), names(m.outputs)));
}

Status check_tokens(std::string_view text) {
  bool blank = false;
  std::size_t line_no = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view line = text.substr(start, nl - start);
    start = nl + 1;
    ++line_no;
    std::vector<std::string_view> fields;
    for (std::size_t i = 0; i < line.size();) {
      while (i < line.size() && is_c_space(line[i])) ++i;
      const std::size_t b = i;
      while (i < line.size() && !is_c_space(line[i])) ++i;
      if (i > b) fields.push_back(line.substr(b, i - b));
    }
    // An empty line or an id alone passes the library's reader; a symbol
    // with anything but one integer after it ends the process.
    if (fields.size() > 2 || (fields.size() == 2 && !token_id(fields[1]))) {
      return Error(
          fmt::format("tokens.txt line {} is not a symbol and an id: {}", line_no, shown(line)));
    }
    if (fields.size() == 2 &&
        (fields[0] == "<blk>" || fields[0] == "<eps>" || fields[0] == "<blank>")) {
      blank = true;
    }
  }
  if (!blank) return Error("tokens.txt names no blank symbol (<blk>, <eps> or <blank>)");
  return {};
}

Status check_recognizer_files(const fs::path& folder, const ModelSpec& spec) {
  const std::string model_name(spec.model_file);
  auto model = read_onnx_summary_file(folder / spec.model_file);
  if (!model.ok()) return Error::wrap(model_name, model.take_error());
  if (Status s = check_recognizer_model(model.value()); !s.ok()) {
    return Error::wrap(model_name, s.error());
  }
  auto tokens = read_small_file(folder / spec.tokens_file, kMaxTokensBytes);
  if (!tokens.ok()) return tokens.take_error();
  return check_tokens(tokens.value());
}

Status check_voice_model_file(const fs::path& file) {
  auto model = read_onnx_summary_file(file);
  if (!model.ok()) return model.take_error();
  return check_voice_model(model.value());
}

Status check_voice_model_bytes(std::string_view bytes) {
  auto model = read_onnx_summary(bytes);
  if (!model.ok()) return model.take_error();
  return check_voice_model(model.value());
}

Status check_provider(std::string_view provider) {
  // Chosen by name before anything is loaded; the library was built for
  // none of them and exits.
  static constexpr std::array<std::string_view, 5> kExiting = {"rknn", "axera", "axcl", "ascend",
                                                               "qnn"};
  if (std::find(kExiting.begin(), kExiting.end(), provider) != kExiting.end() ||
      provider.find(':') != std::string_view::npos) {
    return Error(fmt::format("provider {} is not available", shown(provider)));
  }
  std::size_t b = 0, e = provider.size();
  while (b < e && is_c_space(provider[b])) ++b;
  while (e > b && is_c_space(provider[e - 1])) --e;
  std::string name(provider.substr(b, e - b));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // TensorRT is only set up for streaming models; offline ones exit.
  if (name == "trt") return Error(fmt::format("provider {} is not available", shown(provider)));
  return {};
}

}  // namespace qv::asr
