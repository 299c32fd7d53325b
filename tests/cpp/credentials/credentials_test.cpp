// The credential store against a real Secret Service. Each case re-runs this test program
// inside its own D-Bus session (gnome-keyring in a fresh data folder, a bus without the
// service, or no bus at all); the program then runs the named scenario before gtest starts
// and reports through its exit status, so no keyring state leaks between cases.

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "fs/plugin_harness.h"
#include "shell/plugins/credentials/api_key_commands.h"
#include "shell/plugins/credentials/credential_store.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using tw::Json;
using tw::credentials::CredentialStore;
using tw::test::Outcome;


namespace {

// ---------------------------------------------------------------- inside the session

int failures = 0;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "FAILED: %s\n", what);
  ++failures;
}

std::string error_of(const std::function<void()>& f) {
  try {
    f();
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

tw::test::RunResult secret_tool(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/secret-tool");
  return tw::test::run_program(args, tw::test::current_environment(), 20);
}

std::shared_ptr<CredentialStore> api_key_store(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  using namespace tw::credentials;
  return make_secret_service_store(kApiKeySchema, kApiKeyAccount, kApiKeyLabel, timeout);
}

GVariant* bus_call(const char* dest, const char* path, const char* iface, const char* method, GVariant* params) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus, dest, path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                            5000, nullptr, nullptr);
  g_object_unref(bus);
  return r;
}

void scenario_live() {
  auto store = api_key_store();
  auto fresh = store->read();
  check(fresh.ok(), "read works");
  check(fresh.ok() && !fresh.value().has_value(), "a fresh keyring has no entry");
  check(store->erase().ok(), "deleting a missing entry succeeds");

  check(store->write("sk-ant-first-key").ok(), "the key is stored");
  auto first = store->read();
  check(first.ok() && first.value() == std::optional<std::string>("sk-ant-first-key"), "the stored key reads back");
  auto looked_up = secret_tool({"lookup", "account", "anthropic"});
  check(looked_up.status == 0 && looked_up.out == "sk-ant-first-key", "secret-tool finds the entry");

  check(store->write("sk-ant-second-key").ok(), "the key is stored again");
  auto found = secret_tool({"search", "--all", "account", "anthropic"});
  std::size_t items = 0;
  for (std::size_t at = found.out.find("[/"); at != std::string::npos; at = found.out.find("[/", at + 1)) ++items;
  check(items == 1, "storing again replaces the one entry");
  check(contains(found.out, "schema = com.tidewright.app.ApiKey"), "the entry carries the schema name");
  check(contains(found.out, "label = Tidewright Anthropic API key"), "the entry carries its label");

  // The three commands, as the page reaches them.
  auto cmds = tw::credentials::make_api_key_plugin(store);
  check(tw::test::call(*cmds, "readApiKeyCredential").value == "sk-ant-second-key", "read command");
  check(tw::test::call(*cmds, "storeApiKeyCredential", {{"key", "sk-ant-third-key"}}).value.is_null(),
        "store command");
  check(secret_tool({"lookup", "account", "anthropic"}).out == "sk-ant-third-key", "store command wrote the entry");
  check(tw::test::call(*cmds, "deleteApiKeyCredential").value.is_null(), "delete command");
  check(tw::test::call(*cmds, "readApiKeyCredential").value.is_null(), "no key after the delete");
  auto gone = secret_tool({"lookup", "account", "anthropic"});
  check(gone.status != 0 && gone.out.empty(), "secret-tool finds nothing after the delete");
  check(tw::test::call(*cmds, "deleteApiKeyCredential").kind == Outcome::Kind::Resolved,
        "deleting again succeeds");
}

