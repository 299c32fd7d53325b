/*
 * Keeps answers in a mutex-guarded map under random keys until one take or their expiry. Both hold
 * overloads make a key, then store through keep; take moves the entry out. No timer runs: expired
 * entries go only when keep or take sweeps, so size may still count them.
 */
#include "shell/common/held_replies.h"

#include <sys/random.h>

#include "shell/common/text.h"

namespace tw {
namespace {

void cancel_stream(HeldReply& reply) {
  if (auto* s = std::get_if<std::shared_ptr<ByteStream>>(&reply)) (*s)->cancel();
}

}  // namespace

std::string HeldReplies::new_key() {
  unsigned char raw[16];
  // A failed or short read yields the empty key both hold overloads test for.
  if (getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) return {};
  return text::hex(raw, sizeof raw);
}

void HeldReplies::keep(const std::string& key, HeldReply&& reply, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  drop_expired(now);
  held_[key] = Held{std::move(reply), now};
}

std::string HeldReplies::hold(std::vector<std::uint8_t>&& bytes, Clock::time_point now) {
  std::string key = new_key();
  // Moved from only once a key exists, so otherwise the caller's vector is untouched.
  if (!key.empty()) keep(key, std::move(bytes), now);
  return key;
}

std::string HeldReplies::hold(std::shared_ptr<ByteStream> stream, Clock::time_point now) {
  std::string key = new_key();
  if (key.empty()) stream->cancel();
  else keep(key, std::move(stream), now);
  return key;
}

std::optional<HeldReply> HeldReplies::take(std::string_view key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  drop_expired(now);
  auto it = held_.find(key);
  if (it == held_.end()) return std::nullopt;
  auto reply = std::move(it->second.reply);
  held_.erase(it);
  return reply;
}

void HeldReplies::drop_all() {
  std::lock_guard lock(mutex_);
  for (auto& [key, held] : held_) cancel_stream(held.reply);
  held_.clear();
}

std::size_t HeldReplies::size() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

// Callers already hold mutex_, which is not recursive, so locking here would deadlock. An entry
// held at 0 s is dropped from 120 s on.
void HeldReplies::drop_expired(Clock::time_point now) {
  for (auto it = held_.begin(); it != held_.end();) {
    if (now - it->second.since >= kKeep) {
      cancel_stream(it->second.reply);
      it = held_.erase(it);
    } else {
      ++it;
    }
  }
}

HeldReplies& held_replies() {
  static HeldReplies store;
  return store;
}

}  // namespace tw
