// The file-system and URL scopes, checked on real folders below a temporary HOME.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>

#include "shell/bridge/authority.h"
#include "shell/bridge/scope.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using tw::test::TempDir;
using tw::test::write_file;

// Every scope in these tests is looked up for this one origin, so a changed verdict comes from the
// key, the path or the URL, not from the caller.
const tw::CallOrigin kLocal{true, "main", "main", "tidewright-app://localhost/index.html"};

std::vector<const tw::GrantScope*> scopes_of(const std::string& key) {
  // Built on the first call and kept until the program ends, so raw scope pointers that refer to
  // the authority stay usable after this function returns.
  static auto authority = tw::build_command_authority();
  return authority->decide(key, kLocal).scopes;
}

// Points HOME at a test folder for one block and puts the old state back at its end. HOME belongs
// to the whole process, so a test declares this before its first check; otherwise the check would
// run against the developer's real home.
class ScopedHome {
 public:
  explicit ScopedHome(const fs::path& home) {
    // Copied into a string before setenv runs, because the pointer getenv returned may no longer
    // hold the old value afterwards.
    if (const char* old = std::getenv("HOME")) old_ = old;
    setenv("HOME", home.c_str(), 1);
  }
  ~ScopedHome() {
    // An empty optional means HOME was not set at all, which is restored as unset rather than as
    // an empty string. This also works when the test itself has removed HOME in between.
    if (old_)
      setenv("HOME", old_->c_str(), 1);
    else
      unsetenv("HOME");
  }

 private:
  std::optional<std::string> old_;
};

struct Admission {
  std::string path;
  bool admitted;
};

class FsScope : public ::testing::Test {
 protected:
  // Rebuilds the same tree for each test: ordinary notes, dot-folders, a folder outside HOME, and
  // links in both directions across the scope's border.
  void SetUp() override {
    // Picked folders outlive a fixture, and not every test forgets its own picks at the end, so
    // they are cleared before anything is checked.
    tw::scope::forget_picked_folders();
    home_ = tmp_ / "home";
    outside_ = tmp_ / "outside";
    for (auto d : {"Notes/a/b/c", "Notes/.tidewright", "Notes/.git", "Notes/sub/.tidewright", ".config/app",
                   ".hidden/Notes/.tidewright"})
      fs::create_directories(home_ / d);
    fs::create_directories(outside_ / "vault/sub/deeper");
    fs::create_directories(outside_ / "vault/.tidewright");
    write_file(home_ / "Notes/a.md", "a");
    write_file(home_ / "Notes/a/b/c/deep.md", "d");
    write_file(home_ / "Notes/.tidewright/sync-manifest.json", "{}");
    write_file(home_ / "Notes/.env", "SECRET=1");
    write_file(outside_ / "secret.txt", "s");
    write_file(outside_ / "vault/top.md", "t");
    write_file(outside_ / "vault/sub/inner.md", "i");
    fs::create_directory_symlink(outside_, home_ / "Notes/escape");
    fs::create_symlink(outside_ / "secret.txt", home_ / "Notes/secret-link.md");
    // The target is never created. The checker therefore has to judge where a link leads even when
    // nothing exists there yet.
    fs::create_symlink(outside_ / "new.md", home_ / "Notes/dangling.md");
    fs::create_directory_symlink(home_ / ".config", home_ / "Notes/config-link");
    fs::create_directory_symlink(home_ / "Notes/a", home_ / "Notes/inner-link");
    // From here the links lie where the scope does not reach but point to admitted places, the
    // reverse of the escape links above.
    fs::create_symlink(home_ / "Notes/a.md", home_ / ".config/app/note-link.md");
    fs::create_directory_symlink(home_ / "Notes/a", home_ / ".config/notes-link");
    fs::create_symlink(home_ / "Notes/a.md", home_ / "Notes/.a-link.md");
  }

  // Whether the fs scope of the grant table admits `path`.
  bool admitted(const std::string& path) {
    // A refusal must carry exactly this text with the path as the caller wrote it, so a path
    // turned down for another reason, such as a NUL, fails the test instead of passing as a plain
    // refusal.
    auto r = tw::scope::check_path(scopes_of("plugin:fs|read_dir"), path);
    if (!r) EXPECT_EQ(r.error().text, "forbidden path: " + path);
    return r.ok();
  }

  // Joins without tidying: "..", doubled slashes and a trailing slash reach the checker as
  // written. Taking a std::string also keeps a NUL inside the name.
  std::string h(const std::string& rel) const { return (home_ / rel).string(); }
  std::vector<Admission> admissions() const;
  std::string o(const std::string& rel) const { return (outside_ / rel).string(); }

  TempDir tmp_;
  fs::path home_, outside_;
};

