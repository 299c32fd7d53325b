// The shell's note digest against what the page's load works out for the same notes (the
// expected values come from the page's own digest), and the notes it must leave to the page.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "shell/common/note_digest.h"

namespace {

struct Tasks {
  std::string note_title;
  std::vector<std::uint32_t> lines;
  std::string raws;
};

struct Digest {
  std::uint8_t flags = 0;
  std::uint32_t hash_low = 0, hash_high = 0;
  std::string title;
  std::vector<std::string> tags;
  std::string head;
  // The head's bytes as the record carries them (raw deflate with flag 64).
  std::string head_sent;
  std::vector<std::string> targets;
  std::optional<Tasks> tasks;
  std::optional<double> updated_ms;
  std::optional<std::vector<std::uint32_t>> print;
};

class Reader {
 public:
  explicit Reader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; k++) v |= static_cast<std::uint32_t>(take()) << (8 * k);
    return v;
  }
  std::string str() {
    const std::uint32_t n = u32();
    std::string s;
    for (std::uint32_t k = 0; k < n; k++) s.push_back(static_cast<char>(take()));
    return s;
  }
  double f64() {
    std::uint64_t bits = 0;
    for (int k = 0; k < 8; k++) bits |= static_cast<std::uint64_t>(take()) << (8 * k);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
  }
  std::uint8_t take() {
    if (at_ >= bytes_.size()) throw std::out_of_range("record too short");
    return bytes_[at_++];
  }
  bool done() const { return at_ == bytes_.size(); }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t at_ = 0;
};

// Raw inflate of `in`, which must give exactly `length` bytes.
std::string inflated(const std::string& in, std::uint32_t length) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) throw std::runtime_error("inflateInit2");
  std::string out(length + 1, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  const std::size_t got = out.size() - z.avail_out;
  const bool whole = z.avail_in == 0;
  inflateEnd(&z);
  if (rc != Z_STREAM_END || !whole || got != length) throw std::runtime_error("body does not inflate to its length");
  out.resize(got);
  return out;
}

std::optional<Digest> digest(const std::string& path, const std::string& text) {
  const auto record = tw::digest_note(path, text);
  if (!record) return std::nullopt;
  Reader r(*record);
  Digest d;
  d.flags = r.take();
  d.hash_low = r.u32();
  d.hash_high = r.u32();
  d.title = r.str();
  for (std::uint32_t n = r.u32(); n > 0; n--) d.tags.push_back(r.str());
  if (d.flags & 64) {
    const std::uint32_t length = r.u32();
    d.head_sent = r.str();
    d.head = inflated(d.head_sent, length);
  } else {
    d.head = d.head_sent = r.str();
  }
  for (std::uint32_t n = r.u32(); n > 0; n--) d.targets.push_back(r.str());
  if (d.flags & 16) {
    Tasks t;
    t.note_title = r.str();
    for (std::uint32_t n = r.u32(); n > 0; n--) t.lines.push_back(r.u32());
    t.raws = r.str();
    d.tasks = t;
  }
  if (d.flags & 32) d.updated_ms = r.f64();
  if (d.flags & 8) {
    std::vector<std::uint32_t> words;
    for (int k = 0; k < 128; k++) words.push_back(r.u32());
    d.print = words;
  }
  EXPECT_TRUE(r.done()) << path;
  return d;
}

// The tasks-only record: flags, hash and the task fields.
struct TasksOnly {
  std::uint32_t hash_low = 0, hash_high = 0;
  std::optional<Tasks> tasks;
};

std::optional<TasksOnly> tasks_only(const std::string& path, const std::string& text) {
  const auto record = tw::digest_note(path, text, tw::DigestKind::kTasksOnly);
  if (!record) return std::nullopt;
  Reader r(*record);
  TasksOnly d;
  const std::uint8_t flags = r.take();
  EXPECT_EQ(flags & ~16, 0) << path;
  d.hash_low = r.u32();
  d.hash_high = r.u32();
  if (flags & 16) {
    Tasks t;
    t.note_title = r.str();
    for (std::uint32_t n = r.u32(); n > 0; n--) t.lines.push_back(r.u32());
    t.raws = r.str();
    d.tasks = t;
  }
  EXPECT_TRUE(r.done()) << path;
  return d;
}

using Strings = std::vector<std::string>;

struct EntryCase {
  const char* path;
  std::string text;
  std::string title;
  bool title_from_name;
  Strings tags;
  Strings targets;
  std::uint32_t hash_low, hash_high;
};

