#pragma once
// Calls a plugin or an application command the way the bridge does and waits for the answer.

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <thread>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "shell/bridge/authority.h"
#include "shell/bridge/bridge.h"
#include "shell/bridge/plugin.h"

namespace tw::test {

struct Outcome {
  // NoAnswer is the default, so a value-initialised Outcome already means that nothing arrived in
  // time.
  enum class Kind { Resolved, Bytes, Rejected, NoAnswer } kind = Kind::NoAnswer;
  Json value;
  std::vector<std::uint8_t> bytes;
  std::string error;

  bool ok() const { return kind == Kind::Resolved || kind == Kind::Bytes; }
  // Empty for a JSON answer, which fills value and leaves bytes alone.
  std::string text() const { return {bytes.begin(), bytes.end()}; }
};

inline std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  switch (o.kind) {
    case Outcome::Kind::Resolved: return os << "resolved " << o.value.dump();
    case Outcome::Kind::Bytes: return os << "bytes (" << o.bytes.size() << ")";
    case Outcome::Kind::Rejected: return os << "rejected: " << o.error;
    default: return os << "no answer";
  }
}

// Records the one answer; a second one counts as a fault and is kept for inspection.
class CapturedReply : public Reply {
 public:
  void resolve(Json value) override {
    Outcome o;
    o.kind = Outcome::Kind::Resolved;
    o.value = std::move(value);
    settle(std::move(o));
  }
  void resolve_bytes(std::vector<std::uint8_t> bytes) override {
    Outcome o;
    o.kind = Outcome::Kind::Bytes;
    o.bytes = std::move(bytes);
    settle(std::move(o));
  }
  void reject(std::string message) override {
    Outcome o;
    o.kind = Outcome::Kind::Rejected;
    o.error = std::move(message);
    settle(std::move(o));
  }

  // Can be taken once per reply: a second get_future on the same promise throws.
  std::future<Outcome> future() { return promise_.get_future(); }
  int answers() const { return answers_; }

 private:
  void settle(Outcome o) {
    // The atomic increment lets exactly one caller set the promise, even when two threads answer
    // together; a second set_value would throw. After resolve and then reject, answers() is 2 and
    // the future still holds the resolved outcome.
    if (answers_++ == 0) promise_.set_value(std::move(o));
  }
  std::promise<Outcome> promise_;
  std::atomic<int> answers_{0};
};

inline Outcome wait_for(std::future<Outcome>& f, std::chrono::seconds limit = std::chrono::seconds(20)) {
  // A timeout leaves the future valid, so it can be waited on again; get() below uses it up.
  if (f.wait_for(limit) != std::future_status::ready) return {};
  return f.get();
}

inline Invocation make_call(const std::string& command, Json args, std::vector<const GrantScope*> scopes,
                            std::shared_ptr<CapturedReply> reply) {
  Invocation call;
  call.command = command;
  call.args = std::move(args);
  // Only the pointers move; the caller keeps ownership of the scopes.
  call.scopes = std::move(scopes);
  call.origin = CallOrigin{true, "main", "main", "tidewright://localhost/index.html"};
  call.reply = std::move(reply);
  return call;
}

// Starts a call and returns the future of its answer (to fire several before waiting).
inline std::future<Outcome> start(Plugin& plugin, const std::string& command, Json args,
                                  std::vector<const GrantScope*> scopes = {}) {
  auto reply = std::make_shared<CapturedReply>();
  auto f = reply->future();
  plugin.invoke(make_call(command, std::move(args), std::move(scopes), reply));
  return f;
}

inline Outcome call(Plugin& plugin, const std::string& command, Json args = Json::object(),
                    std::vector<const GrantScope*> scopes = {}) {
  auto f = start(plugin, command, std::move(args), std::move(scopes));
  return wait_for(f);
}

// A host without a window; nothing here needs one.
class NullHost : public Host {
 public:
  void emit(const std::string&, const Json&) override {}
  void send_channel(std::uint64_t, const Json&) override {}
  // Runs inline on the calling thread, so fn has finished when this returns.
  void run_on_main(std::function<void()> fn) override { fn(); }
  // Nothing joins this thread, so fn must keep alive whatever it uses.
  void run_in_background(std::function<void()> fn) override { std::thread(std::move(fn)).detach(); }
  WindowControl* window() override { return nullptr; }
  DialogUi* dialogs() override { return nullptr; }
};

}  // namespace tw::test