TEST_F(FsScope, AdmitsTheHomeFolderOutsideDotFoldersAndEveryTidewrightFolder) {
  ScopedHome home(home_);
  for (const auto& c : admissions()) EXPECT_EQ(admitted(c.path), c.admitted) << c.path;
}

// One checker for many paths (a walk) decides each as a check of its own would, whatever it
// has seen before: links among a folder's entries are still followed.
TEST_F(FsScope, ACheckerForManyPathsDecidesEachAsASingleCheck) {
  ScopedHome home(home_);
  const auto& scopes = scopes_of("plugin:fs|read_vault");
  auto cases = admissions();
  // The second pass asks again once the checker has seen every path, and the second round uses a
  // fresh checker with the list reversed. "Notes/escape" is thus met both before and after
  // "Notes/escape/secret.txt", so a remembered verdict that leaks to a neighbour shows up.
  for (int order = 0; order < 2; ++order) {
    const tw::scope::PathChecker checker(scopes);
    for (int pass = 0; pass < 2; ++pass)
      for (const auto& c : cases) EXPECT_EQ(checker.check(c.path).ok(), c.admitted) << c.path;
    std::reverse(cases.begin(), cases.end());
  }
}

// The expected verdicts shared by both tests above. A path need not exist to be admitted: SetUp
// makes no ".tidewright" directly below HOME. The exceptions for ".tidewright" and for temporary
// names do not carry into another dot-folder, as the ".hidden" and ".config" rows show.
std::vector<Admission> FsScope::admissions() const {
  return {
      {h("Notes"), true},
      {h("Notes/a.md"), true},
      {h("Notes/a/b"), true},
      {h("Notes/a/b/c/deep.md"), true},
      {h("Notes/a/b/c/not-yet/new.md"), true},  // a note about to be created, below folders to be made
      {h("Notes/.tidewright"), true},
      {h("Notes/.tidewright/sync-manifest.json"), true},
      {h("Notes/sub/.tidewright"), true},
      {h(".tidewright"), true},
      {h("Notes/a/.deep.md.tw-0123456789abcdef.tmp"), true},  // a leftover of the atomic write
      {h("Notes/inner-link/b/c/deep.md"), true},  // a link that stays in the scope
      {home_.string(), false},
      {home_.string() + "/", false},
      {h(".config"), false},
      {h(".config/app"), false},
      {h("Notes/.git"), false},
      {h("Notes/.env"), false},
      {h("Notes/.tidewright/.lock"), false},
      {h(".config/.a.md.tw-0123456789abcdef.tmp"), false},
      {h(".hidden/Notes"), false},
      {h(".hidden/Notes/.tidewright"), false},
      {h("Notes/escape"), false},             // a link from inside HOME to outside it
      {h("Notes/escape/secret.txt"), false},
      {h("Notes/secret-link.md"), false},
      {h("Notes/dangling.md"), false},        // a write through it would land outside
      {h("Notes/config-link/app"), false},    // a link into a dot-folder
      // A link that lies outside the scope, into it: removing or moving the path acts on the
      // link itself, where it lies. Through it, a command acts where it points.
      {h(".config/app/note-link.md"), false},
      {h(".config/notes-link"), false},
      {h("Notes/.a-link.md"), false},
      {h(".config/notes-link/b/c/deep.md"), true},
      {h("Notes/../Notes/a.md"), false},
      {h("Notes/a/.."), false},
      {o("secret.txt"), false},
      {"/etc/passwd", false},
      {"/", false},
      {"Notes/a.md", false},
      {"", false},
      {tmp_.path().string(), false},
  };
}

// The system call stops at a NUL, so "$HOME/\0/x" would act on HOME itself.
TEST_F(FsScope, APathWithANulIsRefusedBeforeTheScopeIsAsked) {
  ScopedHome home(home_);
  const auto& scopes = scopes_of("plugin:fs|remove");
  using namespace std::string_literals;
  // `shown` is the path as the message prints it, with the NUL written as a backslash and a zero.
  // The s suffix on the literals matters: without it the string would end at the NUL and the case
  // would test a shorter path.
  struct Case {
    std::string path, shown;
  } cases[] = {
      {h("\0/x"s), h("\\0/x")},
      {h("Notes/a.md\0.png"s), h("Notes/a.md\\0.png")},
      {h("Notes\0"s), h("Notes\\0")},
      {"\0"s, "\\0"},
      {"/etc/passwd\0"s + h("Notes/a.md"), "/etc/passwd\\0" + h("Notes/a.md")},
  };
  for (const auto& c : cases) {
    auto r = tw::scope::check_path(scopes, c.path);
    ASSERT_FALSE(r.ok()) << c.shown;
    // The text differs from "forbidden path", which shows that the NUL test answers first, even
    // for a path the scope would refuse anyway.
    EXPECT_EQ(r.error().text, "path contains a NUL character: " + c.shown);
  }
  // Percent signs mean nothing in a path: "%00" is a name like any other, and stays one.
  EXPECT_EQ(tw::scope::check_path(scopes, h("Notes/%00/x")).value(), h("Notes/%00/x"));
}

