#pragma once
// Routes page calls: the access check, then the plugin's command or one of the
// application's own commands.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/bridge/plugin.h"

namespace tw {

// The id of a per-call channel argument ("__CHANNEL__:<id>"), or nullopt.
std::optional<std::uint64_t> parse_channel(const Json& value);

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

  // A new document replaced the page: its listeners are gone.
  void page_reloaded();

 private:
  Plugin* find_plugin(const std::string& name) const;
  void event_command(const std::string& command, const Json& args, const ReplyPtr& reply);

  const AppContext& ctx_;
  Host& host_;
  std::vector<PluginPtr> core_;      // the shell's own groups (window, app, path, webview)
  std::vector<PluginPtr> plugins_;
  std::map<std::string, AppCommandHandler> app_commands_;
  std::multiset<std::string> listened_;
  std::map<std::uint64_t, std::string> listen_ids_;
  std::uint64_t next_listen_id_ = 1;
};

}  // namespace tw
