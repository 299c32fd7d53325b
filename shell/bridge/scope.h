#pragma once
// Path and URL scope checks shared by the plugins. The global scopes come from the grant
// table; the folder picker widens the file-system scope for the rest of the run.

#include <optional>
#include <string>
#include <vector>

#include "shell/bridge/authority.h"

namespace tw::scope {

// Checks one path argument of a file-system command. Returns the path to operate on, or
// nullopt with `error` set ("forbidden path: <path>", or the refusal of a ".." component).
std::optional<std::string> check_path(const std::vector<const GrantScope*>& scopes, const std::string& path,
                                      std::string& error);

// Checks a URL against "url" patterns (fetch and opener rules differ in how "*" treats "/").
enum class UrlRule { Fetch, Opener };
bool url_allowed(const std::vector<const GrantScope*>& scopes, const std::string& url, UrlRule rule);

// Adds a folder the user picked, and its direct entries, to the file-system scope until the
// process ends. Thread-safe.
void allow_picked_folder(const std::string& folder);

// Forgets every picked folder, as a new run would. For tests.
void forget_picked_folders();

}  // namespace tw::scope
