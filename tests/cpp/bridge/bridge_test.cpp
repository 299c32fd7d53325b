// Dispatch of page calls: the access check, plugin lookup, the application's own commands,
// events and the shell's own groups, with a window-less host.
#include <gtest/gtest.h>

#include "bridge/bridge_fakes.h"
#include "config/app_config.h"
#include "shell/bridge/authority.h"
#include "shell/bridge/bridge.h"
#include "shell/plugins/window/window_plugin.h"

namespace {

using tw::Json;
using tw::test::FakeHost;
using tw::test::FakeReply;

const tw::CallOrigin kLocal{true, "main", "main", "tidewright-app://localhost/index.html"};
// Differs from kLocal in origin only, not in its labels.
const tw::CallOrigin kRemote{false, "main", "main", "https://example.com/"};

// Records what reaches it; "boom" throws like a plugin choking on a malformed argument.
class RecordingPlugin : public tw::Plugin {
 public:
  // log is kept as a bare pointer and must outlive the plugin. Two plugins may share one log, as
  // opener and fs do below.
  RecordingPlugin(std::string name, std::vector<std::string> commands, std::vector<tw::Invocation>* log,
                  bool bare = false)
      : name_(std::move(name)), bare_(bare) {
    for (const auto& c : commands)
      declare(c, tw::RunsOn::Main, [log](tw::Invocation& call) -> tw::Result<tw::Answer> {
        // Tested before logging, so a call that throws leaves no entry.
        if (call.args.contains("boom")) throw std::runtime_error("bad argument");
        // Stores a copy of the whole invocation, so arguments, origin and scopes can be examined
        // after the call is over.
        log->push_back(call);
        return Json(call.command);
      });
  }
  std::string name() const override { return name_; }
  // With bare names the commands are reached as "readApiKeyCredential" instead of
  // "plugin:credentials|readApiKeyCredential".
  bool bare_names() const override { return bare_; }
  // A recognisable comment per plugin, enough to check the order of the scripts; the bare one
  // contributes none.
  std::string page_script() const override { return bare_ ? "" : "/*" + name_ + "*/"; }

 private:
  std::string name_;
  bool bare_;
};

// Sets up a real Bridge with the real grant table, recording plugins and the real window plugin on
// a fake host. Only the outermost layer is simulated, so the access check and the dispatch are the
// ones under test.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<tw::PluginPtr> plugins;
    plugins.push_back(std::make_unique<RecordingPlugin>("opener", std::vector<std::string>{"open_url"}, &log_));
    plugins.push_back(std::make_unique<RecordingPlugin>("fs", std::vector<std::string>{"read_dir", "exists"}, &log_));
    // Writes to a log of its own, so the tests can tell the application's commands from plugin
    // calls.
    plugins.push_back(std::make_unique<RecordingPlugin>("credentials", std::vector<std::string>{"readApiKeyCredential"},
                                                        &app_calls_, /*bare=*/true));
    plugins.push_back(tw::plugins::make_window_plugin());
    bridge_ = std::make_unique<tw::Bridge>(ctx_, host_, std::move(plugins));
  }

  // Sends one call through the bridge and returns its reply. The fake host runs everything at
  // once, so the answer must be there when call returns; a missing one is reported with the key.
  std::shared_ptr<FakeReply> call(const std::string& key, Json args = Json::object(), const tw::CallOrigin& o = kLocal) {
    auto r = std::make_shared<FakeReply>();
    bridge_->call(o, key, std::move(args), r);
    EXPECT_TRUE(r->answered()) << key;
    return r;
  }
  // A call that succeeds yields "<resolved>", which equals no error text and makes a wrongly
  // admitted call visible in the failure message.
  std::string error_of(const std::string& key, Json args = Json::object(), const tw::CallOrigin& o = kLocal) {
    return call(key, std::move(args), o)->error().value_or("<resolved>");
  }

  tw::AppContext ctx_ = tw::build_context(tw::embedded_asset_table());
  FakeHost host_;
  std::vector<tw::Invocation> log_;
  std::vector<tw::Invocation> app_calls_;
  // Declared last and therefore destroyed first, while the host, the context and the logs that the
  // plugins point to still exist.
  std::unique_ptr<tw::Bridge> bridge_;
};

