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
#include <cstring>
#include <filesystem>
#include <memory>

#include "shell/common/errors.h"
#include "shell/common/text.h"

namespace tw::fsops {
namespace {

Error fail(const std::string& what, const std::string& path, int err) { return errors::io(what, path, err); }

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
  std::string base = name_of(target).substr(0, 100);
  std::string dir = parent_of(target);
  std::string prefix = (dir == "/" ? "/" : dir + "/") + "." + base + ".tw-";
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp_path = prefix + random_suffix() + ".tmp";
    int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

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

void sync_dir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // best effort: the data itself is already on disk
  ::close(fd);
}

}  // namespace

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
  if (::unlink(from.c_str()) != 0) {
    int err = errno;
    ::unlink(to.c_str());
    return err;
  }
  return 0;
}

Status rename_no_replace(const std::string& from, const std::string& to) {
  int err = rename_noreplace_native(from, to);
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

Status write_file_atomic(const std::string& path, std::string_view bytes, const WriteOptions& options) {
  const std::string& what = options.failure;
  std::string target = path;
  struct stat st;
  bool present = ::lstat(path.c_str(), &st) == 0;
  if (present && options.mode == WriteMode::CreateNew) return errors::file_exists(path);
  if (present && S_ISLNK(st.st_mode)) {
    // Write through the link, as an ordinary write would, instead of replacing the link.
    std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), std::free);
    if (real) target = real.get();
    present = ::stat(target.c_str(), &st) == 0;
  }
  if (present && S_ISDIR(st.st_mode)) return fail(what, path, EISDIR);

  std::string temp;
  Fd fd{create_temp_beside(target, temp)};
  if (fd.fd < 0) return fail(what, path, errno);
  auto abandon = [&](int err) {
    ::close(fd.release());
    ::unlink(temp.c_str());
    return fail(what, path, err);
  };
  if (options.permissions) {
    if (::fchmod(fd.fd, *options.permissions) != 0) return abandon(errno);
  } else if (present && ::fchmod(fd.fd, st.st_mode & 07777) != 0) {
    return abandon(errno);
  }
  if (!write_all(fd.fd, bytes)) return abandon(errno);
  if (::fsync(fd.fd) != 0) return abandon(errno);
  if (::close(fd.release()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(what, path, err);
  }

  if (options.mode == WriteMode::CreateNew) {
    int err = rename_noreplace_native(temp, target);
    if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) err = rename_noreplace_portable(temp, target);
    if (err != 0) {
      ::unlink(temp.c_str());
      if (err == EEXIST) return errors::file_exists(path);
      return fail(what, path, err);
    }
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
  if (!r->in_) return fail("Failed to read file", path, errno ? errno : EIO);
  return r;
}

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
