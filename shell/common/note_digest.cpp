#include "shell/common/note_digest.h"

#include <array>
#include <cstring>
#include <string>

#include <libdeflate.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Everything here follows the page's JavaScript on UTF-16 code units: lengths, the body cut, the
// hash and the fingerprint all count units, so the note is transcoded once and read as units.

namespace tw {
namespace {

using U16 = std::u16string_view;

constexpr std::size_t kBodyLimit = 2500;
constexpr int kPrintShift = 32 - 12;
constexpr std::size_t kPrintWords = 128;

enum Flag : std::uint8_t { kEntry = 1, kTitleFromName = 2, kCut = 4, kPrint = 8, kTasks = 16, kRecent = 32 };

// JavaScript's \s and trim(): WhiteSpace and LineTerminator.
bool is_js_space(char16_t c) {
  if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0d);
  return c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
         c == 0x205f || c == 0x3000 || c == 0xfeff;
}

// What ends a line for a regular expression's ".", "^" and "$".
bool is_line_terminator(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029; }

bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }

U16 js_trim(U16 s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_js_space(s[b])) b++;
  while (e > b && is_js_space(s[e - 1])) e--;
  return s.substr(b, e - b);
}

bool equals(U16 s, std::string_view ascii) {
  if (s.size() != ascii.size()) return false;
  for (std::size_t i = 0; i < s.size(); i++)
    if (s[i] != static_cast<unsigned char>(ascii[i])) return false;
  return true;
}

// TextDecoder's fatal UTF-8: no overlongs, no encoded surrogates, nothing past U+10FFFF.
bool decode_utf8(std::string_view in, std::u16string& out) {
  out.resize(in.size());
  char16_t* o = out.data();
  auto p = reinterpret_cast<const unsigned char*>(in.data());
  const auto e = p + in.size();
  while (p < e) {
#if defined(__SSE2__)
    // Sixteen ASCII bytes at a time, widened to units.
    if (e - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      if (_mm_movemask_epi8(v) == 0) {
        const __m128i zero = _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(v, zero));
        o += 16;
        p += 16;
        continue;
      }
    }
#endif
    if (e - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if ((w & 0x8080808080808080ull) == 0) {
        for (int k = 0; k < 8; k++) o[k] = p[k];
        o += 8;
        p += 8;
        continue;
      }
    }
    const unsigned c = *p;
    if (c < 0x80) {
      *o++ = static_cast<char16_t>(c);
      p++;
    } else if (c < 0xc2) {
      return false;
    } else if (c < 0xe0) {
      if (e - p < 2 || (p[1] & 0xc0) != 0x80) return false;
      *o++ = static_cast<char16_t>(((c & 0x1f) << 6) | (p[1] & 0x3f));
      p += 2;
    } else if (c < 0xf0) {
      if (e - p < 3 || (p[1] & 0xc0) != 0x80 || (p[2] & 0xc0) != 0x80) return false;
      if ((c == 0xe0 && p[1] < 0xa0) || (c == 0xed && p[1] >= 0xa0)) return false;
      *o++ = static_cast<char16_t>(((c & 0x0f) << 12) | ((p[1] & 0x3f) << 6) | (p[2] & 0x3f));
      p += 3;
    } else if (c < 0xf5) {
      if (e - p < 4 || (p[1] & 0xc0) != 0x80 || (p[2] & 0xc0) != 0x80 || (p[3] & 0xc0) != 0x80) return false;
      if ((c == 0xf0 && p[1] < 0x90) || (c == 0xf4 && p[1] >= 0x90)) return false;
      const std::uint32_t cp = ((c & 0x07) << 18) | ((p[1] & 0x3f) << 12) | ((p[2] & 0x3f) << 6) | (p[3] & 0x3f);
      *o++ = static_cast<char16_t>(0xd800 + ((cp - 0x10000) >> 10));
      *o++ = static_cast<char16_t>(0xdc00 + ((cp - 0x10000) & 0x3ff));
      p += 4;
    } else {
      return false;
    }
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return true;
}

bool valid_utf8(std::string_view s) {
  thread_local std::u16string scratch;
  return decode_utf8(s, scratch);
}

// The first `unit` at or after `from`, or the length: four units a step, for the scans that
// run over every line of the text.
std::size_t find_unit(U16 s, char16_t unit, std::size_t from) {
  const std::size_t n = s.size();
  const char16_t* d = s.data();
  constexpr std::uint64_t kOnes = 0x0001000100010001ull, kHighs = 0x8000800080008000ull;
  const std::uint64_t pattern = kOnes * unit;
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi16(static_cast<short>(unit));
  for (; i + 8 <= n; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(v, wanted)) != 0) break;
  }
