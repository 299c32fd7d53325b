#pragma once
// minisign signatures (Ed25519 through libsodium): the public key and signature files as the
// minisign tool writes them, both the prehashed ("ED") and the legacy ("Ed") form.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "shell/common/result.h"

namespace tw::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// `file_base64`: base64 of the two-line public-key file (comment line, key line).
Result<PublicKey> parse_public_key(const std::string& file_base64);

// `signature_base64`: base64 of the four-line signature file. Succeeds when both the signature
// over `data` and the one over the trusted comment verify.
Status verify(const PublicKey& key, const std::string& signature_base64, std::span<const std::uint8_t> data);

}  // namespace tw::minisign