TEST(NoteDigestTest, EntriesMatchThePage) {
  const EntryCase cases[] = {
      {"/v/a/note-1.md",
       "---\ntitle: 2024 river rêve\ntags: [work, log]\ncreated: 2024-03-01\n---\n\n# Note 1\n\nSee [[a/b]], [[ Überblick |x]] "
       "and [[a/b]].\n\n- [x] 日本語 [[c]]\n- [ ] naïve\n",
       "2024 river rêve", false, {"work", "log"}, {"a/b", "Überblick", "c"}, 1766996068u, 2042846u},
      {"/v/crlf.md", "---\r\ntitle: Crlf café\r\n---\r\n\r\n# Heading\r\n- [ ] one\r\n* [X]\ttwo\r\n", "Crlf café", false, {}, {},
       3669030374u, 2055725u},
      // The heading's blanks run across lines; its text is trimmed.
      {"/v/Café.MD", "#\n\n  Spaced title  \nbody", "Spaced title", false, {}, {}, 1333307633u, 1646661u},
      // Blanks to the end: the heading's text is the last blank, trimmed to nothing.
      {"/v/x.md", "text\n#  ", "", false, {}, {}, 3065381009u, 1456664u},
      {"/v/Only Hash.md", "# ", "Only Hash", true, {}, {}, 1145079551u, 539806u},
      {"/v/u.md", "intro\u2028#\u00a0Après\u2028rest", "Après", false, {}, {}, 146640911u, 471904u},
      {"/v/s.md", "---\nsource_title: Source\ntitle: Plain\n---\n# H", "Source", false, {}, {}, 209166u, 1131487u},
      {"/v/l.md", "---\ntitle: [a, b c]\ntags: a, b ,, c\u00a0\n---\n", "a,b c", false, {"a", "b", "c"}, {}, 2656923457u, 1513976u},
      {"/v/d.md", "---\ntitle: 2024-03-01\ntags: 2024-03-02\n---\nx", "2024-03-01", false, {"2024-03-02"}, {}, 4053642480u, 1818307u},
      // An empty list is a title still; list items keep their blanks other than spaces.
      {"/v/e.md", "---\ntitle: []\ntags: [x\u00a0, y]\ntype: note\n---\n# Heading", "", false, {"x\u00a0", "y"}, {}, 667922897u,
       1607246u},
      {"/v/notes.markdown", "no heading\n##not one", "notes.markdown", true, {}, {}, 786765958u, 1561195u},
      {"/v/links.md", "[[ a ]] [[a]] [[b|B]] [[|x]] [[c|]] [[d] [[e[[f]] [[g|h|i]] [[ ]]", "links", true, {},
       {"a", "b", "f", "g", ""}, 3397339055u, 1681470u},
      {"/v/empty.md", "", "empty", true, {}, {}, 451841411u, 777400u},
      // The byte-order mark is not part of the text.
      {"/v/bom.md", "\xef\xbb\xbf" "a", "bom", true, {}, {}, 126768162u, 1934693u},
      {"/v/pair.md", "😀", "pair", true, {}, {}, 2105037601u, 1540155u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto d = digest(c.path, c.text);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->title, c.title);
    EXPECT_EQ((d->flags & 2) != 0, c.title_from_name);
    EXPECT_EQ(d->tags, c.tags);
    EXPECT_EQ(d->targets, c.targets);
    EXPECT_EQ(d->hash_low, c.hash_low);
    EXPECT_EQ(d->hash_high, c.hash_high);
    EXPECT_EQ(d->flags & 1, 1);
  }
}

