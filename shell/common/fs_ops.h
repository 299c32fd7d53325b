#pragma once
// The file operations behind the fs commands, the store's files and the updater's install:
// plain POSIX, each failure an Error whose text names what failed, the path and the system's
// reason.

#include <sys/types.h>

#include <cstdint>
#include <fstream>
#include <functional>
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

// A plain file's bytes, never through a link at its last step; nullopt when it cannot be read
// or is no plain file (a pipe is never waited on).
std::optional<std::string> read_plain_file(const std::string& path);

// Reads plain files below one folder without following a link anywhere below it: each folder on
// the way is opened without following links, so a folder swapped for a link after it was checked
// is not read through. The folder of the last file stays open for the next. Not thread-safe.
class FilesBeneath {
 public:
  // `root` as checked (a link in it is followed); an empty root is "/".
  explicit FilesBeneath(std::string root);
  ~FilesBeneath();
  FilesBeneath(const FilesBeneath&) = delete;
  FilesBeneath& operator=(const FilesBeneath&) = delete;
  // `path` is the root, "/" and names. Nullopt as for read_plain_file, and for a path not below
  // the root or through a link.
  std::optional<std::string> read(const std::string& path);

 private:
  std::string root_;
  std::string dir_;  // of `fd_`, relative to the root
  int fd_ = -1;
};

// One entry of a folder walk: a folder with its entries, or a file with its bytes when they
// were asked for and could be read.
struct TreeEntry {
  std::string name;  // invalid UTF-8 in a name is shown as U+FFFD
  bool is_directory = false;
  std::vector<TreeEntry> children;
  std::optional<std::string> content;
  std::optional<std::uint64_t> size;  // with `TreeWalk::sizes_only`, in place of the bytes
  bool dot_file = false;  // a dot-named file the walk was asked to list (never read)
};

struct TreeWalk {
  // Asked before a folder is entered or a file read, with its path (the root's as given, then
  // "/" and the names). A folder refused ends the walk with the refusal; a file refused is
  // listed without its bytes.
  std::function<Status(const std::string& path)> admit;
  // Whether a file's bytes are wanted, by its name.
  std::function<bool(std::string_view name)> wants_content;
  // Dot-named plain files to list all the same (flagged, never read), by name; unset: none.
  std::function<bool(std::string_view name)> lists_dot_file;
  // The wanted files' sizes rather than their bytes: the walk lists, the caller checks each
  // file with `admit` when it reads it later.
  bool sizes_only = false;
  unsigned threads = 1;
};

// Lists `root` and everything below it, reading the files `wants_content` names. Entries
// whose names begin with "." (but the plain files `lists_dot_file` names) and anything that is neither a plain file nor a folder (links
// above all) are left out: the walk never follows a link and never opens a pipe or a device.
// A folder reached a second time (a bind mount looping back) is listed empty, and one whose
// name is not valid UTF-8 is not entered, since no path the page can name leads into it.
// Fails as `list_dir` does when a folder cannot be read; a file that cannot be read is listed
// without its bytes. Entries keep the order in which their folder lists them.
Result<std::vector<TreeEntry>> walk_tree(const std::string& root, const TreeWalk& walk);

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
  // With Replace: the lower-case hex SHA-256 the file must still hold for the write to go
  // through, checked as the new file is swapped in, so no save made before that is replaced.
  // Refused with "File changed on disk: <path>", or "File was deleted on disk: <path>".
  std::optional<std::string> expected_hash;
};

// Writes the bytes to a temporary file in the same folder, flushes it to disk and renames it
// into place, so a reader or a crash sees either the old file or the new one, never a part.
// A path that is a link to a file writes to the file it points to.
Status write_file_atomic(const std::string& path, std::string_view bytes, const WriteOptions& options = {});

// What came of putting a finished temporary file in place of a file only while that file
// holds the expected bytes.
struct Swap {
  enum Kind { Done, Changed, Deleted, Failed } kind = Done;
  int err = 0;  // with Failed, the errno value
};

// The two ways of that swap. The first exchanges the two files and checks what came out, so
// nothing can land between the check and the swap; the second, for filesystems that cannot
// exchange (the first answers Failed with EINVAL, ENOSYS or EOPNOTSUPP and keeps the temporary
// file), checks just before a plain rename. Otherwise the temporary file is gone afterwards,
// unless a changed file could not be given back: it then stays under that name. Anything but a
// plain file (a link, a folder) at `target` counts as changed.
Swap swap_in_exchanging(const std::string& temp, const std::string& target, const std::string& expected_hash);
Swap swap_in_rechecking(const std::string& temp, const std::string& target, const std::string& expected_hash);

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
