/*
 * Does the shell's file work with Linux system calls and reports failures as Errors built from
 * errno. A write fills and syncs a temporary file beside the target, and only then gives it the
 * target's name, so the name does not show half-written content. A tree walk shares one job list
 * between threads and opens what it finds by name inside folders already open, refusing links
 * below the root. Renames that must not overwrite, and writes that expect a certain old content,
 * try one atomic call first and use a sequence of steps where the file system lacks it.
 */
#include "shell/common/fs_ops.h"

#include <sodium.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "shell/common/errors.h"
#include "shell/common/text.h"

namespace tw::fsops {
namespace {

Error fail(const std::string& what, const std::string& path, int err) { return errors::io(what, path, err); }

// Keep one owner per descriptor: a copy would close the same number twice, so ownership moves by
// release or by swapping fd.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// "/a/b" gives "/a", "/a" gives "/" and "a" gives ".", so the result can be opened as a folder in
// each case.
std::string parent_of(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string random_suffix() {
  unsigned char raw[8];
  if (getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
    // Only the name's uniqueness depends on this; O_EXCL still guards the creation.
    auto now = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::memcpy(raw, &now, sizeof raw);
  }
  return text::hex(raw, sizeof raw);
}

// Creates a fresh temporary file beside `target`. Dot-led, so a leftover after a crash stays
// out of the page's listings.
int create_temp_beside(const std::string& target, std::string& temp_path) {
  // Cut to 100 bytes so that a long target name still leaves room for the prefix and suffix within
  // the usual 255-byte limit on a name.
  std::string base = name_of(target).substr(0, 100);
  std::string dir = parent_of(target);
  std::string prefix = (dir == "/" ? "/" : dir + "/") + "." + base + ".tw-";
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp_path = prefix + random_suffix() + ".tmp";
    int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a taken name is worth another try; any other failure goes straight back, with errno
    // left for the caller.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// write may take only part of the bytes or be interrupted by a signal, so the loop goes on from
// where the last call stopped. On false, errno holds the reason.
bool write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// A file's own fsync does not cover its name; syncing the folder is what makes the rename last
// through a crash.
void sync_dir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // best effort: the data itself is already on disk
  ::close(fd);
}

}  // namespace

// Follows links, so a dangling link or a loop of links counts as absent. A failure that leaves the
// answer open, such as EACCES on the way, is an error and not false.
Result<bool> exists(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return false;
  return fail("Failed to check", path, errno);
}

Status make_dir(const std::string& path, bool recursive) {
  if (!recursive) {
    if (::mkdir(path.c_str(), 0777) != 0) return fail("Failed to create folder", path, errno);
    return {};
  }
  // Unlike the plain mkdir above, which fails with EEXIST, this accepts a folder that is already
  // there.
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return fail("Failed to create folder", path, ec.value());
  return {};
}

Result<std::vector<DirEntry>> list_dir(const std::string& path) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  if (!dir) return fail("Failed to read folder", path, errno);
  int dfd = ::dirfd(dir.get());
  std::vector<DirEntry> out;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno, cleared beforehand, tells
    // the two apart.
    errno = 0;
    dirent* e = ::readdir(dir.get());
    if (!e) {
      if (errno != 0) return fail("Failed to read folder", path, errno);
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry;
    entry.name = text::utf8_lossy(name);
    unsigned char type = e->d_type;
    // Some file systems do not fill in d_type, so the entry itself is asked, without following it,
    // or a link would be listed as what it points to. Sockets and devices end with all three flags
    // false.
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
    }
    entry.is_directory = type == DT_DIR;
    entry.is_file = type == DT_REG;
    entry.is_symlink = type == DT_LNK;
    out.push_back(std::move(entry));
  }
  return out;
}

