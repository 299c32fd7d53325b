#include "shell/plugins/process/process_plugin.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "shell/bridge/launch.h"

namespace tw::plugins {
namespace {

class ProcessPlugin : public Plugin {
 public:
  explicit ProcessPlugin(ProcessActions actions) : actions_(std::move(actions)) {}
  std::string name() const override { return "process"; }
  bool has_command(std::string_view c) const override { return c == "exit" || c == "restart"; }

  void invoke(Invocation call) override {
    if (call.command == "exit") {
      int code = call.args.contains("code") && call.args["code"].is_number_integer() ? call.args["code"].get<int>() : 0;
      launch::run_shutdown_hooks();
      return actions_.exit(code);
    }
    const std::string exe = launch::executable();
    if (exe.empty()) return call.reply->reject("restart failed: the executable's path is unknown");
    launch::run_shutdown_hooks();
    // A fresh start: the arguments of this run (a deep link) are not repeated.
    std::string err = actions_.exec(exe, {exe});
    call.reply->reject("restart failed: " + err);
  }

 private:
  ProcessActions actions_;
};

}  // namespace

ProcessActions real_process_actions() {
  return {[](int code) {
            std::fflush(nullptr);
            _exit(code);
          },
          [](const std::string& path, const std::vector<std::string>& argv) -> std::string {
            std::fflush(nullptr);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(path.c_str(), args.data());
            return std::strerror(errno);
          }};
}

PluginPtr make_process_plugin(ProcessActions actions) { return std::make_unique<ProcessPlugin>(std::move(actions)); }

}  // namespace tw::plugins
