#pragma once
// The file operations behind the fs commands (and the store's file writes), plain POSIX with
// error texts meant for the user: each names what failed, the path and the system's reason.

#include <cstdint>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tw::fsops {

struct FsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// True for an existing file or folder (links followed; a dangling link does not exist).
bool exists(const std::string& path);

void make_dir(const std::string& path, bool recursive);

struct DirEntry {
  std::string name;  // invalid UTF-8 in a name is shown as U+FFFD
  bool is_directory = false;
  bool is_file = false;
  bool is_symlink = false;  // a link is reported as a link, never as what it points to
};
std::vector<DirEntry> list_dir(const std::string& path);

std::vector<std::uint8_t> read_bytes(const std::string& path);

// A file or link is unlinked; a folder needs `recursive` unless it is empty. Links inside a
// folder are removed, never followed.
void remove_path(const std::string& path, bool recursive);

// Renames without ever replacing an existing target ("Target already exists: <to>").
void rename_no_replace(const std::string& from, const std::string& to);

// The two ways of renaming without replacing; each returns 0 or an errno value. The second
// serves filesystems that do not support RENAME_NOREPLACE.
int rename_noreplace_native(const std::string& from, const std::string& to);
int rename_noreplace_portable(const std::string& from, const std::string& to);

enum class WriteMode {
  Replace,    // create, or replace the whole content
  CreateNew,  // fail with "File already exists: <path>" when anything is there
};

// Writes the bytes to a temporary file in the same folder, flushes it to disk and renames it
// into place, so a reader or a crash sees either the old file or the new one, never a part.
// A path that is a link to a file writes to the file it points to.
// Lower-case hex SHA-256 of the bytes.
std::string sha256_hex(const std::vector<std::uint8_t>& bytes);

void write_file_atomic(const std::string& path, std::string_view bytes, WriteMode mode);

// Reads a file line by line ("\n" separated; a "\r" before it is dropped).
class LineReader {
 public:
  explicit LineReader(const std::string& path);
  // The next line's bytes, or nullopt at the end.
  std::optional<std::string> next();

 private:
  std::string path_;
  std::ifstream in_;
};

// The text with each invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

}  // namespace tw::fsops
