// The credential store over libsecret. Every call is asynchronous on a main context private to
// the calling thread, bounded by a timeout that cancels it: with a display, a locked keyring
// opens a prompt and a synchronous call would block until someone answers it.

#include <libsecret/secret.h>

#include <cstdio>
#include <functional>
#include <memory>

#include "shell/plugins/credentials/credential_store.h"

namespace tw::credentials {
namespace {

// What an asynchronous call leaves behind. Shared with its callback, so an answer that comes
// after we stopped waiting lands in memory that still exists.
struct Pending {
  GAsyncResult* result = nullptr;
  ~Pending() {
    if (result) g_object_unref(result);
  }
};

void on_ready(GObject*, GAsyncResult* res, gpointer data) {
  auto* holder = static_cast<std::shared_ptr<Pending>*>(data);
  (*holder)->result = G_ASYNC_RESULT(g_object_ref(res));
  delete holder;
}

gboolean wake_only(gpointer) { return G_SOURCE_REMOVE; }

// The calling thread's own main context, made its default so libsecret's callbacks come back
// here and never to the UI thread's loop.
GMainContext* thread_context() {
  thread_local struct Context {
    GMainContext* ctx = g_main_context_new();
    Context() { g_main_context_push_thread_default(ctx); }
    ~Context() {
      g_main_context_pop_thread_default(ctx);
      g_main_context_unref(ctx);
    }
  } context;
  return context.ctx;
}

struct ErrorGuard {
  GError* err = nullptr;
  ~ErrorGuard() {
    if (err) g_error_free(err);
  }
  std::string text() {
    g_dbus_error_strip_remote_error(err);
    return err->message ? err->message : "unknown error";
  }
};

using Start = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;

class SecretServiceStore : public CredentialStore {
 public:
  SecretServiceStore(std::string schema_name, std::string account, std::string label, std::chrono::milliseconds timeout)
      : schema_name_(std::move(schema_name)), account_(std::move(account)), label_(std::move(label)), timeout_(timeout) {
    schema_.name = schema_name_.c_str();
    schema_.flags = SECRET_SCHEMA_NONE;
    schema_.attributes[0] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema_.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  }

  Result<std::optional<std::string>> read() override {
    using Found = std::optional<std::string>;
    auto attrs = attributes();
    TW_ASSIGN_OR_RETURN(auto pending, run([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
      auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
      secret_service_search(nullptr, &schema_, attrs.get(), flags, c, cb, data);
    }));
    ErrorGuard e;
    GList* items = secret_service_search_finish(nullptr, pending->result, &e.err);
    if (e.err) return failure(e);
    std::unique_ptr<GList, void (*)(GList*)> list(items, [](GList* l) { g_list_free_full(l, g_object_unref); });
    if (!items) return Found();
    auto* item = SECRET_ITEM(items->data);
    // A locked entry is not "no entry": reading it as none would let the page think the key is gone.
    if (secret_item_get_locked(item)) return Error{ErrorKind::Unavailable, "the credential store is locked"};
    SecretValue* value = secret_item_get_secret(item);
    if (!value) return Error{ErrorKind::Io, "the entry's secret could not be loaded"};
    std::unique_ptr<SecretValue, void (*)(gpointer)> guard(value, secret_value_unref);
    const gchar* text = secret_value_get_text(value);
    if (!text) return Error{ErrorKind::Invalid, "the stored entry is not text"};
    return Found(std::string(text));
  }

  Status write(const std::string& secret) override {
    // libsecret takes the secret as a C string: it would keep only what comes before a NUL.
    if (secret.find('\0') != std::string::npos) return Error{ErrorKind::Invalid, "the secret contains a NUL character"};
    auto attrs = attributes();
    TW_ASSIGN_OR_RETURN(auto pending, run([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
      secret_password_storev(&schema_, attrs.get(), SECRET_COLLECTION_DEFAULT, label_.c_str(), secret.c_str(), c, cb,
                             data);
    }));
    ErrorGuard e;
    if (!secret_password_store_finish(pending->result, &e.err)) {
      if (e.err) return failure(e);
      return Error{ErrorKind::Io, "the entry was not stored"};
    }
    return {};
  }

  Status erase() override {
    auto attrs = attributes();
    TW_ASSIGN_OR_RETURN(auto pending, run([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
      secret_password_clearv(&schema_, attrs.get(), c, cb, data);
    }));
    ErrorGuard e;
    // FALSE without an error means there was nothing to remove, which is fine.
    secret_password_clear_finish(pending->result, &e.err);
    if (e.err) return failure(e);
    return {};
  }

 private:
  std::unique_ptr<GHashTable, void (*)(GHashTable*)> attributes() const {
    GHashTable* t = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(t, const_cast<char*>("account"), const_cast<char*>(account_.c_str()));
    return {t, g_hash_table_unref};
  }

  // Starts one call and waits for its answer; past the timeout the call is cancelled, and if
  // even that is not answered promptly we stop waiting altogether.
  Result<std::shared_ptr<Pending>> run(const Start& start) {
    GMainContext* ctx = thread_context();
    auto pending = std::make_shared<Pending>();
    std::unique_ptr<GCancellable, void (*)(gpointer)> cancel(g_cancellable_new(), g_object_unref);
    start(cancel.get(), on_ready, new std::shared_ptr<Pending>(pending));

    gint64 deadline = g_get_monotonic_time() + std::chrono::microseconds(timeout_).count();
    bool cancelled = false;
    while (!pending->result) {
      gint64 now = g_get_monotonic_time();
      if (now >= deadline) {
        if (cancelled) break;
        g_cancellable_cancel(cancel.get());
        cancelled = true;
        deadline = now + 1'000'000;
        continue;
      }
      GSource* tick = g_timeout_source_new(static_cast<guint>((deadline - now + 999) / 1000));
      g_source_set_callback(tick, wake_only, nullptr, nullptr);
      g_source_attach(tick, ctx);
      g_main_context_iteration(ctx, TRUE);
      g_source_destroy(tick);
      g_source_unref(tick);
    }
    if (!pending->result) return Error{ErrorKind::Unavailable, timeout_text()};
    return pending;
  }

  std::string timeout_text() const {
    auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(timeout_).count();
    char text[96];
    std::snprintf(text, sizeof text, "the credential store did not answer within %g seconds", seconds);
    return text;
  }

  // Our own cancellation is the timeout; anything else is the service's reason.
  Error failure(ErrorGuard& e) const {
    if (g_error_matches(e.err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return {ErrorKind::Unavailable, timeout_text()};
    return {ErrorKind::Unavailable, e.text()};
  }

  std::string schema_name_, account_, label_;
  std::chrono::milliseconds timeout_;
  SecretSchema schema_{};
};

}  // namespace

std::shared_ptr<CredentialStore> make_secret_service_store(std::string schema_name, std::string account,
                                                           std::string label, std::chrono::milliseconds timeout) {
  return std::make_shared<SecretServiceStore>(std::move(schema_name), std::move(account), std::move(label), timeout);
}

std::shared_ptr<CredentialStore> default_api_key_store() {
  // Long enough for someone to answer an unlock prompt, short enough that a stuck service
  // does not keep the page waiting forever.
  return make_secret_service_store(kApiKeySchema, kApiKeyAccount, kApiKeyLabel, std::chrono::seconds(30));
}

std::shared_ptr<CredentialStore> default_session_store() {
  return make_secret_service_store(kSessionSchema, kSessionAccount, kSessionLabel, std::chrono::seconds(30));
}

}  // namespace tw::credentials