TEST_F(FsScope, OperatesOnThePathAsGivenNotOnWhereALinkPoints) {
  ScopedHome home(home_);
  const auto& scopes = scopes_of("plugin:fs|remove");
  // The returned value is the path to act on: doubled slashes, "." parts and the trailing slash
  // are gone, but links stay unresolved. For "Notes/inner-link" the answer is the link, not
  // "Notes/a", so a removal takes the link and leaves the folder it points to.
  EXPECT_EQ(tw::scope::check_path(scopes, h("Notes//./a/b/")).value(), h("Notes/a/b"));
  EXPECT_EQ(tw::scope::check_path(scopes, h("Notes/inner-link")).value(), h("Notes/inner-link"));
}

TEST_F(FsScope, ReadsHomeAtEachCheck) {
  {
    ScopedHome home(home_);
    EXPECT_TRUE(admitted(h("Notes/a.md")));
  }
  {
    // The same two kinds of path swap verdicts as soon as HOME changes, so a checker that cached
    // HOME from the block before would fail here.
    ScopedHome home(outside_);
    EXPECT_FALSE(admitted(h("Notes/a.md")));
    EXPECT_TRUE(admitted(o("vault/top.md")));
  }
  {
    // HOME reached through a link: both spellings count.
    fs::create_directory_symlink(home_, tmp_ / "home-link");
    ScopedHome home(tmp_ / "home-link");
    EXPECT_TRUE(admitted((tmp_ / "home-link/Notes/a.md").string()));
    EXPECT_TRUE(admitted(h("Notes/a.md")));
    EXPECT_FALSE(admitted((tmp_ / "home-link/.config").string()));
  }
  {
    // Without a usable HOME nothing is admitted, and "/" is never taken as HOME.
    ScopedHome home("/");
    // If "/" counted as HOME, this would be an ordinary file below it and would be admitted.
    EXPECT_FALSE(admitted("/etc/hostname"));
    unsetenv("HOME");
    EXPECT_FALSE(admitted(h("Notes/a.md")));
  }
}

