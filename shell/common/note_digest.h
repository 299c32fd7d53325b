#pragma once
// A note's digest as the page's vault load works it out (the hash of its text, its catalogue
// entry, wikilink targets, task lines, recent-note date and search fingerprint), worked out here
// while the shell reads the notes. Only for notes whose digest is certain to be the page's: any
// other note is declined and the page's load workers digest it themselves.
//
// Record (little-endian; str = u32 byte length + UTF-8 bytes):
//   u8 flags: 1 entry (always), 2 title from the file name, 4 body cut, 8 print follows,
//             16 tasks follow, 32 recent follows, 64 body head deflated
//   u32 hashLow, u32 hashHigh
//   str title; u32 tagCount, tagCount x str
//   str bodyHead (the trimmed body, cut to 2,500 UTF-16 units when longer), or with flag 64
//     u32 utf8Length, str deflatedBytes (bodyHead's UTF-8 as raw deflate, where that is smaller)
//   u32 targetCount, targetCount x str
//   [16] str noteTitle, u32 n, n x u32 lineIndex, str raws (the task lines joined with "\n")
//   [32] f64 updatedMs
//   [8]  128 x u32 fingerprint words
// Without the task lines (DigestKind::kNoTasks) the same record never has flag 16.
//
// The task lines alone (DigestKind::kTasksOnly), for the page's later load of them:
//   u8 flags: 16 tasks follow
//   u32 hashLow, u32 hashHigh
//   [16] str noteTitle, u32 n, n x u32 lineIndex, str raws
// Task lines read nothing of the front matter but where it ends, so this record is declined only
// for bytes (or a path) that are not UTF-8.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tw {

// A name the vault treats as a note: it ends in ".md", in any case.
inline bool is_note_name(std::string_view name) {
  if (name.size() < 3) return false;
  auto tail = name.substr(name.size() - 3);
  return tail[0] == '.' && (tail[1] | 0x20) == 'm' && (tail[2] | 0x20) == 'd';
}

enum class DigestKind : std::uint8_t { kFull, kNoTasks, kTasksOnly };

// The note's digest as the page's load would work it out, as one record (formats above);
// nullopt where this digest is not certain to match the page's, which then works it out itself.
// `path` is the note's absolute path; only its last segment is read.
std::optional<std::vector<std::uint8_t>> digest_note(std::string_view path, std::string_view bytes,
                                                     DigestKind kind = DigestKind::kFull);

// The lower case the fingerprint takes for a BMP code unit; -1 for a unit it does not know for
// certain (a body holding one gets no fingerprint here, the page works it out).
int fingerprint_lower_unit(char16_t unit);

}  // namespace tw
