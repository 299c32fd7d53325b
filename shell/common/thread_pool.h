#pragma once
// The background pool the host owns: a few threads that run posted work, joined when the
// application ends. Long work asks `stopping()` and gives up early once the end has begun.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tw {

class ThreadPool {
 public:
  explicit ThreadPool(unsigned threads = 4) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
  }
  ~ThreadPool() { join(); }

  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Work posted after the end has begun still runs, on the posting thread, so every call is answered.
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      if (!stopping_) {
        queue_.push_back(std::move(task));
        wake_.notify_one();
        return;
      }
    }
    run(task);
  }

  bool stopping() const { return stopping_flag_.load(); }

  // Finishes what is queued and running, then stops the threads. Must not run on the pool.
  void join() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_ && threads_.empty()) return;
      stopping_ = true;
      stopping_flag_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  static void run(std::function<void()>& task) {
    try {
      task();
    } catch (...) {
      // Tasks answer their own calls; one that throws must not take the others down.
    }
  }

  void loop() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      run(task);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::atomic<bool> stopping_flag_{false};
  std::vector<std::thread> threads_;  // last: start after the members they use exist
};

}  // namespace tw
