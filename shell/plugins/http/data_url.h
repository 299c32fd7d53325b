#pragma once
// "data:" URLs are answered from their own text, without a request.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tw::http {

struct DataUrl {
  std::string mime_type;
  std::vector<std::uint8_t> body;
};

// Nullopt when the URL is not a well-formed data URL.
std::optional<DataUrl> parse_data_url(const std::string& url);

}  // namespace tw::http
