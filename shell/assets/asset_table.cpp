/*
 * Finds page files in the compiled-in table, decompresses them and maps request paths to them.
 * serve_asset decodes the path, tries a fixed list of keys through find and has get decompress the
 * match; the MIME type follows the key that matched, not the path asked for. find depends on the
 * entries lying in the slot order that the hash functions compute, so the table and the hash have
 * to agree.
 */
#include "shell/assets/asset_table.h"

#include <brotli/decode.h>

#include "shell/assets/siphash.h"
#include "shell/common/text.h"

namespace tw {

const AssetEntry* AssetTable::find(std::string_view key) const {
  // Both sizes serve as divisors below, so an empty table has to return early.
  if (entries.empty() || displacements.empty()) return nullptr;
  const auto h = assets::phf_hash(table_key, key);
  const auto& d = displacements[h.g % displacements.size()];
  // With the pair (2, 5), f1 = 4, f2 = 1 and 10 entries, the slot is (5 + 4 * 2 + 1) % 10 = 4.
  const auto slot = assets::phf_slot(h, d[0], d[1], static_cast<std::uint32_t>(entries.size()));
  const AssetEntry& e = entries[slot];
  // Any key, known or not, hashes to some slot, so only this comparison tells a hit from a miss.
  return e.key == key ? &e : nullptr;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  const AssetEntry* e = find(key);
  if (!e) return std::nullopt;
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(e->brotli.size() * 4);
  std::size_t avail_in = e->brotli.size();
  const std::uint8_t* next_in = e->brotli.data();
  BrotliDecoderResult r;
  std::uint8_t buf[1 << 16];
  // Each pass yields at most 65,536 bytes, so a file of 150,000 bytes takes at least three. The
  // whole input is there from the start, so a request for more input means a truncated stream; it
  // ends the loop and counts as a failure below.
  do {
    std::size_t avail_out = sizeof buf;
    std::uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.insert(out.end(), buf, next_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  // Bytes left over after a complete stream also make the entry count as damaged.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string percent_decode_lossy(std::string_view path) { return text::utf8_lossy(text::percent_decode(path)); }

std::string mime_type_for(std::string_view key) {
  if (ends_with(key, ".html")) return "text/html";
  if (ends_with(key, ".js") || ends_with(key, ".mjs")) return "text/javascript";
  if (ends_with(key, ".css")) return "text/css";
  if (ends_with(key, ".png")) return "image/png";
  if (ends_with(key, ".svg")) return "image/svg+xml";
  if (ends_with(key, ".json")) return "application/json";
  if (ends_with(key, ".woff2")) return "font/woff2";
  if (ends_with(key, ".wasm")) return "application/wasm";
  return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path) {
  std::string path = percent_decode_lossy(request_path);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  // "/notes/a%20b" tries "/notes/a b", "/notes/a b.html", "/notes/a b/index.html" and
  // "/index.html". The last candidate means that an unknown path gets the root page as long as the
  // table holds it.
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
  for (const auto& key : candidates) {
    if (!table.find(key)) continue;
    auto body = table.get(key);
    if (!body) continue;
    return ServedAsset{key, mime_type_for(key), std::move(*body)};
  }
  return std::nullopt;
}

}  // namespace tw
