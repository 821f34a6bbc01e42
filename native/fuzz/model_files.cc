// The model checks from fuzzed bytes. The first byte picks the input:
// even, the rest is an ONNX model for the reader and the recogniser and
// voice-activity checks; odd, the next two bytes give a vocabulary size
// (big-endian, 1 to 65536) and the rest is a token file. A token file the
// check accepts is read again the way the speech library reads it (each
// line trimmed, then a symbol and an id through a string stream, or an id
// alone for a blank symbol; the first entry of a symbol or an id wins), and
// that reading must give every id of the vocabulary exactly one symbol and
// every symbol one id, with a blank symbol among them. Every refusal's text
// stays short, however many values or how long a name the input holds, and
// holds no control character: names are shown escaped.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>

#include "asr/model_check.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "model_files: %s\n", what);
  std::abort();
}

void short_refusal(const qv::Status& verdict) {
  if (verdict.ok()) return;
  const std::string& text = verdict.error().text();
  if (text.size() >= 4000) fail("a refusal of 4,000 bytes or more");
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) fail("a control character in a refusal");
  }
}

void check_model(std::string_view bytes) {
  auto summary = qv::asr::read_onnx_summary(bytes);
  if (!summary.ok()) return;
  const auto& m = summary.value();
  if (m.inputs.size() + m.outputs.size() > bytes.size()) fail("more graph values than bytes");
  for (const auto& [key, value] : m.metadata) {
    if (key != "model_type" && key != "vocab_size" && key != "subsampling_factor" &&
        key != "normalize_type" && key != "is_giga_am") {
      fail("metadata kept that no check reads");
    }
  }
  short_refusal(qv::asr::check_recognizer_model(m));
  short_refusal(qv::asr::check_voice_model(m));
  if (auto v = qv::asr::model_vocabulary(m); v && (v->least <= 0 || v->least > v->most)) {
    fail("vocabulary out of order");
  }
}

void check_token_file(std::int64_t vocabulary, std::string_view text) {
  if (qv::Status verdict = qv::asr::check_tokens(text, {vocabulary, vocabulary}); !verdict.ok()) {
    short_refusal(verdict);
    return;
  }
  std::unordered_map<std::string, std::int32_t> sym2id;
  std::unordered_map<std::int32_t, std::string> id2sym;
  std::istringstream in{std::string(text)};
  std::string line;
  std::string sym;
  std::int32_t id = -1;
  const char* ws = " \t\n\r\f\v";
  while (std::getline(in, line)) {
    line.erase(line.find_last_not_of(ws) + 1);
    line.erase(0, line.find_first_not_of(ws));
    if (line.empty()) continue;  // the check lets an empty line add nothing
    std::istringstream iss(line);
    iss >> sym;
    if (iss.eof()) {
      id = std::atoi(sym.c_str());
      sym = " ";
    } else {
      iss >> id;
    }
    iss >> std::ws;
    if (!iss.eof()) fail("accepted a line the library exits on");
    id2sym.insert({id, sym});
    sym2id.insert({sym, id});
  }
  if (static_cast<std::int64_t>(id2sym.size()) != vocabulary) fail("an id without a symbol");
  if (sym2id.size() != id2sym.size()) fail("a symbol on two ids");
  for (std::int32_t i = 0; i < vocabulary; ++i) {
    if (id2sym.count(i) == 0) fail("a gap in the ids");
  }
  if (sym2id.count("<blk>") == 0 && sym2id.count("<eps>") == 0 && sym2id.count("<blank>") == 0) {
    fail("no blank symbol");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 1) == 0) {
    check_model(rest);
  } else if (rest.size() >= 2) {
    const std::int64_t vocabulary =
        (static_cast<std::int64_t>(static_cast<std::uint8_t>(rest[0])) << 8 |
         static_cast<std::uint8_t>(rest[1])) +
        1;
    check_token_file(vocabulary, rest.substr(2));
  }
  return 0;
}
