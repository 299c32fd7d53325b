#include "shell/bridge/authority.h"

namespace tw {

CommandAuthority::Decision CommandAuthority::decide(const std::string& key, const CallOrigin&) const {
  return {false, "Command " + key + " not allowed by ACL", {}};
}

std::shared_ptr<const CommandAuthority> build_command_authority() { return std::make_shared<CommandAuthority>(); }

}  // namespace tw
