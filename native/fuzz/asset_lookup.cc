// The asset scheme's lookup from an arbitrary request path: whatever the path,
// an answer is either nothing or exactly one entry of the table, with that
// entry's bytes and type, and a damaged entry is never served.
#include <brotli/encode.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "framework/assets.h"

namespace {

struct Entry {
  std::string key;
  std::string body;
  std::vector<unsigned char> packed;
};

std::vector<unsigned char> pack(const std::string& text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, text.size(),
                             reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()))
    std::abort();
  out.resize(size);
  return out;
}

const unsigned char kDamaged[] = {0x1b, 0xff, 0x00, 0x42, 0x13};

struct Fixture {
  std::vector<Entry> entries;
  qv::fw::AssetTable table;

  Fixture() {
    entries = {
        {"/index.html", "<!doctype html><div id=\"root\"></div>", {}},
        {"/assets/index-abc.js", "console.log(1)", {}},
        {"/assets/index-abc.css", "body{margin:0}", {}},
        {"/icons/logo.svg", "<svg/>", {}},
        {"/favicon.ico", std::string("\0\0\1\0", 4), {}},
    };
    std::map<std::string, qv::fw::Asset, std::less<>> rows;
    for (auto& e : entries) {
      e.packed = pack(e.body);
      rows[e.key] = {e.packed.data(), e.packed.size(), e.body.size()};
    }
    rows["/damaged.txt"] = {kDamaged, sizeof kDamaged, 64};
    table = qv::fw::AssetTable(std::move(rows));
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

// The request path names `key` when, without its query or fragment, it is the
// key itself, the key without its leading slash, or (for the start page) empty
// or "/".
bool names(std::string_view path, std::string_view key) {
  path = path.substr(0, path.find_first_of("?#"));
  if (path == key || path == key.substr(1)) return true;
  return key == "/index.html" && (path.empty() || path == "/");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Fixture& f = fixture();
  const std::string_view path(reinterpret_cast<const char*>(data), size);

  auto served = f.table.serve(path);
  (void)qv::fw::AssetTable::mime_type_for(path);
  if (!served) {
    for (const auto& e : f.entries) {
      if (names(path, e.key)) std::abort();  // a table entry was refused
    }
    return 0;
  }
  if (names(path, "/damaged.txt")) std::abort();  // a damaged entry was served
  const Entry* match = nullptr;
  for (const auto& e : f.entries) {
    if (names(path, e.key)) match = &e;
  }
  if (match == nullptr) std::abort();  // served a path the table does not hold
  if (served->bytes != match->body) std::abort();
  if (served->mime_type != qv::fw::AssetTable::mime_type_for(match->key)) std::abort();
  if (!f.table.contains(path)) std::abort();
  return 0;
}
