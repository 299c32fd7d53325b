#pragma once
// The compiled-in access decision for every page call. (Placeholder until the grant table lands.)

#include <memory>
#include <string>
#include <vector>

#include "shell/bridge/host.h"

namespace tw {

struct GrantScope {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

class CommandAuthority {
 public:
  struct Decision {
    bool allowed = false;
    std::string error;                        // refusal text when not allowed
    std::vector<const GrantScope*> scopes;    // command scopes of the kept grants, then the global scope
  };
  Decision decide(const std::string& key, const CallOrigin& origin) const;
};

std::shared_ptr<const CommandAuthority> build_command_authority();

}  // namespace tw
