#pragma once
// What the command bridge and its plugins need from the window backend. The GTK backend
// implements it; tests use a fake, so every plugin runs without a window.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tw {

using Json = nlohmann::json;

// Where a call came from.
struct CallOrigin {
  bool local = false;           // served from the application's own asset table
  std::string window_label;     // "main"
  std::string webview_label;    // "main"
  std::string url;              // page URL, for diagnostics only
};

// Answers one call exactly once; safe to use from any thread.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void resolve(Json value) = 0;
  // Resolves with raw bytes (a Uint8Array on the page), without a JSON detour.
  virtual void resolve_bytes(std::vector<std::uint8_t> bytes) = 0;
  virtual void reject(std::string message) = 0;
};
using ReplyPtr = std::shared_ptr<Reply>;

// Window-level operations; called on the main thread.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual void start_dragging() = 0;
  virtual bool is_maximized() = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual bool is_focused() = 0;
  virtual bool is_fullscreen() = 0;
  virtual bool is_minimized() = 0;
  virtual bool is_visible() = 0;
  virtual double scale_factor() = 0;
  virtual std::pair<int, int> inner_size() = 0;  // physical pixels
  virtual std::pair<int, int> outer_size() = 0;
  virtual std::pair<int, int> outer_position() = 0;
  virtual std::string title() = 0;
  virtual void close() = 0;
  // Brings the window to the front (a second start of the program asks for this).
  virtual void present() {}
};

// Native dialogs; called on the main thread, answer through the callback.
class DialogUi {
 public:
  virtual ~DialogUi() = default;
  // A folder or file picker; nullopt-like empty vector when cancelled.
  virtual void pick(bool directory, bool multiple, const std::string& title, const std::string& default_path,
                    std::function<void(std::vector<std::string>)> done) = 0;
  virtual void save(const std::string& title, const std::string& default_path,
                    std::function<void(std::string /*empty = cancelled*/)> done) = 0;
  // Shows a message; `done` runs when it is closed.
  virtual void message(const std::string& title, const std::string& text, const std::string& kind,
                       std::function<void()> done) = 0;
};

class Host {
 public:
  virtual ~Host() = default;
  // Delivers an event to the page (only if the page listens for it). Any thread.
  virtual void emit(const std::string& event, const Json& payload) = 0;
  // Sends one message over a per-call channel. Any thread.
  virtual void send_channel(std::uint64_t channel_id, const Json& message) = 0;
  // Runs `fn` on the main (UI) thread. Any thread.
  virtual void run_on_main(std::function<void()> fn) = 0;
  // Runs `fn` on the host's background pool, which is joined when the application ends.
  virtual void run_in_background(std::function<void()> fn) = 0;
  // True once the application has begun to end: long background work gives up early.
  virtual bool stopping() const { return false; }
  // Null when there is no window (tests).
  virtual WindowControl* window() = 0;
  virtual DialogUi* dialogs() = 0;
  // Ends the application the one way every ending takes (closing the window, a quit or restart
  // command, a signal): the page writes what it still holds (a few seconds at most), the
  // plugins' workers drain, then `then` runs (an exit or the start of a new build), if given.
  // Any thread. Without a window there is nothing to wait for.
  virtual void shutdown(std::function<void()> then) {
    if (then) then();
  }
};

}  // namespace tw
