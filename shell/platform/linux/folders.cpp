/*
 * Works out folder paths from environment variables, with a fallback for each. The base lookups
 * share one helper that takes an absolute variable or appends a fixed suffix to the home folder,
 * and the application folders add the identifier to that result, passing any error through. Those
 * functions only build strings and create nothing; the runtime folder is the exception, as its
 * fallback is made on disk and checked before it is returned.
 */
#include "shell/platform/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "shell/common/errors.h"

namespace tw::platform {
namespace {

// Unset and empty variables both come back as an empty string, so callers need a single test.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The XDG rule: a variable counts only when it holds an absolute path.
Result<std::string> base(const char* variable, const char* under_home) {
  if (auto v = env(variable); !v.empty() && v[0] == '/') return v;
  TW_ASSIGN_OR_RETURN(auto home, home_folder());
  return home + "/" + under_home;
}

Result<std::string> app(Result<std::string> base_folder) {
  if (!base_folder) return base_folder.error();
  return base_folder.value() + "/" + kAppIdentifier;
}

}  // namespace

Result<std::string> home_folder() {
  if (auto h = env("HOME"); !h.empty() && h[0] == '/') return h;
  passwd pw{}, *found = nullptr;
  char buf[4096];
  // A zero return with `found` still null means the user has no entry. The entry's strings point
  // into `buf`, so the path is copied out before returning.
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir && found->pw_dir[0] == '/')
    return std::string(found->pw_dir);
  return Error{ErrorKind::NotFound, "Cannot find the home folder for the application data"};
}

Result<std::string> config_home() { return base("XDG_CONFIG_HOME", ".config"); }
Result<std::string> data_home() { return base("XDG_DATA_HOME", ".local/share"); }
Result<std::string> cache_home() { return base("XDG_CACHE_HOME", ".cache"); }

Result<std::string> app_config_folder() { return app(config_home()); }
Result<std::string> app_data_folder() { return app(data_home()); }
Result<std::string> app_cache_folder() { return app(cache_home()); }

Result<std::string> runtime_folder() {
  if (auto v = env("XDG_RUNTIME_DIR"); !v.empty() && v[0] == '/') return v;
  // The fallback must be as private as the runtime folder: made by this user, mode 0700, and
  // refused when someone else made it first or it is a link.
  std::string tmp = env("TMPDIR");
  if (tmp.empty() || tmp[0] != '/') tmp = "/tmp";
  // The user id keeps users of a shared folder apart: user 1000 without TMPDIR gets
  // "/tmp/com.tidewright.app-1000".
  const std::string folder = tmp + "/" + kAppIdentifier + "-" + std::to_string(getuid());
  // An existing entry is accepted here, since an earlier run may have made it; the checks below
  // decide whether it can be used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errors::io("Failed to create folder", folder, errno);
  struct stat st;
  // `lstat` looks at the entry itself. With `stat` a link to a private folder would pass the
  // directory test.
  if (::lstat(folder.c_str(), &st) != 0) return errors::io("Failed to check", folder, errno);
  // The mask covers every group and other bit: mode 0750 leaves 050 and is refused, 0700 leaves 0.
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0)
    return Error{ErrorKind::Forbidden, "The runtime folder is not private: " + folder};
  return folder;
}

}  // namespace tw::platform