#endif
  for (; i + 4 <= n; i += 4) {
    std::uint64_t w;
    std::memcpy(&w, d + i, 8);
    const std::uint64_t x = w ^ pattern;
    if (((x - kOnes) & ~x & kHighs) != 0) break;
  }
  for (; i < n; i++)
    if (d[i] == unit) return i;
  return n;
}

// textHash: cyrb53 over the units two at a time, seeded with the length.
void text_hash(U16 t, std::uint32_t& low, std::uint32_t& high) {
  const std::size_t n = t.size();
  std::uint32_t h1 = 0xdeadbeefu ^ static_cast<std::uint32_t>(n);
  std::uint32_t h2 = 0x41c6ce57u;
  std::size_t i = 0;
  for (; i + 1 < n; i += 2) {
    const std::uint32_t c = t[i] | (static_cast<std::uint32_t>(t[i + 1]) << 16);
    h1 = (h1 ^ c) * 2654435761u;
    h2 = (h2 ^ c) * 1597334677u;
  }
  if (i < n) {
    const std::uint32_t c = t[i];
    h1 = (h1 ^ c) * 2654435761u;
    h2 = (h2 ^ c) * 1597334677u;
  }
  h1 = ((h1 ^ (h1 >> 16)) * 2246822507u) ^ ((h2 ^ (h2 >> 13)) * 3266489909u);
  h2 = ((h2 ^ (h2 >> 16)) * 2246822507u) ^ ((h1 ^ (h1 >> 13)) * 3266489909u);
  low = h1;
  high = h2 & 0x1fffff;
}

// ---------------------------------------------------------------- front matter

struct Split {
  bool found = false;
  U16 inner;
  std::size_t body = 0;
};

// /^---\r?\n([\s\S]*?)\r?\n---(?:\r?\n)*/
Split split_front_matter(U16 t) {
  Split out;
  const std::size_t n = t.size();
  std::size_t s;
  if (t.starts_with(u"---\n")) s = 4;
  else if (t.starts_with(u"---\r\n")) s = 5;
  else return out;
  // The first "\n---" at or after the inner's start; a "\r" just before it belongs to the close.
  for (std::size_t j = s; j < n; j++) {
    if (t[j] != u'\n' || j + 3 >= n || t[j + 1] != u'-' || t[j + 2] != u'-' || t[j + 3] != u'-') continue;
    const std::size_t end = j > s && t[j - 1] == u'\r' ? j - 1 : j;
    std::size_t p = j + 4;
    for (;;) {
      if (p < n && t[p] == u'\n') p++;
      else if (p + 1 < n && t[p] == u'\r' && t[p + 1] == u'\n') p += 2;
      else break;
    }
    out.found = true;
    out.inner = t.substr(s, end - s);
    out.body = p;
    return out;
  }
  return out;
}

struct Value {
  enum Kind : std::uint8_t { kNone, kText, kDate, kList } kind = kNone;
  U16 text;  // a text, or a date as written (a real date reads back as it was written)
  std::size_t first = 0, count = 0;  // a list's items in `items`
  double ms = 0;
};

struct FrontMatter {
  Value source_title, title, tags, updated, created, type;
  std::vector<U16> items;
};

enum class Scalar { kOther, kText, kDate, kBadDate };

bool is_word(U16 s) {
  static constexpr std::string_view kWords[] = {"null", "Null", "NULL", "true", "True", "TRUE", "false", "False", "FALSE"};
  for (auto w : kWords)
    if (equals(s, w)) return true;
  return false;
}

double days_from_civil(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<double>(era) * 146097 + static_cast<double>(doe) - 719468;
}

