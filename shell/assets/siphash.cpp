/*
 * Hashes asset keys and splits the result into the three numbers that find a table slot. phf_hash
 * runs siphash13_128 with the table's key and cuts its two halves into 32-bit parts. The results
 * have to equal those used when the table was built, or lookups would land in wrong slots.
 */
#include "shell/assets/siphash.h"

#include <cstring>

namespace tw::assets {
namespace {

// b has to lie between 1 and 63, as a shift by 64 is undefined.
inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
};

// Assembles the value byte by byte, so neither the machine's byte order nor alignment matters:
// bytes 01 02 give 0x0201. n is at most 8, and n = 0 reads nothing.
std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t(p[i]) << (8 * i);
  return v;
}

}  // namespace

Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  s.v1 ^= 0xee;  // 128-bit output variant
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t len = data.size();
  const std::size_t full = len & ~std::size_t(7);
  for (std::size_t i = 0; i < full; i += 8) {
    std::uint64_t m = load_le(p + i, 8);
    s.v3 ^= m;
    s.round();
    s.v0 ^= m;
  }
  // The last word holds the low 8 bits of the length in its top byte and the 0 to 7 remaining
  // bytes below it. An 11-byte key has full = 8, three tail bytes in bits 0 to 23 and 0x0b on top.
  std::uint64_t b = (std::uint64_t(len) << 56) | load_le(p + full, len - full);
  s.v3 ^= b;
  s.round();
  s.v0 ^= b;
  s.v2 ^= 0xee;
  s.round(); s.round(); s.round();
  std::uint64_t h1 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  // The second half continues from the state that gave h1, so the two halves cannot be computed in
  // the other order.
  s.v1 ^= 0xdd;
  s.round(); s.round(); s.round();
  std::uint64_t h2 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  return {h1, h2};
}

PhfHashes phf_hash(std::uint64_t table_key, std::string_view key) {
  // An h1 of 0x0000000700000004 gives g = 7 and f1 = 4; the high half of h2 is not used.
  Hash128 h = siphash13_128(0, table_key, key);
  return {static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
          static_cast<std::uint32_t>(h.h2)};
}

}  // namespace tw::assets
