/*
 * Looks a command up in the plugin's table, picks where its handler runs and turns the result into
 * the reply. invoke chooses the place and run does the rest there, so the reply may come from
 * another thread. Handler errors and exceptions become rejections.
 */
#include "shell/bridge/plugin.h"

#include "shell/common/errors.h"
#include "shell/common/serial_worker.h"

namespace tw {
namespace {

void run(const Command& c, Invocation& call) {
  Result<Answer> r = [&]() -> Result<Answer> {
    try {
      return c.handler(call);
    } catch (const std::exception& e) {
      // Handlers answer with a Result; this is only the net under a library that throws.
      return Error{ErrorKind::Io, e.what()};
    } catch (...) {
      return Error{ErrorKind::Io, "Command " + c.name + " failed"};
    }
  }();
  if (!r) return call.reply->reject(r.error().text);
  Answer& a = r.value();
  switch (a.kind) {
    case Answer::Kind::Value:
      return call.reply->resolve(std::move(a.value));
    case Answer::Kind::Bytes:
      return call.reply->resolve_bytes(std::move(a.bytes));
    case Answer::Kind::Later:
      return;
  }
}

}  // namespace

const Command* Plugin::command(std::string_view name) const {
  for (const auto& c : commands_)
    if (c.name == name) return &c;
  return nullptr;
}

void Plugin::declare(std::string name, RunsOn runs, Handler handler) {
  commands_.push_back({std::move(name), runs, std::move(handler)});
}

void Plugin::invoke(Invocation call, Host* host) {
  const Command* c = command(call.command);
  if (!c) return call.reply->reject(errors::command_not_found(call.command).text);
  switch (c->runs) {
    case RunsOn::Worker:
      // The queued job holds a pointer into commands_, so declare every command before the first
      // call: a later declare may move the table.
      if (SerialWorker* w = worker()) return w->post([c, call = std::move(call)]() mutable { run(*c, call); });
      break;
    case RunsOn::Pool:
      if (host) return host->run_in_background([c, call = std::move(call)]() mutable { run(*c, call); });
      break;
    case RunsOn::Main:
      break;
  }
  // Main commands run here, as do worker commands without a worker and pool commands without a
  // host.
  run(*c, call);
}

}  // namespace tw
