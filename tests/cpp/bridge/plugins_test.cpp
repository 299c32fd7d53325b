// The dialog, opener, process and deep-link plugins behind the bridge, with a window-less host.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include "bridge/bridge_fakes.h"
#include "config/app_config.h"
#include "shell/bridge/authority.h"
#include "shell/bridge/bridge.h"
#include "shell/bridge/launch.h"
#include "shell/bridge/scope.h"
#include "shell/plugins/deep_link/deep_link.h"
#include "shell/plugins/dialog/dialog_plugin.h"
#include "shell/plugins/opener/opener_plugin.h"
#include "shell/plugins/process/process_plugin.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using tw::Json;
using tw::test::FakeHost;
using tw::test::FakeReply;
using tw::test::TempDir;

// Exercises four plugins through a real bridge whose host, dialogs and launcher are fakes, so a
// test sets the fake's next answer, calls a command by key and compares the reply with what the
// fake recorded. The page scripts are only searched as text, and the deep-link helpers are also
// called directly. Picked folders, recorded launch arguments, the instance claim and environment
// variables outlive a single test, so the tests that change them put them back. A bridge must be
// started before the first call, and events from a second start arrive asynchronously and have to
// be waited for.
const tw::CallOrigin kLocal{true, "main", "main", "tidewright-app://localhost/index.html"};

// One bridge over the given plugins.
class PluginTest : public ::testing::Test {
 protected:
  // Kept out of SetUp because some tests must build plugins around their own local variables.
  // Until it has run, bridge_ is null and call can't be used.
  void start(std::vector<tw::PluginPtr> plugins) {
    bridge_ = std::make_unique<tw::Bridge>(ctx_, host_, std::move(plugins));
  }
  std::shared_ptr<FakeReply> call(const std::string& key, Json args = Json::object()) {
    auto r = std::make_shared<FakeReply>();
    bridge_->call(kLocal, key, std::move(args), r);
    return r;
  }

  tw::AppContext ctx_ = tw::build_context(tw::embedded_asset_table());
  FakeHost host_;
  // Declared last, so the bridge goes away before the context and host it was built with.
  std::unique_ptr<tw::Bridge> bridge_;
};

// Picked folders are held outside the fixture, so they are cleared on both sides: a pick from an
// earlier test would make the "not yet allowed" checks fail, and one left behind would widen a
// later test.
class DialogTest : public PluginTest {
 protected:
  void SetUp() override {
    tw::scope::forget_picked_folders();
    std::vector<tw::PluginPtr> p;
    p.push_back(tw::plugins::make_dialog_plugin());
    start(std::move(p));
  }
  void TearDown() override { tw::scope::forget_picked_folders(); }
};

TEST_F(DialogTest, TheFolderPickerWidensTheScopeToThePickedFolder) {
  TempDir tmp;
  fs::create_directories(tmp / "vault/sub");
  const std::string vault = (tmp / "vault").string();
  // These scopes are fetched before the pick and checked again after it, so the widening has to
  // take effect without asking the authority a second time.
  const auto scopes = ctx_.authority->decide("plugin:fs|read_dir", kLocal).scopes;
  EXPECT_FALSE(tw::scope::check_path(scopes, vault + "/note.md").ok());

  // The fake picker returns this list. A single pick comes back as a plain string, not as an array
  // of one.
  host_.dialog_ui.answer = {vault};
  auto r = call("plugin:dialog|open", {{"options", {{"directory", true}, {"title", "Choose your vault"}}}});
  EXPECT_EQ(r->value(), vault);
  ASSERT_EQ(host_.dialog_ui.picks.size(), 1u);
  EXPECT_TRUE(host_.dialog_ui.picks[0].directory);
  EXPECT_FALSE(host_.dialog_ui.picks[0].multiple);
  EXPECT_EQ(host_.dialog_ui.picks[0].title, "Choose your vault");
  EXPECT_TRUE(tw::scope::check_path(scopes, vault + "/note.md").ok());
  // The pick admits direct children only: vault/note.md passes while vault/sub/note.md stays
  // refused, although sub exists.
  EXPECT_FALSE(tw::scope::check_path(scopes, vault + "/sub/note.md").ok());
}

