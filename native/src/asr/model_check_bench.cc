// Time and memory of the model check on crafted files up to the size an
// archive may unpack to (and one of 1 GiB): many initializer names, metadata
// of 1 MiB values, millions of tiny fields, a model-shaped file whose
// weights fill it, and a graph with as many inputs as the reader takes
// beside many initializers. The bulk of most files is a hole (zeros that the
// reader skips), so they cost little disk.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "asr/catalog.h"
#include "asr/download.h"
#include "asr/model_check.h"

using namespace qv::asr;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string varint(std::uint64_t v) {
  std::string out;
  for (; v >= 0x80; v >>= 7) out += static_cast<char>((v & 0x7F) | 0x80);
  return out + static_cast<char>(v);
}

std::string field(int number, const std::string& body) {
  return varint(static_cast<std::uint64_t>(number) << 3 | 2) + varint(body.size()) + body;
}

// The header of a length-delimited field whose `len` bytes follow as a hole.
std::string open_field(int number, std::uint64_t len) {
  return varint(static_cast<std::uint64_t>(number) << 3 | 2) + varint(len);
}

long peak_resident_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Writes `pieces` as (offset, bytes) into a file of `size` bytes.
class Crafted {
 public:
  Crafted(const fs::path& path, std::uint64_t size) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(size)) != 0) fd_ = -1;
  }
  ~Crafted() {
    if (fd_ >= 0) ::close(fd_);
    std::error_code ec;
    fs::remove(path_, ec);
  }
  void put(std::uint64_t off, const std::string& bytes) {
    if (fd_ >= 0) (void)!::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(off));
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  int fd_ = -1;
};

void measure(const char* what, const fs::path& file) {
  // Resets the peak to what is resident now.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long rss_before = peak_resident_kib();
  const auto t0 = Clock::now();
  auto summary = read_onnx_summary_file(file);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  const long rss_after = peak_resident_kib();
  std::error_code ec;
  std::printf("model_check_bench: %-44s %5.0f MiB  %8.1f ms  peak +%ld KiB  %s\n", what,
              static_cast<double>(fs::file_size(file, ec)) / (1 << 20), ms, rss_after - rss_before,
              summary.ok() ? "accepted" : summary.error().text().c_str());
}

std::size_t characters(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The whole check of a recogniser model file, reading and verdict, as the
// download and the recogniser's set-up run it; a refusal's text is measured
// rather than printed.
void measure_check(const char* what, const fs::path& file) {
  std::ofstream("/proc/self/clear_refs") << "5";
  const long rss_before = peak_resident_kib();
  const auto t0 = Clock::now();
  auto summary = read_onnx_summary_file(file);
  qv::Status verdict =
      summary.ok() ? check_recognizer_model(summary.value()) : summary.take_error();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  const long rss_after = peak_resident_kib();
  std::error_code ec;
  std::string outcome = "accepted";
  if (!verdict.ok()) {
    const std::string& text = verdict.error().text();
    outcome = fmt::format("refused, {} characters: {}...", characters(text), text.substr(0, 48));
  }
  std::printf("model_check_bench: %-44s %5.0f MiB  %8.1f ms  peak +%ld KiB  %s\n", what,
              static_cast<double>(fs::file_size(file, ec)) / (1 << 20), ms, rss_after - rss_before,
              outcome.c_str());
}

const std::string kInputs = field(11, field(1, "audio_signal")) + field(11, field(1, "length")) +
                            field(12, field(1, "logprobs"));

}  // namespace

