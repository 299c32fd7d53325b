#pragma once
// Small text codecs shared by the asset serving and the plugins.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::text {

// Decodes %XX escapes to raw bytes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s);

// Replaces every byte sequence that is not valid UTF-8 with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Lower-case hexadecimal of the bytes.
std::string hex(const unsigned char* bytes, std::size_t size);

// Standard Base64 (line breaks ignored); nullopt when the text is not Base64.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace tw::text