TEST_F(DialogTest, CancellingAndPickingFilesWidenNothing) {
  TempDir tmp;
  const auto scopes = ctx_.authority->decide("plugin:fs|read_dir", kLocal).scopes;
  // An empty answer stands for a cancelled dialog. The command succeeds with null, so the page can
  // tell cancelling from failing.
  host_.dialog_ui.answer = {};
  EXPECT_EQ(call("plugin:dialog|open", {{"options", {{"directory", true}}}})->value(), nullptr);

  host_.dialog_ui.answer = {(tmp / "a.md").string(), (tmp / "b.md").string()};
  EXPECT_EQ(call("plugin:dialog|open", {{"options", {{"multiple", true}}}})->value(),
            (Json{(tmp / "a.md").string(), (tmp / "b.md").string()}));
  // Picking a.md as a file leaves it outside the scope; in these tests only a folder pick widens
  // it.
  EXPECT_FALSE(tw::scope::check_path(scopes, (tmp / "a.md").string()).ok());

  host_.dialog_ui.answer = {(tmp / "out.md").string()};
  EXPECT_EQ(call("plugin:dialog|save", {{"options", {{"defaultPath", "/x/y.md"}}}})->value(), (tmp / "out.md").string());
  EXPECT_EQ(host_.dialog_ui.saves.at(0).default_path, "/x/y.md");
  host_.dialog_ui.answer = {};
  // Called with no arguments at all, which shows that "options" may be left out.
  EXPECT_EQ(call("plugin:dialog|save")->value(), nullptr);
}

TEST_F(DialogTest, AMessageAnswersWhenClosedAndConfirmIsRefused) {
  auto r = call("plugin:dialog|message", {{"message", "Could not delete"}, {"kind", "error"}});
  ASSERT_EQ(host_.dialog_ui.messages.size(), 1u);
  // No title was passed, so the application's name takes its place ahead of the text and the kind.
  EXPECT_EQ(host_.dialog_ui.messages[0], (std::vector<std::string>{"Tidewright", "Could not delete", "error"}));
  // The reply is held back until the dialog closes. Calling pending_close plays the user closing
  // it, and only then is there an answer.
  EXPECT_FALSE(r->answered());
  host_.dialog_ui.pending_close();
  EXPECT_TRUE(r->answered());
  EXPECT_FALSE(r->error());

  // The grant table refuses this, hence the ACL wording; a command that is granted but unbuilt is
  // answered as not found instead.
  EXPECT_EQ(call("plugin:dialog|confirm", {{"message", "Sure?"}})->error(), "Command plugin:dialog|confirm not allowed by ACL");
  // Without dialogs nobody could ever close the message, so the command has to fail at once and
  // not leave its reply open.
  host_.with_dialogs = false;
  EXPECT_EQ(call("plugin:dialog|message", {{"message", "x"}})->error(), "dialogs are not available");
}

TEST(DialogScript, ReplacesAlertWithoutWaitingAndConfirmWithAPromise) {
  // The script is not run here, so these fragments pin its shape: alert only attaches a catch to
  // its post, while confirm returns the promise to the page.
  const std::string s = tw::plugins::dialog_page_script();
  EXPECT_NE(s.find("window.alert = function"), std::string::npos);
  EXPECT_NE(s.find("\"plugin:dialog|message\", { message: text(arguments) }).catch("), std::string::npos);
  EXPECT_NE(s.find("return post(\"plugin:dialog|confirm\", { message: text(arguments) })"), std::string::npos);
}

class OpenerTest : public PluginTest {
 protected:
  void SetUp() override {
    std::vector<tw::PluginPtr> p;
    // Records the arguments before deciding the outcome, so a failed launch is listed too. An
    // empty fail_with_ means success.
    p.push_back(tw::plugins::make_opener_plugin(true, [this](const std::vector<std::string>& argv) {
      launched_.push_back(argv);
      return fail_with_.empty() ? tw::Status{} : tw::Status(tw::Error{tw::ErrorKind::Io, fail_with_});
    }));
    start(std::move(p));
  }
  std::vector<std::vector<std::string>> launched_;
  std::string fail_with_;
};

