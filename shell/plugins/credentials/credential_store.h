#pragma once
// The system credential store, reduced to the one entry the application keeps there. On Linux
// it is the Secret Service (GNOME Keyring and others) through libsecret; a macOS Keychain
// implementation would sit beside it behind the same interface.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "shell/common/result.h"

namespace tw::credentials {

// Failures carry a reason without the secret, e.g. "the credential store is locked".
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // nullopt when there is no entry.
  virtual Result<std::optional<std::string>> read() = 0;
  // Creates the entry or replaces its secret.
  virtual Status write(const std::string& secret) = 0;
  // Succeeds when there is no entry as well.
  virtual Status erase() = 0;
};

// Where the API key lives: an item of this schema whose "account" attribute is "anthropic".
inline constexpr char kApiKeySchema[] = "com.tidewright.app.ApiKey";
inline constexpr char kApiKeyAccount[] = "anthropic";
inline constexpr char kApiKeyLabel[] = "Tidewright Anthropic API key";

// Every call gives up after `timeout` (a locked keyring may wait on a prompt forever).
std::shared_ptr<CredentialStore> make_secret_service_store(std::string schema_name, std::string account,
                                                           std::string label, std::chrono::milliseconds timeout);

// The hosted account's session: an item of this schema whose "account" attribute is "backend".
inline constexpr char kSessionSchema[] = "com.tidewright.app.Session";
inline constexpr char kSessionAccount[] = "backend";
inline constexpr char kSessionLabel[] = "Tidewright account session";

// The stores that hold the API key and the account session on this platform.
std::shared_ptr<CredentialStore> default_api_key_store();
std::shared_ptr<CredentialStore> default_session_store();

}  // namespace tw::credentials