Result<std::vector<std::uint8_t>> read_bytes(const std::string& path) {
  Fd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (fd.fd < 0) return fail("Failed to read file", path, errno);
  std::vector<std::uint8_t> out;
  struct stat st;
  // The size is only a hint for the reservation: files under /proc report 0 and a file can grow,
  // so the loop below reads until the end.
  if (::fstat(fd.fd, &st) == 0 && S_ISREG(st.st_mode)) out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("Failed to read file", path, errno);
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

namespace {

using DirPtr = std::shared_ptr<DIR>;

// A plain file's bytes, opened by name in an open folder and never through a link; nullopt
// when it cannot be read (or is no longer a plain file).
std::optional<std::string> read_plain_file_at(int dfd, const char* name) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, and O_NOCTTY from
  // adopting a terminal; the type check that follows then turns both away.
  Fd fd{::openat(dfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (fd.fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string out(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  char more[4096];
  for (;;) {
    // Into the string while it has room, then through a small buffer: a file may grow.
    const bool room = got < out.size();
    ssize_t n = room ? ::read(fd.fd, out.data() + got, out.size() - got) : ::read(fd.fd, more, sizeof more);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    // Here got equals the string's size and both grow by n, so there is never room again. A file
    // of 10 bytes that grows to 15 has 10 read in place and 5 appended.
    if (!room) out.append(more, static_cast<std::size_t>(n));
    got += static_cast<std::size_t>(n);
  }
  // Matters when the file shrank: the zero bytes that were never read into are cut off.
  out.resize(got);
  return out;
}

// The walk's work: folders to list and batches of files to read, shared by a few threads.
// Results go straight into the tree; each folder's entry vector is complete before any
// pointer into it is handed out, so it never moves while others fill it.
class TreeWalker {
 public:
  TreeWalker(const std::string& root, const TreeWalk& walk) : walk_(walk) {
    // The root's entries become the children of top_, so list can treat the root like the folders
    // below it.
    jobs_.push_back(Folder{nullptr, root, root, &top_, {}});
  }

  // The calling thread works too: a thread count of 0 or 1 starts no helper, and 4 starts three.
  // After the joins nobody else touches the tree or errors_, so reading them needs no lock.
  Result<std::vector<TreeEntry>> run() {
    const unsigned extra = walk_.threads > 1 ? walk_.threads - 1 : 0;
    std::vector<std::thread> helpers;
    for (unsigned i = 0; i < extra; ++i) {
      try {
        helpers.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // fewer threads, the same walk
      }
    }
    work();
    for (auto& t : helpers) t.join();
    // The first failure in listing order, as a walk on one thread would have met it.
    if (auto err = first_error(top_)) return *err;
    return std::move(top_.children);
  }

 private:
  // The shared pointers here and in Files keep a folder open until the last job made from it is
  // gone, since those jobs open their names relative to it.
  struct Folder {
    DirPtr parent;     // null for the root, which is opened by its path
    std::string name;  // its name in the parent (as on disk)
    std::string path;
    TreeEntry* entry;
    std::vector<std::pair<dev_t, ino_t>> ancestors;
  };
  struct Files {
    DirPtr dir;
    std::vector<std::pair<std::string, TreeEntry*>> files;  // name on disk, entry
  };
  using Job = std::variant<Folder, Files>;

  // A folder with 70 wanted files yields batches of 32, 32 and 6, which different threads can
  // take.
  static constexpr std::size_t kBatch = 32;

  void work() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        // An empty list alone does not end the walk, because a busy thread may still add jobs.
        // Only with busy_ at 0 as well can nothing more come, and the waiting threads return.
        wake_.wait(lock, [this] { return !jobs_.empty() || busy_ == 0; });
        if (jobs_.empty()) return;
        job = std::move(jobs_.back());
        jobs_.pop_back();
        ++busy_;
      }
      std::vector<Job> more;
      if (auto* f = std::get_if<Folder>(&job))
        list(*f, more);
      else
        read(std::get<Files>(job));
      {
        // Lowering busy_ and adding the new jobs must share one lock. Otherwise a waiting thread
        // could see an empty list with busy_ at 0 and leave while work remains.
        std::lock_guard lock(mutex_);
        --busy_;
        for (auto& j : more) jobs_.push_back(std::move(j));
      }
      wake_.notify_all();
    }
  }

  // Errors are kept by entry and not by time of arrival, so first_error can choose one that does
  // not depend on thread timing.
  void fail_at(const TreeEntry* entry, Error err) {
    std::lock_guard lock(mutex_);
    errors_.emplace(entry, std::move(err));
  }

  void list(Folder& f, std::vector<Job>& more) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    // The root is opened by its path and may be a link. A folder below is opened by name in its
    // parent, where O_NOFOLLOW refuses a link put in its place since the listing.
    int fd = f.parent ? ::openat(::dirfd(f.parent.get()), f.name.c_str(), flags | O_NOFOLLOW) : ::open(f.path.c_str(), flags);
    if (fd < 0) return fail_at(f.entry, fail("Failed to read folder", f.path, errno));
    struct stat self;
    if (::fstat(fd, &self) != 0) {
      // Saved first, because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return fail_at(f.entry, fail("Failed to read folder", f.path, err));
    }
    for (const auto& a : f.ancestors)
      if (a.first == self.st_dev && a.second == self.st_ino) {
        ::close(fd);
        return;  // a loop back to a folder above: listed empty
      }
    DirPtr dir(::fdopendir(fd), ::closedir);
    if (!dir) {
      int err = errno;
      ::close(fd);
      return fail_at(f.entry, fail("Failed to read folder", f.path, err));
    }

    std::vector<std::string> names;  // as on disk, beside the entries
    auto& entries = f.entry->children;
    for (;;) {
      errno = 0;
      dirent* e = ::readdir(dir.get());
      if (!e) {
        if (errno != 0) return fail_at(f.entry, fail("Failed to read folder", f.path, errno));
        break;
      }
      // ".", ".." and every dot-entry, but for the dot-files asked for by name.
      const bool dot = e->d_name[0] == '.';
      if (dot && !(walk_.lists_dot_file && walk_.lists_dot_file(e->d_name))) continue;
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(::dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type != DT_DIR && type != DT_REG) continue;
      // A folder whose name starts with a dot stays out even when the callback accepts the name.
      if (dot && type != DT_REG) continue;
      TreeEntry entry;
      entry.name = text::utf8_lossy(e->d_name);
      entry.is_directory = type == DT_DIR;
      entry.dot_file = dot;
      entries.push_back(std::move(entry));
      names.emplace_back(e->d_name);
    }

    auto ancestors = f.ancestors;
    ancestors.emplace_back(self.st_dev, self.st_ino);
    const std::string prefix = f.path == "/" ? "/" : f.path + "/";
    Files batch{dir, {}};
    for (std::size_t i = 0; i < entries.size(); ++i) {
      TreeEntry& entry = entries[i];
      if (entry.name != names[i]) continue;  // not UTF-8: the name shown leads nowhere
      std::string path = prefix + names[i];
      if (entry.is_directory) {
        // A refused folder makes the whole walk fail, while a refused file is merely left without
        // content.
        if (auto ok = walk_.admit(path); !ok) {
          fail_at(&entry, ok.error());
          continue;
        }
        more.emplace_back(Folder{dir, names[i], std::move(path), &entry, ancestors});
      } else if (!entry.dot_file && walk_.wants_content(entry.name) && (walk_.sizes_only || walk_.admit(path))) {
        batch.files.emplace_back(names[i], &entry);
        if (batch.files.size() == kBatch) {
          more.emplace_back(std::move(batch));
          batch = Files{dir, {}};
        }
      }
    }
    if (!batch.files.empty()) more.emplace_back(std::move(batch));
  }

  // Takes no lock: each entry is in one batch, so no two threads write to the same one. A file
  // that cannot be read or measured records no error and the walk goes on.
  void read(Files& batch) const {
    const int dfd = ::dirfd(batch.dir.get());
    for (auto& [name, entry] : batch.files) {
      if (!walk_.sizes_only) {
        entry->content = read_plain_file_at(dfd, name.c_str());
        continue;
      }
      struct stat st;
      if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) entry->size = static_cast<std::uint64_t>(st.st_size);
    }
  }

  // Goes depth first in listing order, a folder's own error before those below it. If a is listed
  // before b and both a/x and b failed, the error of a/x is returned, whichever came first.
  std::optional<Error> first_error(const TreeEntry& folder) const {
    if (auto it = errors_.find(&folder); it != errors_.end()) return it->second;
    for (const auto& child : folder.children)
      if (child.is_directory)
        if (auto err = first_error(child)) return err;
    return std::nullopt;
  }

  const TreeWalk& walk_;
  TreeEntry top_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Job> jobs_;  // taken from the back: deep folders first, so few stay open
  unsigned busy_ = 0;
  std::map<const TreeEntry*, Error> errors_;
};

}  // namespace

