#pragma once
// The file operations behind the fs commands, the store's files and the updater's install:
// plain POSIX, each failure an Error whose text names what failed, the path and the system's
// reason.

#include <sys/types.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/common/result.h"

namespace tw::fsops {

// True for an existing file or folder (links followed; a dangling link does not exist).
Result<bool> exists(const std::string& path);

Status make_dir(const std::string& path, bool recursive);

struct DirEntry {
  std::string name;  // invalid UTF-8 in a name is shown as U+FFFD
  bool is_directory = false;
  bool is_file = false;
  bool is_symlink = false;  // a link is reported as a link, never as what it points to
};
Result<std::vector<DirEntry>> list_dir(const std::string& path);

Result<std::vector<std::uint8_t>> read_bytes(const std::string& path);

// A file or link is unlinked; a folder needs `recursive` unless it is empty. Links inside a
// folder are removed, never followed.
Status remove_path(const std::string& path, bool recursive);

// Renames without ever replacing an existing target (kind Exists: "Target already exists: <to>").
Status rename_no_replace(const std::string& from, const std::string& to);

// The two ways of renaming without replacing; each returns 0 or an errno value. The second
// serves filesystems that do not support RENAME_NOREPLACE.
int rename_noreplace_native(const std::string& from, const std::string& to);
int rename_noreplace_portable(const std::string& from, const std::string& to);

enum class WriteMode {
  Replace,    // create, or replace the whole content
  CreateNew,  // fail with "File already exists: <path>" when anything is there
};

struct WriteOptions {
  WriteMode mode = WriteMode::Replace;
  // Permission bits of the new file; unset keeps those of the file replaced (0666 less the
  // umask for a new one).
  std::optional<mode_t> permissions;
  std::string failure = "Failed to write file";  // what a failure's text begins with
};

// Writes the bytes to a temporary file in the same folder, flushes it to disk and renames it
// into place, so a reader or a crash sees either the old file or the new one, never a part.
// A path that is a link to a file writes to the file it points to.
Status write_file_atomic(const std::string& path, std::string_view bytes, const WriteOptions& options = {});

// Lower-case hex SHA-256 of the bytes.
std::string sha256_hex(const std::vector<std::uint8_t>& bytes);

// Reads a file line by line ("\n" separated; a "\r" before it is dropped).
class LineReader {
 public:
  static Result<std::unique_ptr<LineReader>> open(const std::string& path);
  // The next line's bytes, or nullopt at the end.
  Result<std::optional<std::string>> next();

 private:
  explicit LineReader(const std::string& path) : path_(path), in_(path, std::ios::binary) {}
  std::string path_;
  std::ifstream in_;
};

}  // namespace tw::fsops