TEST_F(OpenerTest, OpensAdmittedUrlsWithXdgOpenAndRefusesTheRest) {
  for (const char* url : {"https://console.anthropic.com/settings/keys", "mailto:a@example.com", "tel:+1555"}) {
    auto r = call("plugin:opener|open_url", {{"url", url}});
    EXPECT_FALSE(r->error()) << url;
    ASSERT_FALSE(launched_.empty());
    // The URL is a separate argument of its own, not part of a command line that would need
    // splitting or quoting.
    EXPECT_EQ(launched_.back(), (std::vector<std::string>{"xdg-open", url}));
  }
  launched_.clear();
  // Three of these have a scheme that isn't admitted. "--help" has none, and xdg-open would take
  // it as an option.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "--help", "smb://host/share"})
    EXPECT_EQ(call("plugin:opener|open_url", {{"url", url}})->error(), std::string("Not allowed to open url ") + url);
  EXPECT_TRUE(launched_.empty());

  fail_with_ = "xdg-open: No such file or directory";
  EXPECT_EQ(call("plugin:opener|open_url", {{"url", "https://example.com"}})->error(),
            "Failed to open url: xdg-open: No such file or directory");
  EXPECT_EQ(call("plugin:opener|open_url")->error(), "missing argument url");
  fail_with_.clear();
  // The failed launch above was recorded, so the list is emptied for the last check to show that
  // the NUL cases never got as far as the launcher.
  launched_.clear();
  EXPECT_EQ(call("plugin:opener|open_url", {{"url", std::string("https://example.com/\0x", 22)}})->error(),
            "url contains a NUL character: https://example.com/\\0x");
  EXPECT_EQ(call("plugin:opener|open_url", {{"url", "mailto:a@example.com%00"}})->error(),
            "url contains a NUL character: mailto:a@example.com%00");
  EXPECT_TRUE(launched_.empty());
}

// xdg-open is a shell script that reads its argument line by line through an echo that expands
// backslash escapes: a second line starting "file://" makes it open a local file instead of the
// web page. A raw href from a note reaches open_url as written.
TEST_F(OpenerTest, NoUrlReachesXdgOpenAsALocalFile) {
  // Each URL has an admitted scheme and is refused for one control character or pair: line feed,
  // carriage return with line feed, tab, delete, escape.
  for (const std::string url : {std::string("https://example.com/\nfile:///home/u/run.desktop"),
                                std::string("https://example.com/\r\nfile:///x"), std::string("http://a/\tb"),
                                std::string("mailto:a@example.com\x7f"), std::string("https://a/\x1b[2J")})
    EXPECT_EQ(call("plugin:opener|open_url", {{"url", url}})->error(), "Not allowed to open url " + url);
  EXPECT_TRUE(launched_.empty());

  // A backslash is sent percent-encoded, so no escape is left for the script's echo to expand.
  struct Case {
    const char* url;
    const char* opened;
  } cases[] = {
      {"https://example.com/?q=a\\nfile:///home/u/run.desktop", "https://example.com/?q=a%5Cnfile:///home/u/run.desktop"},
      {"https://example.com/#x\\y", "https://example.com/#x%5Cy"},
      {"https://example.com/a%5Cb", "https://example.com/a%5Cb"},
  };
  // In the first case the C++ literal holds a backslash followed by the letter n, not a line
  // break, and only the backslash changes, to %5C. In the last one %5C is already there and must
  // stay, not turn into %255C.
  for (const auto& c : cases) {
    launched_.clear();
    auto r = call("plugin:opener|open_url", {{"url", c.url}});
    EXPECT_FALSE(r->error()) << c.url;
    EXPECT_EQ(launched_, (std::vector<std::vector<std::string>>{{"xdg-open", c.opened}})) << c.url;
  }
}