// Only the last component is refused as a link; links among the folders above it are followed.
std::optional<std::string> read_plain_file(const std::string& path) { return read_plain_file_at(AT_FDCWD, path.c_str()); }

// Without trailing slashes, read can expect one right after the root. "/" becomes an empty string,
// which read opens as "/" again.
FilesBeneath::FilesBeneath(std::string root) : root_(std::move(root)) {
  while (!root_.empty() && root_.back() == '/') root_.pop_back();
}

FilesBeneath::~FilesBeneath() {
  if (fd_ >= 0) ::close(fd_);
}

// Opens each folder below the root by name inside the one before, refusing links, "." and "..".
// The last folder stays open in fd_, so further reads from it skip the walk. Nothing guards fd_
// and dir_, so one object serves one thread at a time.
std::optional<std::string> FilesBeneath::read(const std::string& path) {
  // With root "/a", "/a/b" passes, "/ab/c" fails because no slash follows the root, and "/a/"
  // fails on its length.
  if (path.size() <= root_.size() + 1 || path.compare(0, root_.size(), root_) != 0 || path[root_.size()] != '/')
    return std::nullopt;
  const std::string rel = path.substr(root_.size() + 1);
  const auto slash = rel.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : rel.substr(0, slash);
  const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  if (fd_ < 0 || dir != dir_) {
    if (fd_ >= 0) ::close(fd_);
    // Cleared before the new walk: should that fail, dir_ still names the old folder, and the -1
    // makes the next call open it afresh.
    fd_ = -1;
    Fd at{::open(root_.empty() ? "/" : root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (at.fd < 0) return std::nullopt;
    std::size_t from = 0;
    while (from < dir.size()) {
      const auto end = std::min(dir.find('/', from), dir.size());
      const std::string part = dir.substr(from, end - from);
      if (part == "." || part == "..") return std::nullopt;
      if (part.empty()) {  // a doubled "/"
        from = end + 1;
        continue;
      }
      Fd next{::openat(at.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
      if (next.fd < 0) return std::nullopt;
      // After the swap, next holds the folder just left and closes it at the end of this round.
      std::swap(at.fd, next.fd);
      from = end + 1;
    }
    fd_ = at.release();
    dir_ = dir;
  }
  return read_plain_file_at(fd_, name.c_str());
}

Result<std::vector<TreeEntry>> walk_tree(const std::string& root, const TreeWalk& walk) {
  return TreeWalker(root, walk).run();
}

// lstat looks at the path itself, so a link to a folder is unlinked and the folder behind it
// stays, even when recursive is set.
Status remove_path(const std::string& path, bool recursive) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return fail("Failed to remove", path, errno);
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0) return fail("Failed to remove", path, errno);
    return {};
  }
  if (!recursive) {
    if (::rmdir(path.c_str()) != 0) return fail("Failed to remove", path, errno);
    return {};
  }
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return fail("Failed to remove", path, ec.value());
  return {};
}

int rename_noreplace_native(const std::string& from, const std::string& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

int rename_noreplace_portable(const std::string& from, const std::string& to) {
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) {
    // Claim the name with an empty folder (mkdir fails when it is taken); rename may replace
    // only that empty folder, and fails if anything appeared in it meanwhile.
    if (::mkdir(to.c_str(), 0700) != 0) return errno;
    if (::rename(from.c_str(), to.c_str()) != 0) {
      int err = errno;
      ::rmdir(to.c_str());
      return err;
    }
    return 0;
  }
  // link() fails when the name is taken, atomically.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  // For a moment the file has both names. If the old one cannot be removed, the new one is dropped
  // again, so the file stays where it was.
  if (::unlink(from.c_str()) != 0) {
    int err = errno;
    ::unlink(to.c_str());
    return err;
  }
  return 0;
}

Status rename_no_replace(const std::string& from, const std::string& to) {
  int err = rename_noreplace_native(from, to);
  // These values can mean that the flag is not supported, so the other way is worth trying. EINVAL
  // also answers moving a folder into itself, and then the second attempt fails too.
  if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) err = rename_noreplace_portable(from, to);
  if (err == 0) return {};
  if (err == EEXIST || err == ENOTEMPTY) return errors::target_exists(to);
  return Error{ErrorKind::Io, "Failed to rename " + from + " to " + to + ": " + errors::reason(err)};
}

