/*
 * Carries answers, events and scripts from whichever thread produces them to the GTK main thread,
 * where WebKit is called. Each path ends in one helper that posts a closure to the default main
 * context: replies go through `answer`, while events and channel messages are built into a
 * JavaScript call and go through `evaluate`. A reply settles once, guarded by an atomic flag, and
 * holds its own references to the WebKit objects until that has happened. Events also need the
 * bridge to be set first, since it tells whether the page listens.
 */
#include "shell/gtk/gtk_host.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "shell/common/held_replies.h"

namespace tw::gtk {
namespace {

// GLib takes a C function and a pointer, so the closure is moved to the heap and the destroy
// callback deletes it after the run. A caller that already owns the default main context, such as
// a handler on the main thread, has `fn` run at once, before this returns; from other threads it
// is queued.
void invoke_on_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        // One run is enough; returning the continue value would call the closure again.
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

class ScriptReply : public Reply, public std::enable_shared_from_this<ScriptReply> {
 public:
  ScriptReply(WebKitScriptMessageReply* reply, JSCContext* js)
      : reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}
  // The posted closure captures the two raw pointers and not `this`, because the object is gone by
  // the time a queued closure runs. The references taken in the constructor pass to that closure,
  // which releases them.
  ~ScriptReply() override {
    // Never leave the page's promise hanging.
    if (!answered_.exchange(true)) {
      auto* r = reply_;
      auto* js = js_;
      invoke_on_main([r, js] {
        webkit_script_message_reply_return_error_message(r, "the command ended without an answer");
        webkit_script_message_reply_unref(r);
        g_object_unref(js);
      });
      return;
    }
  }

  void resolve(Json value) override {
    answer([value = std::move(value)](WebKitScriptMessageReply* r, JSCContext* js) {
      // The replace handler swaps invalid UTF-8 for the replacement character; the default handler
      // would throw here, inside a GLib callback.
      std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
      JSCValue* v = jsc_value_new_from_json(js, text.c_str());
      webkit_script_message_reply_return_value(r, v);
      g_object_unref(v);
    });
  }

  // Typed arrays do not survive the trip to the web process, so bytes travel as Base64
  // in {"$bytes": "..."}; the page's platform layer turns that back into a Uint8Array. Large
  // answers are fetched instead ({"$fetch": key}): a stream of the bytes as they are.
  void resolve_bytes(std::vector<std::uint8_t> bytes) override {
    // The limit is inclusive: 65535 bytes still go inline as 87380 Base64 characters, while 65536
    // bytes are offered to the held replies and the page gets a key.
    if (bytes.size() >= kFetchFrom)
      if (std::string key = held_replies().hold(std::move(bytes)); !key.empty())
        return resolve(Json{{"$fetch", std::move(key)}});
    answer([bytes = std::move(bytes)](WebKitScriptMessageReply* r, JSCContext* js) {
      gchar* b64 = g_base64_encode(bytes.data(), bytes.size());
      std::string json = std::string("{\"$bytes\":\"") + b64 + "\"}";
      g_free(b64);
      JSCValue* v = jsc_value_new_from_json(js, json.c_str());
      webkit_script_message_reply_return_value(r, v);
      g_object_unref(v);
    });
  }

  void reject(std::string message) override {
    answer([message = std::move(message)](WebKitScriptMessageReply* r, JSCContext*) {
      webkit_script_message_reply_return_error_message(r, message.c_str());
    });
  }

 private:
  static constexpr std::size_t kFetchFrom = 64 * 1024;

  template <typename F>
  void answer(F&& f) {
    // The exchange lets one caller through even when two threads answer together. Later answers
    // are dropped silently, and the destructor then has nothing left to send.
    if (answered_.exchange(true)) return;
    // Copies of the pointers let the closure outlive this reply. It drops both references after
    // `f` has used them, so this may happen just once per reply.
    auto* r = reply_;
    auto* js = js_;
    invoke_on_main([r, js, f = std::forward<F>(f)] {
      f(r, js);
      webkit_script_message_reply_unref(r);
      g_object_unref(js);
    });
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
  std::atomic<bool> answered_{false};
};

class NullReply : public Reply {
 public:
  void resolve(Json) override {}
  void resolve_bytes(std::vector<std::uint8_t>) override {}
  void reject(std::string) override {}
};

}  // namespace

ReplyPtr make_reply(WebKitScriptMessageReply* reply, JSCContext* js) { return std::make_shared<ScriptReply>(reply, js); }
ReplyPtr discard_reply() { return std::make_shared<NullReply>(); }

GtkHost::GtkHost(GtkWindow* window, WebKitWebView* view)
    : window_(window), view_(view), window_control_(make_window_control(window)), dialogs_(make_dialog_ui(window)) {}

GtkHost::~GtkHost() = default;

// The script is moved into the closure so its text lives until WebKit is called. The length of -1
// means it is NUL-terminated, and with no callback given its result and any script error go
// unnoticed.
void GtkHost::evaluate(std::string script) {
  auto* view = view_;
  invoke_on_main([view, script = std::move(script)] {
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

// The script text is finished on the calling thread, so `payload` need not outlive the call.
// Dumping the name as JSON gives a quoted and escaped JavaScript string, and the leading `&&` test
// turns the call into a no-op on a page that has not defined the object.
void GtkHost::emit(const std::string& event, const Json& payload) {
  std::string script = "window.__TIDEWRIGHT__&&window.__TIDEWRIGHT__.dispatchEvent(" + Json(event).dump() + "," +
                       payload.dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
  auto* self = this;
  // The listener set lives on the main thread.
  run_on_main([self, event, script = std::move(script)]() mutable {
    // Without a bridge the event is dropped, not kept for later.
    if (self->bridge_ && self->bridge_->page_listens(event)) self->evaluate(std::move(script));
  });
}

// Unlike `emit`, this asks for no listener: the message is evaluated whatever the page has
// registered.
void GtkHost::send_channel(std::uint64_t channel_id, const Json& message) {
  evaluate("window.__TIDEWRIGHT__&&window.__TIDEWRIGHT__.dispatchChannel(" + std::to_string(channel_id) + "," +
           message.dump(-1, ' ', false, Json::error_handler_t::replace) + ")");
}

void GtkHost::run_on_main(std::function<void()> fn) { invoke_on_main(std::move(fn)); }

// With no handler set, `then` is discarded without being called, so the application must install
// one before relying on it.
void GtkHost::shutdown(std::function<void()> then) {
  run_on_main([this, then = std::move(then)]() mutable {
    if (shutdown_) shutdown_(std::move(then));
  });
}

void GtkHost::run_in_background(std::function<void()> fn) { pool_.post(std::move(fn)); }

}  // namespace tw::gtk
