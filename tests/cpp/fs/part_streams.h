#pragma once
// Reading a vault part's stream in a test: to its end, then split into its frames.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <zlib.h>

#include "shell/common/byte_stream.h"
#include "shell/common/vault_parts.h"

namespace tw::test {

// Everything the stream gives, waiting for the producer (at most `limit`).
inline std::vector<std::uint8_t> drain(ByteStream& s, std::chrono::seconds limit = std::chrono::seconds(20)) {
  std::vector<std::uint8_t> out;
  std::mutex m;
  std::condition_variable cv;
  bool woken = false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::uint8_t buf[3000];
  for (;;) {
    {
      std::lock_guard lock(m);
      woken = false;
    }
    auto n = s.read(buf, sizeof buf, [&] {
      std::lock_guard lock(m);
      woken = true;
      cv.notify_one();
    });
    if (n && *n == 0) return out;
    if (n) {
      out.insert(out.end(), buf, buf + *n);
      continue;
    }
    std::unique_lock lock(m);
    if (!cv.wait_until(lock, deadline, [&] { return woken; })) {
      ADD_FAILURE() << "the stream did not end";
      return out;
    }
  }
}

// The frames of a part: each file's bytes, "digest:" and its record, or nullopt for the unreadable mark.
inline std::vector<std::optional<std::string>> frames_of(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::optional<std::string>> out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    EXPECT_LE(at + 4, bytes.size()) << "a length cut short";
    if (at + 4 > bytes.size()) break;
    std::uint32_t n = 0;
    for (int i = 3; i >= 0; --i) n = n << 8 | bytes[at + static_cast<std::size_t>(i)];
    at += 4;
    if (n == kUnreadable) {
      out.emplace_back(std::nullopt);
      continue;
    }
    // A digest record: its own length follows; given as "digest:" and the record.
    std::string tag;
    if (n == kDigested) {
      EXPECT_LE(at + 4, bytes.size()) << "a digest's length cut short";
      if (at + 4 > bytes.size()) break;
      n = 0;
      for (int i = 3; i >= 0; --i) n = n << 8 | bytes[at + static_cast<std::size_t>(i)];
      at += 4;
      tag = "digest:";
    }
    EXPECT_LE(at + n, bytes.size()) << "a file's bytes cut short";
    if (at + n > bytes.size()) break;
    out.emplace_back(tag + std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + n)));
    at += n;
  }
  return out;
}

// A part's stream inflated: it must be one whole raw deflate stream.
inline std::vector<std::uint8_t> inflated(const std::vector<std::uint8_t>& in) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  std::vector<std::uint8_t> out(in.size() * 4 + 1024);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (z.total_out == out.size()) out.resize(out.size() * 2);
    z.next_out = out.data() + z.total_out;
    z.avail_out = static_cast<uInt>(out.size() - z.total_out);
    rc = inflate(&z, Z_NO_FLUSH);
  }
  EXPECT_EQ(rc, Z_STREAM_END) << "the part ends its deflate stream";
  EXPECT_EQ(z.avail_in, 0u) << "nothing after the stream's end";
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

}  // namespace tw::test