// libsecret takes the secret as a C string: one holding a NUL would be cut there and the rest
// lost while the store reported success.
void scenario_nul() {
  auto store = api_key_store();
  check(store->write("sk-ant-before").ok(), "the key is stored");
  const std::string cut("sk-ant-left\0right", 17);
  auto written = store->write(cut);
  check(!written.ok(), "a secret holding a NUL is refused");
  check(!written.ok() && written.error().text == "the secret contains a NUL character", "the refusal says why");
  auto kept = store->read();
  check(kept.ok() && kept.value() == std::optional<std::string>("sk-ant-before"), "the stored key is untouched");

  using namespace tw::credentials;
  auto session = make_secret_service_store(kSessionSchema, kSessionAccount, kSessionLabel, std::chrono::seconds(10));
  auto cmds = make_api_key_plugin(store, session);
  auto stored = tw::test::call(*cmds, "storeBackendSessionCredential", {{"value", cut}});
  check(stored.error == "Could not save the account session in the credential store: the secret contains a NUL character",
        "the command reports the refusal");
}

void scenario_locked() {
  auto store = api_key_store();
  check(store->write("sk-ant-locked-key").ok(), "the key is stored before the lock");
  GVariant* alias = bus_call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                             "ReadAlias", g_variant_new("(s)", "default"));
  check(alias != nullptr, "the default collection is found");
  if (!alias) return;
  const char* collection = nullptr;
  g_variant_get(alias, "(&o)", &collection);
  const char* objects[] = {collection};
  GVariant* locked = bus_call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                              "Lock", g_variant_new("(@ao)", g_variant_new_objv(objects, 1)));
  check(locked != nullptr, "the collection locks");
  if (locked) g_variant_unref(locked);
  g_variant_unref(alias);

  auto cmds = tw::credentials::make_api_key_plugin(store);
  auto read = tw::test::call(*cmds, "readApiKeyCredential");
  check(read.kind == Outcome::Kind::Rejected, "a locked entry is not read as no entry");
  check(read.error == "Could not read the API key from the credential store: the credential store is locked",
        "the read names the lock");
  auto stored = tw::test::call(*cmds, "storeApiKeyCredential", {{"key", "sk-ant-new-key"}});
  check(stored.kind == Outcome::Kind::Rejected, "storing into a locked keyring fails");
  check(contains(stored.error, "Could not save the API key in the credential store: ") &&
            contains(stored.error, "locked"),
        "the store failure names the lock");
}

void scenario_stuck() {
  auto store = api_key_store();
  check(store->write("sk-ant-stuck-key").ok(), "the key is stored before the service stops");
  GVariant* owner = bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"));
  check(owner != nullptr, "the keyring's process is found");
  if (!owner) return;
  guint32 pid = 0;
  g_variant_get(owner, "(u)", &pid);
  g_variant_unref(owner);

  kill(static_cast<pid_t>(pid), SIGSTOP);  // the service stops answering, like a prompt nobody sees
  auto slow = api_key_store(std::chrono::milliseconds(1000));
  auto cmds = tw::credentials::make_api_key_plugin(slow);
  auto read = tw::test::call(*cmds, "readApiKeyCredential");
  auto stored = tw::test::call(*cmds, "storeApiKeyCredential", {{"key", "sk-ant-other-key"}});
  kill(static_cast<pid_t>(pid), SIGCONT);

  check(read.error == "Could not read the API key from the credential store: the credential store did not answer "
                      "within 1 seconds",
        "a stuck read times out");
  check(stored.error == "Could not save the API key in the credential store: the credential store did not answer "
                        "within 1 seconds",
        "a stuck store times out");
}

void scenario_no_service() {
  auto cmds = tw::credentials::make_api_key_plugin(api_key_store());
  auto read = tw::test::call(*cmds, "readApiKeyCredential");
  check(read.error ==
            "Could not read the API key from the credential store: The name org.freedesktop.secrets was not provided "
            "by any .service files",
        "a bus without the service fails the read clearly");
  auto del = tw::test::call(*cmds, "deleteApiKeyCredential");
  check(contains(del.error, "Could not delete the API key from the credential store: ") &&
            contains(del.error, "org.freedesktop.secrets"),
        "and the delete");
}

