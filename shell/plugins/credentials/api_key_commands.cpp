#include "shell/plugins/credentials/api_key_commands.h"

#include "shell/common/serial_worker.h"

namespace tw::credentials {
namespace {

class ApiKeyPlugin : public Plugin {
 public:
  explicit ApiKeyPlugin(std::shared_ptr<CredentialStore> store) : store_(std::move(store)) {
    on_store("readApiKeyCredential", "Could not read the API key from the credential store: ",
             [](CredentialStore& s, const Invocation&) -> Result<Json> {
               TW_ASSIGN_OR_RETURN(auto key, s.read());
               return key ? Json(std::move(*key)) : Json(nullptr);
             });
    on_store("storeApiKeyCredential", "Could not save the API key in the credential store: ",
             [](CredentialStore& s, const Invocation& call) -> Result<Json> {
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
  // The store's reason follows the command's own failure text.
  void on_store(const char* name, std::string failure, std::function<Result<Json>(CredentialStore&, const Invocation&)> op) {
    declare(name, RunsOn::Worker, [this, failure = std::move(failure), op = std::move(op)](Invocation& c) -> Result<Answer> {
      Result<Json> r = op(*store_, c);
      if (!r) return Error{r.error().kind, failure + r.error().text};
      return std::move(r).value();
    });
  }

  std::shared_ptr<CredentialStore> store_;
  SerialWorker worker_;  // last: drains before the store goes
};

}  // namespace

PluginPtr make_api_key_plugin(std::shared_ptr<CredentialStore> store) { return std::make_unique<ApiKeyPlugin>(std::move(store)); }

}  // namespace tw::credentials
