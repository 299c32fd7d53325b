#include "shell/plugins/registry.h"

namespace tw::plugins {
namespace {

// Until a plugin's commands land it is registered under its name with none.
class EmptyPlugin : public Plugin {
 public:
  explicit EmptyPlugin(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  bool has_command(std::string_view) const override { return false; }
  void invoke(Invocation call) override { call.reply->reject("Command " + call.command + " not found"); }

 private:
  std::string name_;
};

}  // namespace

void register_all(AppBuilder& b) {
  for (const char* name : {"opener", "fs", "dialog", "store", "http", "deep-link", "updater", "process"})
    b.plugin(std::make_unique<EmptyPlugin>(name));
}

}  // namespace tw::plugins