// Each case in the three records: the full digest, the one without tasks and the tasks alone.
TEST(NoteDigestTest, TaskLinesMatchThePage) {
  struct Case {
    const char* path;
    std::string text;
    std::optional<Tasks> tasks;
    bool full = true;  // the full digest takes the note
  };
  const Case cases[] = {
      {"/v/a/note-1.md", "---\ntitle: Front\n---\n\n# Note 1\n\n- [x] 日本語 [[c]]\n- [ ] naïve\n",
       Tasks{"Note 1", {6, 7}, "- [x] 日本語 [[c]]\n- [ ] naïve"}},
      {"/v/crlf.md", "# Heading\r\n- [ ] one\r\n* [X]\ttwo\r\n", Tasks{"Heading", {1, 2}, "- [ ] one\n* [X]\ttwo"}},
      // An empty task, a missing blank, a lone CR or U+2028 inside the line.
      {"/v/t.md", "- [ ] \n-[ ] no\n- [ ]x\n\t+  [x]  tab\r\n- [ ] lone\rcr\n- [ ] sep\u2028x\n  - [ ] last",
       Tasks{"t", {0, 3, 6}, "- [ ] \n\t+  [x]  tab\n  - [ ] last"}},
      // Grouped under the file name: the front matter's title is not the heading.
      {"/v/ft.md", "---\ntitle: T\n---\n- [ ] t", Tasks{"ft", {3}, "- [ ] t"}},
      {"/v/none.md", "- [y] no\n1. [ ] no\n- [ ]", std::nullopt},
      // Front matter the full digest leaves to the page's YAML library: the task lines read only
      // where it ends.
      {"/v/q.md", "---\ntitle: \"Quoted\"\ntags:\n  - a\n---\n# Real\n- [ ] q", Tasks{"Real", {6}, "- [ ] q"}, false},
      {"/v/src.md", "---\ntype: source\nupdated: soon\n---\n- [x] s\n", Tasks{"src", {4}, "- [x] s"}, false},
      {"/v/bom.md", "\xef\xbb\xbf---\ntitle: 'x'\n---\n#  Spaced \n* [ ] b", Tasks{"Spaced", {4}, "* [ ] b"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto only = tasks_only(c.path, c.text);
    ASSERT_TRUE(only);
    ASSERT_EQ(only->tasks.has_value(), c.tasks.has_value());
    if (c.tasks) {
      EXPECT_EQ(only->tasks->note_title, c.tasks->note_title);
      EXPECT_EQ(only->tasks->lines, c.tasks->lines);
      EXPECT_EQ(only->tasks->raws, c.tasks->raws);
    }
    const auto d = digest(c.path, c.text);
    ASSERT_EQ(d.has_value(), c.full);
    if (!d) continue;
    EXPECT_EQ(only->hash_low, d->hash_low);
    EXPECT_EQ(only->hash_high, d->hash_high);
    ASSERT_EQ(d->tasks.has_value(), c.tasks.has_value());
    if (c.tasks) {
      EXPECT_EQ(d->tasks->note_title, c.tasks->note_title);
      EXPECT_EQ(d->tasks->lines, c.tasks->lines);
      EXPECT_EQ(d->tasks->raws, c.tasks->raws);
    }
    // Without the tasks: the same record, less flag 16 and its fields.
    const auto bare = tw::digest_note(c.path, c.text, tw::DigestKind::kNoTasks);
    ASSERT_TRUE(bare);
    std::vector<std::uint8_t> want = *tw::digest_note(c.path, c.text);
    if (c.tasks) {
      want[0] &= static_cast<std::uint8_t>(~16);
      // The task fields follow the link targets: cut them out where they stand.
      const std::size_t fields = 4 + c.tasks->note_title.size() + 4 + 4 * c.tasks->lines.size() + 4 + c.tasks->raws.size();
      const std::size_t tail = ((d->flags & 32) ? 8 : 0) + ((d->flags & 8) ? 128 * 4 : 0);
      want.erase(want.end() - static_cast<std::ptrdiff_t>(tail + fields), want.end() - static_cast<std::ptrdiff_t>(tail));
    }
    EXPECT_EQ(*bare, want);
  }
  // Bytes that are not UTF-8 are the page's to decode, tasks alone or not.
  EXPECT_FALSE(tw::digest_note("/v/n.md", "- [ ] caf\xc3", tw::DigestKind::kTasksOnly));
  EXPECT_FALSE(tw::digest_note("/v/\xff.md", "- [ ] x", tw::DigestKind::kTasksOnly));
}

TEST(NoteDigestTest, RecentDateIsUpdatedElseCreated) {
  const std::pair<std::string, std::optional<double>> cases[] = {
      {"---\ncreated: 2024-03-01\nupdated: 1969-12-31\n---\n", -86400000.0},
      {"---\ntitle: x\ncreated: 2024-03-01\n---\n", 1709251200000.0},
      {"---\ncreated: 0100-01-01\n---\n", -59011459200000.0},
      {"---\nupdated: 2024-02-29\n---\n", 1709164800000.0},
      {"---\ntitle: x\n---\n", std::nullopt},
      {"created: 2024-03-01\n", std::nullopt},
  };
  for (const auto& [text, ms] : cases) {
    SCOPED_TRACE(text);
    const auto d = digest("/v/r.md", text);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->updated_ms, ms);
  }
}

TEST(NoteDigestTest, BodyHeadIsTrimmedAndCut) {
  const auto short_body = digest("/v/s.md", "---\ntitle: x\n---\n\n \t body \u3000\n\n");
  ASSERT_TRUE(short_body);
  EXPECT_EQ(short_body->head, "body");
  EXPECT_EQ(short_body->flags & 4, 0);

  std::string exact(2500, 'a');
  const auto at_limit = digest("/v/e.md", " " + exact + "\n");
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->head, exact);
  EXPECT_EQ(at_limit->flags & 4, 0);

  // The cut counts UTF-16 units ("é" is one, in two bytes); no link reaches past it.
  std::string accents;
  for (int k = 0; k < 2600; k++) accents += "é";
  const auto cut = digest("/v/c.md", accents + "[[late]]");
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->flags & 4, 4);
  EXPECT_EQ(cut->head, accents.substr(0, 5000));
  EXPECT_TRUE(cut->targets.empty());

  // A cut between the two units of a pair leaves half a character, which the page keeps apart.
  EXPECT_FALSE(digest("/v/p.md", std::string(2499, 'x') + "😀"));
  EXPECT_TRUE(digest("/v/p.md", std::string(2498, 'x') + "😀 tail"));
}

