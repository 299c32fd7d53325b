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

// The frames of a part: each file's bytes, or nullopt for the unreadable mark.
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
    EXPECT_LE(at + n, bytes.size()) << "a file's bytes cut short";
    if (at + n > bytes.size()) break;
    out.emplace_back(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + n)));
    at += n;
  }
  return out;
}

}  // namespace tw::test
