#pragma once
// Path and URL scope checks shared by the plugins. The global scopes come from the grant
// table; the folder picker widens the file-system scope for the rest of the run.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/bridge/authority.h"
#include "shell/common/result.h"

namespace tw::scope {

// A path or URL argument that holds a NUL is refused before any scope check: the system calls
// and C libraries behind the commands stop at the NUL, so the text checked and the text acted
// on would differ. URLs are also refused with a percent-encoded NUL, which whoever receives
// the URL decodes. Returns the refusal text, or nullopt when the text is clean.
Status refuse_nul_in_path(const std::string& path);
Status refuse_nul_in_url(const std::string& url);

// Checks one path argument of a file-system command. Returns the path to operate on, or the
// refusal ("forbidden path: <path>", also for a ".." component, or that of a NUL).
Result<std::string> check_path(const std::vector<const GrantScope*>& scopes, const std::string& path);

// The same check for many paths under the same scopes (a walk through a folder): the patterns
// are compiled once, with HOME as it is when the checker is made. Where a folder really is, once
// resolved, is remembered for the checker's life: whoever keeps it for later reads must not
// follow links below the folder it walked. Thread-safe.
class PathChecker {
 public:
  explicit PathChecker(const std::vector<const GrantScope*>& scopes);
  Result<std::string> check(const std::string& path) const;

 private:
  struct Compiled;
  struct Location;
  std::optional<Location> real_location(const std::vector<std::string>& lexical) const;
  bool admits(const std::vector<std::string>& place) const;
  std::shared_ptr<Compiled> compiled_;
};

// Checks a URL against "url" patterns (fetch and opener rules differ in how "*" treats "/").
enum class UrlRule { Fetch, Opener };
bool url_allowed(const std::vector<const GrantScope*>& scopes, const std::string& url, UrlRule rule);

// Adds a folder the user picked, and its direct entries, to the file-system scope until the
// process ends. Thread-safe.
void allow_picked_folder(const std::string& folder);

// Forgets every picked folder, as a new run would. For tests.
void forget_picked_folders();

}  // namespace tw::scope