// Two stages refuse a call. The access check names the full key, and the later search for a
// handler names just the command: "plugin:menu|popup" passes the table and ends as "Command popup
// not found".
TEST_F(BridgeTest, RefusalsCarryTheirTexts) {
  struct Case {
    std::string key;
    std::string error;
  } cases[] = {
      {"plugin:dialog|confirm", "Command plugin:dialog|confirm not allowed by ACL"},
      {"plugin:fs|write_file", "Command plugin:fs|write_file not allowed by ACL"},
      {"plugin:fs|copy_file", "Command plugin:fs|copy_file not allowed by ACL"},
      {"plugin:fs|stat", "Command plugin:fs|stat not allowed by ACL"},
      {"plugin:fs|watch", "Command plugin:fs|watch not allowed by ACL"},
      {"plugin:webview|print", "Command plugin:webview|print not allowed by ACL"},
      {"eraseDisk", "Command eraseDisk not allowed by ACL"},
      // Admitted by the table, then not offered by anyone.
      {"plugin:fs|scope-app-index", "Command scope-app-index not found"},
      {"plugin:fs|scope-app-recursive", "Command scope-app-recursive not found"},
      {"plugin:image|new", "Command new not found"},
      {"plugin:menu|popup", "Command popup not found"},
      {"plugin:tray|new", "Command new not found"},
      {"plugin:resources|close", "Command close not found"},
      {"plugin:store|load", "Command load not found"},  // no store plugin in this bridge
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.key), c.error) << c.key;
  // None of the calls so far may have reached the recording plugins, not even those the table
  // admits.
  EXPECT_TRUE(log_.empty());
  // The same key is admitted from the local page in the next test, so the origin decides here.
  EXPECT_EQ(error_of("plugin:fs|read_dir", {{"path", "/x"}}, kRemote), "Command plugin:fs|read_dir not allowed by ACL");
  EXPECT_EQ(error_of("readApiKeyCredential", {}, kRemote), "Command readApiKeyCredential not allowed by ACL");
}

// Follows an admitted call to its end: the group prefix is removed from the command, while
// arguments, origin and scopes arrive with it.
TEST_F(BridgeTest, HandsAdmittedCallsToTheirPluginWithTheScopes) {
  auto r = call("plugin:fs|read_dir", {{"path", "/home/u/Notes"}});
  EXPECT_EQ(r->value(), "read_dir");
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0].command, "read_dir");
  EXPECT_EQ(log_[0].args, (Json{{"path", "/home/u/Notes"}}));
  EXPECT_TRUE(log_[0].origin.local);
  // Asserted, since the next line reads the first element.
  ASSERT_EQ(log_[0].scopes.size(), 1u);
  // Compared by address: the plugin sees the scope held by the context's table and not a copy.
  EXPECT_EQ(log_[0].scopes[0], &ctx_.authority->table().global_scopes.at("fs"));

  call("plugin:opener|open_url", {{"url", "https://example.com"}});
  ASSERT_EQ(log_.size(), 2u);
  // Each plugin gets the scope of its own group, though both share the log.
  EXPECT_EQ(log_[1].scopes[0], &ctx_.authority->table().global_scopes.at("opener"));

  // A non-object argument becomes an empty object.
  call("plugin:fs|exists", Json::array({1, 2}));
  // Plugins can thus look up names in args without first checking that it is an object.
  EXPECT_EQ(log_.back().args, Json::object());
}

// The text of the exception becomes the error the page receives.
TEST_F(BridgeTest, APluginThatThrowsRejectsTheCallInsteadOfEndingTheProgram) {
  auto r = call("plugin:fs|read_dir", {{"boom", true}});
  EXPECT_EQ(r->error(), "bad argument");
}

// Bare and prefixed keys are separate name spaces, checked in both the table and the plugin
// lookup.
TEST_F(BridgeTest, TheApplicationsOwnCommandsGoByBareName) {
  auto r = call("readApiKeyCredential");
  EXPECT_FALSE(r->error());
  // Exactly one entry in the application's own log shows the call was delivered once and to the
  // right plugin.
  ASSERT_EQ(app_calls_.size(), 1u);
  EXPECT_EQ(app_calls_[0].command, "readApiKeyCredential");
  // A bare name never reaches a plugin's own commands, nor a plugin name its bare ones.
  EXPECT_EQ(error_of("plugin:credentials|readApiKeyCredential"),
            "Command plugin:credentials|readApiKeyCredential not allowed by ACL");
  // Granted, but registered by nobody here.
  EXPECT_EQ(error_of("storeApiKeyCredential", {{"key", "sk-test"}}), "Command storeApiKeyCredential not found");
}

