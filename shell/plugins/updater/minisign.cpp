/*
 * Parses minisign key and signature files and checks a block of data against them. Both files
 * arrive as base64 of their text, are split into lines, and hold more base64 in the lines that
 * follow the comments. verify needs a key from parse_public_key and succeeds only after the
 * format, the key id, the signature over the data and the one over the trusted comment have each
 * held.
 */
#include "shell/plugins/updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "shell/common/text.h"

namespace tw::minisign {
namespace {

// Lines by position; "\r\n" and a missing final line feed are both accepted.
std::vector<std::string> lines(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::string> out;
  std::string cur;
  for (std::uint8_t b : bytes) {
    if (b == '\n') {
      if (!cur.empty() && cur.back() == '\r') cur.pop_back();
      out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(b));
    }
  }
  if (!cur.empty()) {
    if (cur.back() == '\r') cur.pop_back();
    out.push_back(std::move(cur));
  }
  return out;
}

std::string hex_id(const std::uint8_t* id) {
  // minisign prints the key id as a little-endian number.
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (int i = 7; i >= 0; --i) {
    s.push_back(digits[id[i] >> 4]);
    s.push_back(digits[id[i] & 15]);
  }
  return s;
}

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

Result<PublicKey> parse_public_key(const std::string& file_base64) {
  const Error malformed{ErrorKind::Invalid, "the update public key is malformed"};
  auto file = text::decode_base64(file_base64);
  if (!file) return malformed;
  auto l = lines(*file);
  if (l.size() < 2 || l[0].rfind(kUntrusted, 0) != 0) return malformed;
  auto raw = text::decode_base64(l[1]);
  // 42 bytes: the two letters Ed, the 8-byte key id and the 32-byte Ed25519 key.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return malformed;
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Status verify(const PublicKey& key, const std::string& signature_base64, std::span<const std::uint8_t> data) {
  // libsodium must be initialised before its other calls; repeating this returns 1, which passes
  // the test.
  if (sodium_init() < 0) return Error{ErrorKind::Unavailable, "the signature library could not start"};
  const Error malformed{ErrorKind::Invalid, "the update signature is malformed"};
  auto file = text::decode_base64(signature_base64);
  if (!file) return malformed;
  auto l = lines(*file);
  if (l.size() < 4 || l[0].rfind(kUntrusted, 0) != 0 || l[2].rfind(kTrusted, 0) != 0) return malformed;
  auto sig = text::decode_base64(l[1]);
  auto global = text::decode_base64(l[3]);
  // 74 bytes: two algorithm letters, the 8-byte key id and the 64-byte signature. The sizes are
  // settled here because the code below reads at fixed offsets.
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES) return malformed;
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) return Error{ErrorKind::Invalid, "the update signature uses an unknown algorithm"};
  // The id is only a label and proves nothing by itself; comparing it first lets the error name
  // both keys instead of reporting a plain mismatch.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
    return Error{ErrorKind::Forbidden, "the update was signed with another key (key id " + hex_id(sig->data() + 2) +
                                           ", expected " + hex_id(key.key_id.data()) + ")"};
  const std::uint8_t* s = sig->data() + 10;

  int ok;
  if (prehashed) {
    std::uint8_t hash[crypto_generichash_BYTES_MAX];
    // The prehashed form signs the 64-byte BLAKE2b hash of the data, not the data. Another hash
    // length would give another hash, and the signature would fail.
    crypto_generichash(hash, sizeof hash, data.data(), data.size(), nullptr, 0);
    ok = crypto_sign_verify_detached(s, hash, sizeof hash, key.key.data());
  } else {
    ok = crypto_sign_verify_detached(s, data.data(), data.size(), key.key.data());
  }
  if (ok != 0) return Error{ErrorKind::Forbidden, "the update signature does not match the downloaded archive"};

  // The global signature covers the 64 signature bytes followed by the comment text without its
  // prefix, which binds the comment to this one signature.
  std::vector<std::uint8_t> signed_comment(s, s + crypto_sign_BYTES);
  const std::string comment = l[2].substr(kTrusted.size());
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()) != 0)
    return Error{ErrorKind::Forbidden, "the trusted comment of the update signature does not verify"};
  return {};
}

}  // namespace tw::minisign
