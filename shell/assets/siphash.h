#pragma once
// SipHash-1-3 with 128-bit output: the hash of the asset table's build-time perfect hash.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tw::assets {

struct Hash128 {
  std::uint64_t h1;  // first half
  std::uint64_t h2;  // second half
};

Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data);

// The displacement slot of a key: (d2 + f1*d1 + f2) mod 2^32 mod n, with g = high 32 bits of h1
// choosing the displacement pair, f1 = low 32 bits of h1, f2 = low 32 bits of h2.
struct PhfHashes {
  std::uint32_t g, f1, f2;
};
PhfHashes phf_hash(std::uint64_t table_key, std::string_view key);

inline std::uint32_t phf_slot(const PhfHashes& h, std::uint32_t d1, std::uint32_t d2, std::uint32_t n) {
  return (d2 + h.f1 * d1 + h.f2) % n;
}

}  // namespace tw::assets
