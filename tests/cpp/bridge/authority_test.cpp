// The compiled-in grant table of the window "main" and the decision made for every call.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "shell/bridge/authority.h"

namespace {

using tw::CallOrigin;

// A call from the application's own page in the granted window; the tests use it as the caller
// that should be admitted.
const CallOrigin kLocal{true, "main", "main", "tidewright-app://localhost/index.html"};
// Carries the same labels as kLocal, so a refusal can only stem from the page's origin.
const CallOrigin kRemote{false, "main", "main", "https://example.com/"};

// Built on first use and shared by all tests here. Sharing matters where scopes are compared by
// address: the table and the decision must belong to the same object.
std::shared_ptr<const tw::CommandAuthority> authority() {
  static auto a = tw::build_command_authority();
  return a;
}

// Every key the window may call, group by group.
const std::map<std::string, std::set<std::string>> kExpected = {
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "shell_version"}},
    {"deep-link", {"get_current"}},
    {"dialog", {"message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"fs",
     {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next",
      "read_vault", "remove", "rename", "scope-app-index", "scope-app-recursive", "write_text_file"}},
    {"http", {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
      "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"process", {"exit", "restart"}},
    {"resources", {"close"}},
    {"store",
     {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset", "save", "set",
      "values"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu", "set_show_menu_on_left_click",
      "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position", "inner_size",
      "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
      "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible",
      "maximize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor",
      "start_dragging", "theme", "title", "unmaximize"}},
};

// Compares the whole table in both directions: a grant that is missing and one that is too many
// both fail. Whoever changes a grant has to change kExpected and the totals below with it.
TEST(GrantTable, HoldsExactlyTheKeysAndGrantsOfTheMainWindow) {
  const auto& t = authority()->table();
  std::set<std::string> expected;
  // Builds full keys from the groups, for example "fs" and "read_dir" give "plugin:fs|read_dir".
  for (const auto& [group, commands] : kExpected)
    for (const auto& c : commands) expected.insert("plugin:" + group + "|" + c);
  std::set<std::string> actual;
  std::size_t grants = 0;
  std::set<std::string> doubled;
  for (const auto& [key, list] : t.allowed) {
    actual.insert(key);
    grants += list.size();
    // A key may be granted twice. Since no list may be longer than two, the doubled keys account
    // for all grants beyond one per key.
    if (list.size() == 2) doubled.insert(key);
    EXPECT_LE(list.size(), 2u) << key;
    for (const auto& g : list) {
      // Each grant is for local pages in "main" alone and names no webview.
      EXPECT_TRUE(g.local) << key;
      EXPECT_EQ(g.windows, std::vector<std::string>{"main"}) << key;
      EXPECT_TRUE(g.webviews.empty()) << key;
    }
  }
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(actual.size(), 135u);
  // 135 keys with one grant each plus a second one for the 7 doubled keys make 142.
  EXPECT_EQ(grants, 142u);
  EXPECT_EQ(doubled, (std::set<std::string>{"plugin:fs|exists", "plugin:fs|mkdir", "plugin:fs|read_dir",
                                            "plugin:fs|read_text_file", "plugin:window|is_maximized",
                                            "plugin:http|fetch", "plugin:process|restart"}));
  EXPECT_TRUE(t.denied.empty());

  // Only the second grant of fetch carries a command scope: any http or https URL.
  for (const auto& [key, list] : t.allowed)
    for (std::size_t i = 0; i < list.size(); ++i)
      EXPECT_EQ(list[i].scope_id.has_value(), key == "plugin:http|fetch" && i == 1) << key << " grant " << i;
  // The size is asserted first, so at(1) below looks into a table known to hold a single scope.
  ASSERT_EQ(t.command_scopes.size(), 1u);
  const auto& fetch = t.command_scopes.at(1);
  // Vectors are compared in order, so https must stay ahead of http.
  EXPECT_EQ(fetch.allow, (std::vector<tw::Json>{{{"url", "https://**"}}, {{"url", "http://**"}}}));
  EXPECT_TRUE(fetch.deny.empty());

  // Global scopes are filed under the plugin's name and apply to its commands as a group, unlike
  // the command scope above, which hangs on one grant.
  ASSERT_EQ(t.global_scopes.size(), 2u);
  EXPECT_EQ(t.global_scopes.at("fs").allow,
            (std::vector<tw::Json>{{{"path", "$HOME/**"}}, {{"path", "$HOME/**/.tidewright"}},
                                   {{"path", "$HOME/**/.tidewright/**"}}, {{"path", "$HOME/**/.*.tw-*.tmp"}}}));
  EXPECT_EQ(t.global_scopes.at("opener").allow,
            (std::vector<tw::Json>{{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}}));
  EXPECT_TRUE(t.global_scopes.at("fs").deny.empty());

  std::set<std::string> app;
  for (const auto& [name, list] : t.app_commands) {
    app.insert(name);
    // Asserted, not merely expected, because list[0] is read next.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].local);
    EXPECT_EQ(list[0].windows, std::vector<std::string>{"main"});
  }
  // The application's own commands are stored by bare name, apart from the "plugin:" keys.
  EXPECT_EQ(app, (std::set<std::string>{"readApiKeyCredential", "storeApiKeyCredential", "deleteApiKeyCredential",
                                         "readBackendSessionCredential", "storeBackendSessionCredential",
                                         "deleteBackendSessionCredential"}));
}

// The manifests describe what each plugin could offer, whereas the table above holds what is
// granted. The built-in groups appear here as "core:window" and so on, though their call keys read
// "plugin:window|...".
TEST(GrantTable, CarriesTheManifestsOfEveryPlugin) {
  const auto& m = authority()->manifests();
  std::set<std::string> keys;
  for (const auto& [k, v] : m) keys.insert(k);
  EXPECT_EQ(keys, (std::set<std::string>{"core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                                         "core:resources", "core:tray", "core:webview", "core:window", "deep-link",
                                         "dialog", "fs", "http", "opener", "process", "store", "updater"}));
  EXPECT_TRUE(m.at("core").permissions.empty());
  // Nine is also the number of "core:" groups in the list above.
  EXPECT_EQ(m.at("core").default_set.size(), 9u);
  // One comparison checks both sides: fs must have permission sets and every other manifest must
  // have none.
  for (const auto& [k, v] : m) EXPECT_EQ(!v.sets.empty(), k == "fs") << k;
  // The dialog plugin offers no confirm: neither a command nor a permission names it.
  for (const auto& p : m.at("dialog").permissions) {
    for (const auto& c : p.allow) EXPECT_NE(c, "confirm");
    // Searches the identifier for the word anywhere, so variants such as an allow or a deny form
    // are caught too.
    EXPECT_EQ(p.identifier.find("confirm"), std::string::npos);
  }
}

// Every refusal has the same wording with the full key inside, whatever the cause, so the page
// cannot tell an unknown command from one that is not granted.
TEST(CommandAuthority, RefusesWithTheAclText) {
  struct Case {
    std::string key;
    CallOrigin origin;
  };
  // A local page in a window without grants, showing that a local origin alone does not admit a
  // call.
  const CallOrigin other_window{true, "settings", "settings", "tidewright-app://localhost/index.html"};
  // Covers commands left out of known groups, an unknown group, a key without a command part, the
  // empty key, an unknown bare name, and granted commands called from the wrong window or page.
  const Case refused[] = {
      {"plugin:dialog|confirm", kLocal},        {"plugin:webview|print", kLocal},
      {"plugin:fs|write_file", kLocal},         {"plugin:fs|copy_file", kLocal},
      {"plugin:fs|stat", kLocal},               {"plugin:fs|watch", kLocal},
      {"plugin:fs|open", kLocal},               {"plugin:opener|open_path", kLocal},
      {"plugin:window|close", kLocal},          {"plugin:shell|execute", kLocal},
      {"plugin:fs", kLocal},                    {"", kLocal},
      {"someOtherCommand", kLocal},             {"plugin:fs|read_dir", other_window},
      {"readApiKeyCredential", kRemote},        {"readApiKeyCredential", other_window},
  };
  for (const auto& c : refused) {
    auto d = authority()->decide(c.key, c.origin);
    EXPECT_FALSE(d.allowed) << c.key;
    // The key is inserted unchanged, so the empty key leaves two spaces in a row in the expected
    // text.
    EXPECT_EQ(d.error, "Command " + c.key + " not allowed by ACL");
  }
}

// Walks the real table and not kExpected, so a grant added later is tested as well.
TEST(CommandAuthority, RefusesEveryKeyToAPageThatIsNotTheApplications) {
  const auto& t = authority()->table();
  for (const auto& [key, list] : t.allowed) {
    auto d = authority()->decide(key, kRemote);
    EXPECT_FALSE(d.allowed) << key;
    EXPECT_EQ(d.error, "Command " + key + " not allowed by ACL");
    // The counterpart with kLocal shows that the key itself is good and the origin made the
    // difference.
    EXPECT_TRUE(authority()->decide(key, kLocal).allowed) << key;
  }
  for (const auto& [name, list] : t.app_commands) {
    EXPECT_FALSE(authority()->decide(name, kRemote).allowed) << name;
    EXPECT_TRUE(authority()->decide(name, kLocal).allowed) << name;
  }
}

// An admitted call receives pointers to the scopes that apply to it, and a plugin can check its
// arguments against them. No scope at all is a valid result.
TEST(CommandAuthority, HandsTheCommandTheScopesOfItsGrants) {
  const auto& t = authority()->table();
  struct Case {
    const char* key;
    // fetch has two grants but one scope, as its first grant carries none. fetch_send gets
    // nothing: the scope belongs to fetch alone and http has no global one.
    std::vector<const tw::GrantScope*> scopes;
  } cases[] = {
      {"plugin:fs|read_dir", {&t.global_scopes.at("fs")}},
      {"plugin:fs|write_text_file", {&t.global_scopes.at("fs")}},
      {"plugin:http|fetch", {&t.command_scopes.at(1)}},
      {"plugin:http|fetch_send", {}},
      {"plugin:opener|open_url", {&t.global_scopes.at("opener")}},
      {"plugin:window|is_maximized", {}},
      {"storeApiKeyCredential", {}},
  };
  for (const auto& c : cases) {
    auto d = authority()->decide(c.key, kLocal);
    ASSERT_TRUE(d.allowed) << c.key;
    EXPECT_EQ(d.error, "");
    // Compares addresses, not contents: the decision has to point into the table, and a copied
    // scope would fail.
    EXPECT_EQ(d.scopes, c.scopes) << c.key;
  }
}

// The pattern comes first and must cover the whole label, so "main" matches neither "main2" nor
// "mai". A star also stands for no characters at all, a question mark for exactly one.
TEST(CommandAuthority, MatchesWindowLabelsAsGlobs) {
  EXPECT_TRUE(tw::label_matches("main", "main"));
  EXPECT_FALSE(tw::label_matches("main", "main2"));
  EXPECT_FALSE(tw::label_matches("main", "mai"));
  EXPECT_TRUE(tw::label_matches("ma*", "main"));
  EXPECT_TRUE(tw::label_matches("*", ""));
  EXPECT_TRUE(tw::label_matches("m?in", "main"));
}

}  // namespace
