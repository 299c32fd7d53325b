#pragma once
// A shell plugin: a named group of commands behind the bridge. Each plugin declares a table of
// its commands (name, handler, where it runs); the bridge dispatches from that table and
// nothing else. Plain C++; the window backend is reached only through `Host`.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge/host.h"
#include "shell/common/result.h"

namespace tw {

struct AppContext;
struct GrantScope;
class SerialWorker;

// One admitted call, handed to the plugin after the access check.
struct Invocation {
  std::string command;                        // command name, without "plugin:<name>|"
  Json args;                                  // the page's argument object
  std::vector<const GrantScope*> scopes;      // command scopes of the kept grants, then the plugin's global scope
  CallOrigin origin;
  ReplyPtr reply;
};

// What a command answers: a value, raw bytes, or nothing yet (the handler keeps the reply and
// answers it later, from a dialog or the network).
struct Answer {
  enum class Kind { Value, Bytes, Later } kind = Kind::Value;
  Json value;
  std::vector<std::uint8_t> bytes;

  Answer(Json v) : value(std::move(v)) {}
  static Answer of_bytes(std::vector<std::uint8_t> b) {
    Answer a(nullptr);
    a.kind = Kind::Bytes;
    a.bytes = std::move(b);
    return a;
  }
  static Answer later() {
    Answer a(nullptr);
    a.kind = Kind::Later;
    return a;
  }
};

// Where a command runs: at once on the main loop, on the plugin's own serial worker (one
// after another, in call order), or on the host's background pool.
enum class RunsOn { Main, Worker, Pool };

using Handler = std::function<Result<Answer>(Invocation& call)>;

struct Command {
  std::string name;
  RunsOn runs;
  Handler handler;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // Called once when the application is built, in registration order.
  virtual void setup(const AppContext& /*ctx*/, Host& /*host*/) {}
  // Script injected at document start into every page of the window, or empty.
  virtual std::string page_script() const { return {}; }
  // Commands called by their bare name (the application's own), not as "plugin:<name>|<command>".
  virtual bool bare_names() const { return false; }
  // The worker of the plugin's RunsOn::Worker commands.
  virtual SerialWorker* worker() { return nullptr; }

  const std::vector<Command>& commands() const { return commands_; }
  const Command* command(std::string_view name) const;
  bool has_command(std::string_view name) const { return command(name) != nullptr; }

  // Runs one call where its command runs and answers it once. Any exception a handler lets
  // out becomes a refusal. Without a host, pool commands run at once.
  void invoke(Invocation call, Host* host = nullptr);

 protected:
  void declare(std::string name, RunsOn runs, Handler handler);

 private:
  std::vector<Command> commands_;
};

using PluginPtr = std::unique_ptr<Plugin>;

}  // namespace tw
