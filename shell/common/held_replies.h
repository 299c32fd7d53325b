#pragma once
// Large byte answers wait here until the page fetches them, once, from the app scheme
// (`kHeldReplyPath` + the key). A script message's answer reaches the page only as a value
// the engine builds and copies twice (Base64 in JSON, parsed in this process, then serialised
// for the web process); a scheme response streams the bytes as they are. The key is random
// and is handed only to the page whose call the answer belongs to. An answer may also be a
// stream still being written (see ByteStream), served as its bytes come. Thread-safe.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/common/byte_stream.h"

namespace tw {

inline constexpr std::string_view kHeldReplyPath = "/.reply/";

// Bytes whole, or a stream of them.
using HeldReply = std::variant<std::vector<std::uint8_t>, std::shared_ptr<ByteStream>>;

class HeldReplies {
 public:
  using Clock = std::chrono::steady_clock;
  // An answer not fetched in this time is dropped (the page that asked for it went away); a
  // stream so dropped is cancelled, so its producer stops.
  static constexpr std::chrono::seconds kKeep{120};

  // Takes the bytes and returns their key; when no random key can be made, returns an empty
  // key and leaves the bytes with the caller, who answers the usual way.
  std::string hold(std::vector<std::uint8_t>&& bytes, Clock::time_point now = Clock::now());
  // The same for a stream; an empty key when none can be made (the stream is cancelled).
  std::string hold(std::shared_ptr<ByteStream> stream, Clock::time_point now = Clock::now());
  // Hands the answer over and forgets it; nullopt for an unknown, taken or expired key.
  std::optional<HeldReply> take(std::string_view key, Clock::time_point now = Clock::now());
  // Drops every answer, cancelling the streams: the page they were for has been replaced.
  void drop_all();
  std::size_t size() const;

 private:
  static std::string new_key();  // empty when no random key can be made
  void keep(const std::string& key, HeldReply&& reply, Clock::time_point now);
  void drop_expired(Clock::time_point now);
  struct Held {
    HeldReply reply;
    Clock::time_point since;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Held, std::less<>> held_;
};

// The one store of the running application.
HeldReplies& held_replies();

}  // namespace tw