std::string sha256_hex(const std::vector<std::uint8_t>& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  return text::hex(digest, sizeof digest);
}

namespace {

// The SHA-256 of the plain file at `path`, never read through a link; 0 or an errno value.
// Anything but a plain file gives "", which matches no hash.
int hash_plain_file(const std::string& path, std::string& hex) {
  hex.clear();
  Fd fd{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  // With O_NOFOLLOW, a link at the name gives ELOOP. Returning 0 with an empty hash makes the
  // caller see changed content instead of a read failure.
  if (fd.fd < 0) return errno == ELOOP ? 0 : errno;
  struct stat st;
  if (::fstat(fd.fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return 0;
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  unsigned char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    crypto_hash_sha256_update(&state, buf, static_cast<unsigned long long>(n));
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  hex = text::hex(digest, sizeof digest);
  return 0;
}

bool cannot_exchange(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

}  // namespace

// Exchanges the two names in one step and then hashes what came out. Hashing the target beforehand
// would leave a gap in which another program's save could be overwritten unnoticed. On a match the
// old content is deleted; otherwise a second exchange puts it back.
Swap swap_in_exchanging(const std::string& temp, const std::string& target, const std::string& expected_hash) {
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
    const int err = errno;
    if (cannot_exchange(err)) return {Swap::Failed, err};  // the temporary file stays for the other way
    ::unlink(temp.c_str());
    // The temporary file was made just before, so ENOENT is taken to mean that the target is gone.
    return err == ENOENT ? Swap{Swap::Deleted} : Swap{Swap::Failed, err};
  }
  // The temporary name now holds what the file held at the swap.
  std::string found;
  const int err = hash_plain_file(temp, found);
  if (err == 0 && found == expected_hash) {
    ::unlink(temp.c_str());
    return {Swap::Done};
  }
  // Give the file back; should the exchange fail, at least put it back in place.
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0 &&
      ::rename(temp.c_str(), target.c_str()) != 0)
    return {Swap::Failed, errno};  // the temporary name still holds another program's file: kept
  ::unlink(temp.c_str());
  return err != 0 ? Swap{Swap::Failed, err} : Swap{Swap::Changed};
}

// For file systems that cannot exchange: the hash is taken first and the rename follows. The
// temporary file is removed on each outcome but Done, where the rename has used it up.
Swap swap_in_rechecking(const std::string& temp, const std::string& target, const std::string& expected_hash) {
  std::string found;
  const int err = hash_plain_file(target, found);
  Swap s = err == ENOENT ? Swap{Swap::Deleted}
           : err != 0    ? Swap{Swap::Failed, err}
           : found != expected_hash ? Swap{Swap::Changed}
                                    : Swap{Swap::Done};
  if (s.kind == Swap::Done && ::rename(temp.c_str(), target.c_str()) != 0) s = {Swap::Failed, errno};
  if (s.kind != Swap::Done) ::unlink(temp.c_str());
  return s;
}

Status write_file_atomic(const std::string& path, std::string_view bytes, const WriteOptions& options) {
  const std::string& what = options.failure;
  std::string target = path;
  struct stat st;
  // lstat also sees a dangling link, so CreateNew refuses a name held by one.
  bool present = ::lstat(path.c_str(), &st) == 0;
  if (present && options.mode == WriteMode::CreateNew) return errors::file_exists(path);
  if (present && S_ISLNK(st.st_mode)) {
    // Write through the link, as an ordinary write would, instead of replacing the link.
    std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), std::free);
    if (real) target = real.get();
    present = ::stat(target.c_str(), &st) == 0;
  }
  // An exchange would trade a folder for the new file without complaint, so folders are refused
  // before it comes to that.
  if (present && S_ISDIR(st.st_mode)) return fail(what, path, EISDIR);
  const bool conditional = options.expected_hash && options.mode == WriteMode::Replace;
  if (conditional && !present) return errors::file_deleted(path);