// plainScalar: text or a date for certain, else kOther. Dates Date.UTC would not give back as
// written (years below 100, days that roll over) come back as kBadDate.
Scalar plain_scalar(U16 s, double& ms) {
  if (s.empty() || s.back() == u':') return Scalar::kOther;
  for (std::size_t i = 0; i + 1 < s.size(); i++)
    if ((s[i] == u':' && s[i + 1] == u' ') || (s[i] == u' ' && s[i + 1] == u'#')) return Scalar::kOther;
  const char16_t c = s[0];
  if (is_digit(c)) {
    const bool year = s.size() >= 5 && is_digit(s[1]) && is_digit(s[2]) && is_digit(s[3]) && s[4] == u'-';
    if (year && s.size() == 10 && is_digit(s[5]) && is_digit(s[6]) && s[7] == u'-' && is_digit(s[8]) && is_digit(s[9])) {
      const int y = (s[0] - u'0') * 1000 + (s[1] - u'0') * 100 + (s[2] - u'0') * 10 + (s[3] - u'0');
      const unsigned m = (s[5] - u'0') * 10 + (s[6] - u'0');
      const unsigned d = (s[8] - u'0') * 10 + (s[9] - u'0');
      static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      const bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
      if (y < 100 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1] + (m == 2 && leap ? 1 : 0)) return Scalar::kBadDate;
      ms = days_from_civil(y, m, d) * 86400000.0;
      return Scalar::kDate;
    }
    if (year) return Scalar::kOther;
    static constexpr std::u16string_view kNumber = u"0123456789abcdefABCDEFxXoObB_.+-";
    for (char16_t x : s)
      if (kNumber.find(x) == U16::npos) return Scalar::kText;
    return Scalar::kOther;
  }
  static constexpr std::u16string_view kNotTextStart = u"+-.~[]{},#&*!|>'\"%@`?:";
  if (kNotTextStart.find(c) != U16::npos || is_js_space(c) || is_word(s)) return Scalar::kOther;
  return Scalar::kText;
}

enum class Read { kPlain, kNotPlain, kBadDate };

// plainFrontmatter, keeping the values the digest reads.
Read plain_front_matter(U16 yaml, FrontMatter& fm) {
  if (yaml.empty()) return Read::kNotPlain;
  for (char16_t c : yaml) {
    if ((c <= 0x1f && c != u'\n') || (c >= 0x7f && c <= 0x9f && c != 0x85) || c == 0xfeff || c == 0xfffe || c == 0xffff)
      return Read::kNotPlain;
  }
  std::vector<U16> keys;
  for (std::size_t start = 0; start <= yaml.size();) {
    std::size_t nl = yaml.find(u'\n', start);
    if (nl == U16::npos) nl = yaml.size();
    const U16 line = yaml.substr(start, nl - start);
    start = nl + 1;
    // ^([A-Za-z_][A-Za-z0-9_-]*): +(.*)$
    auto key_start = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_'; };
    if (line.empty() || !key_start(line[0])) return Read::kNotPlain;
    std::size_t i = 1;
    while (i < line.size() && (key_start(line[i]) || is_digit(line[i]) || line[i] == u'-')) i++;
    if (i + 1 >= line.size() || line[i] != u':' || line[i + 1] != u' ') return Read::kNotPlain;
    const U16 key = line.substr(0, i);
    i += 2;
    while (i < line.size() && line[i] == u' ') i++;
    U16 value = line.substr(i);
    for (char16_t c : value)
      if (c == 0x2028 || c == 0x2029) return Read::kNotPlain;
    if (is_word(key) || equals(key, "__proto__")) return Read::kNotPlain;
    for (U16 k : keys)
      if (k == key) return Read::kNotPlain;
    keys.push_back(key);
    while (!value.empty() && value.back() == u' ') value.remove_suffix(1);

    Value v;
    if (value.size() >= 2 && value.front() == u'[' && value.back() == u']') {
      const U16 inner = value.substr(1, value.size() - 2);
      if (inner.find_first_of(u"[]{}#:") != U16::npos) return Read::kNotPlain;
      v.kind = Value::kList;
      v.first = fm.items.size();
      if (inner.find_first_not_of(u' ') != U16::npos) {
        for (std::size_t from = 0; from <= inner.size();) {
          std::size_t comma = inner.find(u',', from);
          if (comma == U16::npos) comma = inner.size();
          U16 item = inner.substr(from, comma - from);
          from = comma + 1;
          while (!item.empty() && item.front() == u' ') item.remove_prefix(1);
          while (!item.empty() && item.back() == u' ') item.remove_suffix(1);
          double ms = 0;
          const Scalar s = plain_scalar(item, ms);
          if (s == Scalar::kBadDate) return Read::kBadDate;
          if (s != Scalar::kText) return Read::kNotPlain;
          fm.items.push_back(item);
        }
      }
      v.count = fm.items.size() - v.first;
    } else {
      const Scalar s = plain_scalar(value, v.ms);
      if (s == Scalar::kBadDate) return Read::kBadDate;
      if (s == Scalar::kOther) return Read::kNotPlain;
      v.kind = s == Scalar::kDate ? Value::kDate : Value::kText;
      v.text = value;
    }
    if (equals(key, "source_title")) fm.source_title = v;
    else if (equals(key, "title")) fm.title = v;
    else if (equals(key, "tags")) fm.tags = v;
    else if (equals(key, "updated")) fm.updated = v;
    else if (equals(key, "created")) fm.created = v;
    else if (equals(key, "type")) fm.type = v;
  }
  return Read::kPlain;
}

