#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "shell/bridge/bridge.h"
#include "shell/common/thread_pool.h"

namespace tw::gtk {

// A reply to one script message; resolves on the main thread whichever thread answers.
ReplyPtr make_reply(WebKitScriptMessageReply* reply, JSCContext* js);
// A reply nobody waits for (calls the shell makes on its own behalf).
ReplyPtr discard_reply();

std::unique_ptr<WindowControl> make_window_control(GtkWindow* window);
std::unique_ptr<DialogUi> make_dialog_ui(GtkWindow* window);

class GtkHost : public Host {
 public:
  GtkHost(GtkWindow* window, WebKitWebView* view);
  ~GtkHost() override;
  void set_bridge(const Bridge* bridge) { bridge_ = bridge; }

  void emit(const std::string& event, const Json& payload) override;
  void send_channel(std::uint64_t channel_id, const Json& message) override;
  void run_on_main(std::function<void()> fn) override;
  void run_in_background(std::function<void()> fn) override;
  bool stopping() const override { return pool_.stopping(); }
  // Lets running background work finish (and queued work run), then stops the pool.
  void join_background() { pool_.join(); }
  WindowControl* window() override { return window_control_.get(); }
  DialogUi* dialogs() override { return dialogs_.get(); }
  void shutdown(std::function<void()> then) override;
  // What shutdown does on the main thread; set by the application.
  void set_shutdown_handler(std::function<void(std::function<void()>)> handler) { shutdown_ = std::move(handler); }

 private:
  void evaluate(std::string script);
  GtkWindow* window_;
  WebKitWebView* view_;
  const Bridge* bridge_ = nullptr;
  std::unique_ptr<WindowControl> window_control_;
  std::unique_ptr<DialogUi> dialogs_;
  std::function<void(std::function<void()>)> shutdown_;
  ThreadPool pool_;
};

}  // namespace tw::gtk
