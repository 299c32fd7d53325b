#pragma once
// Large byte answers wait here until the page fetches them, once, from the app scheme
// (`kHeldReplyPath` + the key). A script message's answer reaches the page only as a value
// the engine builds and copies twice (Base64 in JSON, parsed in this process, then serialised
// for the web process); a scheme response streams the bytes as they are. The key is random
// and is handed only to the page whose call the answer belongs to. Thread-safe.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

inline constexpr std::string_view kHeldReplyPath = "/.reply/";

class HeldReplies {
 public:
  using Clock = std::chrono::steady_clock;
  // An answer not fetched in this time is dropped (the page that asked for it went away).
  static constexpr std::chrono::seconds kKeep{120};

  // Takes the bytes and returns their key; when no random key can be made, returns an empty
  // key and leaves the bytes with the caller, who answers the usual way.
  std::string hold(std::vector<std::uint8_t>&& bytes, Clock::time_point now = Clock::now());
  // Hands the bytes over and forgets them; nullopt for an unknown, taken or expired key.
  std::optional<std::vector<std::uint8_t>> take(std::string_view key, Clock::time_point now = Clock::now());
  std::size_t size() const;

 private:
  void drop_expired(Clock::time_point now);
  struct Held {
    std::vector<std::uint8_t> bytes;
    Clock::time_point since;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Held, std::less<>> held_;
};

// The one store of the running application.
HeldReplies& held_replies();

}  // namespace tw