void scenario_no_bus() {
  auto cmds = tw::credentials::make_api_key_plugin(api_key_store());
  auto read = tw::test::call(*cmds, "readApiKeyCredential");
  check(read.error == "Could not read the API key from the credential store: Cannot autolaunch D-Bus without X11 $DISPLAY",
        "no bus at all fails the read clearly");
  auto stored = tw::test::call(*cmds, "storeApiKeyCredential", {{"key", "sk-ant-nobus-key"}});
  check(contains(stored.error, "Could not save the API key in the credential store: "), "and the store");
}

int run_scenario(const std::string& name) {
  const std::map<std::string, void (*)()> scenarios = {{"live", scenario_live},
                                                        {"nul", scenario_nul},
                                                        {"locked", scenario_locked},
                                                        {"stuck", scenario_stuck},
                                                        {"no-service", scenario_no_service},
                                                        {"no-bus", scenario_no_bus}};
  auto it = scenarios.find(name);
  if (it == scenarios.end()) return 2;
  std::string thrown = error_of(it->second);
  if (!thrown.empty()) {
    std::fprintf(stderr, "FAILED: unexpected error: %s\n", thrown.c_str());
    ++failures;
  }
  return failures == 0 ? 0 : 1;
}

[[maybe_unused]] const bool kRanAsScenario = [] {
  if (const char* name = std::getenv("TW_CREDENTIAL_SCENARIO")) std::exit(run_scenario(name));
  return false;
}();

// ---------------------------------------------------------------- the cases

class SecretServiceTest : public ::testing::Test {
 protected:
  enum class Bus { Keyring, WithoutService, None };

  tw::test::RunResult run(const std::string& scenario, Bus bus) {
    for (const char* dir : {"home", "data", "run"}) fs::create_directories(tmp / dir);
    chmod((tmp / "run").c_str(), 0700);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"},
                                              {"HOME", (tmp / "home").string()},
                                              {"XDG_DATA_HOME", (tmp / "data").string()},
                                              {"XDG_RUNTIME_DIR", (tmp / "run").string()},
                                              {"TW_CREDENTIAL_SCENARIO", scenario}};
    std::vector<std::string> argv;
    if (bus == Bus::Keyring) {
      argv = {"/usr/bin/dbus-run-session", "--", "/bin/bash", "-c",
              "echo -n test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec \"$@\"",
              "session", self};
    } else if (bus == Bus::WithoutService) {
      // A session bus that knows no services at all, so nothing is started on demand.
      tw::test::write_file(tmp / "bus.conf",
                           "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                           "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
      argv = {"/usr/bin/dbus-run-session", "--config-file=" + (tmp / "bus.conf").string(), "--", self};
    } else {
      argv = {self};
    }
    // The bound keeps a hang from stalling the suite; the scenarios' own timeouts are far shorter.
    return tw::test::run_program(argv, env, 60);
  }

  static bool installed(const char* program) { return access(program, X_OK) == 0; }

  void require_keyring() {
    for (const char* p : {"/usr/bin/gnome-keyring-daemon", "/usr/bin/dbus-run-session", "/usr/bin/secret-tool"})
      if (!installed(p)) GTEST_SKIP() << p << " is not installed";
  }

  tw::test::TempDir tmp;
};

TEST_F(SecretServiceTest, StoresReadsReplacesAndDeletesTheOneEntry) {
  require_keyring();
  auto r = run("live", Bus::Keyring);
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* key : {"sk-ant-first-key", "sk-ant-second-key", "sk-ant-third-key"})
    EXPECT_EQ((r.out + r.err).find(key), std::string::npos) << "the key must never be logged";
}

