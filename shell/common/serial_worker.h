#pragma once
// One background thread that runs tasks strictly in the order they were posted. The fs, store
// and credential commands use one each, so a later write never overtakes an earlier one and
// the UI thread never waits on the disk or on D-Bus.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>


namespace tw {

class SerialWorker {
 public:
  SerialWorker() : thread_([this] { loop(); }) {}

  // Finishes what is queued (pending writes must still land), then stops. Must not run on the
  // worker itself, so tasks never own the worker.
  ~SerialWorker() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
    }
    wake_.notify_one();
  }

 private:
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
      try {
        task();
      } catch (...) {
        // Tasks answer their own calls; one that throws must not take the others down.
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts after the members it uses exist
};

}  // namespace tw
