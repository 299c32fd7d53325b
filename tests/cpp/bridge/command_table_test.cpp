// The declared commands against the grant table, and every command through the bridge with
// missing and wrong-typed arguments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "bridge/bridge_fakes.h"
#include "config/app_config.h"
#include "shell/bridge/authority.h"
#include "shell/bridge/bridge.h"
#include "shell/bridge/scope.h"
#include "shell/plugins/credentials/api_key_commands.h"
#include "shell/plugins/deep_link/deep_link.h"
#include "shell/plugins/dialog/dialog_plugin.h"
#include "shell/plugins/fs/fs_plugin.h"
#include "shell/plugins/http/http_plugin.h"
#include "shell/plugins/opener/opener_plugin.h"
#include "shell/plugins/process/process_plugin.h"
#include "shell/plugins/store/store_plugin.h"
#include "shell/plugins/updater/updater_plugin.h"
#include "shell/plugins/window/window_plugin.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using tw::Json;
using tw::test::FakeHost;
using tw::test::FakeReply;

// Drives one bridge over the application's plugins from a single local origin and reads the
// answers from recorded replies. The fixture redirects the home folders and the updater feed
// before it builds the plugins, then its tests walk the bridge's declared keys, once as sets
// against the grant table and the unbuilt list, and once by sending each key three argument
// shapes. The remaining test leaves the bridge aside: it writes declaration lists to a temporary
// folder, runs the generator program on them and judges it by exit status, error text and output
// file.
const tw::CallOrigin kLocal{true, "main", "main", "tidewright-app://localhost/index.html"};

// The optional is the whole state, so a missing key reads as a successful empty result, not as an
// error, both before the first write and after erase.
class MemoryStore : public tw::credentials::CredentialStore {
 public:
  tw::Result<std::optional<std::string>> read() override { return key; }
  tw::Status write(const std::string& secret) override {
    key = secret;
    return {};
  }
  tw::Status erase() override {
    key.reset();
    return {};
  }
  std::optional<std::string> key;
};

// A missing file or a missing "unbuilt" entry throws here, so the test fails instead of comparing
// against an empty set.
std::set<std::string> unbuilt_commands() {
  std::ifstream in(std::string(TW_SOURCE_DIR) + "/config/unbuilt-commands.json");
  std::set<std::string> out;
  const Json doc = Json::parse(in);
  for (const auto& k : doc.at("unbuilt")) out.insert(k.get<std::string>());
  return out;
}

