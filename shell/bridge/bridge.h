#pragma once
// Routes page calls: the access check, then the plugin's command or one of the
// application's own commands.

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "shell/bridge/plugin.h"

namespace tw {

// A command of the application itself (not of a plugin), called by its bare name.
using AppCommandHandler = std::function<void(Invocation call, Host& host)>;

class Bridge {
 public:
  Bridge(const AppContext& ctx, Host& host, std::vector<PluginPtr> plugins,
         std::map<std::string, AppCommandHandler> app_commands);
  ~Bridge();

  // Every message from the page arrives here, on the main thread.
  void call(const CallOrigin& origin, const std::string& key, Json args, ReplyPtr reply);

  // Scripts the plugins inject into every page, in registration order.
  std::vector<std::string> page_scripts() const;

  // Whether the page has asked for this event.
  bool page_listens(const std::string& event) const;

 private:
  const AppContext& ctx_;
  Host& host_;
  std::vector<PluginPtr> plugins_;
  std::map<std::string, AppCommandHandler> app_commands_;
  std::multiset<std::string> listened_;
};

}  // namespace tw
