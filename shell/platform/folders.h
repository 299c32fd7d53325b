#pragma once
// Where the application keeps its files on this platform. Each answer reads the environment at
// the time of the call. Linux follows the XDG base-directory rules; macOS will sit beside it.

#include <string>

#include "shell/common/result.h"

namespace tw::platform {

inline constexpr const char* kAppIdentifier = "com.tidewright.app";

// The user's home folder: HOME, else the password database.
Result<std::string> home_folder();

// The per-user base folders ($XDG_CONFIG_HOME, $XDG_DATA_HOME, $XDG_CACHE_HOME, each falling
// back to its usual place under the home folder when unset or not absolute).
Result<std::string> config_home();
Result<std::string> data_home();
Result<std::string> cache_home();

// The application's own folders below them ("<base>/com.tidewright.app").
Result<std::string> app_config_folder();
Result<std::string> app_data_folder();
Result<std::string> app_cache_folder();

// A folder only this user can enter, for sockets: $XDG_RUNTIME_DIR, else a private folder the
// program makes (and checks) in the system's temporary folder.
Result<std::string> runtime_folder();

}  // namespace tw::platform