// ---------------------------------------------------------------- title, links, tasks

// /^#\s+(.+)$/m: its group 1, or nullopt without a match.
std::optional<U16> first_heading(U16 b) {
  const std::size_t n = b.size();
  for (std::size_t p = find_unit(b, u'#', 0); p < n; p = find_unit(b, u'#', p + 1)) {
    if (p > 0 && !is_line_terminator(b[p - 1])) continue;
    std::size_t q = p + 1;
    while (q < n && is_js_space(b[q])) q++;
    if (q == p + 1) continue;
    if (q < n) {
      std::size_t e = q;
      while (e < n && !is_line_terminator(b[e])) e++;
      return b.substr(q, e - q);
    }
    // Blanks to the end: "\s+" gives back until "." finds a unit that is no line terminator.
    for (std::size_t k = n - 1; k >= p + 2; k--)
      if (!is_line_terminator(b[k])) return b.substr(k, 1);
  }
  return std::nullopt;
}

void link_targets(U16 body, std::vector<U16>& out) {
  const std::size_t n = body.size();
  auto at = [&](std::size_t i) -> int { return i < n ? body[i] : -1; };
  for (std::size_t from = 0;;) {
    std::size_t open = find_unit(body, u'[', from);
    while (open + 1 < n && body[open + 1] != u'[') open = find_unit(body, u'[', open + 1);
    if (open + 1 >= n) return;
    std::size_t end = open + 2;
    while (end < n && body[end] != u'[' && body[end] != u']' && body[end] != u'|') end++;
    std::size_t close = 0;
    if (end > open + 2) {
      if (at(end) == u']' && at(end + 1) == u']') {
        close = end + 2;
      } else if (at(end) == u'|') {
        std::size_t k = end + 1;
        while (k < n && body[k] != u'[' && body[k] != u']') k++;
        if (k > end + 1 && at(k) == u']' && at(k + 1) == u']') close = k + 2;
      }
    }
    if (close == 0) {
      from = open + 1;
      continue;
    }
    const U16 target = js_trim(body.substr(open + 2, end - open - 2));
    bool seen = false;
    for (U16 t : out)
      if (t == target) {
        seen = true;
        break;
      }
    if (!seen) out.push_back(target);
    from = close;
  }
}

struct TaskLine {
  std::uint32_t index;
  std::size_t start, end;
};

// eachTaskLine: lines split at "\n", a final "\r" left out.
void task_lines(U16 t, std::vector<TaskLine>& out) {
  const std::size_t n = t.size();
  auto blank = [&](std::size_t i) { return i < n && (t[i] == u' ' || t[i] == u'\t'); };
  std::uint32_t line = 0;
  for (std::size_t start = 0; start <= n; line++) {
    const std::size_t nl = find_unit(t, u'\n', start);
    const std::size_t end = nl > start && t[nl - 1] == u'\r' ? nl - 1 : nl;
    std::size_t i = start;
    while (i < end && blank(i)) i++;
    if (i < end && (t[i] == u'-' || t[i] == u'*' || t[i] == u'+') && blank(i + 1)) {
      i += 2;
      while (i < end && blank(i)) i++;
      if (i + 3 < end && t[i] == u'[' && (t[i + 1] == u' ' || t[i + 1] == u'x' || t[i + 1] == u'X') &&
          t[i + 2] == u']' && blank(i + 3)) {
        i += 4;
        while (i < end && t[i] != u'\r' && t[i] != 0x2028 && t[i] != 0x2029) i++;
        if (i == end) out.push_back({line, start, end});
      }
    }
    start = nl + 1;
  }
}

// ---------------------------------------------------------------- fingerprint

// 0xffff: not known for certain (U+FFFF itself is never covered).
constexpr char16_t kUnknown = 0xffff;

