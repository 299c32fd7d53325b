#pragma once
// The shell's own command groups that the bridge always has: app, path, webview and event.
// (image, menu, resources and tray have no commands here; window is a plugin of its own.)

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "shell/bridge/plugin.h"

namespace tw {

// The "event" group: which events the page has asked for, and emitting to the page.
class EventGroup : public Plugin {
 public:
  EventGroup();
  std::string name() const override { return "event"; }
  void setup(const AppContext&, Host& host) override { host_ = &host; }

  bool page_listens(const std::string& event) const;
  // A new document replaced the page: its listeners are gone.
  void page_reloaded();

 private:
  Host* host_ = nullptr;
  std::multiset<std::string> listened_;
  std::map<std::uint64_t, std::string> listen_ids_;
  std::uint64_t next_listen_id_ = 1;
};

std::vector<PluginPtr> make_core_plugins();

}  // namespace tw
