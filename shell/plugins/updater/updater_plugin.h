#pragma once
// The "updater" plugin: reads the update feed, and downloads, verifies and installs a newer
// build in place of the running executable.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "config/app_config.h"
#include "shell/bridge/plugin.h"
#include "shell/common/resource_table.h"

namespace tw::updater {

// The feed entry used on this platform.
inline constexpr const char* kPlatform = "linux-x86_64";

class UpdaterPlugin : public Plugin {
 public:
  // `install_target`: the executable to replace; empty means the running one, as it was
  // found at start (before any update could have replaced it).
  explicit UpdaterPlugin(std::string install_target = {});

  std::string name() const override { return "updater"; }
  void setup(const AppContext& ctx, Host& host) override;

 private:
  struct Offer {
    std::string version, url, signature;
  };
  Result<Answer> check();
  Result<Answer> download_and_install(Offer offer, std::optional<std::uint64_t> channel);

  Host* host_ = nullptr;
  std::string endpoint_, pubkey_, executable_name_;
  SemVer current_;
  std::string install_target_;
  ResourceTable<Offer> offers_;
  std::atomic<bool> installing_{false};
};

// Replaces `target` with `contents` atomically (the shell's one atomic replace), executable.
Status replace_executable(const std::string& target, const std::vector<std::uint8_t>& contents);

}  // namespace tw::updater
