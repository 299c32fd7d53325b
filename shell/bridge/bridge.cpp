#include "shell/bridge/bridge.h"

#include "config/app_config.h"
#include "shell/bridge/authority.h"

namespace tw {

Bridge::Bridge(const AppContext& ctx, Host& host, std::vector<PluginPtr> plugins,
               std::map<std::string, AppCommandHandler> app_commands)
    : ctx_(ctx), host_(host), plugins_(std::move(plugins)), app_commands_(std::move(app_commands)) {
  for (auto& p : plugins_) p->setup(ctx_, host_);
}

Bridge::~Bridge() = default;

void Bridge::call(const CallOrigin& origin, const std::string& key, Json args, ReplyPtr reply) {
  auto decision = ctx_.authority->decide(key, origin);
  if (!decision.allowed) return reply->reject(decision.error);
  reply->reject("Command " + key + " not found");
}

std::vector<std::string> Bridge::page_scripts() const {
  std::vector<std::string> out;
  for (const auto& p : plugins_)
    if (auto s = p->page_script(); !s.empty()) out.push_back(std::move(s));
  return out;
}

bool Bridge::page_listens(const std::string& event) const { return listened_.count(event) > 0; }

}  // namespace tw
