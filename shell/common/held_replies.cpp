#include "shell/common/held_replies.h"

#include <sys/random.h>

#include "shell/common/text.h"

namespace tw {

std::string HeldReplies::hold(std::vector<std::uint8_t>&& bytes, Clock::time_point now) {
  unsigned char raw[16];
  if (getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) return {};
  std::string key = text::hex(raw, sizeof raw);
  std::lock_guard lock(mutex_);
  drop_expired(now);
  held_[key] = Held{std::move(bytes), now};
  return key;
}

std::optional<std::vector<std::uint8_t>> HeldReplies::take(std::string_view key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  drop_expired(now);
  auto it = held_.find(key);
  if (it == held_.end()) return std::nullopt;
  auto bytes = std::move(it->second.bytes);
  held_.erase(it);
  return bytes;
}

std::size_t HeldReplies::size() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

void HeldReplies::drop_expired(Clock::time_point now) {
  for (auto it = held_.begin(); it != held_.end();)
    it = now - it->second.since >= kKeep ? held_.erase(it) : std::next(it);
}

HeldReplies& held_replies() {
  static HeldReplies store;
  return store;
}

}  // namespace tw