  std::string temp;
  // Made beside the resolved target, because a rename cannot cross file systems.
  Fd fd{create_temp_beside(target, temp)};
  if (fd.fd < 0) return fail(what, path, errno);
  // Takes the error as an argument so that it is read before close and unlink can change errno.
  auto abandon = [&](int err) {
    ::close(fd.release());
    ::unlink(temp.c_str());
    return fail(what, path, err);
  };
  // The umask has narrowed the mode the temporary file was created with, so fchmod sets the exact
  // bits. Without a requested mode, an existing file's bits carry over: 0100644 & 07777 gives
  // 0644.
  if (options.permissions) {
    if (::fchmod(fd.fd, *options.permissions) != 0) return abandon(errno);
  } else if (present && ::fchmod(fd.fd, st.st_mode & 07777) != 0) {
    return abandon(errno);
  }
  if (!write_all(fd.fd, bytes)) return abandon(errno);
  // Synced before the name changes hands, or a crash could leave the name on a file whose data
  // never reached the disk.
  if (::fsync(fd.fd) != 0) return abandon(errno);
  // close can report a late write error, so its result counts. release comes first so that Fd does
  // not close the same number again.
  if (::close(fd.release()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(what, path, err);
  }

  if (options.mode == WriteMode::CreateNew) {
    // A file that appeared under the name since the lstat above still makes this fail with EEXIST.
    int err = rename_noreplace_native(temp, target);
    if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) err = rename_noreplace_portable(temp, target);
    if (err != 0) {
      ::unlink(temp.c_str());
      if (err == EEXIST) return errors::file_exists(path);
      return fail(what, path, err);
    }
  } else if (conditional) {
    Swap swap = swap_in_exchanging(temp, target, *options.expected_hash);
    // In this case the exchange has left the temporary file in place for the second way to use.
    if (swap.kind == Swap::Failed && cannot_exchange(swap.err)) swap = swap_in_rechecking(temp, target, *options.expected_hash);
    if (swap.kind == Swap::Changed) return errors::file_changed(path);
    if (swap.kind == Swap::Deleted) return errors::file_deleted(path);
    if (swap.kind == Swap::Failed) return fail(what, path, swap.err);
  } else if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(what, path, err);
  }
  sync_dir(parent_of(target));
  return {};
}

Result<std::unique_ptr<LineReader>> LineReader::open(const std::string& path) {
  std::unique_ptr<LineReader> r(new LineReader(path));
  // The stream says only that it failed; errno may still hold the reason, and EIO stands in when
  // it is 0.
  if (!r->in_) return fail("Failed to read file", path, errno ? errno : EIO);
  return r;
}

// No value marks the end of the file, while an empty line comes back as an empty string. A last
// line without a newline is still returned.
Result<std::optional<std::string>> LineReader::next() {
  std::string line;
  if (!std::getline(in_, line)) {
    if (in_.bad()) return fail("Failed to read file", path_, EIO);
    return std::optional<std::string>();
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return std::optional<std::string>(std::move(line));
}

}  // namespace tw::fsops
