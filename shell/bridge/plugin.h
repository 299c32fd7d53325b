#pragma once
// A shell plugin: a named group of commands behind the bridge. Plain C++; the window
// backend is reached only through `Host`.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge/host.h"

namespace tw {

struct AppContext;
struct GrantScope;

// One admitted call, handed to the plugin after the access check.
struct Invocation {
  std::string command;                        // command name, without "plugin:<name>|"
  Json args;                                  // the page's argument object
  std::vector<const GrantScope*> scopes;      // command scopes of the kept grants, then the plugin's global scope
  CallOrigin origin;
  ReplyPtr reply;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // Called once when the application is built, in registration order.
  virtual void setup(const AppContext& /*ctx*/, Host& /*host*/) {}
  // Script injected at document start into every page of the window, or empty.
  virtual std::string page_script() const { return {}; }
  virtual bool has_command(std::string_view command) const = 0;
  // Runs on the main thread; slow work moves to host.run_in_background and answers from there.
  virtual void invoke(Invocation call) = 0;
};

using PluginPtr = std::unique_ptr<Plugin>;

}  // namespace tw
