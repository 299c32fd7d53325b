#pragma once
// Reading an HTTP response head as libcurl hands it over, one raw line at a time. A transfer
// may see several heads (interim answers, redirects); each status line starts a new one.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw {

class HttpHead {
 public:
  long status = 0;
  std::string status_text;
  std::vector<std::pair<std::string, std::string>> headers;

  // Takes one raw line; true when it was the blank line that ends a head.
  bool feed(std::string_view raw) {
    const std::string line = trim(raw);
    if (raw.rfind("HTTP/", 0) == 0) {
      status = 0;
      status_text.clear();
      headers.clear();
      if (auto sp = line.find(' '); sp != std::string::npos) {
        status = std::strtol(line.c_str() + sp + 1, nullptr, 10);
        if (auto sp2 = line.find(' ', sp + 1); sp2 != std::string::npos) status_text = trim(std::string_view(line).substr(sp2 + 1));
      }
      return false;
    }
    if (line.empty()) return true;
    if ((raw[0] == ' ' || raw[0] == '\t') && !headers.empty()) {
      headers.back().second += " " + line;  // a folded header line
    } else if (auto colon = line.find(':'); colon != std::string::npos) {
      headers.emplace_back(trim(std::string_view(line).substr(0, colon)), trim(std::string_view(line).substr(colon + 1)));
    }
    return false;
  }

  // The last value of a header, by name in any case; empty when absent.
  std::string header(std::string_view name) const {
    std::string found;
    for (const auto& [k, v] : headers)
      if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          }))
        found = v;
    return found;
  }

  static std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return std::string(s);
  }
};

}  // namespace tw
