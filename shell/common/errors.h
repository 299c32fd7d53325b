#pragma once
// Every error text the shell's own layers produce, in one place. The page sees these texts
// as they stand (callers show them to the user), so they change only on purpose.

#include <cstdint>
#include <string>

#include "shell/common/result.h"

namespace tw::errors {

// The access check and dispatch.
Error not_allowed(const std::string& key);            // "Command <key> not allowed by ACL"
Error command_not_found(const std::string& command);  // "Command <command> not found"

// Arguments.
Error invalid_argument(const std::string& command, const std::string& what);  // "Invalid arguments for ..."
Error missing_argument(const std::string& name);                              // "missing argument <name>"
Error invalid_resource(std::uint64_t rid);                                    // "Invalid resource id: <rid>"

// Scopes.
Error forbidden_path(const std::string& path);  // "forbidden path: <path>"
Error nul_in_path(const std::string& path);     // the path shown with each NUL as "\0"
Error nul_in_url(const std::string& url);

// The file system: "<what> <path>: <the system's reason>", with the kind the errno implies.
Error io(const std::string& what, const std::string& path, int err);
Error target_exists(const std::string& path);  // "Target already exists: <path>"
Error file_exists(const std::string& path);    // "File already exists: <path>"
Error file_changed(const std::string& path);   // "File changed on disk: <path>"
Error file_deleted(const std::string& path);   // "File was deleted on disk: <path>"

// The system's reason for an errno value, never localised.
std::string reason(int err);

// The window and its dialogs.
Error window_not_found();
Error dialogs_unavailable();

}  // namespace tw::errors
