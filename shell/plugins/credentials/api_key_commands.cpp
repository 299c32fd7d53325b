#include "shell/plugins/credentials/api_key_commands.h"

#include "shell/plugins/fs/serial_worker.h"

namespace tw::credentials {
namespace {

struct Shared {
  std::shared_ptr<CredentialStore> store;
  SerialWorker worker;
};

// Runs `op` on the worker and answers with its result, or with `failure` + the reason.
template <typename Op>
AppCommandHandler command(std::shared_ptr<Shared> shared, std::string failure, Op op) {
  return [shared, failure = std::move(failure), op](Invocation call, Host&) {
    // The task holds the store, not `shared`: the worker must never own (and so join) itself.
    shared->worker.post([store = shared->store, failure, op, call = std::move(call)] {
      try {
        call.reply->resolve(op(*store, call));
      } catch (const std::exception& e) {
        call.reply->reject(failure + e.what());
      }
    });
  };
}

}  // namespace

ApiKeyCommands api_key_commands(std::shared_ptr<CredentialStore> store) {
  auto shared = std::make_shared<Shared>();
  shared->store = std::move(store);
  ApiKeyCommands c;
  c.read = command(shared, "Could not read the API key from the credential store: ",
                   [](CredentialStore& s, const Invocation&) {
                     auto key = s.read();
                     return key ? Json(std::move(*key)) : Json(nullptr);
                   });
  c.store = command(shared, "Could not save the API key in the credential store: ",
                    [](CredentialStore& s, const Invocation& call) {
                      auto it = call.args.is_object() ? call.args.find("key") : call.args.end();
                      if (it == call.args.end() || !it->is_string())
                        throw CredentialError("the argument \"key\" must be a string");
                      s.write(it->get_ref<const std::string&>());
                      return Json(nullptr);
                    });
  c.remove = command(shared, "Could not delete the API key from the credential store: ",
                     [](CredentialStore& s, const Invocation&) {
                       s.erase();
                       return Json(nullptr);
                     });
  return c;
}

}  // namespace tw::credentials
