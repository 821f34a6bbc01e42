/*
 * Tests AssetTable by compressing texts with the brotli encoder, building a table around the
 * results and checking what serve returns for exact, root, query-bearing, missing and damaged
 * paths.
 */
#include "framework/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

namespace qv::fw {
namespace {

std::vector<unsigned char> pack(const std::string& text) {
  // Room for the encoder's worst-case output plus a margin; the vector is cut to the real size
  // afterwards.
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  // Quality 11 and window 22 in the encoder's argument order (quality, lgwin, mode).
  BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

TEST(Assets, ServesDecompressedEntriesWithTheirTypes) {
  const std::string page = "<!doctype html><div id=\"root\"></div>";
  const std::string script = "console.log(1)";
  auto p = pack(page), s = pack(script);
  // The entries point into p and s, which must outlive the table; both live until the end of the
  // test.
  AssetTable table({{"/index.html", {p.data(), p.size(), page.size()}},
                    {"/assets/index-abc.js", {s.data(), s.size(), script.size()}}});

  struct Case {
    const char* path;
    const std::string* body;
    const char* type;
  } cases[] = {
      {"/index.html", &page, "text/html; charset=utf-8"},
      {"/", &page, "text/html; charset=utf-8"},
      {"/index.html?x=1", &page, "text/html; charset=utf-8"},
      {"/assets/index-abc.js", &script, "text/javascript; charset=utf-8"},
  };
  for (const auto& c : cases) {
    auto got = table.serve(c.path);
    ASSERT_TRUE(got) << c.path;
    EXPECT_EQ(got->bytes, *c.body);
    EXPECT_EQ(got->mime_type, c.type);
  }
  EXPECT_FALSE(table.serve("/missing.js"));
  EXPECT_FALSE(table.serve("/assets/../index.html"));  // no path games: keys match exactly
}

TEST(Assets, DamagedEntryIsNotServed) {
  const unsigned char junk[] = {1, 2, 3, 4};
  // Four bytes that are not a valid brotli stream, claimed to inflate to 10, so serve must refuse
  // the entry.
  AssetTable table({{"/x.txt", {junk, sizeof junk, 10}}});
  EXPECT_FALSE(table.serve("/x.txt"));
}

}  // namespace
}  // namespace qv::fw
