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
  bool has_command(std::string_view command) const override;
  void invoke(Invocation call) override;

 private:
  struct Offer {
    std::string version, url, signature;
  };
  void check(ReplyPtr reply);
  void download_and_install(Offer offer, std::optional<std::uint64_t> channel, ReplyPtr reply);

  Host* host_ = nullptr;
  std::string endpoint_, pubkey_, executable_name_;
  SemVer current_;
  std::string install_target_;
  std::mutex mu_;
  std::uint32_t next_rid_ = 1;
  std::map<std::uint32_t, Offer> offers_;
  std::atomic<bool> installing_{false};
};

// Replaces `target` with `contents` atomically: a temporary file beside it, then a rename.
// Returns an empty text on success, otherwise the reason.
std::string replace_executable(const std::string& target, const std::vector<std::uint8_t>& contents);

}  // namespace tw::updater
