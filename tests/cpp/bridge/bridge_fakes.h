/*
 * Stands in for the window, the dialogs, the host and the reply, so that calls can be tested
 * without a screen or an event loop. FakeHost runs work at once on the calling thread and hands
 * out its FakeWindow and FakeDialogs, or null when a flag is cleared. What the code under test
 * does is recorded in plain vectors for later inspection. The reply and the event list are guarded
 * by mutexes, because answers and events may also come from other threads.
 */
#pragma once
// A window-less Host and a recording Reply for the bridge and plugin tests.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/bridge/host.h"

namespace tw::test {

class FakeReply : public Reply {
 public:
  void resolve(Json value) override { set(std::move(value), std::nullopt); }
  // The bytes are kept as a Json value, so value() reads both kinds of answer.
  void resolve_bytes(std::vector<std::uint8_t> bytes) override { set(Json(bytes), std::nullopt); }
  void reject(std::string message) override { set(nullptr, std::move(message)); }

  bool answered() const {
    std::lock_guard lock(m_);
    return answered_;
  }
  // Waits for the answer; false on time-out.
  bool wait(int ms = 5000) {
    // The condition is tested under the lock before sleeping, so an answer that came earlier
    // returns at once and a spurious wake-up does no harm.
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return answered_; });
  }
  Json value() const {
    std::lock_guard lock(m_);
    return value_;
  }
  std::optional<std::string> error() const {
    std::lock_guard lock(m_);
    return error_;
  }
  int answers() const {
    std::lock_guard lock(m_);
    return count_;
  }

 private:
  // The first answer wins while every attempt is counted. After resolve(1) and reject("x"),
  // value() is still 1, error() is empty and answers() is 2, which lets a test detect a double
  // answer.
  void set(Json v, std::optional<std::string> e) {
    std::lock_guard lock(m_);
    ++count_;
    if (answered_) return;
    answered_ = true;
    value_ = std::move(v);
    error_ = std::move(e);
    cv_.notify_all();
  }
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool answered_ = false;
  int count_ = 0;
  Json value_;
  std::optional<std::string> error_;
};

// Only the maximised flag changes; the other queries return constants. Inner and outer height
// differ, 1600 against 1660, so mixing them up shows in a test.
class FakeWindow : public WindowControl {
 public:
  void start_dragging() override { calls.push_back("start_dragging"); }
  bool is_maximized() override { return maximized; }
  void maximize() override {
    calls.push_back("maximize");
    maximized = true;
  }
  void unmaximize() override {
    calls.push_back("unmaximize");
    maximized = false;
  }
  bool is_focused() override { return true; }
  bool is_fullscreen() override { return false; }
  bool is_minimized() override { return false; }
  bool is_visible() override { return true; }
  double scale_factor() override { return 2.0; }
  std::pair<int, int> inner_size() override { return {2560, 1600}; }
  std::pair<int, int> outer_size() override { return {2560, 1660}; }
  std::pair<int, int> outer_position() override { return {10, 20}; }
  std::string title() override { return ""; }
  void close() override { calls.push_back("close"); }
  void present() override { calls.push_back("present"); }

  bool maximized = false;
  std::vector<std::string> calls;
};

class FakeDialogs : public DialogUi {
 public:
  struct Pick {
    bool directory, multiple;
    std::string title, default_path;
  };
  // Calls done before returning, so answer must be set before the call is made.
  void pick(bool directory, bool multiple, const std::string& title, const std::string& default_path,
            std::function<void(std::vector<std::string>)> done) override {
    picks.push_back({directory, multiple, title, default_path});
    done(answer);
  }
  // Uses the first entry of answer; an empty string reports a cancelled dialog.
  void save(const std::string& title, const std::string& default_path, std::function<void(std::string)> done) override {
    saves.push_back({false, false, title, default_path});
    done(answer.empty() ? std::string() : answer.front());
  }
  // Unlike the pickers, this keeps the callback, so a test can look at the state while the message
  // is open and then call pending_close. A second message replaces the first one's callback.
  void message(const std::string& title, const std::string& text, const std::string& kind,
               std::function<void()> done) override {
    messages.push_back({title, text, kind});
    pending_close = std::move(done);
  }

  std::vector<std::string> answer;  // what the user picks; empty = cancelled
  std::vector<Pick> picks, saves;
  std::vector<std::vector<std::string>> messages;
  std::function<void()> pending_close;  // closes the shown message
};

// Runs everything at once on the calling thread; records events and channel messages.
class FakeHost : public Host {
 public:
  // Wakes wait_events; send_channel below records without waking anyone.
  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard lock(m_);
    events.emplace_back(event, payload);
    cv_.notify_all();
  }
  void send_channel(std::uint64_t id, const Json& message) override {
    std::lock_guard lock(m_);
    channel_messages.emplace_back(id, message);
  }
  // main_m_ stays locked while fn runs, so calls from several threads take turns as on one main
  // thread. fn must not call run_on_main again, as the mutex is not recursive; it may emit, since
  // events use the other mutex.
  void run_on_main(std::function<void()> fn) override {
    std::lock_guard lock(main_m_);
    fn();
  }
  void run_in_background(std::function<void()> fn) override { fn(); }
  WindowControl* window() override { return with_window ? &window_control : nullptr; }
  DialogUi* dialogs() override { return with_dialogs ? &dialog_ui : nullptr; }

  // Waits until at least `n` events arrived.
  bool wait_events(std::size_t n, int ms = 5000) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return events.size() >= n; });
  }
  // Copies under the lock, for reading while other threads may still emit.
  std::vector<std::pair<std::string, Json>> events_copy() {
    std::lock_guard lock(m_);
    return events;
  }

  bool with_window = true, with_dialogs = true;
  FakeWindow window_control;
  FakeDialogs dialog_ui;
  std::vector<std::pair<std::string, Json>> events;
  std::vector<std::pair<std::uint64_t, Json>> channel_messages;

 private:
  std::mutex m_, main_m_;
  std::condition_variable cv_;
};

}  // namespace tw::test
