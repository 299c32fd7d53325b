#pragma once
// The notes of a vault in parts, each read into its own stream while the page already takes
// in what came first. A part's stream is self-delimiting: for each of its files in order, a
// 4-byte little-endian length and that many bytes, or `kUnreadable` alone for a file that could
// not be read. A file may change between the listing and its read; its frame carries what the
// read found, so the sizes listed are only a plan and no byte is ever taken for another file's.
// A note the shell has digested itself (see note_digest.h) comes as `kDigested`, then a 4-byte
// length and its record, in place of its bytes.
// A part may travel deflated (raw deflate, RFC 1951): the frames are the same once inflated.
// Each chunk handed to the stream ends on a flush, so what has come can always be inflated.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/common/byte_stream.h"
#include "shell/common/errors.h"
#include "shell/common/note_digest.h"

namespace tw {

inline constexpr std::uint32_t kUnreadable = 0xFFFFFFFFu;
inline constexpr std::uint32_t kDigested = 0xFFFFFFFEu;

// Appends one file's frame: its bytes, or the mark when there are none (or too many to frame).
void append_frame(std::vector<std::uint8_t>& out, const std::string* bytes);
// Appends a note's frame as its digest record.
void append_digest_frame(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& record);

struct PartPlan {
  std::string root;                // every file lies below it; no link below it is followed ("": "/")
  std::vector<std::string> paths;  // the part's files, in order
  std::shared_ptr<ByteStream> out;
  bool deflate = false;
  // Notes go as this digest record (note_digest.h) where the shell can work it out; none: as bytes.
  std::optional<DigestKind> digest;
};

// The threads that read parts. Each file's path passes `admit` before it is opened (a refusal
// is framed as unreadable); a link anywhere below the part's root, or anything but a plain
// file, is never opened, since the checker may answer from folders it resolved during the walk.
// A part whose reader has been cancelled stops at its next file. The destructor cancels what
// is still being read and waits for the threads.
class PartReaders {
 public:
  PartReaders() = default;
  PartReaders(const PartReaders&) = delete;
  PartReaders& operator=(const PartReaders&) = delete;
  ~PartReaders();

  // Reads `parts` on up to `threads` threads, taking turns between a thread's parts a chunk at
  // a time, so that every part's first bytes come early. Every stream is finished in the end.
  void start(std::vector<PartPlan> parts, std::function<Status(const std::string&)> admit, unsigned threads);

 private:
  struct Running {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
    std::vector<std::shared_ptr<ByteStream>> streams;
  };
  void reap();  // joins the threads that have ended; mutex_ held
  std::mutex mutex_;
  std::vector<Running> running_;
};

}  // namespace tw