std::string repeated(const std::string& s, int times) {
  std::string out;
  for (int k = 0; k < times; k++) out += s;
  return out;
}

TEST(NoteDigestTest, BodyHeadIsDeflatedWhereThatIsSmaller) {
  // Every printable ASCII character once: nothing for deflate to find, so it would only grow.
  std::string unique;
  for (char c = '!'; c <= '~'; c++) unique.push_back(c);
  const std::string prose = repeated("The tide came in over the flats and the gulls rose. ", 30);
  const std::string mixed = repeated("Überblick 日本語 rêve 🙂 σοφία. ", 40);
  const std::string accents = repeated("é", 2600);
  const struct {
    const char* name;
    std::string text;
    std::string head;
    bool deflated;
    bool cut;
  } cases[] = {
      {"short", "# T\n\nA short note.", "# T\n\nA short note.", false, false},
      {"incompressible", unique, unique, false, false},
      {"prose", "\n\n" + prose + "\n", prose.substr(0, prose.size() - 1), true, false},
      {"multi-byte", mixed, mixed.substr(0, mixed.size() - 1), true, false},
      {"cut", accents + " tail", accents.substr(0, 5000), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = digest("/v/n.md", c.text);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->head, c.head);
    EXPECT_EQ((d->flags & 64) != 0, c.deflated);
    EXPECT_EQ((d->flags & 4) != 0, c.cut);
    if (c.deflated) EXPECT_LT(d->head_sent.size(), d->head.size());
    else EXPECT_EQ(d->head_sent, d->head);
  }
}

using Words = std::vector<std::pair<int, std::uint32_t>>;

std::vector<std::uint32_t> words_of(const Words& set) {
  std::vector<std::uint32_t> words(128, 0);
  for (auto [at, word] : set) words[at] = word;
  return words;
}

TEST(NoteDigestTest, FingerprintMatchesThePage) {
  const std::pair<std::string, Words> cases[] = {
      {"Hello",
       {{11, 0x10u}, {15, 0x20000u}, {29, 0x1000u}, {34, 0x40u}, {49, 0x10u}, {74, 0x800u}, {78, 0x200u}, {83, 0x8u},
        {88, 0x4000u}, {93, 0x2u}, {127, 0x2000000u}}},
      {"", {}},
      {"😀", {{34, 0x40000000u}, {37, 0x400u}, {91, 0x80000u}}},
      // Cut: the marker's units count too, after the head's last two.
      {"  " + [] {
         std::string s;
         for (int k = 0; k < 1600; k++) s += "ab";
         return s;
       }() + "  ",
       {{2, 0x4u},          {3, 0x40800u},     {4, 0x2001u},      {9, 0x4000u},      {11, 0x10u},       {18, 0x8000000u},
        {19, 0x10u},        {22, 0x100000u},   {28, 0x1u},        {36, 0x20u},       {46, 0x2000000u},  {52, 0x10000000u},
        {54, 0x40000u},     {57, 0x20000000u}, {60, 0x80000000u}, {64, 0x2000u},     {67, 0x20u},       {71, 0x40010u},
        {72, 0x2000000u},   {78, 0x10000000u}, {80, 0x2000000u},  {81, 0x4000000u},  {83, 0x8000000u},  {89, 0x20u},
        {90, 0x80u},        {91, 0x2000000u},  {96, 0x4000080u},  {98, 0x2000u},     {104, 0x10000u},   {108, 0x1000u},
        {110, 0x40u},       {112, 0x20000100u}, {124, 0x2000u}}},
  };
  for (const auto& [text, words] : cases) {
    SCOPED_TRACE(text.substr(0, 20));
    const auto d = digest("/v/n.md", text);
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->print);
    EXPECT_EQ(*d->print, words_of(words));
  }
  // Case folds to the same print; a letter whose lower case is not known here leaves the print
  // to the page, but not the rest of the digest.
  EXPECT_EQ(digest("/v/n.md", "HELLO")->print, digest("/v/n.md", "hello")->print);
  EXPECT_EQ(digest("/v/n.md", "ÜBER Ÿ")->print, digest("/v/n.md", "über ÿ")->print);
  for (const char* text : {"İstanbul", "ΣΟΦΙΑ", "ǅ", "𝔄"}) {
    const auto d = digest("/v/n.md", text);
    ASSERT_TRUE(d) << text;
    EXPECT_FALSE(d->print) << text;
    EXPECT_EQ(d->head, text);
  }
}