char16_t lower_unit(std::uint32_t c) {
  auto pair_even = [](std::uint32_t u) { return static_cast<char16_t>(u % 2 == 0 ? u + 1 : u); };
  auto pair_odd = [](std::uint32_t u) { return static_cast<char16_t>(u % 2 == 1 ? u + 1 : u); };
  if (c < 0x80) return static_cast<char16_t>(c >= u'A' && c <= u'Z' ? c + 0x20 : c);
  if (c < 0xc0) return static_cast<char16_t>(c);
  if (c <= 0xde) return static_cast<char16_t>(c == 0xd7 ? c : c + 0x20);
  if (c <= 0xff) return static_cast<char16_t>(c);
  // Latin Extended-A: case pairs, with its few letters that have none or lower to more.
  if (c <= 0x17f) {
    if (c == 0x130) return kUnknown;  // İ lowers to two units
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17f) return static_cast<char16_t>(c);
    if (c == 0x178) return 0xff;
    if (c < 0x138) return pair_even(c);
    if (c < 0x149) return pair_odd(c);
    if (c < 0x178) return pair_even(c);
    return pair_odd(c);
  }
  // Greek without its archaic letters and symbols; Σ lowers by its place in the word.
  if (c >= 0x386 && c <= 0x3ce) {
    if (c == 0x386) return 0x3ac;
    if (c == 0x387 || c == 0x390) return static_cast<char16_t>(c);
    if (c >= 0x388 && c <= 0x38a) return static_cast<char16_t>(c + 0x25);
    if (c == 0x38c) return 0x3cc;
    if (c == 0x38e || c == 0x38f) return static_cast<char16_t>(c + 0x3f);
    if (c == 0x38b || c == 0x38d || c == 0x3a2 || c == 0x3a3) return kUnknown;
    if (c >= 0x391 && c <= 0x3ab) return static_cast<char16_t>(c + 0x20);
    return static_cast<char16_t>(c);
  }
  // Cyrillic.
  if (c >= 0x400 && c <= 0x4ff) {
    if (c < 0x410) return static_cast<char16_t>(c + 0x50);
    if (c < 0x430) return static_cast<char16_t>(c + 0x20);
    if (c < 0x460) return static_cast<char16_t>(c);
    if (c < 0x482) return pair_even(c);
    if (c < 0x48a) return static_cast<char16_t>(c);
    if (c < 0x4c0) return pair_even(c);
    if (c == 0x4c0) return 0x4cf;
    if (c < 0x4cf) return pair_odd(c);
    if (c == 0x4cf) return static_cast<char16_t>(c);
    return pair_even(c);
  }
  // Fullwidth forms: Latin capitals pair with the small letters.
  if (c >= 0xff01 && c <= 0xff5e) return static_cast<char16_t>(c >= 0xff21 && c <= 0xff3a ? c + 0x20 : c);
  // Blocks without any case.
  const bool caseless = (c >= 0x2000 && c <= 0x206f) || (c >= 0x20a0 && c <= 0x20bf) || (c >= 0x2190 && c <= 0x22ff) ||
                        (c >= 0x2500 && c <= 0x27bf) || (c >= 0x3000 && c <= 0x30ff) || (c >= 0x4e00 && c <= 0x9fff) ||
                        (c >= 0xac00 && c <= 0xd7a3);
  return caseless ? static_cast<char16_t>(c) : kUnknown;
}

const std::array<char16_t, 0x10000>& lower_table() {
  static const auto table = [] {
    std::array<char16_t, 0x10000> t{};
    for (std::uint32_t c = 0; c < 0x10000; c++) t[c] = c >= 0xd800 && c <= 0xdfff ? kUnknown : lower_unit(c);
    return t;
  }();
  return table;
}

// fingerprint(): the bits of the lower-cased units, their pairs and triples, the last two units
// carried from one piece to the next. Bits are set as bytes (plain stores, where or-ing into
// words would wait on the word's last write) and packed into words at the end.
class Printer {
 public:
  Printer() { std::memset(bits_, 0, sizeof bits_); }

  // False where a unit's lower case is not known here.
  bool add(U16 piece) {
    const auto& lower = lower_table();
    std::uint8_t* const bits = bits_;
    std::int32_t a = a_, b = b_;
    std::uint32_t mb = mb_, pab = pab_;
    auto feed = [&](std::uint32_t l) {
      bits[((l ^ 0x5bd1e995u) * 0x9e3779b1u) >> kPrintShift] = 1;
      if (b >= 0) {
        bits[((mb ^ l ^ 0x27d4eb2fu) * 0x9e3779b1u) >> kPrintShift] = 1;
        if (a >= 0) bits[((pab ^ l) * 0x9e3779b1u) >> kPrintShift] = 1;
        pab = (mb ^ l) * 0xc2b2ae3du;
      }
      mb = l * 0x85ebca77u;
      a = b;
      b = static_cast<std::int32_t>(l);
    };
    bool known = true;
    const std::size_t n = piece.size();
    for (std::size_t i = 0; i < n; i++) {
      const char16_t c = piece[i];
      if (c < 0x80) {
        feed(c >= u'A' && c <= u'Z' ? c | 0x20 : c);
      } else if (c >= 0xd800 && c <= 0xdbff && i + 1 < n && piece[i + 1] >= 0xdc00 && piece[i + 1] <= 0xdfff) {
        // Astral symbols and emoji: no case.
        const std::uint32_t cp = 0x10000 + ((c - 0xd800u) << 10) + (piece[i + 1] - 0xdc00u);
        if (cp < 0x1f000 || cp > 0x1faff) {
          known = false;
          break;
        }
        feed(c);
        feed(piece[++i]);
      } else if (c >= 0xd800 && c <= 0xdfff) {
        feed(c);  // a lone surrogate stays as it is
      } else {
        const char16_t l = lower[c];
        if (l == kUnknown) {
          known = false;
          break;
        }
        feed(l);
      }
    }
    a_ = a;
    b_ = b;
    mb_ = mb;
    pab_ = pab;
    return known;
  }