// The bridge keeps track of the page's listeners by event name. listen answers with an id, and
// unlisten takes the name with or without such an id.
TEST_F(BridgeTest, ListenersDecideWhichEventsReachThePage) {
  EXPECT_FALSE(bridge_->page_listens("deep-link://new-url"));
  auto id = call("plugin:event|listen", {{"event", "deep-link://new-url"}, {"target", {{"kind", "Any"}}}})->value();
  EXPECT_TRUE(id.is_number_unsigned());
  EXPECT_TRUE(bridge_->page_listens("deep-link://new-url"));
  call("plugin:event|listen", {{"event", "window://focus"}});
  call("plugin:event|unlisten", {{"event", "deep-link://new-url"}});
  EXPECT_FALSE(bridge_->page_listens("deep-link://new-url"));
  EXPECT_TRUE(bridge_->page_listens("window://focus"));

  // By id as well; an unknown id changes nothing.
  auto id2 = call("plugin:event|listen", {{"event", "x"}})->value();
  // The name is right but the id belongs to no listener, so the id decides and the listener stays.
  call("plugin:event|unlisten", {{"event", "x"}, {"eventId", 9999}});
  EXPECT_TRUE(bridge_->page_listens("x"));
  call("plugin:event|unlisten", {{"event", "x"}, {"eventId", id2}});
  EXPECT_FALSE(bridge_->page_listens("x"));

  // An empty name is refused as well as a space, a dot and angle brackets, all with the same text.
  for (const char* bad : {"", "a b", "a.b", "<script>"})
    EXPECT_EQ(error_of("plugin:event|listen", {{"event", bad}}),
              "only alphanumeric, '-', '/', ':', '_' permitted for event names")
        << bad;

  // A new document starts with no listeners.
  bridge_->page_reloaded();
  EXPECT_FALSE(bridge_->page_listens("window://focus"));
}

// An event sent by the page goes through the host and would come back to it from there; the fake
// host just stores it.
TEST_F(BridgeTest, ThePageCanEmitToItself) {
  call("plugin:event|emit", {{"event", "note-saved"}, {"payload", {{"path", "/a.md"}}}});
  call("plugin:event|emit_to", {{"target", {{"kind", "Any"}}}, {"event", "ping"}});
  ASSERT_EQ(host_.events.size(), 2u);
  EXPECT_EQ(host_.events[0], (std::pair<std::string, Json>{"note-saved", {{"path", "/a.md"}}}));
  // Without a payload the event carries null.
  EXPECT_EQ(host_.events[1], (std::pair<std::string, Json>{"ping", nullptr}));
}

// Covers the way from the call key through WindowPlugin to the window. The tests with and without
// a label show that a missing one means "main".
TEST_F(BridgeTest, TheWindowGroupActsOnTheWindow) {
  auto& w = host_.window_control;
  EXPECT_EQ(call("plugin:window|is_maximized", {{"label", "main"}})->value(), false);
  // The window starts unmaximised, so the first toggle maximises it and the second restores it.
  call("plugin:window|internal_toggle_maximize", {{"label", "main"}});
  EXPECT_TRUE(w.maximized);
  EXPECT_EQ(call("plugin:window|is_maximized")->value(), true);
  call("plugin:window|internal_toggle_maximize");
  EXPECT_FALSE(w.maximized);
  call("plugin:window|maximize");
  call("plugin:window|unmaximize");
  call("plugin:window|start_dragging");
  // The first two entries come from the toggles, the next two from the explicit calls. Queries
  // leave no entry.
  EXPECT_EQ(w.calls, (std::vector<std::string>{"maximize", "unmaximize", "maximize", "unmaximize", "start_dragging"}));

  EXPECT_EQ(call("plugin:window|inner_size")->value(), (Json{{"width", 2560}, {"height", 1600}}));
  EXPECT_EQ(call("plugin:window|outer_position")->value(), (Json{{"x", 10}, {"y", 20}}));
  EXPECT_EQ(call("plugin:window|scale_factor")->value(), 2.0);
  // This and the next answer come from the configured window settings, not from the fake window.
  EXPECT_EQ(call("plugin:window|is_resizable")->value(), true);
  EXPECT_EQ(call("plugin:window|is_always_on_top")->value(), false);
  EXPECT_EQ(call("plugin:window|get_all_windows")->value(), Json::array({"main"}));
  // Granted by the table but not declared by the window plugin, hence "not found" and not an ACL
  // refusal.
  EXPECT_EQ(error_of("plugin:window|theme"), "Command theme not found");
  EXPECT_EQ(error_of("plugin:window|maximize", {{"label", "other"}}), "window not found");

  // The plugin asks the host for the window at each call, so clearing the flag takes effect at
  // once.
  host_.with_window = false;
  EXPECT_EQ(error_of("plugin:window|start_dragging"), "window not found");
}

