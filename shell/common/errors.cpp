/*
 * Turns failures into Error values that pair a kind with the text to show. Most builders fix the
 * kind themselves; io derives it from the errno value and ends the text with the system's
 * description of that value.
 */
#include "shell/common/errors.h"

#include <cerrno>
#include <cstring>

namespace tw::errors {
namespace {

// Spells a NUL as a backslash and a zero, so a, NUL, b becomes four visible characters. A raw NUL
// would cut the message short wherever it is read as a C string.
std::string shown(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\0')
      out += "\\0";
    else
      out += c;
  }
  return out;
}

// ENOTDIR counts as NotFound because a path that runs through a plain file leads to nothing.
// Values not listed, such as ENOSPC, become Io.
ErrorKind kind_of(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return ErrorKind::NotFound;
    case EEXIST:
    case ENOTEMPTY:
      return ErrorKind::Exists;
    case EACCES:
    case EPERM:
      return ErrorKind::Forbidden;
    default:
      return ErrorKind::Io;
  }
}

}  // namespace

Error not_allowed(const std::string& key) { return {ErrorKind::Forbidden, "Command " + key + " not allowed by ACL"}; }
Error command_not_found(const std::string& command) { return {ErrorKind::NotFound, "Command " + command + " not found"}; }

Error invalid_argument(const std::string& command, const std::string& what) {
  return {ErrorKind::Invalid, "Invalid arguments for " + command + ": " + what};
}
Error missing_argument(const std::string& name) { return {ErrorKind::Invalid, "missing argument " + name}; }
Error invalid_resource(std::uint64_t rid) { return {ErrorKind::NotFound, "Invalid resource id: " + std::to_string(rid)}; }

Error forbidden_path(const std::string& path) { return {ErrorKind::Forbidden, "forbidden path: " + path}; }
Error nul_in_path(const std::string& path) { return {ErrorKind::Invalid, "path contains a NUL character: " + shown(path)}; }
Error nul_in_url(const std::string& url) { return {ErrorKind::Invalid, "url contains a NUL character: " + shown(url)}; }

std::string reason(int err) {
  // strerrordesc_np is thread-safe and never localised, unlike strerror.
  const char* text = strerrordesc_np(err);
  // The description is null for a number the C library does not know, so 9999 reads as "error
  // 9999".
  return text ? text : "error " + std::to_string(err);
}

Error io(const std::string& what, const std::string& path, int err) {
  return {kind_of(err), what + " " + path + ": " + reason(err)};
}
Error target_exists(const std::string& path) { return {ErrorKind::Exists, "Target already exists: " + path}; }
Error file_exists(const std::string& path) { return {ErrorKind::Exists, "File already exists: " + path}; }
Error file_changed(const std::string& path) { return {ErrorKind::Changed, "File changed on disk: " + path}; }
Error file_deleted(const std::string& path) { return {ErrorKind::Changed, "File was deleted on disk: " + path}; }

Error window_not_found() { return {ErrorKind::Unavailable, "window not found"}; }
Error dialogs_unavailable() { return {ErrorKind::Unavailable, "dialogs are not available"}; }

}  // namespace tw::errors