// Revealing is held to the file-system scope, and outside it says nothing about what exists.
TEST_F(OpenerTest, RevealStaysInTheFileSystemScope) {
  TempDir tmp;
  const fs::path home = tmp / "home";
  fs::create_directories(home / "Notes");
  fs::create_directories(home / ".ssh");
  tw::test::write_file(home / "Notes/a.md", "a");
  tw::test::write_file(home / ".ssh/id_rsa", "key");
  const char* old_home = std::getenv("HOME");
  // Copied at once, because setenv may invalidate the text getenv points to. After that the old
  // pointer is only tested for null.
  const std::string saved_home = old_home ? old_home : "";
  const char* old_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string saved_bus = old_bus ? old_bus : "";
  // The context was built before this line, yet the calls below admit files under the new home, so
  // the home folder has to be resolved when a command runs.
  setenv("HOME", home.c_str(), 1);
  // No file manager answers, so the folder goes to the launcher.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (tmp / "no-bus").string()).c_str(), 1);

  const std::string missing_inside = (home / "Notes/gone.md").string();
  // The cases come in pairs, an existing and a missing file in the same forbidden place, and both
  // get the same words. Only inside the scope is a missing file reported as missing, so the scope
  // has to be checked before the disk. In the NUL case the length 4 covers slash, NUL, slash and
  // x.
  struct Case {
    std::string path, error;
  } cases[] = {
      {"/etc/passwd", "forbidden path: /etc/passwd"},
      {"/etc/no-such-file", "forbidden path: /etc/no-such-file"},
      {(home / ".ssh/id_rsa").string(), "forbidden path: " + (home / ".ssh/id_rsa").string()},
      {(home / ".ssh/no-such-key").string(), "forbidden path: " + (home / ".ssh/no-such-key").string()},
      {"relative.md", "forbidden path: relative.md"},
      {home.string() + std::string("/\0/x", 4), "path contains a NUL character: " + (home / "\\0/x").string()},
      {missing_inside, "Path does not exist: " + missing_inside},
  };
  for (const auto& c : cases) {
    // Each path is sent in both accepted forms, as a list under "paths" and alone under "path", so
    // neither form can skip the check.
    EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", {{"paths", {c.path}}})->error(), c.error) << c.path;
    EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", {{"path", c.path}})->error(), c.error) << c.path;
  }
  // One refused path refuses the whole call.
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", {{"paths", {(home / "Notes/a.md").string(), "/etc/passwd"}}})->error(),
            "forbidden path: /etc/passwd");
  // The mixed call began with a valid note, and still nothing was launched: every path is checked
  // before the first one is opened.
  EXPECT_TRUE(launched_.empty());
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir")->error(), "missing argument paths");

  auto r = call("plugin:opener|reveal_item_in_dir", {{"paths", {(home / "Notes/a.md").string()}}});
  EXPECT_FALSE(r->error()) << *r->error();
  // The launcher gets the containing folder, not the note itself, which xdg-open would open in an
  // editor or viewer.
  EXPECT_EQ(launched_, (std::vector<std::vector<std::string>>{{"xdg-open", (home / "Notes").string()}}));

  // A variable that was unset is removed again, because set-but-empty is a different state. The
  // checks above don't abort the test, so a failed one still gets here.
  if (old_home) setenv("HOME", saved_home.c_str(), 1); else unsetenv("HOME");
  if (old_bus) setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus.c_str(), 1); else unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST(OpenerScript, RoutesNewWindowLinksOfTheFourSchemesOnly) {
  const std::string s = tw::plugins::opener_page_script();
  // The fragments cover the conditions under which a click is left to the page, the four schemes,
  // and the command a routed click sends.
  for (const char* part : {"e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey",
                           "n.nodeName.toUpperCase() === \"A\"", "if (!a || !a.href) return;",
                           "a.target !== \"_blank\" && !e.ctrlKey && !e.shiftKey",
                           "[\"http:\", \"https:\", \"mailto:\", \"tel:\"]", "e.preventDefault();",
                           "cmd: \"plugin:opener|open_url\", args: { url: url.toString() }"})
    EXPECT_NE(s.find(part), std::string::npos) << part;
  // Without link-click routing the plugin injects nothing.
  EXPECT_EQ(tw::plugins::make_opener_plugin(false)->page_script(), "");
  EXPECT_EQ(tw::plugins::make_opener_plugin(true)->page_script(), s);
}

