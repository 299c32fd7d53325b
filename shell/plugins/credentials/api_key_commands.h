#pragma once
// The application's own commands for the user's Anthropic API key in the credential store:
// readApiKeyCredential (the key, or null when there is none), storeApiKeyCredential {key} and
// deleteApiKeyCredential, called by their bare names; with a session store also the hosted
// account's session: readBackendSessionCredential, storeBackendSessionCredential {value} and
// deleteBackendSessionCredential. They run one after another off the UI
// thread; the key is never logged and never part of an error text.

#include <memory>

#include "shell/bridge/plugin.h"
#include "shell/plugins/credentials/credential_store.h"

namespace tw::credentials {

PluginPtr make_api_key_plugin(std::shared_ptr<CredentialStore> store, std::shared_ptr<CredentialStore> session = nullptr);

}  // namespace tw::credentials
