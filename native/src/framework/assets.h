// The embedded front end: one entry per built file, stored brotli-compressed
// and inflated when a web view asks for it.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qv::fw {

struct Asset {
  const unsigned char* data;  // brotli stream
  std::size_t size;
  std::size_t original_size;
};

struct ServedAsset {
  std::string bytes;
  std::string mime_type;
};

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::map<std::string, Asset, std::less<>> entries)
      : entries_(std::move(entries)) {}

  // `path` is the request's path ("/index.html"); "/" means "/index.html".
  // Empty for a path that is not in the table (or a damaged entry).
  std::optional<ServedAsset> serve(std::string_view path) const;

  bool contains(std::string_view path) const { return entries_.count(normalise(path)) != 0; }
  std::size_t size() const { return entries_.size(); }
  const std::map<std::string, Asset, std::less<>>& entries() const { return entries_; }

  static std::string mime_type_for(std::string_view path);

 private:
  static std::string normalise(std::string_view path);
  std::map<std::string, Asset, std::less<>> entries_;
};

// The table generated from the front end's build output at build time.
const AssetTable& embedded_assets();

}  // namespace qv::fw