TEST_F(PluginTest, ProcessRestartRunsTheRecordedExecutableAfresh) {
  // Starts at a value neither exit call uses, so a callback that never ran would show.
  int exit_code = -1;
  std::vector<std::string> exec_call;
  std::vector<tw::PluginPtr> p;
  p.push_back(tw::plugins::make_process_plugin(
      {[&](int code) { exit_code = code; },
       [&](const std::string& path, const std::vector<std::string>& argv) {
         exec_call = argv;
         // The path goes in front of the arguments, so one comparison covers both: the first entry
         // is the file to run, the second its argv[0].
         exec_call.insert(exec_call.begin(), path);
         return tw::Error{tw::ErrorKind::Io, "Permission denied"};
       }}));
  start(std::move(p));

  // Writable arrays, because argv has the type main receives, char* entries with a null at the
  // end.
  char arg0[] = "tidewright", arg1[] = "tidewright://auth-callback?code=1";
  char* argv[] = {arg0, arg1, nullptr};
  tw::launch::record(2, argv);
  int hooks = 0;
  tw::launch::on_shutdown([&] { ++hooks; });

  const std::string exe = tw::launch::executable();
  EXPECT_EQ(exe, fs::read_symlink("/proc/self/exe").string());
  auto r = call("plugin:process|restart");
  EXPECT_EQ(exec_call, (std::vector<std::string>{exe, exe}));  // the deep link is not repeated
  // A restart that works never returns, so the reply can only carry a failure.
  EXPECT_EQ(r->error(), "restart failed: Permission denied");
  EXPECT_EQ(hooks, 1);

  call("plugin:process|exit", {{"code", 3}});
  EXPECT_EQ(exit_code, 3);
  // A missing code means 0. The previous call left 3 here, so the 0 also shows that the callback
  // ran again.
  call("plugin:process|exit");
  EXPECT_EQ(exit_code, 0);
  // Clears the recorded arguments, which would otherwise hand this link to a later deep-link test
  // in the same process.
  tw::launch::record(0, nullptr);
}

TEST(DeepLink, PicksTheLinksOfTheSchemeFromTheArguments) {
  const std::vector<std::string> schemes{"tidewright"};
  // The scheme matches regardless of case, while the links keep their spelling and order.
  EXPECT_EQ(tw::deep_link::links_in({"tidewright://auth-callback?code=x", "--flag", "https://x", "TideWright://a"}, schemes),
            (std::vector<std::string>{"tidewright://auth-callback?code=x", "TideWright://a"}));
  EXPECT_TRUE(tw::deep_link::links_in({}, schemes).empty());
}

TEST(DeepLink, WritesADesktopEntryForTheScheme) {
  TempDir tmp;
  // Holds the characters that need escaping inside a quoted Exec value. Quoting puts a backslash
  // before the dollar, quote, backtick and backslash, and the file's string rules then double each
  // backslash: a dollar ends up as \\$ and the single backslash as four. The percent sign is
  // doubled, since %u is a field code.
  const std::string exe = "/opt/Tide wright/bin/tide$\"x`%\\";
  auto path = tw::deep_link::write_desktop_entry(tmp.path().string(), exe, {"tidewright"});
  EXPECT_EQ(path, (tmp / "applications/tidewright-handler.desktop").string());
  EXPECT_EQ(tw::test::read_file(path),
            "[Desktop Entry]\nType=Application\nName=Tidewright\n"
            "Exec=\"/opt/Tide wright/bin/tide\\\\$\\\\\"x\\\\`%%\\\\\\\\\" %u\n"
            "Terminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/tidewright;\n");
  // Unchanged content is left alone; a path with a line break is never written.
  EXPECT_EQ(tw::deep_link::write_desktop_entry(tmp.path().string(), exe, {"tidewright"}), path);
  // The line break would end the Exec line and let the rest of the path supply a second one, so
  // the result is an empty path.
  EXPECT_EQ(tw::deep_link::write_desktop_entry(tmp.path().string(), "/a\nExec=/bin/sh", {"tidewright"}), "");
}

class SingleInstance : public PluginTest {
 protected:
  void TearDown() override {
    // The bridge, and with it the plugin, goes first; then the claim is released so that the next
    // test can make its own.
    bridge_.reset();
    tw::deep_link::release_instance();
  }
  std::string socket() const { return (tmp_ / "run/instance.sock").string(); }
  TempDir tmp_;
};