TEST(NoteDigestTest, LowerCaseUnitsAreJavaScripts) {
  const std::pair<char16_t, int> cases[] = {
      {u'A', u'a'},     {u'z', u'z'},     {0xdc, 0xfc},     {0xd7, 0xd7},     {0xdf, 0xdf},     {0x100, 0x101},
      {0x101, 0x101},   {0x130, -1},      {0x131, 0x131},   {0x139, 0x13a},   {0x149, 0x149},   {0x14a, 0x14b},
      {0x178, 0xff},    {0x17d, 0x17e},   {0x17f, 0x17f},   {0x386, 0x3ac},   {0x391, 0x3b1},   {0x3a3, -1},
      {0x3c2, 0x3c2},   {0x400, 0x450},   {0x416, 0x436},   {0x4c0, 0x4cf},   {0x4c1, 0x4c2},   {0xff21, 0xff41},
      {0x2026, 0x2026}, {0x65e5, 0x65e5}, {0xac00, 0xac00}, {0x1e9e, -1},     {0x2126, -1},     {0xd800, -1},
  };
  for (auto [unit, lower] : cases) EXPECT_EQ(tw::fingerprint_lower_unit(unit), lower) << std::hex << int(unit);
}

TEST(NoteDigestTest, DeclinesWhatOnlyThePageCanRead) {
  const std::pair<const char*, std::string> cases[] = {
      // Not strictly UTF-8.
      {"overlong", "a\xc0\x80"},
      {"surrogate", "\xed\xa0\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80"},
      {"truncated", "caf\xc3"},
      // Front matter the YAML library reads.
      {"empty front matter", "---\n\n---\nbody"},
      {"quoted", "---\ntitle: \"x\"\n---\n"},
      {"comment", "---\ntitle: x # c\n---\n"},
      {"number", "---\ntitle: 42\n---\n"},
      {"boolean", "---\ndraft: true\n---\n"},
      {"nested", "---\ntags:\n  - a\n---\n"},
      {"tab", "---\ntitle:\tx\n---\n"},
      // Carriage returns inside the front matter are the library's to read.
      {"CRLF lines", "---\r\ntitle: a\r\ntags: b\r\n---\r\n"},
      {"duplicate key", "---\ntitle: a\ntitle: b\n---\n"},
      {"line separator", "---\ntitle: a\u2028b\n---\n"},
      {"blank line", "---\ntitle: a\n\n---\n"},
      {"date in a list", "---\ntags: [2024-03-01]\n---\n"},
      {"timestamp", "---\ncreated: 2024-03-01T10:00\n---\n"},
      // Dates Date.UTC would not give back as written.
      {"two-digit year", "---\ncreated: 0099-01-01\n---\n"},
      {"no such day", "---\ntitle: 2023-02-29\n---\n"},
      {"no such month", "---\ntags: 2024-13-01\n---\n"},
      // Read by Date.parse or by the timeline.
      {"text date", "---\nupdated: soon\n---\n"},
      {"list date", "---\ncreated: [a]\n---\n"},
      {"source", "---\ntype: source\ncreated: 2024-03-01\n---\n"},
  };
  for (const auto& [why, text] : cases) EXPECT_FALSE(tw::digest_note("/v/n.md", text)) << why;
  EXPECT_FALSE(tw::digest_note("/v/\xff.md", "text")) << "path not UTF-8";

  // Their plain neighbours are read here.
  for (const char* text : {"---\ntitle: x\n---\n", "---\ntype: note\n---\n", "---\nupdated: 2024-02-29\n---\n",
                           "---\ntitle: 42 things\n---\n", "---\nx-y: a\n_z:   b  \n---\n", "---\ntitle: x\n---", "---\r\nlone\n"})
    EXPECT_TRUE(tw::digest_note("/v/n.md", text)) << text;
}

}  // namespace
