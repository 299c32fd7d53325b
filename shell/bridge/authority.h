#pragma once
// The compiled-in access decision for every page call: the plugins' permission manifests and
// the resolved capability of the window "main", both generated at build time from config/.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/bridge/host.h"

namespace tw {

// Allow and deny entries; each entry is an object of one key: "path" or "url" with a pattern.
struct GrantScope {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

// One grant of one key by one permission.
struct CommandGrant {
  bool local = true;                      // the application's own pages; else `remote_url` pages
  std::string remote_url;                 // URL glob when not local
  std::vector<std::string> windows;       // window label globs
  std::vector<std::string> webviews;      // webview label globs
  std::optional<std::uint64_t> scope_id;  // a command scope
};

using GrantMap = std::map<std::string, std::vector<CommandGrant>>;

struct GrantTable {
  GrantMap allowed;                                   // "plugin:<group>|<command>" -> grants
  GrantMap denied;
  std::map<std::uint64_t, GrantScope> command_scopes;
  std::map<std::string, GrantScope> global_scopes;    // plugin name -> scope
  GrantMap app_commands;                              // the application's own commands, by bare name
};

struct Permission {
  std::string identifier;
  std::vector<std::string> allow, deny;  // commands
  GrantScope scope;
};

struct PermissionSet {
  std::string identifier;
  std::vector<std::string> permissions;
};

struct PermissionManifest {
  std::vector<std::string> default_set;
  std::vector<Permission> permissions;
  std::vector<PermissionSet> sets;
};

class CommandAuthority {
 public:
  struct Decision {
    bool allowed = false;
    std::string error;                        // refusal text when not allowed
    std::vector<const GrantScope*> scopes;    // command scopes of the kept grants, then the global scope
  };

  CommandAuthority(std::map<std::string, PermissionManifest> manifests, GrantTable table);

  // Decides one call before anything runs. Plugin keys are "plugin:<name>|<command>"; any other
  // key names one of the application's own commands.
  Decision decide(const std::string& key, const CallOrigin& origin) const;

  const GrantTable& table() const { return table_; }
  const std::map<std::string, PermissionManifest>& manifests() const { return manifests_; }

 private:
  std::map<std::string, PermissionManifest> manifests_;
  GrantTable table_;
};

// The authority of this build (the generated table).
std::shared_ptr<const CommandAuthority> build_command_authority();

// Glob over labels and URLs: "*" any run of characters, "?" one character.
bool label_matches(const std::string& pattern, const std::string& text);

}  // namespace tw