TEST_F(SingleInstance, ASecondStartHandsItsLinkToTheRunningWindow) {
  // True means this start runs as the instance. Later calls in the same process play further
  // launches and get false once they have handed over their arguments.
  ASSERT_TRUE(tw::deep_link::claim_instance(socket(), {}));
  std::vector<tw::PluginPtr> p;
  p.push_back(tw::deep_link::make_deep_link_plugin({/*register_with_desktop=*/false}));
  start(std::move(p));
  EXPECT_EQ(call("plugin:deep-link|get_current")->value(), nullptr);
  EXPECT_EQ((fs::status(socket()).permissions() & fs::perms::others_all), fs::perms::none);

  // The second start: it hands over and is told to end.
  EXPECT_FALSE(tw::deep_link::claim_instance(socket(), {"tidewright://auth-callback?code=abc", "--other"}));
  // The hand-over is picked up asynchronously, so the event may not be there when the claim
  // returns. Only the link is passed on; "--other" is dropped.
  ASSERT_TRUE(host_.wait_events(1));
  auto events = host_.events_copy();
  EXPECT_EQ(events[0], (std::pair<std::string, Json>{"deep-link://new-url", Json{"tidewright://auth-callback?code=abc"}}));
  EXPECT_EQ(call("plugin:deep-link|get_current")->value(), Json{"tidewright://auth-callback?code=abc"});

  // A start without a link only brings the window forward.
  EXPECT_FALSE(tw::deep_link::claim_instance(socket(), {}));
  EXPECT_FALSE(tw::deep_link::claim_instance(socket(), {"tidewright://second"}));
  ASSERT_TRUE(host_.wait_events(2));
  // Three further starts, two events: the one without a link sends none to the page and only shows
  // up as a "present" call on the window.
  EXPECT_EQ(host_.events_copy().size(), 2u);
  EXPECT_EQ(host_.events_copy()[1].second, Json{"tidewright://second"});
  EXPECT_NE(std::count(host_.window_control.calls.begin(), host_.window_control.calls.end(), "present"), 0);

  // A clean end removes the socket, so the next start runs.
  bridge_.reset();
  // Destroying the bridge is what removes the socket file, with no separate release call.
  EXPECT_FALSE(fs::exists(socket()));
  EXPECT_TRUE(tw::deep_link::claim_instance(socket(), {}));
}

TEST_F(SingleInstance, ASocketLeftByADeadInstanceIsTakenOver) {
  fs::create_directories(tmp_ / "run");
  {
    // What a crashed instance leaves: a bound socket file nobody listens on.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket().c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Closing the descriptor does not remove the name from the file system, so the file stays
    // while connecting to it fails.
    close(fd);
  }
  ASSERT_TRUE(fs::exists(socket()));
  // An existing file is therefore no proof of a running instance, and this start has to win the
  // claim.
  EXPECT_TRUE(tw::deep_link::claim_instance(socket(), {"tidewright://x"}));
  std::vector<tw::PluginPtr> p;
  p.push_back(tw::deep_link::make_deep_link_plugin({false}));
  start(std::move(p));
  // The replaced socket must really be served: the next start is turned away and its link arrives
  // as an event.
  EXPECT_FALSE(tw::deep_link::claim_instance(socket(), {"tidewright://y"}));
  ASSERT_TRUE(host_.wait_events(1));
}

