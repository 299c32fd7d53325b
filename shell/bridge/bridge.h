#pragma once
// Routes page calls: the access check, then the command table of the plugin that declares the
// command ("plugin:<name>|<command>", or a bare name for the application's own commands).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/bridge/plugin.h"

namespace tw {

class EventGroup;

// The id of a per-call channel argument ("__CHANNEL__:<id>"), or nullopt.
std::optional<std::uint64_t> parse_channel(const Json& value);

class Bridge {
 public:
  Bridge(const AppContext& ctx, Host& host, std::vector<PluginPtr> plugins);
  ~Bridge();

  // Every message from the page arrives here, on the main thread.
  void call(const CallOrigin& origin, const std::string& key, Json args, ReplyPtr reply);

  // Scripts the plugins inject into every page, in registration order.
  std::vector<std::string> page_scripts() const;

  // Whether the page has asked for this event.
  bool page_listens(const std::string& event) const;

  // A new document replaced the page: its listeners are gone.
  void page_reloaded();

  // Every command the bridge can reach, as the keys the grant table names
  // ("plugin:<name>|<command>", or the bare name of an application command).
  std::vector<std::string> declared_keys() const;

 private:
  Plugin* find_plugin(const std::string& name) const;
  Plugin* find_bare(const std::string& command) const;

  const AppContext& ctx_;
  Host& host_;
  std::vector<PluginPtr> core_;  // the shell's own groups (event, app, path, webview)
  EventGroup* events_ = nullptr;
  std::vector<PluginPtr> plugins_;
};

}  // namespace tw
