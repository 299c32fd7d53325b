/*
 * Turns the plugin's callback answers into values that a test can compare. start_call packs a
 * command, its arguments and a TestReply into an Invocation and returns a Pending that shares the
 * reply's future; whichever thread answers fills that future, and wait turns it into an Outcome.
 * call does both steps in one go. FakeHost and TestReply take locks because answers and host calls
 * may come from several threads.
 */
#pragma once
// Drives a plugin the way the bridge does, without a window: a host whose background work
// runs on threads, replies that can be awaited, and the loopback test server.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/bridge/authority.h"
#include "shell/bridge/plugin.h"

namespace tw::nettest {

class FakeHost : public Host {
 public:
  // Destroying a joinable std::thread ends the process, so each one is joined. This blocks until
  // all background work returns, and no new work may start by then, because the list is walked
  // without the lock.
  ~FakeHost() override {
    for (auto& t : threads_) t.join();
  }
  void emit(const std::string&, const Json&) override {}
  void send_channel(std::uint64_t id, const Json& message) override {
    std::lock_guard l(mu_);
    channel_.push_back({id, message});
  }
  // There is no main loop: fn runs at once, on whichever thread called.
  void run_on_main(std::function<void()> fn) override { fn(); }
  void run_in_background(std::function<void()> fn) override {
    std::lock_guard l(mu_);
    threads_.emplace_back(std::move(fn));
  }
  WindowControl* window() override { return nullptr; }
  DialogUi* dialogs() override { return nullptr; }

  std::vector<std::pair<std::uint64_t, Json>> channel_messages() {
    std::lock_guard l(mu_);
    return channel_;
  }

 private:
  std::mutex mu_;
  std::vector<std::thread> threads_;
  std::vector<std::pair<std::uint64_t, Json>> channel_;
};

// The kind starts as Timeout, so a default-constructed Outcome means that no answer came.
// TestReply fills the fields by position, so their order matters.
struct Outcome {
  enum Kind { Value, Bytes, Error, Timeout } kind = Timeout;
  Json value;
  std::vector<std::uint8_t> bytes;
  std::string error;
};

inline std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  switch (o.kind) {
    case Outcome::Value: return os << "value " << o.value.dump();
    case Outcome::Bytes: return os << o.bytes.size() << " bytes";
    case Outcome::Error: return os << "error " << o.error;
    default: return os << "no answer";
  }
}

class TestReply : public Reply {
 public:
  void resolve(Json value) override { set({Outcome::Value, std::move(value), {}, {}}); }
  void resolve_bytes(std::vector<std::uint8_t> b) override { set({Outcome::Bytes, {}, std::move(b), {}}); }
  void reject(std::string message) override { set({Outcome::Error, {}, {}, std::move(message)}); }
  std::shared_future<Outcome> future() { return future_; }

 private:
  // A promise accepts one value and throws on a second. The flag reports a double answer as a test
  // failure and keeps the first.
  void set(Outcome o) {
    std::lock_guard l(mu_);
    if (answered_) {
      ADD_FAILURE() << "a call was answered twice";
      return;
    }
    answered_ = true;
    promise_.set_value(std::move(o));
  }
  std::mutex mu_;
  bool answered_ = false;
  std::promise<Outcome> promise_;
  // Must stay below promise_: members are initialised in declaration order, and this one is taken
  // from the promise.
  std::shared_future<Outcome> future_ = promise_.get_future().share();
};

// A call in flight.
struct Pending {
  std::shared_future<Outcome> future;
  // May be called repeatedly, since a shared future keeps its value. If the plugin drops the reply
  // unanswered, get throws a broken-promise error instead of giving a Timeout.
  Outcome wait(int seconds = 10) const {
    if (future.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) return {};
    return future.get();
  }
  bool answered() const { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
};

// The future is taken before invoke, so an answer given during the call is not lost.
inline Pending start_call(Plugin& plugin, const std::string& command, Json args,
                          std::vector<const GrantScope*> scopes = {}) {
  auto reply = std::make_shared<TestReply>();
  Pending p{reply->future()};
  Invocation inv{command, std::move(args), std::move(scopes), CallOrigin{true, "main", "main", "app://"}, reply};
  plugin.invoke(std::move(inv));
  return p;
}

inline Outcome call(Plugin& plugin, const std::string& command, Json args, std::vector<const GrantScope*> scopes = {}) {
  return start_call(plugin, command, std::move(args), std::move(scopes)).wait();
}

// The node test server, killed when the object goes away.
class LoopbackServer {
 public:
  // Blocks until the server prints one line of JSON with its ports, such as {"http": 40001}, so it
  // is listening once the constructor returns. "https" is optional and its port stays 0 without
  // it.
  explicit LoopbackServer(std::vector<std::string> extra_args = {}) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::vector<std::string> argv = {"node", TW_SOURCE_DIR "/tests/cpp/http/loopback_server.mjs"};
      argv.insert(argv.end(), extra_args.begin(), extra_args.end());
      std::vector<char*> raw;
      for (auto& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      execvp("node", raw.data());
      // Reached when node cannot be started. _exit skips the exit handlers and buffered output
      // copied from the parent.
      _exit(127);
    }
    // While the parent holds the write end open, a child that dies early would never give
    // end-of-file, and the read loop would hang.
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    Json ports = Json::parse(line, nullptr, false);
    if (!ports.is_object()) throw std::runtime_error("the test server did not start: " + line);
    http_port = ports["http"].get<int>();
    if (ports.contains("https")) https_port = ports["https"].get<int>();
  }
  ~LoopbackServer() {
    // SIGKILL cannot be ignored, so the wait that reaps the child does not hang on a stuck server.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::string http(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(http_port) + path;
  }
  std::string https(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "https://" + host + ":" + std::to_string(https_port) + path;
  }
  int http_port = 0, https_port = 0;

 private:
  pid_t pid_ = -1;
};

}  // namespace tw::nettest
