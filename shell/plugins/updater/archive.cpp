/*
 * Unpacks a whole .tar.gz in memory, then walks the tar from header to header until it meets the
 * wanted file. Each header must pass its checksum and size tests before its name is used or its
 * data stepped over. A long-name header only stores a name, which the next header takes in place
 * of its own. Damage gives Invalid, while a sound archive without the file gives NotFound.
 */
#include "shell/plugins/updater/archive.h"

#include <zlib.h>

#include <cstring>

namespace tw::archive {
namespace {

constexpr std::size_t kMaxUnpacked = std::size_t(1) << 30;  // beyond this the archive is not ours

// Inflates into the tail of out, 1 MiB at a time, and trims what was not filled. Input that ends
// early leaves rc at something other than Z_STREAM_END and so gives nullopt.
std::optional<std::vector<std::uint8_t>> gunzip(std::span<const std::uint8_t> in) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib expect a gzip header instead of a zlib one.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  std::vector<std::uint8_t> out;
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  for (;;) {
    if (out.size() >= kMaxUnpacked) break;
    std::size_t old = out.size();
    out.resize(old + (1 << 20));
    zs.next_out = out.data() + old;
    zs.avail_out = 1 << 20;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.resize(out.size() - zs.avail_out);
    if (rc == Z_STREAM_END) {
      if (zs.avail_in == 0) break;
      // Another gzip member follows.
      if (inflateReset(&zs) != Z_OK) break;
      continue;
    }
    if (rc != Z_OK) break;
    if (zs.avail_in == 0 && zs.avail_out != 0) break;  // truncated
  }
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

// Reads a numeric header field: octal digits after leading spaces or zero bytes, or big-endian
// binary when the top bit of the first byte is set. The digits 0000644 give 420, and a blank field
// gives 0.
std::optional<std::uint64_t> tar_number(const std::uint8_t* field, std::size_t len) {
  if (field[0] & 0x80) {  // base-256
    std::uint64_t v = field[0] & 0x7f;
    for (std::size_t i = 1; i < len; ++i) v = (v << 8) | field[i];
    return v;
  }
  std::uint64_t v = 0;
  std::size_t i = 0;
  while (i < len && (field[i] == ' ' || field[i] == 0)) ++i;
  bool any = false;
  for (; i < len && field[i] >= '0' && field[i] <= '7'; ++i) {
    v = v * 8 + (field[i] - '0');
    any = true;
  }
  if (!any) return 0;
  return v;
}

std::string tar_string(const std::uint8_t* field, std::size_t len) {
  std::size_t n = 0;
  while (n < len && field[n]) ++n;
  return std::string(reinterpret_cast<const char*>(field), n);
}

bool checksum_ok(const std::uint8_t* h) {
  auto stored = tar_number(h + 148, 8);
  std::uint64_t sum = 0;
  // The checksum field itself counts as eight spaces, since the sum is taken before it is filled
  // in.
  for (std::size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : h[i];
  return stored && *stored == sum;
}

std::string base_name(std::string name) {
  while (!name.empty() && name.back() == '/') name.pop_back();
  auto slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The "path" record of a pax extended header.
std::string pax_path(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size), path;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto sp = text.find(' ', pos);
    if (sp == std::string::npos) break;
    std::size_t len = std::strtoull(text.c_str() + pos, nullptr, 10);
    if (len == 0 || pos + len > text.size()) break;
    // A record is its own length, a space, key=value and a line feed. For "20 path=dir/app-bin"
    // and its line feed, sp is 2 and len is 20, so 16 characters are taken from position 3.
    std::string record = text.substr(sp + 1, pos + len - sp - 2);  // without the final line feed
    if (record.rfind("path=", 0) == 0) path = record.substr(5);
    pos += len;
  }
  return path;
}

}  // namespace

Result<std::vector<std::uint8_t>> extract_from_tar_gz(std::span<const std::uint8_t> archive,
                                                       const std::string& file_name) {
  const Error damaged{ErrorKind::Invalid, "the update archive is damaged"};
  auto tar = gunzip(archive);
  if (!tar) {
    return damaged;
  }
  std::string long_name;
  std::size_t pos = 0;
  while (pos + 512 <= tar->size()) {
    const std::uint8_t* h = tar->data() + pos;
    bool zero = true;
    for (std::size_t i = 0; i < 512 && zero; ++i) zero = h[i] == 0;
    // An all-zero block ends the tar. It has to be caught before the checksum test, which it would
    // fail: the sum is 256 and the stored value 0.
    if (zero) break;
    if (!checksum_ok(h)) {
      return damaged;
    }
    auto size = tar_number(h + 124, 12);
    const char type = static_cast<char>(h[156]);
    const std::size_t data_at = pos + 512;
    // The loop condition keeps data_at within the tar, so the subtraction cannot wrap, and the
    // data reads below stay in bounds.
    if (!size || *size > tar->size() - data_at) {
      return damaged;
    }
    std::string name = tar_string(h, 100);
    if (std::memcmp(h + 257, "ustar", 5) == 0) {
      std::string prefix = tar_string(h + 345, 155);
      if (!prefix.empty()) name = prefix + "/" + name;
    }
    if (!long_name.empty()) {
      name = long_name;
      long_name.clear();
    }
    if (type == 'L') {
      long_name = tar_string(tar->data() + data_at, *size);
    } else if (type == 'x') {
      long_name = pax_path(tar->data() + data_at, *size);
    } else if ((type == '0' || type == '\0' || type == '7') && base_name(name) == file_name) {
      return std::vector<std::uint8_t>(tar->begin() + static_cast<long>(data_at),
                                       tar->begin() + static_cast<long>(data_at + *size));
    }
    // Data is padded to whole blocks: a size of 700 moves on by 1024.
    pos = data_at + (*size + 511) / 512 * 512;
  }
  return Error{ErrorKind::NotFound, "the update archive holds no " + file_name + " executable"};
}

}  // namespace tw::archive
