/*
 * Turns a "data:" URL into a media type and body bytes without touching the network. The text
 * after the scheme is split at its first comma: the left side gives the type and a possible base64
 * mark, the right side the payload. Both sides are percent-decoded only after the split, so an
 * encoded comma or hash does not act as a separator. A missing comma or bad base64 gives nullopt.
 */
#include "shell/plugins/http/data_url.h"

#include "shell/common/text.h"

#include <sodium.h>
#include <strings.h>

namespace tw::http {
namespace {

std::string trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\n' || s[b] == '\r' || s[b] == '\f')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\n' || s[e - 1] == '\r' || s[e - 1] == '\f')) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace

std::optional<DataUrl> parse_data_url(const std::string& url) {
  if (url.size() < 5 || strncasecmp(url.c_str(), "data:", 5) != 0) return std::nullopt;
  std::string_view rest(url);
  rest.remove_prefix(5);
  // The fragment goes before the comma is looked for, so "data:a#b,c" has no comma left and is
  // refused.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  auto comma = rest.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string meta = trim(text::percent_decode(rest.substr(0, comma)));
  std::string payload = text::percent_decode(rest.substr(comma + 1));

  bool base64 = false;
  // Only the last parameter can mark base64; in "text/plain;base64;x=1" the payload is taken as
  // plain text.
  if (auto semi = meta.rfind(';'); semi != std::string::npos) {
    std::string param = trim(std::string_view(meta).substr(semi + 1));
    if (strcasecmp(param.c_str(), "base64") == 0) {
      base64 = true;
      meta = trim(std::string_view(meta).substr(0, semi));
    }
  }
  DataUrl out;
  // An empty type becomes "text/plain;charset=US-ASCII", while ";charset=utf-8" keeps its
  // parameter and becomes "text/plain;charset=utf-8".
  out.mime_type = meta.empty() || meta[0] == ';' ? "text/plain" + (meta.empty() ? std::string(";charset=US-ASCII") : meta)
                                                 : meta;
  if (!base64) {
    out.body.assign(payload.begin(), payload.end());
    return out;
  }
  std::string clean;
  for (char c : payload)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') clean.push_back(c);
  // Padding is optional: "QQ==" loses one sign here (size 4) and one on the next line (size 3),
  // leaving "QQ".
  if (clean.size() % 4 == 0 && !clean.empty() && clean.back() == '=') clean.pop_back();
  if (clean.size() % 4 == 3 && !clean.empty() && clean.back() == '=') clean.pop_back();
  // One character left over carries 6 bits, too few for a byte.
  if (clean.size() % 4 == 1) return std::nullopt;
  out.body.resize(clean.size() * 3 / 4 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // The decoder may stop early at a foreign character, so the end pointer must reach the end of
  // the input too.
  if (sodium_base642bin(out.body.data(), out.body.size(), clean.data(), clean.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0 ||
      end != clean.data() + clean.size())
    return std::nullopt;
  out.body.resize(len);
  return out;
}

}  // namespace tw::http