// These groups are answered without a plugin having been registered for them in SetUp.
TEST_F(BridgeTest, TheCheapCoreQueriesAnswer) {
  EXPECT_EQ(call("plugin:app|version")->value(), ctx_.config.version);
  EXPECT_EQ(call("plugin:app|name")->value(), "Tidewright");
  EXPECT_EQ(call("plugin:app|identifier")->value(), "com.tidewright.app");
  // The extension is given without its dot, and the dot goes with it: "a.md" becomes "a".
  EXPECT_EQ(call("plugin:path|basename", {{"path", "/v/notes/a.md"}, {"ext", "md"}})->value(), "a");
  EXPECT_EQ(call("plugin:path|dirname", {{"path", "/v/notes/a.md"}})->value(), "/v/notes");
  // Only the part behind the last dot counts, so "a.tar.gz" gives "gz".
  EXPECT_EQ(call("plugin:path|extname", {{"path", "/v/a.tar.gz"}})->value(), "gz");
  // Joining also tidies up: the doubled slash and the "./" disappear.
  EXPECT_EQ(call("plugin:path|join", {{"paths", {"/v", "notes/", "./a.md"}}})->value(), "/v/notes/a.md");
  EXPECT_EQ(call("plugin:path|normalize", {{"path", "/v/x/../a.md"}})->value(), "/v/a.md");
  EXPECT_EQ(call("plugin:path|is_absolute", {{"path", "v/a"}})->value(), false);
  // The root has no parent and is an error, not an empty string.
  EXPECT_EQ(error_of("plugin:path|dirname", {{"path", "/"}}), "Path has no parent");
  EXPECT_EQ(error_of("plugin:path|basename", Json::object()), "missing argument path");
  EXPECT_EQ(call("plugin:webview|get_all_webviews")->value(),
            Json::array({{{"label", "main"}, {"windowLabel", "main"}}}));
  // Equals the window's inner size of 1600 in height, not the outer 1660.
  EXPECT_EQ(call("plugin:webview|webview_size")->value(), (Json{{"width", 2560}, {"height", 1600}}));
}

// The order follows SetUp, opener before fs. The credentials plugin returns an empty script and
// leaves no entry in the list.
TEST_F(BridgeTest, PageScriptsFollowRegistrationOrder) {
  EXPECT_EQ(bridge_->page_scripts(), (std::vector<std::string>{"/*opener*/", "/*fs*/"}));
}

// A channel is named by a fixed prefix followed by a decimal number that must fill the rest of the
// string.
TEST(Channels, ParsesOnlyWellFormedChannelArguments) {
  EXPECT_EQ(tw::parse_channel("__CHANNEL__:7"), 7u);
  // The largest 64-bit value, 2^64 - 1, still parses. The last bad case below exceeds it and is
  // refused instead of wrapping round.
  EXPECT_EQ(tw::parse_channel("__CHANNEL__:18446744073709551615"), 18446744073709551615ull);
  // Missing digits, trailing letters, a sign, another prefix and values that are not strings all
  // yield no channel.
  for (Json bad : {Json("__CHANNEL__:"), Json("__CHANNEL__:x"), Json("__CHANNEL__:7x"), Json("__CHANNEL__:-1"),
                   Json("CHANNEL:7"), Json(7), Json(nullptr), Json("__CHANNEL__:99999999999999999999")})
    EXPECT_FALSE(tw::parse_channel(bad)) << bad;
}

}  // namespace
