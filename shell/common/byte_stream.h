#pragma once
// Bytes handed from one producer thread to one consumer as they come. The producer never
// waits: what the consumer has not taken yet stays queued, so a consumer that stops reading (or
// never starts) cannot hold a producer up, and a producer's thread always ends. Thread-safe.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace tw {

class ByteStream {
 public:
  // The producer's side. Empty chunks are ignored; nothing is taken after `finish`.
  void push(std::vector<std::uint8_t>&& chunk);
  void finish();
  // The consumer went away: stop producing (what is queued is dropped).
  bool cancelled() const;

  // The consumer's side. Copies up to `max` queued bytes into `out` and says how many; 0 once
  // the stream is over. When nothing is queued yet, keeps `wake` (called once, from the
  // producer's thread, when bytes come or the stream ends) and answers nullopt.
  std::optional<std::size_t> read(std::uint8_t* out, std::size_t max, std::function<void()> wake = {});
  // Drops what is queued and tells the producer to stop; a kept `wake` is called.
  void cancel();
  // Every byte pushed so far, taken or not.
  std::size_t pushed() const;
  bool finished() const;

 private:
  void wake_reader(std::unique_lock<std::mutex>& lock);
  mutable std::mutex mutex_;
  std::deque<std::vector<std::uint8_t>> chunks_;
  std::size_t offset_ = 0;  // already taken of chunks_.front()
  std::size_t pushed_ = 0;
  bool finished_ = false;
  bool cancelled_ = false;
  std::function<void()> wake_;
};

}  // namespace tw
