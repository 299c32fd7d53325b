/*
 * Queues chunks under one mutex and copies them out in order, whatever size of buffer the reader
 * brings. A read that finds nothing leaves a callback, which the next accepted push, finish or
 * cancel takes out and calls. Bytes queued before finish are still handed out before read answers
 * 0.
 */
#include "shell/common/byte_stream.h"

#include <algorithm>
#include <cstring>

namespace tw {

// Takes the callback out and unlocks before calling it, so it runs once and may itself call read
// without deadlocking on the mutex.
void ByteStream::wake_reader(std::unique_lock<std::mutex>& lock) {
  auto wake = std::move(wake_);
  wake_ = nullptr;
  lock.unlock();
  if (wake) wake();
}

void ByteStream::push(std::vector<std::uint8_t>&& chunk) {
  if (chunk.empty()) return;
  std::unique_lock lock(mutex_);
  if (finished_ || cancelled_) return;
  pushed_ += chunk.size();
  chunks_.push_back(std::move(chunk));
  wake_reader(lock);
}

void ByteStream::finish() {
  std::unique_lock lock(mutex_);
  finished_ = true;
  wake_reader(lock);
}

bool ByteStream::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

void ByteStream::cancel() {
  std::deque<std::vector<std::uint8_t>> dropped;
  std::unique_lock lock(mutex_);
  cancelled_ = true;
  dropped.swap(chunks_);
  offset_ = 0;
  wake_reader(lock);
}

std::optional<std::size_t> ByteStream::read(std::uint8_t* out, std::size_t max, std::function<void()> wake) {
  std::vector<std::uint8_t> spent;  // freed outside the lock
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  // With chunks of 3 and 5 bytes and max 4, this copies 3, then 1, and leaves offset_ at 1.
  while (n < max && !chunks_.empty()) {
    auto& front = chunks_.front();
    const std::size_t take = std::min(max - n, front.size() - offset_);
    std::memcpy(out + n, front.data() + offset_, take);
    n += take;
    offset_ += take;
    if (offset_ == front.size()) {
      spent = std::move(front);
      chunks_.pop_front();
      offset_ = 0;
    }
  }
  if (n > 0 || finished_ || cancelled_ || max == 0) return n;
  wake_ = std::move(wake);
  return std::nullopt;
}

std::size_t ByteStream::pushed() const {
  std::lock_guard lock(mutex_);
  return pushed_;
}

bool ByteStream::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

}  // namespace tw