  void words(std::uint32_t* out) const {
    for (std::size_t w = 0; w < kPrintWords; w++) {
      std::uint32_t word = 0;
      for (int k = 0; k < 4; k++) {
        std::uint64_t x;
        std::memcpy(&x, bits_ + w * 32 + k * 8, 8);
        // Eight 0/1 bytes to eight bits, the first byte the lowest.
        word |= static_cast<std::uint32_t>((x * 0x0102040810204080ull) >> 56) << (8 * k);
      }
      out[w] = word;
    }
  }

 private:
  std::uint8_t bits_[kPrintWords * 32];
  std::int32_t a_ = -1, b_ = -1;
  std::uint32_t mb_ = 0, pab_ = 0;
};

// ---------------------------------------------------------------- the record

class Writer {
 public:
  std::vector<std::uint8_t> out;

  void u8(std::uint8_t v) { out.push_back(v); }
  void u32(std::uint32_t v) {
    for (int k = 0; k < 4; k++) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  }
  void f64(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int k = 0; k < 8; k++) out.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
  }
  void bytes(std::string_view s) {
    u32(static_cast<std::uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
  }
  // A length to fill in once the string is written.
  std::size_t begin_str() {
    u32(0);
    return out.size();
  }
  void end_str(std::size_t at) {
    const auto n = static_cast<std::uint32_t>(out.size() - at);
    for (int k = 0; k < 4; k++) out[at - 4 + k] = static_cast<std::uint8_t>(n >> (8 * k));
  }
  // False on a lone surrogate, which the page's strings could hold but UTF-8 cannot.
  bool utf8(U16 s) {
    const std::size_t at = out.size();
    out.resize(at + s.size() * 3);
    std::uint8_t* o = out.data() + at;
    for (std::size_t i = 0; i < s.size(); i++) {
      // Runs of ASCII four units at a time.
      while (i + 4 <= s.size()) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        if ((w & 0xff80ff80ff80ff80ull) != 0) break;
        for (int k = 0; k < 4; k++) o[k] = static_cast<std::uint8_t>(s[i + k]);
        o += 4;
        i += 4;
      }
      if (i == s.size()) break;
      const std::uint32_t c = s[i];
      if (c < 0x80) {
        *o++ = static_cast<std::uint8_t>(c);
      } else if (c < 0x800) {
        *o++ = static_cast<std::uint8_t>(0xc0 | (c >> 6));
        *o++ = static_cast<std::uint8_t>(0x80 | (c & 0x3f));
      } else if (c < 0xd800 || c > 0xdfff) {
        *o++ = static_cast<std::uint8_t>(0xe0 | (c >> 12));
        *o++ = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3f));
        *o++ = static_cast<std::uint8_t>(0x80 | (c & 0x3f));
      } else {
        if (c > 0xdbff || i + 1 >= s.size() || s[i + 1] < 0xdc00 || s[i + 1] > 0xdfff) return false;
        // Two units, four bytes: within the three a unit was given.
        const std::uint32_t cp = 0x10000 + ((c - 0xd800) << 10) + (s[++i] - 0xdc00u);
        *o++ = static_cast<std::uint8_t>(0xf0 | (cp >> 18));
        *o++ = static_cast<std::uint8_t>(0x80 | ((cp >> 12) & 0x3f));
        *o++ = static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3f));
        *o++ = static_cast<std::uint8_t>(0x80 | (cp & 0x3f));
      }
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return true;
  }
  bool str(U16 s) {
    const auto at = begin_str();
    if (!utf8(s)) return false;
    end_str(at);
    return true;
  }
};

