/*
 * Drives the store plugin through its commands and checks both the answers and the files it leaves
 * in a temporary home folder. A test usually loads a file to get a resource id, passes that id to
 * later commands, and saves before looking at the disk. HOME and XDG_CONFIG_HOME steer where the
 * files go and belong to the whole process, so the fixture sets up both again before each test.
 * Replacing the plugin object acts as a new run and drops what was held only in memory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "fs/plugin_harness.h"
#include "shell/plugins/store/store_plugin.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using tw::Json;
using tw::test::Outcome;

namespace {

class StorePluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    // A value inherited from the desktop would take precedence over HOME and send the files
    // outside the temporary folder.
    unsetenv("XDG_CONFIG_HOME");
  }

  Outcome call(const std::string& command, Json args) { return tw::test::call(*plugin, command, std::move(args)); }

  Json load(const std::string& path = "tidewright-state.json") {
    auto r = call("load", {{"path", path}});
    EXPECT_EQ(r.kind, Outcome::Kind::Resolved) << r;
    return r.value;
  }

  // Restarts the plugin, as a new run of the program would.
  void restart() { plugin = tw::plugins::make_store_plugin(); }

  // The iterator promises no order, so the names are sorted to make comparisons stable. It throws
  // when the folder does not exist, so call this only after something was written there.
  std::vector<std::string> names_in_app_folder() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(app)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  tw::test::TempDir tmp;
  fs::path home = tmp / "home";
  fs::path app = home / ".config/com.tidewright.app";
  fs::path state = app / "tidewright-state.json";
  // Built before SetUp sets HOME, so the tests rely on the plugin finding its folder when a
  // command runs, not when it is made.
  tw::PluginPtr plugin = tw::plugins::make_store_plugin();
};

TEST_F(StorePluginTest, SavesTwoSpaceJsonInTheApplicationDataFolderAndReadsItBackNextRun) {
  EXPECT_EQ(tw::plugins::app_data_folder().value(), app.string());
  auto rid = load();
  EXPECT_FALSE(fs::exists(app)) << "loading alone writes nothing";
  ASSERT_TRUE(call("set", {{"rid", rid}, {"key", "session"}, {"value", {{"vault", "/home/ann/Notes"}, {"sidebarWidth", 320}}}}).ok());
  ASSERT_TRUE(call("set", {{"rid", rid}, {"key", "device-label"}, {"value", "calm-fox"}}).ok());
  ASSERT_TRUE(call("save", {{"rid", rid}}).ok());

  EXPECT_EQ(tw::test::read_file(state),
            "{\n"
            "  \"device-label\": \"calm-fox\",\n"
            "  \"session\": {\n"
            "    \"sidebarWidth\": 320,\n"
            "    \"vault\": \"/home/ann/Notes\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(names_in_app_folder(), std::vector<std::string>{"tidewright-state.json"});

  restart();
  rid = load();
  // get answers with a pair, the value and whether the key was found, so a missing key gives
  // [null, false].
  EXPECT_EQ(call("get", {{"rid", rid}, {"key", "device-label"}}).value, Json::array({"calm-fox", true}));
  EXPECT_EQ(call("get", {{"rid", rid}, {"key", "settings"}}).value, Json::array({nullptr, false}));
}

TEST_F(StorePluginTest, EachFileIsLoadedOncePerRun) {
  // All five loads are started before the first is awaited, so they may overlap and must still
  // share one id.
  std::vector<std::future<Outcome>> loads;
  for (int i = 0; i < 5; ++i) loads.push_back(tw::test::start(*plugin, "load", {{"path", "tidewright-state.json"}}));
  Json first = tw::test::wait_for(loads[0]).value;
  for (std::size_t i = 1; i < loads.size(); ++i) EXPECT_EQ(tw::test::wait_for(loads[i]).value, first);
  EXPECT_EQ(load("./tidewright-state.json"), first) << "the same file by another spelling";
  EXPECT_NE(load("other.json"), first);

  ASSERT_TRUE(call("set", {{"rid", first}, {"key", "k"}, {"value", 1}}).ok());
  // A change on disk after the load does not replace what the run holds.
  tw::test::write_file(state, R"({"k": 2, "extra": true})");
  auto again = load();
  EXPECT_EQ(call("get", {{"rid", again}, {"key", "k"}}).value, Json::array({1, true}));
  EXPECT_EQ(call("get_store", {{"path", "tidewright-state.json"}}).value, first);
  // get_store only looks up what is already loaded; it gives null for a new path, where load would
  // open a store.
  EXPECT_EQ(call("get_store", {{"path", "never-loaded.json"}}).value, nullptr);
}

TEST_F(StorePluginTest, TheOtherCommandsWorkOnTheLoadedObject) {
  tw::test::write_file(state, R"({"a": 1, "b": [true], "c": {"x": null}})");
  auto rid = load();
  const Json r = {{"rid", rid}};
  auto with = [&](Json extra) {
    Json args = r;
    args.update(extra);
    return args;
  };
  EXPECT_EQ(call("length", r).value, 3);
  EXPECT_EQ(call("keys", r).value, Json::parse(R"(["a","b","c"])"));
  EXPECT_EQ(call("values", r).value, Json::parse(R"([1,[true],{"x":null}])"));
  EXPECT_EQ(call("entries", r).value, Json::parse(R"([["a",1],["b",[true]],["c",{"x":null}]])"));
  EXPECT_EQ(call("has", with({{"key", "b"}})).value, true);
  EXPECT_EQ(call("has", with({{"key", "z"}})).value, false);
  EXPECT_EQ(call("delete", with({{"key", "b"}})).value, true);
  EXPECT_EQ(call("delete", with({{"key", "b"}})).value, false);
  EXPECT_EQ(call("set", with({{"key", "n"}, {"value", nullptr}})).kind, Outcome::Kind::Resolved);
  EXPECT_EQ(call("get", with({{"key", "n"}})).value, Json::array({nullptr, true})) << "a stored null is found";

  // reload goes back to the file; clear and reset empty the store.
  EXPECT_TRUE(call("reload", r).ok());
  // The deletion of b and the unsaved n are both gone, since reload drops changes that were not
  // saved.
  EXPECT_EQ(call("keys", r).value, Json::parse(R"(["a","b","c"])"));
  EXPECT_TRUE(call("clear", r).ok());
  EXPECT_EQ(call("length", r).value, 0);
  // Fills the store again, or the length of 0 after reset would only show the work of clear.
  EXPECT_TRUE(call("reload", r).ok());
  EXPECT_TRUE(call("reset", r).ok());
  EXPECT_EQ(call("length", r).value, 0);
  EXPECT_TRUE(call("save", r).ok());
  EXPECT_EQ(tw::test::read_file(state), "{}");
}

TEST_F(StorePluginTest, ADamagedFileIsMovedAsideAndTheStoreStartsEmpty) {
  // A cut-off object, two valid JSON texts that are not objects, an empty file, and a string with
  // a byte that is not valid UTF-8.
  const std::vector<std::string> damaged = {"{\"session\": {\"vault\": ", "[1, 2]", "null", "", "{\"k\": \"\xFF\"}"};
  for (const auto& content : damaged) {
    SCOPED_TRACE(content);
    // Without the removal the set-aside copies of earlier rounds would add up, and without the
    // restart load would return the store already in memory.
    fs::remove_all(app);
    tw::test::write_file(state, content);
    restart();
    auto rid = load();
    EXPECT_EQ(call("length", {{"rid", rid}}).value, 0);

    auto names = names_in_app_folder();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind("tidewright-state.json.corrupt-", 0), 0u) << names[0];
    EXPECT_EQ(tw::test::read_file(app / names[0]), content) << "kept as it was";

    ASSERT_TRUE(call("set", {{"rid", rid}, {"key", "k"}, {"value", "v"}}).ok());
    ASSERT_TRUE(call("save", {{"rid", rid}}).ok());
    EXPECT_EQ(Json::parse(tw::test::read_file(state)), Json({{"k", "v"}}));
  }
}

TEST_F(StorePluginTest, StoreFilesStayInTheApplicationDataFolder) {
  // The third path steps into sub, back to the folder and then out of it, so looking only at how a
  // path begins would not catch it.
  for (const std::string path : {"/etc/passwd", "../escape.json", "sub/../../escape.json", ""}) {
    auto r = call("load", {{"path", path}});
    ASSERT_EQ(r.kind, Outcome::Kind::Rejected) << path;
    EXPECT_EQ(r.error, "Store path must stay inside the application-data folder: " + path);
  }
  // The length is given because a plain literal would end at the NUL: 21 characters of name, the
  // NUL and two more make 24.
  EXPECT_EQ(call("load", {{"path", std::string("tidewright-state.json\0/x", 24)}}).error,
            "path contains a NUL character: tidewright-state.json\\0/x");
  EXPECT_EQ(call("get", {{"rid", 99}, {"key", "k"}}).error, "Invalid resource id: 99");
  EXPECT_EQ(call("get", {{"rid", load()}}).error, "Invalid arguments for get: \"key\" must be a string");
}

TEST_F(StorePluginTest, AnUnwritableFolderFailsTheSaveWithAClearMessage) {
  // A file where the application-data folder should be.
  tw::test::write_file(home / ".config", "in the way");
  // Loading still succeeds here; the blocked folder only matters once save has to write into it.
  auto rid = load();
  auto r = call("save", {{"rid", rid}});
  ASSERT_EQ(r.kind, Outcome::Kind::Rejected);
  EXPECT_NE(r.error.find(app.string()), std::string::npos) << r.error;
  EXPECT_EQ(tw::test::read_file(home / ".config"), "in the way");
}

// The XDG rules: an absolute XDG_CONFIG_HOME holds the folder; a relative one does not count.
TEST_F(StorePluginTest, StoreFilesFollowTheConfigFolderOfTheDesktop) {
  const fs::path config = tmp / "elsewhere/config";
  struct Case {
    const char* value;
    fs::path folder;
  } cases[] = {
      {nullptr, home / ".config/com.tidewright.app"},
      {"", home / ".config/com.tidewright.app"},
      {"relative/config", home / ".config/com.tidewright.app"},
      {config.c_str(), config / "com.tidewright.app"},
  };
  for (const auto& c : cases) {
    if (c.value)
      setenv("XDG_CONFIG_HOME", c.value, 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    restart();
    auto rid = load();
    ASSERT_TRUE(call("set", {{"rid", rid}, {"key", "k"}, {"value", 1}}).ok());
    ASSERT_TRUE(call("save", {{"rid", rid}}).ok());
    EXPECT_TRUE(fs::exists(c.folder / "tidewright-state.json")) << (c.value ? c.value : "unset");
    // The first three cases share a folder, so it is removed to prove that each save made its own
    // file.
    fs::remove_all(c.folder);
  }
  EXPECT_FALSE(fs::exists(home / "Library"));
  unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