TEST_F(SecretServiceTest, ASecretHoldingANulIsRefusedNotCut) {
  require_keyring();
  auto r = run("nul", Bus::Keyring);
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(SecretServiceTest, ALockedKeyringIsAnErrorNotAMissingKey) {
  require_keyring();
  auto r = run("locked", Bus::Keyring);
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(SecretServiceTest, AServiceThatDoesNotAnswerTimesOut) {
  require_keyring();
  auto r = run("stuck", Bus::Keyring);
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(SecretServiceTest, ABusWithoutTheServiceFailsClearly) {
  if (!installed("/usr/bin/dbus-run-session")) GTEST_SKIP() << "dbus-run-session is not installed";
  auto r = run("no-service", Bus::WithoutService);
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(SecretServiceTest, NoBusAtAllFailsClearly) {
  auto r = run("no-bus", Bus::None);
  EXPECT_EQ(r.status, 0) << r.err;
}

// ---------------------------------------------------------------- the commands over a stand-in

class RecordingStore : public CredentialStore {
 public:
  tw::Result<std::optional<std::string>> read() override {
    note();
    if (fail) return tw::Error{tw::ErrorKind::Unavailable, "the service went away"};
    return value;
  }
  tw::Status write(const std::string& secret) override {
    note();
    if (fail) return tw::Error{tw::ErrorKind::Unavailable, "the service went away"};
    value = secret;
    return {};
  }
  tw::Status erase() override {
    note();
    value.reset();
    return {};
  }

  std::optional<std::string> value;
  bool fail = false;
  std::mutex mutex;
  std::set<std::thread::id> threads;

 private:
  void note() {
    std::lock_guard lock(mutex);
    threads.insert(std::this_thread::get_id());
  }
};

TEST(ApiKeyCommands, AnswerInTheirWireFormatOffTheCallingThread) {
  auto store = std::make_shared<RecordingStore>();
  auto cmds = tw::credentials::make_api_key_plugin(store);

  EXPECT_EQ(tw::test::call(*cmds, "readApiKeyCredential").value, nullptr);
  EXPECT_EQ(tw::test::call(*cmds, "storeApiKeyCredential", {{"key", "sk-ant-k"}}).value, nullptr);
  EXPECT_EQ(tw::test::call(*cmds, "readApiKeyCredential").value, "sk-ant-k");
  EXPECT_EQ(tw::test::call(*cmds, "storeApiKeyCredential", {{"key", 5}}).error,
            "Could not save the API key in the credential store: the argument \"key\" must be a string");
  EXPECT_EQ(tw::test::call(*cmds, "deleteApiKeyCredential").value, nullptr);
  EXPECT_EQ(tw::test::call(*cmds, "readApiKeyCredential").value, nullptr);

  store->fail = true;
  auto failed = tw::test::call(*cmds, "storeApiKeyCredential", {{"key", "sk-ant-secret"}});
  EXPECT_EQ(failed.error, "Could not save the API key in the credential store: the service went away");

  std::lock_guard lock(store->mutex);
  EXPECT_EQ(store->threads.size(), 1u) << "one worker, so the calls keep their order";
  EXPECT_EQ(store->threads.count(std::this_thread::get_id()), 0u);
}

TEST(ApiKeyCommands, TheAccountSessionLivesInItsOwnEntry) {
  auto key = std::make_shared<RecordingStore>();
  auto session = std::make_shared<RecordingStore>();
  auto cmds = tw::credentials::make_api_key_plugin(key, session);

  EXPECT_EQ(tw::test::call(*cmds, "storeBackendSessionCredential", {{"value", "{\"access_token\":\"t\"}"}}).value, nullptr);
  EXPECT_EQ(tw::test::call(*cmds, "readBackendSessionCredential").value, "{\"access_token\":\"t\"}");
  EXPECT_EQ(key->value, std::nullopt) << "the API key's entry is untouched";
  EXPECT_EQ(tw::test::call(*cmds, "storeBackendSessionCredential", {{"value", 1}}).error,
            "Could not save the account session in the credential store: the argument \"value\" must be a string");
  EXPECT_EQ(tw::test::call(*cmds, "deleteBackendSessionCredential").value, nullptr);
  EXPECT_EQ(tw::test::call(*cmds, "readBackendSessionCredential").value, nullptr);

  // Without a session store the commands are not there at all.
  auto plain = tw::credentials::make_api_key_plugin(key);
  EXPECT_FALSE(plain->has_command("readBackendSessionCredential"));
}

}  // namespace