// frontmatterValueText of a front-matter value: a list's items joined with ",".
bool write_value_text(Writer& w, const Value& v, const FrontMatter& fm) {
  if (v.kind != Value::kList) return w.str(v.text);
  const auto at = w.begin_str();
  for (std::size_t k = 0; k < v.count; k++) {
    if (k > 0) w.out.push_back(',');
    if (!w.utf8(fm.items[v.first + k])) return false;
  }
  w.end_str(at);
  return true;
}

// normalizeTags.
bool write_tags(Writer& w, const Value& v, const FrontMatter& fm) {
  if (v.kind == Value::kNone) {
    w.u32(0);
    return true;
  }
  if (v.kind == Value::kList) {
    w.u32(static_cast<std::uint32_t>(v.count));
    for (std::size_t k = 0; k < v.count; k++)
      if (!w.str(fm.items[v.first + k])) return false;
    return true;
  }
  const auto count_at = w.out.size();
  w.u32(0);
  std::uint32_t count = 0;
  for (std::size_t from = 0; from <= v.text.size();) {
    std::size_t comma = v.text.find(u',', from);
    if (comma == U16::npos) comma = v.text.size();
    const U16 tag = js_trim(v.text.substr(from, comma - from));
    from = comma + 1;
    if (tag.empty()) continue;
    if (!w.str(tag)) return false;
    count++;
  }
  for (int k = 0; k < 4; k++) w.out[count_at + k] = static_cast<std::uint8_t>(count >> (8 * k));
  return true;
}

std::string_view file_title_of(std::string_view path) {
  const std::string_view name = path.substr(path.rfind('/') + 1);
  return is_note_name(name) ? name.substr(0, name.size() - 3) : name;
}

// The task fields of a record: the note's title, the lines' indexes, the lines joined.
bool write_tasks(Writer& w, U16 text, const std::optional<U16>& heading, std::string_view file_title,
                 const std::vector<TaskLine>& tasks) {
  // Tasks are grouped under the body's heading whatever the front matter's title.
  if (heading) {
    if (!w.str(js_trim(*heading))) return false;
  } else {
    w.bytes(file_title);
  }
  w.u32(static_cast<std::uint32_t>(tasks.size()));
  for (const TaskLine& t : tasks) w.u32(t.index);
  const auto at = w.begin_str();
  for (std::size_t k = 0; k < tasks.size(); k++) {
    if (k > 0) w.out.push_back('\n');
    if (!w.utf8(text.substr(tasks[k].start, tasks[k].end - tasks[k].start))) return false;
  }
  w.end_str(at);
  return true;
}

// The tasks-only record: the page's noteTitleOf and task scan read the text as the full digest
// does, with no front-matter values, entry or fingerprint.
std::optional<std::vector<std::uint8_t>> tasks_record(std::string_view path, U16 text) {
  std::vector<TaskLine> tasks;
  task_lines(text, tasks);
  Writer w;
  w.u8(tasks.empty() ? 0 : kTasks);
  std::uint32_t low, high;
  text_hash(text, low, high);
  w.u32(low);
  w.u32(high);
  if (tasks.empty()) return std::move(w.out);
  const std::optional<U16> heading = first_heading(text.substr(split_front_matter(text).body));
  if (!write_tasks(w, text, heading, file_title_of(path), tasks)) return std::nullopt;
  return std::move(w.out);
}

// The body's head is the bulk of what the page keeps of a note: sent raw-deflated where that is
// smaller, it stays so on the page until read.
constexpr std::uint8_t kDeflatedBody = 64;
// Below this, deflating seldom saves a byte: not worth its time.
constexpr std::size_t kDeflateFrom = 64;

// libdeflate rather than zlib: on whole small buffers it is about twice as fast at its fastest
// level, and the bodies are deflated while the page waits for the parts. One a thread.
class BodyDeflater {
 public:
  BodyDeflater() : c_(libdeflate_alloc_compressor(1)) {}
  ~BodyDeflater() {
    if (c_) libdeflate_free_compressor(c_);
  }
  BodyDeflater(const BodyDeflater&) = delete;
  BodyDeflater& operator=(const BodyDeflater&) = delete;

  // `in` raw-deflated into `out` when that takes fewer bytes than `in`; false otherwise.
  bool deflate_smaller(const std::uint8_t* in, std::size_t n, std::vector<std::uint8_t>& out) {
    if (!c_ || n < 2) return false;
    out.resize(n - 1);
    const std::size_t got = libdeflate_deflate_compress(c_, in, n, out.data(), out.size());
    out.resize(got);
    return got > 0;
  }

 private:
  libdeflate_compressor* c_;
};

