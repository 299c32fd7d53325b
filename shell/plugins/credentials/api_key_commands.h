#pragma once
// The application's own commands for the user's Anthropic API key in the credential store:
// readApiKeyCredential (the key, or null when there is none), storeApiKeyCredential {key} and
// deleteApiKeyCredential. They run one after another off the UI thread; the key is never
// logged and never part of an error text.

#include <memory>

#include "shell/bridge/bridge.h"
#include "shell/plugins/credentials/credential_store.h"

namespace tw::credentials {

struct ApiKeyCommands {
  AppCommandHandler read;
  AppCommandHandler store;
  AppCommandHandler remove;
};

ApiKeyCommands api_key_commands(std::shared_ptr<CredentialStore> store);

}  // namespace tw::credentials
