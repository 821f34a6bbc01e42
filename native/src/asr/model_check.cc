#include "asr/model_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "asr/recognizer.h"
#include "asr/shown_text.h"
#include "framework/utf8.h"

namespace qv::asr {

namespace fs = std::filesystem;

namespace {

// Caps of the reader: far above what real models hold, low enough that a
// hostile file cannot make the check slow or large. Only the graph's inputs
// and outputs and the metadata the loaders read are kept; everything else is
// looked at and let go.
constexpr std::size_t kMaxNameBytes = 64 * 1024;
constexpr std::size_t kMaxKeptMetaValueBytes = 64 * 1024;
constexpr std::uint64_t kMaxMetadataBytes = 1 << 20;  // every entry, kept or not
constexpr std::size_t kMaxGraphValues = 4096;
constexpr std::size_t kMaxGraphValueNameBytes = 1 << 20;
constexpr std::size_t kMaxDims = 64;
constexpr std::uint64_t kMaxFields = 10'000'000;
constexpr std::size_t kWindow = 256 * 1024;

// The metadata keys some check reads; others are skipped without a copy.
constexpr std::array<std::string_view, 5> kKeptMetadata = {
    "model_type", "vocab_size", "subsampling_factor", "normalize_type", "is_giga_am"};

// Opens a file for reading only when it is a regular file: a FIFO, a device
// or a socket at a model's path would block the reader (and whoever waits
// for it) for good, so it counts as missing. The descriptor is closed with
// the object.
class RegularFile {
 public:
  static Result<RegularFile> open(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return Error(std::strerror(errno));
    RegularFile f;
    f.fd_ = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Error(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return Error("not a regular file");
    f.size_ = static_cast<std::uint64_t>(st.st_size);
    return f;
  }
  RegularFile() = default;
  RegularFile(RegularFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), size_(o.size_) {}
  RegularFile& operator=(RegularFile&&) = delete;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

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
    // At most ten bytes, fetched at once.
    const std::size_t avail = static_cast<std::size_t>(std::min<std::uint64_t>(10, s.end - s.pos));
    if (avail == 0) return false;
    auto bytes = r_.get(s.pos, avail);
    if (!bytes) return false;
    v = 0;
    for (std::size_t i = 0; i < avail; ++i) {
      const auto c = static_cast<unsigned char>((*bytes)[i]);
      v |= static_cast<std::uint64_t>(c & 0x7F) << (7 * i);
      if ((c & 0x80) == 0) {
        s.pos += i + 1;
        return true;
      }
    }
    return false;
  }

  // The next field of the message in `s`; false on a malformed one, and
  // on every field past the cap.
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

  // A length-delimited field's bytes, valid until the next read.
  std::optional<std::string_view> view(const Field& f, std::size_t max) {
    if (f.wire != 2) return std::nullopt;
    const std::uint64_t len = f.body.end - f.body.pos;
    if (len > max) return std::nullopt;
    return r_.get(f.body.pos, static_cast<std::size_t>(len));
  }

  std::optional<std::string> string(const Field& f, std::size_t max) {
    auto bytes = view(f, max);
    if (!bytes) return std::nullopt;
    return std::string(*bytes);
  }

  bool exhausted() const { return fields_ > kMaxFields; }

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

// TensorShapeProto: dim (1) → Dimension: dim_value (1) or dim_param (2).
Status parse_shape(Parser& p, Span s, std::vector<std::int64_t>& dims) {
  Field f;
  while (!s.done()) {
    if (!p.next(s, f)) return malformed("tensor shape");
    if (f.number != 1 || f.wire != 2) continue;
    if (dims.size() >= kMaxDims) return malformed("too many dimensions");
    std::int64_t dim = -1;  // symbolic or not given
    Span d = f.body;
    Field v;
    while (!d.done()) {
      if (!p.next(d, v)) return malformed("dimension");
      if (v.number == 1 && v.wire == 0) dim = static_cast<std::int64_t>(v.value);
    }
    dims.push_back(dim);
  }
  return {};
}

// ValueInfoProto: name (1), type (2) → TypeProto.tensor_type (1) →
// elem_type (1), shape (2).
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
          if (e.number == 2 && e.wire == 2) {
            v.dims.clear();
            if (Status shape = parse_shape(p, e.body, v.dims); !shape.ok()) {
              return shape.take_error();
            }
          }
        }
      }
    }
  }
  return v;
}

// The graph inputs' names in byte order, each with the position of the last
// input of that name, for looking initializer names up: a binary search costs
// a few comparisons, each no longer than the initializer's name, however the
// names are made, so the lookups stay in proportion to the file's size.
using InputIndex = std::vector<std::pair<std::string_view, std::size_t>>;