TEST_F(FsScope, APickedFolderIsAdmittedOneLevelDeepForThisRunOnly) {
  ScopedHome home(home_);
  const std::string vault = o("vault");
  // Both are refused beforehand, so what is admitted later can only come from the pick.
  EXPECT_FALSE(admitted(vault));
  EXPECT_FALSE(admitted(o("vault/top.md")));

  tw::scope::allow_picked_folder(vault);
  // The depth is counted from the picked folder: "vault/sub" is one level down and passes,
  // "vault/sub/inner.md" is two and does not. Here ".tidewright" is refused although it is a
  // direct child, unlike below HOME.
  struct Case {
    std::string path;
    bool admitted;
  } cases[] = {
      {vault, true},
      {o("vault/top.md"), true},
      {o("vault/sub"), true},        // the listing of a direct subfolder
      {o("vault/new.md"), true},     // a new top-level note
      {o("vault/sub/inner.md"), false},
      {o("vault/sub/deeper"), false},
      {o("vault/.tidewright"), false},
      {o("vault/../secret.txt"), false},
      {o("secret.txt"), false},
      {outside_.string(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(admitted(c.path), c.admitted) << c.path;

  // A new run starts from the global scope alone.
  tw::scope::forget_picked_folders();
  EXPECT_FALSE(admitted(vault));
  EXPECT_FALSE(admitted(o("vault/top.md")));
}

TEST_F(FsScope, PickingTheHomeFolderOrADotFolderWidensOnlyThatRun) {
  ScopedHome home(home_);
  EXPECT_FALSE(admitted(home_.string()));
  tw::scope::allow_picked_folder(home_.string());
  EXPECT_TRUE(admitted(home_.string()));
  EXPECT_TRUE(admitted(h("Notes/a/b/c/deep.md")));  // the global scope, as before
  EXPECT_FALSE(admitted(h(".config")));

  // A dot-folder above the picked folder is no obstacle, but a dot name directly inside it still
  // is.
  tw::scope::allow_picked_folder(h(".hidden/Notes"));
  EXPECT_TRUE(admitted(h(".hidden/Notes")));
  EXPECT_FALSE(admitted(h(".hidden/Notes/.tidewright")));

  tw::scope::forget_picked_folders();
  EXPECT_FALSE(admitted(home_.string()));
  EXPECT_FALSE(admitted(h(".hidden/Notes")));
}

TEST_F(FsScope, APickedLinkCountsForWhereItPoints) {
  ScopedHome home(home_);
  fs::create_directory_symlink(outside_ / "vault", tmp_ / "vault-link");
  tw::scope::allow_picked_folder((tmp_ / "vault-link").string());
  EXPECT_TRUE(admitted((tmp_ / "vault-link/top.md").string()));
  EXPECT_TRUE(admitted(o("vault/top.md")));
  // The depth limit holds for the link's spelling too: "sub/inner.md" is two levels below the
  // pick.
  EXPECT_FALSE(admitted((tmp_ / "vault-link/sub/inner.md").string()));
}

TEST(UrlScope, FetchAdmitsAnyHttpOrHttpsUrl) {
  const auto scopes = scopes_of("plugin:http|fetch");
  // The scheme matches in any letter case but needs both slashes. "%00" is refused in the path and
  // in the query, whereas in a file path it is just part of a name.
  struct Case {
    const char* url;
    bool admitted;
  } cases[] = {
      {"https://api.anthropic.com/v1/messages", true},
      {"http://localhost:8080/x?y=1#z", true},
      {"https://user:pw@example.com:8443/a/b/c", true},
      {"HTTPS://Example.com/", true},
      {"ftp://example.com/file", false},
      {"file:///etc/passwd", false},
      {"data:text/plain,hi", false},
      {"https:/example.com", false},
      {"javascript:alert(1)", false},
      {"https://example.com/a%00b", false},
      {"https://example.com/?q=%00", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tw::scope::url_allowed(scopes, c.url, tw::scope::UrlRule::Fetch), c.admitted) << c.url;
  // The explicit length of 23 keeps the NUL and the "b" after it; a plain literal would stop after
  // 21 characters and give a URL that is admitted.
  EXPECT_FALSE(tw::scope::url_allowed(scopes, std::string("https://example.com/a\0b", 23), tw::scope::UrlRule::Fetch));
  // The unscoped grant alone admits nothing.
  EXPECT_FALSE(tw::scope::url_allowed({}, "https://example.com", tw::scope::UrlRule::Fetch));
}

TEST(UrlScope, OpenerAdmitsMailTelAndWebUrlsOnly) {
  const auto scopes = scopes_of("plugin:opener|open_url");
  // The opener plugin passes an admitted URL to xdg-open as its argument, so text without a
  // scheme, such as "-e" or a program path, has to be refused here.
  struct Case {
    const char* url;
    bool admitted;
  } cases[] = {
      {"https://console.anthropic.com/settings/keys", true},
      {"http://example.com/a/b?c=d", true},
      {"mailto:someone@example.com?subject=Hi", true},
      {"tel:+15551234", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com", false},
      {"tidewright://auth-callback", false},
      {"smb://server/share", false},
      {"/usr/bin/xterm", false},
      {"-e", false},
      {"mailto:a@example.com%00", false},
      {"https://example.com/%00/x", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tw::scope::url_allowed(scopes, c.url, tw::scope::UrlRule::Opener), c.admitted) << c.url;
  EXPECT_FALSE(tw::scope::url_allowed(scopes, std::string("https://a\0.example", 18), tw::scope::UrlRule::Opener));
  // The opener's open_url makes this check before it asks the scope, so the page gets this message
  // rather than the general refusal.
  EXPECT_EQ(tw::scope::refuse_nul_in_url(std::string("https://a\0.example", 18)).error().text,
            "url contains a NUL character: https://a\\0.example");
}

TEST(UrlScope, StarStaysInOnePathSegmentForFetchButNotForTheOpener) {
  tw::GrantScope s{{{{"url", "https://*"}}}, {}};
  EXPECT_TRUE(tw::scope::url_allowed({&s}, "https://example.com", tw::scope::UrlRule::Fetch));
  EXPECT_FALSE(tw::scope::url_allowed({&s}, "https://example.com/a", tw::scope::UrlRule::Fetch));
  EXPECT_TRUE(tw::scope::url_allowed({&s}, "https://example.com/a", tw::scope::UrlRule::Opener));
  // The double star crosses slashes under Fetch as well. The "evil.example" URL matches both
  // lists, and the denial wins.
  tw::GrantScope deny{{{{"url", "https://**"}}}, {{{"url", "https://evil.example/**"}}}};
  EXPECT_FALSE(tw::scope::url_allowed({&deny}, "https://evil.example/x", tw::scope::UrlRule::Fetch));
  EXPECT_TRUE(tw::scope::url_allowed({&deny}, "https://good.example/x", tw::scope::UrlRule::Fetch));
}

}  // namespace