// What a second start is given comes from whoever launched it: bytes that are not UTF-8, or more
// than the running instance takes in one message, never start a second instance beside it.
TEST_F(SingleInstance, OddArgumentsNeverStartASecondInstance) {
  ASSERT_TRUE(tw::deep_link::claim_instance(socket(), {}));
  std::vector<tw::PluginPtr> p;
  p.push_back(tw::deep_link::make_deep_link_plugin({false}));
  start(std::move(p));
  // The inode number is kept because a socket that was deleted and bound again could have the same
  // path but would be another file.
  struct stat first {};
  ASSERT_EQ(::stat(socket().c_str(), &first), 0);

  // Starts as true, so an exception that skips the assignment also fails the next check.
  bool claimed = true;
  EXPECT_NO_THROW(claimed = tw::deep_link::claim_instance(socket(), {"tidewright://caf\xe9", "--x\xff"}));
  EXPECT_FALSE(claimed);
  ASSERT_TRUE(host_.wait_events(1));
  // The lone byte E9 is not valid UTF-8 and arrives as the replacement character, bytes EF BF BD;
  // the rest of the link is kept.
  EXPECT_EQ(host_.events_copy()[0].second, Json{"tidewright://caf\xef\xbf\xbd"});

  // Far more than one message holds, and more than the socket buffers, so the running
  // instance stops reading before the sender is done.
  std::vector<std::string> huge(16, "tidewright://x?" + std::string(128 * 1024, 'a'));
  // Comes after 16 links of 128 KiB each, about 2 MiB. Being last, it would be lost if the sender
  // simply cut the list off at the limit; the oversized links have to be left out one by one.
  huge.push_back("tidewright://kept");
  EXPECT_FALSE(tw::deep_link::claim_instance(socket(), huge));
  struct stat now {};
  ASSERT_EQ(::stat(socket().c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, first.st_ino) << "the running instance's socket was replaced";
  ASSERT_TRUE(host_.wait_events(2));
  EXPECT_EQ(host_.events_copy()[1].second, Json{"tidewright://kept"}) << "the link that fits still arrives";

  // The running instance still takes the next start's link.
  EXPECT_FALSE(tw::deep_link::claim_instance(socket(), {"tidewright://after"}));
  ASSERT_TRUE(host_.wait_events(3));
  EXPECT_EQ(host_.events_copy().back().second, Json{"tidewright://after"});
}

TEST_F(SingleInstance, TheFirstStartKeepsItsOwnLinkForGetCurrent) {
  char arg0[] = "tidewright", arg1[] = "tidewright://auth-callback?code=first";
  char* argv[] = {arg0, arg1, nullptr};
  // No instance is claimed here: the link comes from the recorded launch arguments, which are set
  // before the plugin is made.
  tw::launch::record(2, argv);
  std::vector<tw::PluginPtr> p;
  p.push_back(tw::deep_link::make_deep_link_plugin({false}));
  start(std::move(p));
  EXPECT_EQ(call("plugin:deep-link|get_current")->value(), Json{"tidewright://auth-callback?code=first"});
  tw::launch::record(0, nullptr);
}

// The socket lives in the runtime folder, one per HOME; without one, in a private folder of
// the program's own, never in a folder someone else could have prepared.
TEST(DeepLink, TheSocketLivesInAFolderOnlyThisUserCanEnter) {
  TempDir tmp;
  const char* old_run = std::getenv("XDG_RUNTIME_DIR");
  const char* old_home = std::getenv("HOME");
  const char* old_tmp = std::getenv("TMPDIR");
  std::string saved_run = old_run ? old_run : "", saved_home = old_home ? old_home : "", saved_tmp = old_tmp ? old_tmp : "";
  setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  setenv("HOME", "/home/a", 1);
  const std::string a = tw::deep_link::instance_socket_path();
  setenv("HOME", "/home/b", 1);
  const std::string b = tw::deep_link::instance_socket_path();
  EXPECT_EQ(a.rfind("/run/user/1000/com.tidewright.app-", 0), 0u) << a;
  // Both paths share the runtime folder, so HOME must be part of the file name; two homes then run
  // side by side without handing links to each other.
  EXPECT_NE(a, b);
  // The folder alone is 201 characters, while a Unix socket address on Linux has room for 108
  // bytes.
  setenv("XDG_RUNTIME_DIR", ("/" + std::string(200, 'x')).c_str(), 1);
  EXPECT_EQ(tw::deep_link::instance_socket_path(), "");  // too long for a socket address: no single instance

  unsetenv("XDG_RUNTIME_DIR");
  setenv("TMPDIR", tmp.path().c_str(), 1);
  const fs::path folder = tmp / ("com.tidewright.app-" + std::to_string(getuid()));
  const std::string fallback = tw::deep_link::instance_socket_path();
  // Asking for the path also creates the folder, as the permission check below reads it from disk:
  // full access for the owner, none for others.
  EXPECT_EQ(fs::path(fallback).parent_path(), folder);
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  // HOME is still /home/b, so the file name is the same as before and only the folder differs.
  EXPECT_EQ(fs::path(fallback).filename(), fs::path(b).filename());
  // A folder others may enter, or a link put there, is not used.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // Execute permission for group and others is enough to be refused, even without read or write.
  EXPECT_EQ(tw::deep_link::instance_socket_path(), "");
  fs::remove(folder);
  fs::create_directory(tmp / "other");
  // The link's target is itself private, so the refusal below can only come from the folder being
  // a link.
  fs::permissions(tmp / "other", fs::perms::owner_all);
  fs::create_directory_symlink(tmp / "other", folder);
  EXPECT_EQ(tw::deep_link::instance_socket_path(), "");

  for (auto [name, saved, had] : {std::tuple{"XDG_RUNTIME_DIR", saved_run, old_run != nullptr},
                                  std::tuple{"HOME", saved_home, old_home != nullptr},
                                  std::tuple{"TMPDIR", saved_tmp, old_tmp != nullptr}}) {
    // Whether a variable existed is carried separately, because its saved text is empty both when
    // it was unset and when it was empty.
    if (had)
      setenv(name, saved.c_str(), 1);
    else
      unsetenv(name);
  }
}

}  // namespace