// The body's head: its UTF-8, or its length and its raw deflate where that is fewer bytes
// (`deflated` is set then).
bool write_body_head(Writer& w, U16 head, bool& deflated) {
  deflated = false;
  const auto at = w.begin_str();
  if (!w.utf8(head)) return false;
  w.end_str(at);
  const std::size_t n = w.out.size() - at;
  if (n < kDeflateFrom) return true;
  thread_local BodyDeflater deflater;
  thread_local std::vector<std::uint8_t> packed;
  if (!deflater.deflate_smaller(w.out.data() + at, n, packed)) return true;
  // The length's four bytes are already there: the deflated bytes' length and bytes follow.
  w.out.resize(at);
  w.bytes(std::string_view(reinterpret_cast<const char*>(packed.data()), packed.size()));
  for (int k = 0; k < 4; k++) w.out[at - 4 + k] = static_cast<std::uint8_t>(n >> (8 * k));
  deflated = true;
  return true;
}

}  // namespace

int fingerprint_lower_unit(char16_t unit) {
  const char16_t l = lower_table()[unit];
  return l == kUnknown ? -1 : l;
}

std::optional<std::vector<std::uint8_t>> digest_note(std::string_view path, std::string_view bytes, DigestKind kind) {
  if (!valid_utf8(path)) return std::nullopt;
  thread_local std::u16string buffer;
  if (!decode_utf8(bytes, buffer)) return std::nullopt;
  U16 text = buffer;
  if (!text.empty() && text[0] == 0xfeff) text.remove_prefix(1);
  if (kind == DigestKind::kTasksOnly) return tasks_record(path, text);

  FrontMatter fm;
  const Split split = split_front_matter(text);
  if (split.found) {
    // Anything but the plain shape goes through the page's YAML library.
    if (plain_front_matter(split.inner, fm) != Read::kPlain) return std::nullopt;
    // A captured source's timeline item reads its dates as text.
    if (fm.type.kind == Value::kText && equals(fm.type.text, "source")) return std::nullopt;
  }
  const Value& dated = fm.updated.kind != Value::kNone ? fm.updated : fm.created;
  // Text dates go through Date.parse on the page.
  if (dated.kind == Value::kText || dated.kind == Value::kList) return std::nullopt;

  const U16 body = text.substr(split.body);
  U16 head = js_trim(body);
  const bool cut = head.size() > kBodyLimit;
  if (cut) {
    head = head.substr(0, kBodyLimit);
    // The page keeps a head that ends inside a surrogate pair as a string of its own.
    if (head.back() >= 0xd800 && head.back() <= 0xdbff) return std::nullopt;
  }

  const std::string_view file_title = file_title_of(path);

  const std::optional<U16> heading = first_heading(body);
  std::vector<TaskLine> tasks;
  if (kind == DigestKind::kFull) task_lines(text, tasks);
  std::vector<U16> targets;
  link_targets(head, targets);

  Printer printer;
  const bool printed = printer.add(head) && (!cut || printer.add(u"\n[\u2026trimmed\u2026]"));

  const Value* title_value = fm.source_title.kind != Value::kNone ? &fm.source_title
                             : fm.title.kind != Value::kNone      ? &fm.title
                                                                  : nullptr;
  std::uint8_t flags = kEntry;
  if (!title_value && !heading) flags |= kTitleFromName;
  if (cut) flags |= kCut;
  if (printed) flags |= kPrint;
  if (!tasks.empty()) flags |= kTasks;
  if (dated.kind == Value::kDate) flags |= kRecent;

  Writer w;
  w.out.reserve(64 + head.size() * 3 + (printed ? kPrintWords * 4 : 0));
  w.u8(flags);
  std::uint32_t low, high;
  text_hash(text, low, high);
  w.u32(low);
  w.u32(high);
  bool ok = true;
  if (title_value) ok = write_value_text(w, *title_value, fm);
  else if (heading) ok = w.str(js_trim(*heading));
  else w.bytes(file_title);
  bool deflated = false;
  ok = ok && write_tags(w, fm.tags, fm) && write_body_head(w, head, deflated);
  if (!ok) return std::nullopt;
  if (deflated) w.out[0] |= kDeflatedBody;
  w.u32(static_cast<std::uint32_t>(targets.size()));
  for (U16 t : targets)
    if (!w.str(t)) return std::nullopt;
  if (!tasks.empty() && !write_tasks(w, text, heading, file_title, tasks)) return std::nullopt;
  if (flags & kRecent) w.f64(dated.ms);
  if (printed) {
    std::uint32_t print[kPrintWords];
    printer.words(print);
    for (std::uint32_t word : print) w.u32(word);
  }
  return std::move(w.out);
}

}  // namespace tw