int main() {
  const fs::path dir =
      fs::temp_directory_path() / ("qv-model-check-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::uint64_t cap = kUnpackedSizeFactor * kEnglishModel.unpacked_bytes;

  for (const std::uint64_t count : {1'000'000ull, 5'000'000ull}) {
    // Initializers, each a name of 16 bytes and zeros for weights.
    const std::uint64_t weights = cap / count - 40;
    Crafted f(dir / "names.onnx", 0);
    std::uint64_t graph_len = 0;
    // The graph: initializers first, then the inputs and outputs.
    for (std::uint64_t i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "w%015llu", static_cast<unsigned long long>(i));
      const std::string tensor_head = field(8, name) + open_field(9, weights);
      graph_len +=
          open_field(5, tensor_head.size() + weights).size() + tensor_head.size() + weights;
    }
    graph_len += kInputs.size();
    const std::string head = std::string("\x08\x07", 2) + open_field(7, graph_len);
    std::uint64_t off = 0;
    std::string buffer = head;
    for (std::uint64_t i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "w%015llu", static_cast<unsigned long long>(i));
      const std::string tensor_head = field(8, name) + open_field(9, weights);
      buffer += open_field(5, tensor_head.size() + weights) + tensor_head;
      buffer.append(weights, '\0');
      if (buffer.size() > (8 << 20)) {
        f.put(off, buffer);
        off += buffer.size();
        buffer.clear();
      }
    }
    buffer += kInputs;
    f.put(off, buffer);
    measure(count == 1'000'000 ? "1,000,000 initializer names" : "5,000,000 initializer names",
            f.path());
  }
  {
    // 1,024 metadata values of 1 MiB: 1 GiB.
    const std::uint64_t value = 1 << 20;
    std::string entry_head = field(1, "doc") + open_field(2, value);
    const std::uint64_t entry =
        open_field(14, entry_head.size() + value).size() + entry_head.size() + value;
    const std::string head = std::string("\x08\x07", 2) + field(7, kInputs);
    Crafted f(dir / "metadata.onnx", head.size() + 1024 * entry);
    f.put(0, head);
    for (std::uint64_t i = 0; i < 1024; ++i) {
      f.put(head.size() + i * entry, open_field(14, entry_head.size() + value) + entry_head);
    }
    measure("1,024 metadata values of 1 MiB", f.path());
  }
  {
    // The whole cap in two-byte fields (an unknown varint field, again and
    // again): the field cap ends it.
    const std::string head = std::string("\x08\x07", 2) + field(7, kInputs);
    std::string body;
    for (int i = 0; i < (1 << 20) / 2; ++i) body += "\x18\x01";
    Crafted f(dir / "fields.onnx", head.size() + cap / body.size() * body.size());
    f.put(0, head);
    for (std::uint64_t off = head.size(); off + body.size() <= head.size() + cap;
         off += body.size()) {
      f.put(off, body);
    }
    measure("tiny fields up to the unpack cap", f.path());
  }
  {
    // A model's shape: a few hundred weights that fill the cap.
    const int count = 400;
    const std::uint64_t weights = cap / count - 64;
    std::string heads;
    std::uint64_t graph_len = kInputs.size();
    for (int i = 0; i < count; ++i) {
      const std::string tensor_head =
          field(8, "layer." + std::to_string(i)) + open_field(9, weights);
      graph_len +=
          open_field(5, tensor_head.size() + weights).size() + tensor_head.size() + weights;
    }
    const std::string head = std::string("\x08\x07", 2) + open_field(7, graph_len);
    Crafted f(dir / "weights.onnx", head.size() + graph_len);
    std::uint64_t off = 0;
    f.put(off, head);
    off += head.size();
    for (int i = 0; i < count; ++i) {
      const std::string tensor_head =
          field(8, "layer." + std::to_string(i)) + open_field(9, weights);
      const std::string h = open_field(5, tensor_head.size() + weights) + tensor_head;
      f.put(off, h);
      off += h.size() + weights;
    }
    f.put(off, kInputs);
    measure("400 weights filling the unpack cap", f.path());
  }
  for (const std::uint64_t count : {100'000ull, 1'000'000ull}) {
    // As many graph inputs as the reader takes beside one output, each a
    // name of 60 bytes, and initializers of names as long that share their
    // first 30 bytes and match none of them: every initializer is looked up
    // among the inputs, and the refusal names the inputs.
    const auto initializer = [](std::uint64_t i) {
      return field(5, field(8, fmt::format("encoder.layers.value.{:039}", 1'000'000'000 + i)) +
                          field(9, std::string(4, '\0')));
    };
    std::string graph;
    for (int i = 0; i < 4094; ++i) {
      graph += field(11, field(1, fmt::format("encoder.layers.value.{:039}", i)) +
                             field(2, field(1, std::string("\x08\x01", 2))));
    }
    graph += field(12, field(1, "logprobs") + field(2, field(1, std::string("\x08\x01", 2))));
    Crafted f(dir / "inputs.onnx", 0);
    std::string buffer = std::string("\x08\x07", 2);
    for (const auto& [key, value] :
         {std::pair<std::string, std::string>{"model_type", "EncDecCTCModelBPE"},
          {"vocab_size", "2"},
          {"subsampling_factor", "8"}}) {
      buffer += field(14, field(1, key) + field(2, value));
    }
    std::uint64_t graph_len = graph.size();
    for (std::uint64_t i = 0; i < count; ++i) graph_len += initializer(i).size();
    buffer += open_field(7, graph_len) + graph;
    std::uint64_t off = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
      buffer += initializer(i);
      if (buffer.size() > (8 << 20)) {
        f.put(off, buffer);
        off += buffer.size();
        buffer.clear();
      }
    }
    f.put(off, buffer);
    measure_check(count == 100'000 ? "4,094 inputs, 100,000 initializers"
                                   : "4,094 inputs, 1,000,000 initializers",
                  f.path());
  }
  {
    // A token file as large as the check reads: 850,000 symbols of about
    // ten bytes, each once, the blank last.
    const int count = 850'000;
    std::string text;
    for (int i = 0; i < count - 1; ++i) text += fmt::format("\xE2\x96\x81t{:06x} {}\n", i, i);
    text += fmt::format("<blk> {}\n", count - 1);
    std::ofstream("/proc/self/clear_refs") << "5";
    const long rss_before = peak_resident_kib();
    const auto t0 = Clock::now();
    qv::Status verdict = check_tokens(text, {count, count});
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::printf("model_check_bench: %-44s %5.0f MiB  %8.1f ms  peak +%ld KiB  %s\n",
                "850,000 tokens", static_cast<double>(text.size()) / (1 << 20), ms,
                peak_resident_kib() - rss_before,
                verdict.ok() ? "accepted" : verdict.error().text().c_str());
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
