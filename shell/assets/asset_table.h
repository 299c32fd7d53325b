#pragma once
// The page's files, compiled into the executable as Brotli streams with a build-time
// perfect-hash lookup. Nothing here reads a file at run time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

struct AssetEntry {
  std::string_view key;                     // "/index.html"
  std::span<const std::uint8_t> brotli;     // compressed bytes
};

// A descriptor over constant data: copying it never copies file data.
struct AssetTable {
  std::uint64_t table_key = 0;
  std::span<const std::array<std::uint32_t, 2>> displacements;
  std::span<const AssetEntry> entries;     // in slot order
  std::span<const std::string_view> global_script_hashes;

  const AssetEntry* find(std::string_view key) const;
  // Decompresses afresh on every call; a damaged stream reads as absent.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
};

// The table generated from the built page.
AssetTable embedded_asset_table();

struct WindowIcon {
  std::uint32_t width = 0, height = 0;
  std::span<const std::uint8_t> rgba;  // rows top to bottom
};
WindowIcon embedded_window_icon();

struct ServedAsset {
  std::string key;
  std::string mime_type;
  std::vector<std::uint8_t> body;
};

// Percent-decodes, replacing byte sequences that are not UTF-8 with U+FFFD.
std::string percent_decode_lossy(std::string_view path);

// Answers a page request path with the table's rules: the path, then ".html", then
// "/index.html", then the root page.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path);

std::string mime_type_for(std::string_view key);

}  // namespace tw
