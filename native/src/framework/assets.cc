/*
 * Serves front-end files from a table of brotli-compressed entries. A request path is normalised
 * to a table key, the entry is inflated into a buffer of its recorded original size, and the MIME
 * type is chosen from the key's extension.
 */
#include "framework/assets.h"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace qv::fw {

std::string AssetTable::normalise(std::string_view path) {
  // Drops any query or fragment: "/index.html?x=1" becomes "/index.html".
  auto cut = path.find_first_of("?#");
  if (cut != std::string_view::npos) path = path.substr(0, cut);
  if (path.empty() || path == "/") return "/index.html";
  std::string out(path);
  // A relative path gets a leading slash ("app.js" becomes "/app.js"); no other rewriting is done,
  // so ".." stays in the key.
  if (out.front() != '/') out.insert(out.begin(), '/');
  return out;
}

std::optional<ServedAsset> AssetTable::serve(std::string_view path) const {
  auto it = entries_.find(normalise(path));
  if (it == entries_.end()) return std::nullopt;
  const Asset& a = it->second;
  // The output buffer holds exactly the recorded size.
  std::string out(a.original_size, '\0');
  std::size_t out_size = out.size();
  auto rc = BrotliDecoderDecompress(a.size, a.data, &out_size,
                                    reinterpret_cast<std::uint8_t*>(out.data()));
  // A stream that fails to decode, or decodes to a different length than recorded, is treated as
  // absent.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != a.original_size) return std::nullopt;
  return ServedAsset{std::move(out), mime_type_for(it->first)};
}

std::string AssetTable::mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  // The first matching suffix wins and the match is case-sensitive, so "/a.PNG" falls through to
  // application/octet-stream.
  for (const auto& [ext, type] : kTypes) {
    if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext)
      return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace qv::fw
