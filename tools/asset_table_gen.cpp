// Build-time generator: turns the built page folder into the compiled-in asset table
// (Brotli streams, a hash-and-displace perfect hash, the script hash) and the default
// window icon as raw RGBA pixels.
//
//   asset_table_gen <built page folder> <32x32 icon png> <output .cpp>

#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "shell/assets/siphash.h"

namespace fs = std::filesystem;
using tw::assets::phf_hash;
using tw::assets::PhfHashes;

namespace {

std::vector<unsigned char> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<unsigned char> brotli(const std::vector<unsigned char>& data) {
  std::size_t out_size = BrotliEncoderMaxCompressedSize(data.size());
  if (out_size == 0) out_size = data.size() + 1024;
  std::vector<unsigned char> out(out_size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             data.data(), &out_size, out.data()))
    throw std::runtime_error("brotli compression failed");
  out.resize(out_size);
  return out;
}

struct Phf {
  std::uint64_t key;
  std::vector<std::array<std::uint32_t, 2>> disps;
  std::vector<std::size_t> slot_of;  // key index -> slot
};

// Hash and displace: buckets of keys sharing g, largest first, each given the first
// displacement pair that puts all its keys into free slots.
bool try_phf(const std::vector<std::string>& keys, std::uint64_t table_key, Phf& out) {
  const std::size_t n = keys.size();
  const std::size_t nbuckets = (n + 4) / 5;
  std::vector<PhfHashes> hashes;
  for (const auto& k : keys) hashes.push_back(phf_hash(table_key, k));
  std::vector<std::vector<std::size_t>> buckets(nbuckets);
  for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].g % nbuckets].push_back(i);
  std::vector<std::size_t> order(nbuckets);
  for (std::size_t i = 0; i < nbuckets; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });
  std::vector<bool> used(n, false);
  out.disps.assign(nbuckets, {0, 0});
  out.slot_of.assign(n, 0);
  for (std::size_t b : order) {
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        std::vector<std::size_t> slots;
        bool ok = true;
        for (std::size_t i : buckets[b]) {
          std::size_t s = tw::assets::phf_slot(hashes[i], d1, d2, static_cast<std::uint32_t>(n));
          if (used[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) { ok = false; break; }
          slots.push_back(s);
        }
        if (!ok) continue;
        for (std::size_t j = 0; j < slots.size(); ++j) {
          used[slots[j]] = true;
          out.slot_of[buckets[b][j]] = slots[j];
        }
        out.disps[b] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return false;
  }
  out.key = table_key;
  return true;
}

std::string c_bytes(const std::vector<unsigned char>& data) {
  std::string s;
  s.reserve(data.size() * 5);
  char buf[8];
  for (std::size_t i = 0; i < data.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%u,", data[i]);
    s += buf;
    if (i % 32 == 31) s += '\n';
  }
  return s;
}

std::string c_string(const std::string& s) {
  std::string out = "\"";
  char buf[8];
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') { out += '\\'; out += static_cast<char>(c); }
    else if (c < 0x20 || c >= 0x7f) { std::snprintf(buf, sizeof buf, "\\%03o", c); out += buf; }
    else out += static_cast<char>(c);
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: asset_table_gen <page folder> <icon.png> <out.cpp>\n";
    return 2;
  }
  try {
    if (sodium_init() < 0) throw std::runtime_error("libsodium init failed");
    const fs::path root = argv[1];
    std::vector<std::string> keys;
    std::vector<std::vector<unsigned char>> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file()) continue;
      keys.push_back("/" + fs::relative(e.path(), root).generic_string());
    }
    std::sort(keys.begin(), keys.end());
    if (keys.empty()) throw std::runtime_error("no built page files in " + root.string());
    for (const auto& k : keys) files.push_back(read_file(root / k.substr(1)));

    Phf phf;
    std::mt19937_64 rng(0x7469646577726967ULL);  // fixed seed: the same page gives the same table
    bool found = false;
    for (int attempt = 0; attempt < 10000 && !found; ++attempt) found = try_phf(keys, rng(), phf);
    if (!found) throw std::runtime_error("no perfect hash found");

    // The script hash of the module bundle: the one .js file directly in /assets/, which the root
    // page loads (code loaded later sits in folders below it).
    std::string script_hash;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const std::string& k = keys[i];
      if (k.size() > 3 && k.substr(k.size() - 3) == ".js" && k.rfind("/assets/", 0) == 0 &&
          k.find('/', 8) == std::string::npos) {
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(digest, files[i].data(), files[i].size());
        char b64[64];
        sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
        script_hash = std::string("'sha256-") + b64 + "'";
      }
    }

    GError* err = nullptr;
    GdkPixbuf* icon = gdk_pixbuf_new_from_file(argv[2], &err);
    if (!icon) throw std::runtime_error(std::string("icon: ") + (err ? err->message : "unreadable"));
    if (!gdk_pixbuf_get_has_alpha(icon)) {
      GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(icon, FALSE, 0, 0, 0);
      g_object_unref(icon);
      icon = with_alpha;
    }
    const int w = gdk_pixbuf_get_width(icon), h = gdk_pixbuf_get_height(icon);
    const int stride = gdk_pixbuf_get_rowstride(icon);
    const guchar* px = gdk_pixbuf_read_pixels(icon);
    std::vector<unsigned char> rgba;
    for (int y = 0; y < h; ++y) rgba.insert(rgba.end(), px + y * stride, px + y * stride + w * 4);
    g_object_unref(icon);

    std::vector<std::size_t> key_at_slot(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) key_at_slot[phf.slot_of[i]] = i;

    std::ostringstream o;
    o << "// Generated by tools/asset_table_gen from the built page. Do not edit.\n"
      << "#include \"shell/assets/asset_table.h\"\n\nnamespace tw {\nnamespace {\n";
    for (std::size_t i = 0; i < keys.size(); ++i)
      o << "const std::uint8_t kData" << i << "[] = {\n" << c_bytes(brotli(files[i])) << "};\n";
    o << "const std::array<std::uint32_t, 2> kDisplacements[] = {";
    for (const auto& d : phf.disps) o << "{" << d[0] << "u, " << d[1] << "u},";
    o << "};\nconst AssetEntry kEntries[] = {\n";
    for (std::size_t slot = 0; slot < keys.size(); ++slot) {
      std::size_t i = key_at_slot[slot];
      o << "  {std::string_view(" << c_string(keys[i]) << ", " << keys[i].size() << "), kData" << i << "},\n";
    }
    o << "};\nconst std::string_view kScriptHashes[] = {" << c_string(script_hash) << "};\n"
      << "const std::uint8_t kIcon[] = {\n" << c_bytes(rgba) << "};\n"
      << "}  // namespace\n\n"
      << "AssetTable embedded_asset_table() {\n"
      << "  return AssetTable{" << phf.key << "ull, kDisplacements, kEntries, kScriptHashes};\n}\n\n"
      << "WindowIcon embedded_window_icon() { return WindowIcon{" << w << ", " << h << ", kIcon}; }\n\n"
      << "}  // namespace tw\n";
    const std::string text = o.str();
    // Leave an unchanged output alone so the build does not recompile it.
    std::ifstream old(argv[3], std::ios::binary);
    if (old && std::string(std::istreambuf_iterator<char>(old), {}) == text) return 0;
    old.close();
    std::ofstream out(argv[3], std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[3]);
  } catch (const std::exception& e) {
    std::cerr << "asset_table_gen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
