#pragma once
// The shell's application builder: plugins in registration order (the application's own
// commands are a plugin too) and a setup hook; `run` builds the window from the context and runs the event loop.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "shell/bridge/bridge.h"

namespace tw {

class AppBuilder {
 public:
  using SetupHook = std::function<bool()>;

  AppBuilder& plugin(PluginPtr p) {
    plugins_.push_back(std::move(p));
    return *this;
  }
  AppBuilder& setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
  }

  const std::vector<PluginPtr>& plugins() const { return plugins_; }

  // Returns when the event loop has ended; an error text when building or running failed.
  std::optional<std::string> run(AppContext ctx) &&;

 private:
  std::vector<PluginPtr> plugins_;
  SetupHook setup_ = [] { return true; };
};

}  // namespace tw