// Every plugin the application registers, with fakes where a command would reach outside.
class AllCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The final 1 overwrites a value already set, so paths taken from these variables land in the
    // temporary folder even on a machine with a real home.
    setenv("HOME", (tmp_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (tmp_ / "home/.config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (tmp_ / "home/.cache").c_str(), 1);
    fs::create_directories(tmp_ / "home/Notes");
    // Nothing here may reach the network: the feed is a closed port.
    ctx_.config.plugins["updater"]["endpoints"] = Json::array({"http://127.0.0.1:1/latest.json"});
    std::vector<tw::PluginPtr> p;
    // The launcher reports success without starting anything, so an admitted URL completes its
    // command.
    p.push_back(tw::plugins::make_opener_plugin(true, [](const std::vector<std::string>&) { return tw::Status{}; }));
    p.push_back(tw::plugins::make_fs_plugin());
    p.push_back(tw::plugins::make_dialog_plugin());
    p.push_back(tw::plugins::make_store_plugin());
    p.push_back(std::make_unique<tw::http::HttpPlugin>());
    p.push_back(tw::deep_link::make_deep_link_plugin({/*register_with_desktop=*/false}));
    p.push_back(std::make_unique<tw::updater::UpdaterPlugin>((tmp_ / "not-installed").string()));
    // Both callbacks only count. The second returns an error because a real exec comes back only
    // when it has failed.
    p.push_back(tw::plugins::make_process_plugin(
        {[this](int) { ++ended_; }, [this](const std::string&, const std::vector<std::string>&) {
           ++ended_;
           return tw::Error{tw::ErrorKind::Io, "not in a test"};
         }}));
    // Two separate stores, so a key written to one can't be read from the other.
    p.push_back(tw::credentials::make_api_key_plugin(std::make_shared<MemoryStore>(), std::make_shared<MemoryStore>()));
    p.push_back(tw::plugins::make_window_plugin());
    bridge_ = std::make_unique<tw::Bridge>(ctx_, host_, std::move(p));
  }

  // The reply is shared with the bridge because a command may answer after this returns; the
  // caller then has to wait on it before reading.
  std::shared_ptr<FakeReply> call(const std::string& key, Json args) {
    auto r = std::make_shared<FakeReply>();
    bridge_->call(kLocal, key, std::move(args), r);
    return r;
  }

  tw::test::TempDir tmp_;
  tw::AppContext ctx_ = tw::build_context(tw::embedded_asset_table());
  FakeHost host_;
  // Declared after the context and the host, so it is destroyed before them.
  std::unique_ptr<tw::Bridge> bridge_;
  int ended_ = 0;
};

TEST_F(AllCommands, EveryGrantedCommandIsDeclaredOrListedUnbuiltAndEveryDeclaredOneIsGranted) {
  const auto declared_list = bridge_->declared_keys();
  const std::set<std::string> declared(declared_list.begin(), declared_list.end());
  // The set folds duplicates: a key declared twice makes it one shorter than the list.
  EXPECT_EQ(declared.size(), declared_list.size()) << "a command declared twice";
  const auto& table = ctx_.authority->table();
  std::set<std::string> granted;
  for (const auto& [k, v] : table.allowed) granted.insert(k);
  for (const auto& [k, v] : table.app_commands) granted.insert(k);
  const auto unbuilt = unbuilt_commands();

  // Together the three loops require the granted keys to be exactly the declared ones plus the
  // unbuilt ones, with no key in both groups.
  for (const auto& k : granted) EXPECT_TRUE(declared.count(k) || unbuilt.count(k)) << "granted, built by nobody: " << k;
  for (const auto& k : declared) EXPECT_TRUE(granted.count(k)) << "declared, never granted: " << k;
  for (const auto& k : unbuilt) {
    EXPECT_TRUE(granted.count(k)) << k;
    EXPECT_FALSE(declared.count(k)) << k;
    // Admitted by the table, then answered as not found.
    const std::string command = k.substr(k.find('|') + 1);
    // The message names only the part after the bar: "plugin:fs|remove" gives "remove". For a key
    // without a bar, find returns npos, adding 1 wraps to 0, and the whole key is kept.
    EXPECT_EQ(call(k, Json::object())->error(), "Command " + command + " not found") << k;
  }
}

// The build step refuses a grant table that does not match what the plugins declare.
TEST(AclGen, FailsOnAGrantNoPluginDeclares) {
  tw::test::TempDir tmp;
  // Starts from the list the build generated, so the accepted case is the real one and not a copy
  // that could fall behind.
  auto keys = [] {
    std::ifstream in(std::string(TW_BINARY_DIR) + "/generated/declared_commands.txt");
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }();
  // An unreadable file yields an empty list, which stops the test here.
  ASSERT_FALSE(keys.empty());
  // Each call truncates the same file, and the stream closes on return, so the generator reads
  // complete content.
  auto write_list = [&](const std::vector<std::string>& list) {
    std::ofstream out(tmp / "declared.txt");
    for (const auto& k : list) out << k << "\n";
  };
  const std::string gen = TW_ACL_GEN;
  const std::string config = std::string(TW_SOURCE_DIR) + "/config";

  // The untouched list must pass first; otherwise the failure below would not prove that the edit
  // caused it.
  write_list(keys);
  EXPECT_EQ(tw::test::run_program({gen, config, (tmp / "declared.txt").string(), (tmp / "ok.cpp").string()}, tw::test::current_environment()).status, 0);

  // One key is taken out and another put in, so a single run has a mismatch in each direction.
  std::vector<std::string> missing;
  for (const auto& k : keys)
    if (k != "plugin:fs|remove") missing.push_back(k);
  missing.push_back("plugin:fs|format_disk");
  write_list(missing);
  auto r = tw::test::run_program({gen, config, (tmp / "declared.txt").string(), (tmp / "bad.cpp").string()},
                                  tw::test::current_environment());
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("granted but declared by no plugin (declare it, or list it as unbuilt): plugin:fs|remove"),
            std::string::npos)
      << r.err;
  // Both messages are expected from the same run, so the generator may not stop at the first
  // mismatch.
  EXPECT_NE(r.err.find("declared but not granted: plugin:fs|format_disk"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(tmp / "bad.cpp"));
}

// No argument shape takes the program down or lets a library's own exception text through.
TEST_F(AllCommands, EveryCommandAnswersMissingAndWrongTypedArgumentsCleanly) {
  // One object holds argument names from many commands. Most get a number where text or an object
  // belongs; "rid", "eventId" and "code" get text instead.
  const Json wrong = {{"path", 5},         {"paths", 5},      {"url", 5},        {"oldPath", 5},  {"newPath", 5},
                      {"contents", 5},     {"options", 5},    {"rid", "seven"},  {"key", 5},      {"value", Json::array()},
                      {"event", 5},        {"eventId", "x"},  {"label", 5},      {"code", "x"},   {"clientConfig", 5},
                      {"onEvent", 5},      {"message", 5},    {"title", 5},      {"kind", 5},     {"ext", 5},
                      {"payload", nullptr}};
  // Every option object with wrong-typed members, too.
  Json wrong_options = wrong;
  // With "options" as 5 a command can stop at the outer type. A real object gets it as far as the
  // members, and the array below does the same for the elements of "paths".
  wrong_options["options"] = {{"recursive", "yes"}, {"createNew", 1},   {"expectedHash", 5},
                              {"directory", "no"},  {"multiple", "no"}, {"defaultPath", 5}};
  wrong_options["clientConfig"] = {{"url", 5}, {"method", 5}, {"headers", 5}, {"data", 5}};
  wrong_options["paths"] = Json::array({5, nullptr});
  int checked = 0;
  for (const auto& key : bridge_->declared_keys()) {
    for (const Json& args : {Json::object(), wrong, wrong_options}) {
      auto r = call(key, args);
      // Dialogs answer when closed; close the one message the fake keeps open.
      if (!r->answered() && host_.dialog_ui.pending_close) std::exchange(host_.dialog_ui.pending_close, nullptr)();
      // Commands may answer late, so this waits, and it stops the test at the first one that stays
      // silent.
      ASSERT_TRUE(r->wait(20000)) << key << " " << args.dump();
      EXPECT_EQ(r->answers(), 1) << key;
      // Success is accepted as well, since some commands need no arguments. An error must have
      // text, and "json.exception" is how the JSON library's own messages begin.
      if (auto e = r->error()) {
        EXPECT_FALSE(e->empty()) << key << " " << args.dump();
        EXPECT_EQ(e->find("json.exception"), std::string::npos) << key << " " << args.dump() << ": " << *e;
      }
      ++checked;
    }
  }
  // With no declared keys the loops would pass without checking anything.
  EXPECT_GT(checked, 0);
  tw::scope::forget_picked_folders();
}

}  // namespace
