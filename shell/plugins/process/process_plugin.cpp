#include "shell/plugins/process/process_plugin.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "shell/bridge/launch.h"
#include "shell/platform/process.h"

namespace tw::plugins {
namespace {

// Both commands end the way closing the window does: the page's last edit and the queued
// writes land first. The actions run after this plugin is gone, so they hold copies.
class ProcessPlugin : public Plugin {
 public:
  explicit ProcessPlugin(ProcessActions actions) : actions_(std::move(actions)) {
    declare("exit", RunsOn::Main, [this](Invocation& c) -> Result<Answer> {
      const int code = c.args.contains("code") && c.args["code"].is_number_integer() ? c.args["code"].get<int>() : 0;
      host_->shutdown([actions = actions_, code, reply = c.reply] {
        launch::run_shutdown_hooks();
        actions.exit(code);
        reply->resolve(nullptr);  // reached only where exiting is stood in for
      });
      return Answer::later();
    });
    declare("restart", RunsOn::Main, [this](Invocation& c) -> Result<Answer> {
      const std::string exe = launch::executable();
      if (exe.empty()) return Error{ErrorKind::Unavailable, "restart failed: the executable's path is unknown"};
      host_->shutdown([actions = actions_, exe, reply = c.reply] {
        launch::run_shutdown_hooks();
        // A fresh start: the arguments of this run (a deep link) are not repeated.
        const Error err = actions.exec(exe, {exe});
        std::fprintf(stderr, "tidewright: restart failed: %s\n", err.text.c_str());
        reply->reject("restart failed: " + err.text);
      });
      return Answer::later();
    });
  }
  std::string name() const override { return "process"; }
  void setup(const AppContext&, Host& host) override { host_ = &host; }

 private:
  ProcessActions actions_;
  Host* host_ = nullptr;
};

}  // namespace

ProcessActions real_process_actions() {
  return {[](int code) {
            std::fflush(nullptr);
            _exit(code);
          },
          [](const std::string& path, const std::vector<std::string>& argv) { return platform::replace_process(path, argv); }};
}

PluginPtr make_process_plugin(ProcessActions actions) { return std::make_unique<ProcessPlugin>(std::move(actions)); }

}  // namespace tw::plugins