InputIndex index_inputs(const std::vector<OnnxSummary::Value>& inputs) {
  InputIndex index;
  index.reserve(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) index.emplace_back(inputs[i].name, i);
  std::stable_sort(index.begin(), index.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Of a repeated name, the last input is the one an initializer takes.
  auto last = std::unique(index.rbegin(), index.rend(),
                          [](const auto& a, const auto& b) { return a.first == b.first; });
  index.erase(index.begin(), last.base());
  return index;
}

// The position of the input a TensorProto's name (8) names, if any; the name
// is looked up where it lies, not kept.
Result<std::optional<std::size_t>> initializer_among(Parser& p, Span s, const InputIndex& inputs) {
  std::optional<std::size_t> found;
  Field f;
  while (!s.done()) {
    if (!p.next(s, f)) return malformed("initializer");
    if (f.number == 8) {
      auto name = p.view(f, kMaxNameBytes);
      if (!name) return malformed("initializer name");
      found.reset();
      auto it =
          std::lower_bound(inputs.begin(), inputs.end(), *name,
                           [](const auto& entry, std::string_view n) { return entry.first < n; });
      if (it != inputs.end() && it->first == *name) found = it->second;
    }
  }
  return found;
}

// GraphProto, in two passes so that nothing grows with the number of
// initializers: first its inputs (11) and outputs (12), then its
// initializers (5) and sparse initializers (15), whose names take graph
// inputs off the list of what a caller feeds.
Status parse_graph(Parser& p, Span graph, OnnxSummary& out) {
  std::vector<OnnxSummary::Value> inputs;
  std::size_t name_bytes = 0;
  Field f;
  for (Span s = graph; !s.done();) {
    if (!p.next(s, f)) return malformed("graph");
    if (f.wire != 2 || (f.number != 11 && f.number != 12)) continue;
    auto v = parse_value_info(p, f.body);
    if (!v.ok()) return v.take_error();
    name_bytes += v.value().name.size();
    if (inputs.size() + out.outputs.size() >= kMaxGraphValues ||
        name_bytes > kMaxGraphValueNameBytes) {
      return malformed("too many graph values");
    }
    (f.number == 11 ? inputs : out.outputs).push_back(std::move(v.value()));
  }
  std::vector<bool> fed(inputs.size(), true);
  const InputIndex index = index_inputs(inputs);
  for (Span s = graph; !s.done();) {
    if (!p.next(s, f)) return malformed("graph");
    if (f.wire != 2 || (f.number != 5 && f.number != 15)) continue;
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
    auto match = initializer_among(p, tensor, index);
    if (!match.ok()) return match.take_error();
    if (match.value()) fed[*match.value()] = false;
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (fed[i]) out.inputs.push_back(std::move(inputs[i]));
  }
  return {};
}

Result<OnnxSummary> parse_model(Parser& p, Reader& r) {
  OnnxSummary out;
  Span s{0, r.size()};
  bool ir_version = false;
  bool graph = false;
  std::uint64_t metadata_bytes = 0;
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
      metadata_bytes += f.body.end - f.body.pos;
      if (metadata_bytes > kMaxMetadataBytes) return malformed("too much metadata");
      std::optional<std::string> key;
      Span value{};
      Span entry = f.body;
      Field e;
      while (!entry.done()) {
        if (!p.next(entry, e)) return malformed("metadata entry");
        if (e.number == 1) {
          key = p.string(e, kMaxNameBytes);
          if (!key) return malformed("metadata text");
        } else if (e.number == 2) {
          if (e.wire != 2) return malformed("metadata text");
          value = e.body;
        }
      }
      if (!key ||
          std::find(kKeptMetadata.begin(), kKeptMetadata.end(), *key) == kKeptMetadata.end()) {
        continue;
      }
      Field v;
      v.wire = 2;
      v.body = value;
      auto text = p.string(v, kMaxKeptMetaValueBytes);
      if (!text) return malformed("metadata text");
      out.metadata.emplace_back(std::move(*key), std::move(*text));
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

// A graph value's name as error texts and log lines show it: valid UTF-8 with
// control characters escaped, of at most 60 bytes, cut between characters
// and marked when cut.
std::string shown_name(std::string_view name) { return shown_text(name, 60); }

// The first ten names and how many more there are, so that a text naming a
// graph's values stays short however many the graph has.
std::string names(const std::vector<OnnxSummary::Value>& values) {
  constexpr std::size_t kListed = 10;
  std::string out;
  for (std::size_t i = 0; i < values.size() && i < kListed; ++i) {
    if (!out.empty()) out += ", ";
    out += shown_name(values[i].name);
  }
  if (values.size() > kListed) out += fmt::format(", … and {} more", values.size() - kListed);
  return "(" + out + ")";
}

bool is_c_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The token's id as the library's stream extraction reads it: an optional
// sign and digits, all of the field, within an int32.
std::optional<std::int64_t> token_id(std::string_view field) {
  std::size_t i = 0;
  bool negative = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
  if (i == field.size() || field.size() - i > 10) return std::nullopt;
  std::int64_t v = 0;
  for (; i < field.size(); ++i) {
    if (field[i] < '0' || field[i] > '9') return std::nullopt;
    v = v * 10 + (field[i] - '0');
  }
  if (negative) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return std::nullopt;
  return v;
}

// At most `max` bytes of a regular file; anything else is refused without
// waiting on it.
Result<std::string> read_small_file(const fs::path& file, std::uint64_t max) {
  const std::string name = utf8_lossy(file.filename().string());
  auto f = RegularFile::open(file);
  if (!f.ok()) return Error(fmt::format("{}: {}", name, f.error().text()));
  if (f.value().size() > max) return Error(fmt::format("{} is larger than {} bytes", name, max));
  std::string text(static_cast<std::size_t>(f.value().size()), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t r =
        ::pread(f.value().fd(), text.data() + got, text.size() - got, static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return Error(fmt::format("{}: cannot be read", name));
    got += static_cast<std::size_t>(r);
  }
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

namespace {

Result<OnnxSummary> parse_bounded(Reader& r) {
  Parser p(r);
  auto summary = parse_model(p, r);
  // Whatever failed last, the cap on the work done is the reason.
  if (!summary.ok() && p.exhausted()) {
    return malformed(fmt::format("more than {} fields", kMaxFields));
  }
  return summary;
}

}  // namespace

Result<OnnxSummary> read_onnx_summary(std::string_view bytes) {
  Reader r(bytes);
  return parse_bounded(r);
}

Result<OnnxSummary> read_onnx_summary_file(const fs::path& file) {
  auto f = RegularFile::open(file);
  if (!f.ok()) return f.take_error();
  return read_onnx_summary_fd(f.value().fd(), f.value().size());
}

Result<OnnxSummary> read_onnx_summary_fd(int fd, std::uint64_t size) {
  Reader r(fd, size);
  return parse_bounded(r);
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
        return Error(fmt::format("voice-activity input {} has element type {}", shown_name(v.name),
                                 v.elem_type));
      }
    }
    for (const auto& v : m.outputs) {
      if (v.elem_type != kOnnxFloat) {
        return Error(fmt::format("voice-activity output {} has element type {}", shown_name(v.name),
                                 v.elem_type));
      }
    }
    return {};
  }
  return Error(fmt::format("not a Silero voice-activity model: inputs {}, outputs {}",
                           names(m.inputs), names(m.outputs)));
}

std::optional<Vocabulary> model_vocabulary(const OnnxSummary& m) {
  // The last dimension of the log-probabilities, when the model fixes it.
  if (!m.outputs.empty() && !m.outputs[0].dims.empty() && m.outputs[0].dims.back() > 0) {
    const std::int64_t d = m.outputs[0].dims.back();
    if (d > INT32_MAX) return std::nullopt;
    return Vocabulary{d, d};
  }
  // Otherwise the metadata: NeMo's hybrid exports count it without the
  // blank, which then comes last.
  auto meta = m.meta("vocab_size");
  if (!meta) return std::nullopt;
  auto n = decimal(*meta);
  if (!n || *n == 0) return std::nullopt;
  return Vocabulary{*n, *n + 1};
}

Status check_tokens(std::string_view text, const Vocabulary& vocabulary) {
  bool blank = false;
  std::size_t line_no = 0;
  std::size_t start = 0;
  // A token is a line with a symbol and an id, or an id alone (the library
  // takes a blank for its symbol). Every id the model can answer must name
  // one symbol, and every symbol one id: ids 0 to n-1, n the vocabulary.
  // The symbols, with their lines, are sorted when a verdict is due rather
  // than hashed as they come: a file cannot make that slow by its choice of
  // symbols.
  std::vector<std::pair<std::string_view, std::size_t>> symbols;
  // The first failure in the file's order: a symbol given twice on an
  // earlier line comes before the failure of this one.
  auto failure = [&symbols](std::optional<Error> here) -> Status {
    std::sort(symbols.begin(), symbols.end());
    const std::pair<std::string_view, std::size_t>* again = nullptr;
    for (std::size_t i = 1; i < symbols.size(); ++i) {
      if (symbols[i].first == symbols[i - 1].first && (!again || symbols[i].second < again->second))
        again = &symbols[i];
    }
    if (again) {
      return Error(fmt::format("tokens.txt line {}: symbol {} is given twice", again->second,
                               shown(again->first)));
    }
    if (here) return std::move(*here);
    return {};
  };
  // No id can name a token beyond the file's last line without a gap.
  const auto lines = static_cast<std::int64_t>(std::count(text.begin(), text.end(), '\n') + 1);
  std::vector<bool> seen(static_cast<std::size_t>(std::min(vocabulary.most, lines)), false);
  std::int64_t count = 0;
  const std::int64_t most = vocabulary.most;
  std::vector<std::string_view> fields;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view line = text.substr(start, nl - start);
    start = nl + 1;
    ++line_no;
    // A third field already refuses the line; no more are taken.
    fields.clear();
    for (std::size_t i = 0; i < line.size() && fields.size() < 3;) {
      while (i < line.size() && is_c_space(line[i])) ++i;
      const std::size_t b = i;
      while (i < line.size() && !is_c_space(line[i])) ++i;
      if (i > b) fields.push_back(line.substr(b, i - b));
    }
    if (fields.empty()) continue;
    // A symbol with anything but one integer after it ends the process.
    std::optional<std::int64_t> id;
    if (fields.size() <= 2) id = token_id(fields.back());
    if (!id) {
      return failure(Error(
          fmt::format("tokens.txt line {} is not a symbol and an id: {}", line_no, shown(line))));
    }
    const std::string_view symbol = fields.size() == 2 ? fields[0] : std::string_view(" ");
    if (symbol.find('\0') != std::string_view::npos) {
      return failure(
          Error(fmt::format("tokens.txt line {}: the symbol holds a NUL byte", line_no)));
    }
    if (*id < 0 || *id >= most) {
      return failure(
          Error(fmt::format("tokens.txt line {}: id {} is outside the model's vocabulary of {}",
                            line_no, *id, most)));
    }
    if (*id >= lines) {
      return failure(
          Error(fmt::format("tokens.txt line {}: id {} leaves ids without a token", line_no, *id)));
    }
    const auto index = static_cast<std::size_t>(*id);
    if (seen[index]) {
      return failure(Error(fmt::format("tokens.txt line {}: id {} is given twice", line_no, *id)));
    }
    seen[index] = true;
    symbols.emplace_back(symbol, line_no);
    ++count;
    if (symbol == "<blk>" || symbol == "<eps>" || symbol == "<blank>") blank = true;
  }
  if (Status twice = failure(std::nullopt); !twice.ok()) return twice;
  if (!blank) return Error("tokens.txt names no blank symbol (<blk>, <eps> or <blank>)");
  if (count < vocabulary.least) {
    return Error(fmt::format("tokens.txt has {} tokens for the model's vocabulary of {}", count,
                             vocabulary.least));
  }
  for (std::int64_t i = 0; i < count; ++i) {
    if (!seen[static_cast<std::size_t>(i)]) {
      return Error(fmt::format("tokens.txt has no token with id {}", i));
    }
  }
  return {};
}

Status check_recognizer_files(const fs::path& folder, const ModelSpec& spec) {
  auto model = read_onnx_summary_file(folder / spec.model_file);
  if (!model.ok()) return Error::wrap(std::string(spec.model_file), model.take_error());
  if (Status s = check_recognizer_summary(model.value(), spec); !s.ok()) return s;
  auto tokens = read_small_file(folder / spec.tokens_file, kMaxTokensBytes);
  if (!tokens.ok()) return tokens.take_error();
  return check_recognizer_tokens(model.value(), tokens.value());
}

Status check_recognizer_summary(const OnnxSummary& model, const ModelSpec& spec) {
  const std::string model_name(spec.model_file);
  if (Status s = check_recognizer_model(model); !s.ok()) return Error::wrap(model_name, s.error());
  if (!model_vocabulary(model)) {
    return Error::wrap(model_name, Error("the model's vocabulary size is unknown"));
  }
  return {};
}

Status check_recognizer_tokens(const OnnxSummary& model, std::string_view tokens) {
  auto vocabulary = model_vocabulary(model);
  if (!vocabulary) return Error("the model's vocabulary size is unknown");
  return check_tokens(tokens, *vocabulary);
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
