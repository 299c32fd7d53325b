/*
 * Checks the embedded web assets against the files of the built page on disk, then the rules that
 * turn a request path into an asset. built_keys lists the build folder at run time, so the tests
 * follow whatever was built instead of a fixed list. Further cases cover percent-decoding, a
 * damaged entry and the window icon.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sodium.h>

#include "shell/assets/asset_table.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Turns each regular file into its table key: the path relative to the build folder, with forward
// slashes and a leading "/", so assets/a.js becomes "/assets/a.js".
std::vector<std::string> built_keys() {
  std::vector<std::string> keys;
  for (const auto& e : fs::recursive_directory_iterator(TW_WEB_DIST))
    if (e.is_regular_file()) keys.push_back("/" + fs::relative(e.path(), TW_WEB_DIST).generic_string());
  return keys;
}

std::string as_string(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

}  // namespace

// Equal counts, a hit for each file and distinct entries together show that files and table
// entries pair up one to one. With the counts alone, a stale entry could hide a missing file.
TEST(AssetTable, EveryBuiltFileIsFoundAndDecompressesToItsBytes) {
  const auto table = tw::embedded_asset_table();
  const auto keys = built_keys();
  ASSERT_EQ(keys.size(), table.entries.size());
  std::set<const tw::AssetEntry*> slots;
  for (const auto& key : keys) {
    const auto* entry = table.find(key);
    ASSERT_NE(entry, nullptr) << key;
    slots.insert(entry);
    auto data = table.get(key);
    ASSERT_TRUE(data) << key;
    // The leading slash is cut off because joining an absolute path with / would replace the base
    // folder.
    EXPECT_EQ(as_string(*data), tw::test::read_file(fs::path(TW_WEB_DIST) / key.substr(1))) << key;
  }
  EXPECT_EQ(slots.size(), keys.size()) << "each key has a slot of its own";
}

// Lookup is exact in case, slashes and trailing characters. Even "/" and the empty string miss, as
// mapping them to the root page is the job of serve_asset.
TEST(AssetTable, NearMissesAreAbsent) {
  const auto table = tw::embedded_asset_table();
  for (const char* key : {"/INDEX.HTML", "/Index.html", "/index.htm", "index.html", "/index.html/", "/index.html ",
                          "/favicon.SVG", "", "/"})
    EXPECT_EQ(table.find(key), nullptr) << key;
}

TEST(AssetTable, ScriptHashMatchesTheBundle) {
  const auto table = tw::embedded_asset_table();
  ASSERT_EQ(table.global_script_hashes.size(), 1u);
  std::string script_key;
  // "/assets/" is 8 characters long, so the search for a further slash starts right behind it and
  // leaves out scripts in subfolders.
  for (const auto& k : built_keys())
    if (k.rfind("/assets/", 0) == 0 && k.ends_with(".js") && k.find('/', 8) == std::string::npos) script_key = k;
  ASSERT_FALSE(script_key.empty());
  auto js = table.get(script_key);
  ASSERT_TRUE(js);
  // sodium_init gives 0 or, when already initialised, 1; only a negative value is a failure.
  ASSERT_GE(sodium_init(), 0);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, js->data(), js->size());
  // A 32-byte digest becomes 44 base64 characters plus the terminator, 45 in all, which fits.
  char b64[64];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  const std::string expected = std::string("'sha256-") + b64 + "'";
  EXPECT_EQ(table.global_script_hashes[0], expected);
  // 8 characters for the opening quote and "sha256-", 44 of base64 and the closing quote make 53.
  EXPECT_EQ(expected.size(), 53u);
}

// An exact key wins, a path may gain ".html", and what still matches nothing gets the root page.
// Hence a mistyped script path comes back as text/html and not as an error.
TEST(AssetServing, RequestPathRules) {
  const auto table = tw::embedded_asset_table();
  const std::string root = as_string(*table.get("/index.html"));
  struct Case {
    const char* path;
    const char* key;
    const char* mime;
  } cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},             // path + ".html"
      {"/favicon.svg", "/favicon.svg", "image/svg+xml"},
      {"/fav%69con.svg", "/favicon.svg", "image/svg+xml"},  // percent-decoded
      {"/assets/index-missing.js", "/index.html", "text/html"},  // unknown: the root page
      {"/%FF%FE", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto served = tw::serve_asset(table, c.path);
    ASSERT_TRUE(served) << c.path;
    EXPECT_EQ(served->key, c.key) << c.path;
    EXPECT_EQ(served->mime_type, c.mime) << c.path;
  }
  EXPECT_EQ(as_string(tw::serve_asset(table, "/nope")->body), root);
  // Because unknown paths fall back to the root page, a successful answer proves little; the key
  // shows that the file itself was served.
  for (const auto& k : built_keys()) {
    auto served = tw::serve_asset(table, k);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->key, k);
  }
}

TEST(AssetServing, WebAssemblyModulesAreServedAsWasm) {
  // The page's compiled kernels: WebAssembly.instantiateStreaming refuses any other type.
  const auto table = tw::embedded_asset_table();
  int modules = 0;
  for (const auto& k : built_keys()) {
    // The length is tested first, since size() - 5 would wrap round for a shorter key and make
    // substr throw.
    if (k.size() < 5 || k.substr(k.size() - 5) != ".wasm") continue;
    auto served = tw::serve_asset(table, k);
    ASSERT_TRUE(served) << k;
    EXPECT_EQ(served->mime_type, "application/wasm") << k;
    // The explicit length 4 is needed because the text begins with a zero byte, which would
    // otherwise end the string at once.
    EXPECT_EQ(as_string(served->body).substr(0, 4), std::string("\0asm", 4)) << k;
    ++modules;
  }
  // Fails when the build holds no module, in which case the loop would have checked nothing.
  EXPECT_GT(modules, 0);
}

// Bytes that are no valid UTF-8 become U+FFFD, and the cut-off sequence E2 80 yields two of them.
// A percent sign without two hex digits stays as it is.
TEST(AssetServing, PercentDecodingReplacesInvalidUtf8) {
  EXPECT_EQ(tw::percent_decode_lossy("/a%20b"), "/a b");
  EXPECT_EQ(tw::percent_decode_lossy("/%E2%80%AF"), "/\xE2\x80\xAF");
  EXPECT_EQ(tw::percent_decode_lossy("/%FFx"), "/\xEF\xBF\xBDx");
  EXPECT_EQ(tw::percent_decode_lossy("/%E2%80"), "/\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(tw::percent_decode_lossy("/100%"), "/100%");
  EXPECT_EQ(tw::percent_decode_lossy("/%zz"), "/%zz");
}

// The key matches, so find succeeds; the failure comes from get, whose decompression rejects the
// bytes and yields no value instead of partial data.
TEST(AssetTable, DamagedStreamReadsAsAbsent) {
  static const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0x00, 0x12};
  static const tw::AssetEntry entries[] = {{"/x", garbage}};
  static const std::array<std::uint32_t, 2> disps[] = {{0, 0}};
  tw::AssetTable t{1, disps, entries, {}};
  ASSERT_NE(t.find("/x"), nullptr);
  EXPECT_FALSE(t.get("/x"));
}

TEST(WindowIcon, Is32x32Rgba) {
  auto icon = tw::embedded_window_icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 x 32 pixels at 4 bytes each make 4096.
  EXPECT_EQ(icon.rgba.size(), 4096u);
}
