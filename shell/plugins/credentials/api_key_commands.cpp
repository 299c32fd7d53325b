/*
 * Exposes the credential store to the page as commands that read, store and delete one secret, for
 * the API key and, when a session store is given, for the account session. Each command is
 * declared through on_store, which binds a small operation to one store and runs it on the
 * plugin's own worker. The operation's result goes back as the answer, while a failure gets the
 * command's own text put in front.
 */
#include "shell/plugins/credentials/api_key_commands.h"

#include "shell/common/serial_worker.h"

namespace tw::credentials {
namespace {

class ApiKeyPlugin : public Plugin {
 public:
  ApiKeyPlugin(std::shared_ptr<CredentialStore> store, std::shared_ptr<CredentialStore> session)
      : store_(std::move(store)), session_(std::move(session)) {
    // Without a session store these names must stay undeclared: on_store takes a null store to
    // mean store_, so they would otherwise read and overwrite the API key.
    if (session_) declare_session_commands();
    on_store("readApiKeyCredential", "Could not read the API key from the credential store: ",
             [](CredentialStore& s, const Invocation&) -> Result<Json> {
               TW_ASSIGN_OR_RETURN(auto key, s.read());
               // A missing entry is a successful null, so the page can tell "no key yet" from a
               // store that failed or is locked.
               return key ? Json(std::move(*key)) : Json(nullptr);
             });
    on_store("storeApiKeyCredential", "Could not save the API key in the credential store: ",
             [](CredentialStore& s, const Invocation& call) -> Result<Json> {
               // Arguments that are not an object give end() here, so the next test covers them
               // together with a missing key. An empty string passes that test and goes to the
               // store as it is.
               auto it = call.args.is_object() ? call.args.find("key") : call.args.end();
               if (it == call.args.end() || !it->is_string())
                 return Error{ErrorKind::Invalid, "the argument \"key\" must be a string"};
               TW_RETURN_IF_ERROR(s.write(it->get_ref<const std::string&>()));
               return Json(nullptr);
             });
    on_store("deleteApiKeyCredential", "Could not delete the API key from the credential store: ",
             [](CredentialStore& s, const Invocation&) -> Result<Json> {
               TW_RETURN_IF_ERROR(s.erase());
               return Json(nullptr);
             });
  }

  std::string name() const override { return "credentials"; }
  bool bare_names() const override { return true; }
  SerialWorker* worker() override { return &worker_; }

 private:
  // The hosted account's session: kept in the credential store, never in clear page storage.
  void declare_session_commands() {
    on_store("readBackendSessionCredential", "Could not read the account session from the credential store: ",
             [](CredentialStore& s, const Invocation&) -> Result<Json> {
               TW_ASSIGN_OR_RETURN(auto value, s.read());
               return value ? Json(std::move(*value)) : Json(nullptr);
             }, session_);
    on_store("storeBackendSessionCredential", "Could not save the account session in the credential store: ",
             [](CredentialStore& s, const Invocation& call) -> Result<Json> {
               auto it = call.args.is_object() ? call.args.find("value") : call.args.end();
               if (it == call.args.end() || !it->is_string())
                 return Error{ErrorKind::Invalid, "the argument \"value\" must be a string"};
               TW_RETURN_IF_ERROR(s.write(it->get_ref<const std::string&>()));
               return Json(nullptr);
             }, session_);
    on_store("deleteBackendSessionCredential", "Could not delete the account session from the credential store: ",
             [](CredentialStore& s, const Invocation&) -> Result<Json> {
               TW_RETURN_IF_ERROR(s.erase());
               return Json(nullptr);
             }, session_);
  }

  // The store's reason follows the command's own failure text.
  void on_store(const char* name, std::string failure, std::function<Result<Json>(CredentialStore&, const Invocation&)> op,
                std::shared_ptr<CredentialStore> which = nullptr) {
    if (!which) which = store_;
    // The lambda holds its own reference to the store and does not use the plugin object.
    declare(name, RunsOn::Worker, [failure = std::move(failure), op = std::move(op), which](Invocation& c) -> Result<Answer> {
      Result<Json> r = op(*which, c);
      // The kind is kept for the caller and only the text grows, e.g. "Could not read the API key
      // from the credential store: the credential store is locked".
      if (!r) return Error{r.error().kind, failure + r.error().text};
      return std::move(r).value();
    });
  }

  std::shared_ptr<CredentialStore> store_;
  std::shared_ptr<CredentialStore> session_;
  SerialWorker worker_;  // last: drains before the store goes
};

}  // namespace

PluginPtr make_api_key_plugin(std::shared_ptr<CredentialStore> store, std::shared_ptr<CredentialStore> session) {
  return std::make_unique<ApiKeyPlugin>(std::move(store), std::move(session));
}

}  // namespace tw::credentials
