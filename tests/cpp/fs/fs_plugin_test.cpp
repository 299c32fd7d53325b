/*
 * Runs file-system commands with JSON arguments against a temporary HOME, then checks both the
 * answer and what is left on disk. The fixture builds the folders and the scope before each of its
 * tests, and its `call` sends a command through the plugin together with that scope. Answers to
 * read_vault are packed bytes, so two decoders turn them into maps from path to content, which
 * lets the single answer and the answer in parts be compared directly. The plain TEST cases skip
 * the plugin and run alternative implementations of one low-level operation over the same table of
 * cases.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <tuple>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "fs/part_streams.h"
#include "shell/common/note_digest.h"
#include "fs/plugin_harness.h"
#include "shell/common/fs_ops.h"
#include "shell/common/held_replies.h"
#include "shell/common/vault_parts.h"
#include "shell/plugins/fs/fs_plugin.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using tw::Json;
using tw::test::Outcome;

namespace {

// A temporary HOME with the application's file-system scope over it.
class FsPluginTest : public ::testing::Test {
 protected:
  // HOME has to be set before the first command, because the patterns below are written in terms
  // of $HOME and must mean this test's own folder.
  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(outside);
    setenv("HOME", home.c_str(), 1);
    // The first pattern does not reach into dot-folders: a write to Vault/.obsidian is refused in
    // a test below. That is why .tidewright needs two patterns of its own, one for the folder and
    // one for what it holds. HOME itself matches none of them.
    scope.allow = {{{"path", "$HOME/**"}}, {{"path", "$HOME/**/.tidewright"}}, {{"path", "$HOME/**/.tidewright/**"}}};
  }

  // Hands over the fixture's scope by address, so the tests share one set of rules. Tests that
  // need a narrower scope copy it and use tw::test::call directly.
  Outcome call(const std::string& command, Json args) { return tw::test::call(*plugin, command, std::move(args), {&scope}); }

  std::string p(const std::string& rel) const { return (home / rel).string(); }

  // Names in a folder, sorted.
  static std::vector<std::string> names_in(const fs::path& dir) {
    // directory_iterator gives names in no fixed order, hence the sort. It does return dot-files,
    // so a forgotten temporary file shows up in any comparison made with this list.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Members are initialised in the order they are declared: tmp must come before home and outside,
  // which are built from it.
  tw::test::TempDir tmp;
  fs::path home = tmp / "home";
  // A sibling of home, so no pattern that starts at $HOME can cover it.
  fs::path outside = tmp / "outside";
  tw::GrantScope scope;
  tw::PluginPtr plugin = tw::plugins::make_fs_plugin();
};

TEST_F(FsPluginTest, AnswersItsOwnCommandsOnly) {
  // EXPECT rather than ASSERT lets the loop go on, and the streamed name tells which command
  // failed.
  for (const char* c : {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
                        "read_text_file_lines_next", "read_vault", "remove", "rename", "write_text_file"})
    EXPECT_TRUE(plugin->has_command(c)) << c;
  for (const char* c : {"write_file", "copy_file", "stat", "watch", "scope-app-index"})
    EXPECT_FALSE(plugin->has_command(c)) << c;
  EXPECT_EQ(plugin->name(), "fs");
}

TEST_F(FsPluginTest, TextWrittenIsReadBackAsTheSameBytes) {
  // Each text would be altered by a different kind of helpfulness: dropping an empty write,
  // translating line ends, eating the byte-order mark, or stopping at a NUL. The NUL text needs
  // its explicit length of 10 (3 + 1 + 6), since a plain C string would end after "nul".
  const std::vector<std::string> texts = {
      "",
      "# Plain note\n",
      "windows\r\nline endings\r\n",
      "\xEF\xBB\xBF" "starts with a byte-order mark",
      std::string("nul\0inside", 10),
      "emoji \xF0\x9F\x8C\x8A and accents \xC3\xA1",
  };
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto path = p("Notes/n" + std::to_string(i) + ".md");
    fs::create_directories(home / "Notes");
    // An empty options object is accepted here; other tests leave options out altogether, and both
    // mean a plain write.
    auto w = call("write_text_file", {{"path", path}, {"contents", texts[i]}, {"options", Json::object()}});
    ASSERT_TRUE(w.ok()) << w;
    // The disk is read directly before the plugin reads it back, so that a write and a read which
    // alter the text in opposite ways cannot cancel out.
    EXPECT_EQ(tw::test::read_file(path), texts[i]) << i;
    for (const char* cmd : {"read_text_file", "read_file"}) {
      auto r = call(cmd, {{"path", path}});
      ASSERT_EQ(r.kind, Outcome::Kind::Bytes) << r;
      EXPECT_EQ(r.text(), texts[i]) << cmd << " " << i;
    }
  }
}

TEST_F(FsPluginTest, InvalidUtf8OnDiskIsReadAsIsNotRepaired) {
  // FF and FE never occur in UTF-8, C3 announces a second byte that "(" cannot be, and 80 is a
  // continuation with nothing before it. A decoder that repairs text would put replacement
  // characters in all of these places.
  const std::string bytes = "ok \xFF\xFE broken \xC3( and a lone \x80 byte";
  tw::test::write_file(home / "bad.md", bytes);
  auto r = call("read_text_file", {{"path", p("bad.md")}});
  ASSERT_EQ(r.kind, Outcome::Kind::Bytes) << r;
  EXPECT_EQ(r.text(), bytes);
}

TEST_F(FsPluginTest, WriteReplacesAtomicallyKeepingModeAndLeavingNoTemporaryFile) {
  fs::create_directories(home / "Vault");
  // The old text is longer on purpose: an overwrite that did not cut the file would leave its tail
  // behind "new".
  tw::test::write_file(home / "Vault/a.md", "old text that is longer than the new one");
  // 0640 differs from the 0644 that a new file gets under the common umask, so a replacement that
  // forgets to copy the mode is noticed.
  chmod(p("Vault/a.md").c_str(), 0640);
  struct stat before{};
  stat(p("Vault/a.md").c_str(), &before);

  auto w = call("write_text_file", {{"path", p("Vault/a.md")}, {"contents", "new"}});
  ASSERT_TRUE(w.ok()) << w;
  EXPECT_EQ(tw::test::read_file(home / "Vault/a.md"), "new");
  struct stat after{};
  stat(p("Vault/a.md").c_str(), &after);
  // The mask drops the file-type bits of st_mode and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  // The new file is finished while the old one still exists, so the two cannot share an inode
  // number. An equal number would mean the old file had been opened and overwritten, which a
  // reader could catch half done.
  EXPECT_NE(after.st_ino, before.st_ino) << "replaced by rename, not rewritten in place";
  EXPECT_EQ(names_in(home / "Vault"), std::vector<std::string>{"a.md"});
}

TEST_F(FsPluginTest, WritesToOnePathLandInCallOrder) {
  fs::create_directories(home / "Vault");
  // All the writes are started without waiting for one another. If they could overtake each other,
  // any of them might end up last on disk, and two sharing a temporary file could mix their texts.
  std::vector<std::future<Outcome>> pending;
  for (int i = 0; i < 200; ++i)
    pending.push_back(tw::test::start(*plugin, "write_text_file",
                                      {{"path", p("Vault/busy.md")}, {"contents", "version " + std::to_string(i)}},
                                      {&scope}));
  // Every write must have answered before the file is read, since only then is version 199 certain
  // to be the final one.
  for (auto& f : pending) ASSERT_TRUE(tw::test::wait_for(f).ok());
  EXPECT_EQ(tw::test::read_file(home / "Vault/busy.md"), "version 199");
  EXPECT_EQ(names_in(home / "Vault"), std::vector<std::string>{"busy.md"});
}

TEST_F(FsPluginTest, FailedWriteKeepsTheOldContentAndRemovesItsTemporaryFile) {
  fs::create_directories(home / "Vault");
  tw::test::write_file(home / "Vault/a.md", "the old note");

  // The disk "fills up" half way through the new content.
  struct rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  // Going over the file size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored, write(2) fails with EFBIG instead, and the plugin gets an error it can report.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered. The hard limit stays as it was, because a process without
  // privileges could not raise it again afterwards.
  struct rlimit small = old_limit;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // 100000 bytes against a limit of 4096: some of the text can be written before the failure, so
  // there really is a partial temporary file to clean up.
  auto w = call("write_text_file", {{"path", p("Vault/a.md")}, {"contents", std::string(100000, 'x')}});
  // The limit and the handler belong to the whole process, and a failing ASSERT leaves the test at
  // once. Both are therefore restored before the result is looked at, or later tests would write
  // under the small limit.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);

  ASSERT_EQ(w.kind, Outcome::Kind::Rejected) << w;
  // The ending is the system's own text for EFBIG, so the cause reaches the user unchanged.
  EXPECT_EQ(w.error, "Failed to write file " + p("Vault/a.md") + ": File too large");
  EXPECT_EQ(tw::test::read_file(home / "Vault/a.md"), "the old note");
  EXPECT_EQ(names_in(home / "Vault"), std::vector<std::string>{"a.md"});

  // A folder in the way: refused, nothing left behind.
  fs::create_directories(home / "Vault/folder.md");
  w = call("write_text_file", {{"path", p("Vault/folder.md")}, {"contents", "x"}});
  EXPECT_EQ(w.error, "Failed to write file " + p("Vault/folder.md") + ": Is a directory");
  // And a missing folder is not created on the way.
  w = call("write_text_file", {{"path", p("Vault/missing/a.md")}, {"contents", "x"}});
  EXPECT_EQ(w.error, "Failed to write file " + p("Vault/missing/a.md") + ": No such file or directory");
  // The list shows two things at once: no temporary file beside the refused folder, and no
  // "missing" folder made for the sake of the last write.
  EXPECT_EQ(names_in(home / "Vault"), (std::vector<std::string>{"a.md", "folder.md"}));
}

TEST_F(FsPluginTest, CreateNewNeverOverwrites) {
  fs::create_directories(home / "Vault");
  tw::test::write_file(home / "Vault/taken.md", "keep me");
  // The link's target does not exist, so a check that follows links would call this name free.
  // Creating must look at the name itself, as O_EXCL does.
  fs::create_symlink(home / "Vault/nowhere", home / "Vault/dangling.md");
  const Json create_new = {{"createNew", true}};

  auto fresh = call("write_text_file", {{"path", p("Vault/new.md")}, {"contents", "hello"}, {"options", create_new}});
  ASSERT_TRUE(fresh.ok()) << fresh;
  EXPECT_EQ(tw::test::read_file(home / "Vault/new.md"), "hello");

  // new.md is the file created a few lines above: the same call that succeeded once must fail when
  // repeated.
  for (const char* name : {"taken.md", "dangling.md", "new.md"}) {
    auto again = call("write_text_file", {{"path", p(std::string("Vault/") + name)}, {"contents", "other"}, {"options", create_new}});
    ASSERT_EQ(again.kind, Outcome::Kind::Rejected) << name;
    EXPECT_EQ(again.error, "File already exists: " + p(std::string("Vault/") + name));
  }
  EXPECT_EQ(tw::test::read_file(home / "Vault/taken.md"), "keep me");
  EXPECT_EQ(tw::test::read_file(home / "Vault/new.md"), "hello");
  EXPECT_TRUE(fs::is_symlink(home / "Vault/dangling.md"));
  // "nowhere" is absent from the list, so the refused write did not create a file through the
  // dangling link either.
  EXPECT_EQ(names_in(home / "Vault"), (std::vector<std::string>{"dangling.md", "new.md", "taken.md"}));
}

TEST_F(FsPluginTest, WritingThroughALinkUpdatesTheFileItPointsTo) {
  fs::create_directories(home / "Vault/real");
  tw::test::write_file(home / "Vault/real/target.md", "before");
  fs::create_symlink(home / "Vault/real/target.md", home / "Vault/link.md");
  // Renaming a finished file over the link's own path would turn the link into a regular file and
  // leave target.md with its old text. The link has to be resolved first and the replacement done
  // at its target.
  ASSERT_TRUE(call("write_text_file", {{"path", p("Vault/link.md")}, {"contents", "after"}}).ok());
  EXPECT_TRUE(fs::is_symlink(home / "Vault/link.md"));
  EXPECT_EQ(tw::test::read_file(home / "Vault/real/target.md"), "after");

  // A conditional write too: the file pointed to is checked and swapped, the link stays.
  const std::string after = tw::fsops::sha256_hex({'a', 'f', 't', 'e', 'r'});
  auto w = call("write_text_file", {{"path", p("Vault/link.md")}, {"contents", "again"}, {"options", {{"expectedHash", after}}}});
  ASSERT_TRUE(w.ok()) << w;
  EXPECT_TRUE(fs::is_symlink(home / "Vault/link.md"));
  EXPECT_EQ(tw::test::read_file(home / "Vault/real/target.md"), "again");
  // The replacement happens in the target's folder, so this is where a leftover temporary file
  // would lie.
  EXPECT_EQ(names_in(home / "Vault/real"), std::vector<std::string>{"target.md"});
}

TEST_F(FsPluginTest, RenameMovesButNeverReplaces) {
  fs::create_directories(home / "Vault/sub");
  tw::test::write_file(home / "Vault/a.md", "A");
  tw::test::write_file(home / "Vault/b.md", "B");

  // The new name is in another folder, so the command covers moving as well as renaming in place.
  ASSERT_TRUE(call("rename", {{"oldPath", p("Vault/a.md")}, {"newPath", p("Vault/sub/a2.md")}}).ok());
  EXPECT_EQ(tw::test::read_file(home / "Vault/sub/a2.md"), "A");
  EXPECT_FALSE(fs::exists(home / "Vault/a.md"));

  // rename(2) would silently replace a2.md here and its text would be lost. Both files are read
  // afterwards to show that the refusal came before anything moved.
  auto r = call("rename", {{"oldPath", p("Vault/b.md")}, {"newPath", p("Vault/sub/a2.md")}});
  ASSERT_EQ(r.kind, Outcome::Kind::Rejected);
  EXPECT_EQ(r.error, "Target already exists: " + p("Vault/sub/a2.md"));
  EXPECT_EQ(tw::test::read_file(home / "Vault/b.md"), "B");
  EXPECT_EQ(tw::test::read_file(home / "Vault/sub/a2.md"), "A");

  r = call("rename", {{"oldPath", p("Vault/gone.md")}, {"newPath", p("Vault/x.md")}});
  EXPECT_EQ(r.error, "Failed to rename " + p("Vault/gone.md") + " to " + p("Vault/x.md") + ": No such file or directory");
}

// Both ways of renaming without replacing, on the cases where a plain rename(2) would destroy
// something (an existing file, an empty folder).
TEST(RenameNoReplace, BothImplementationsRefuseEveryTakenTarget) {
  using Impl = int (*)(const std::string&, const std::string&);
  const std::map<std::string, Impl> impls = {{"native", tw::fsops::rename_noreplace_native},
                                             {"portable", tw::fsops::rename_noreplace_portable}};
  // One situation to try: what the source is, what already occupies the target name, and the
  // result both functions must agree on.
  struct Case {
    const char* what;
    bool source_is_dir;
    enum { Free, File, EmptyDir, FullDir } target;
    int expected;  // 0 or errno
  };
  // A plain rename(2) answers these with different errors, such as EISDIR for a file onto a folder
  // and ENOTDIR for a folder onto a file, and succeeds for a file onto a file. Here each taken
  // target must give EEXIST, so a caller has one value to test for.
  const Case cases[] = {
      {"file to a free name", false, Case::Free, 0},
      {"file onto a file", false, Case::File, EEXIST},
      {"file onto an empty folder", false, Case::EmptyDir, EEXIST},
      {"folder to a free name", true, Case::Free, 0},
      {"folder onto an empty folder", true, Case::EmptyDir, EEXIST},
      {"folder onto a full folder", true, Case::FullDir, EEXIST},
      {"folder onto a file", true, Case::File, EEXIST},
  };
  for (const auto& [impl_name, impl] : impls)
    for (const auto& c : cases) {
      // A new folder for every combination, because a successful rename uses up its source and
      // would spoil the next case.
      tw::test::TempDir d;
      auto src = d / "src", dst = d / "dst";
      if (c.source_is_dir) {
        // The note sits one level down, so that reading it later proves that the whole tree moved
        // and not just the top folder.
        fs::create_directories(src / "inner");
        tw::test::write_file(src / "inner/n.md", "source");
      } else {
        tw::test::write_file(src, "source");
      }
      if (c.target == Case::File) tw::test::write_file(dst, "target");
      if (c.target == Case::EmptyDir) fs::create_directory(dst);
      // dst is not created separately: write_file has to make missing parent folders, and many of
      // the trees in these tests depend on that.
      if (c.target == Case::FullDir) tw::test::write_file(dst / "t.md", "target");

      int err = impl(src.string(), dst.string());
      // Adds the implementation and the case to any failure reported below it in this round of the
      // loop.
      SCOPED_TRACE(impl_name + std::string(": ") + c.what);
      EXPECT_EQ(err, c.expected);
      if (c.expected == 0) {
        EXPECT_FALSE(fs::exists(src));
        EXPECT_EQ(tw::test::read_file(c.source_is_dir ? dst / "inner/n.md" : dst), "source");
      } else {
        // After a refusal the source must still be complete. An approach that moves first and
        // checks later could fail with the right code and still lose data.
        EXPECT_EQ(tw::test::read_file(c.source_is_dir ? src / "inner/n.md" : src), "source");
        if (c.target == Case::File) {
          EXPECT_EQ(tw::test::read_file(dst), "target");
        } else if (c.target == Case::FullDir) {
          EXPECT_EQ(tw::test::read_file(dst / "t.md"), "target");
        } else if (c.target == Case::EmptyDir) {
          // Still being empty rules out two mistakes: replacing the folder, and moving the source
          // into it as the mv command would.
          EXPECT_TRUE(fs::is_empty(dst));
        }
      }
    }
}

TEST_F(FsPluginTest, ReadDirReportsLinksAsLinksWithoutFollowingThem) {
  fs::create_directories(home / "Vault/folder");
  tw::test::write_file(home / "Vault/note.md", "x");
  tw::test::write_file(home / "Vault/.hidden.md", "x");
  fs::create_directory_symlink(home / "Vault/folder", home / "Vault/folder-link");
  fs::create_symlink(home / "Vault/note.md", home / "Vault/note-link.md");
  fs::create_symlink(home / "Vault/missing", home / "Vault/dangling");
  // Linux allows any byte except "/" and NUL in a name, but a JSON string has to be UTF-8, so this
  // name cannot be passed on as it is.
  tw::test::write_file(home / "Vault/odd-\xFF.md", "x");

  auto r = call("read_dir", {{"path", p("Vault")}});
  ASSERT_EQ(r.kind, Outcome::Kind::Resolved) << r;
  std::map<std::string, Json> by_name;
  // Keyed by name because the order of the entries is not promised. Two entries of one name would
  // collapse into one, which the size check below would reveal.
  for (const auto& e : r.value) by_name[e.at("name").get<std::string>()] = e;

  // Packs the three flags into digits in the order directory, file, link: "100" is a folder and
  // "001" a link. Exactly one digit is expected to be set, so a link to a folder must not also
  // claim to be a folder. `at` throws if the name is not listed.
  auto kind = [&](const std::string& name) {
    const Json& e = by_name.at(name);
    return std::to_string(e.at("isDirectory").get<bool>()) + std::to_string(e.at("isFile").get<bool>()) +
           std::to_string(e.at("isSymlink").get<bool>());
  };
  ASSERT_EQ(by_name.size(), 7u) << r.value.dump();
  EXPECT_EQ(kind("folder"), "100");
  EXPECT_EQ(kind("note.md"), "010");
  EXPECT_EQ(kind(".hidden.md"), "010");
  EXPECT_EQ(kind("folder-link"), "001");
  EXPECT_EQ(kind("note-link.md"), "001");
  EXPECT_EQ(kind("dangling"), "001");
  EXPECT_EQ(kind("odd-\xEF\xBF\xBD.md"), "010") << "an undecodable name still lists, as U+FFFD";
  // dump() throws on a string that is not UTF-8, and the answer has to survive being turned into
  // text on its way to the page.
  EXPECT_NO_THROW((void)r.value.dump());
}

TEST_F(FsPluginTest, ExistsMkdirAndRemove) {
  fs::create_directories(home / "Vault");
  tw::test::write_file(home / "Vault/a.md", "x");
  fs::create_symlink(home / "Vault/none", home / "Vault/dangling");
  EXPECT_EQ(call("exists", {{"path", p("Vault/a.md")}}).value, true);
  EXPECT_EQ(call("exists", {{"path", p("Vault")}}).value, true);
  EXPECT_EQ(call("exists", {{"path", p("Vault/none.md")}}).value, false);
  // a.md is a file, so the system reports "not a directory" for a path below it. The command turns
  // that into a plain false instead of an error.
  EXPECT_EQ(call("exists", {{"path", p("Vault/a.md/below")}}).value, false);
  // Following the link leads to nothing, so the answer is false, although createNew treats the
  // same kind of name as taken.
  EXPECT_EQ(call("exists", {{"path", p("Vault/dangling")}}).value, false);

  // mkdir: one level, or the whole chain with recursive.
  EXPECT_TRUE(call("mkdir", {{"path", p("Vault/one")}, {"options", {{"recursive", false}}}}).ok());
  // Without options, recursive is off, so the missing parents x and y make the call fail.
  auto deep = call("mkdir", {{"path", p("Vault/x/y/z")}});
  EXPECT_EQ(deep.error, "Failed to create folder " + p("Vault/x/y/z") + ": No such file or directory");
  EXPECT_EQ(call("mkdir", {{"path", p("Vault/one")}}).error,
            "Failed to create folder " + p("Vault/one") + ": File exists");
  EXPECT_TRUE(call("mkdir", {{"path", p("Vault/x/y/z")}, {"options", {{"recursive", true}}}}).ok());
  EXPECT_TRUE(fs::is_directory(home / "Vault/x/y/z"));
  // Repeating a recursive mkdir is no error, unlike the plain one above: the folder being there is
  // all the caller asked for.
  EXPECT_TRUE(call("mkdir", {{"path", p("Vault/x/y/z")}, {"options", {{"recursive", true}}}}).ok());

  // remove: a full folder needs recursive, which takes dot-entries and other files too.
  tw::test::write_file(home / "Vault/x/y/z/.sync", "x");
  tw::test::write_file(home / "Vault/x/image.png", "x");
  // The refusal must come before any deletion, so the file inside is looked for right after it.
  auto refused = call("remove", {{"path", p("Vault/x")}});
  EXPECT_EQ(refused.error, "Failed to remove " + p("Vault/x") + ": Directory not empty");
  EXPECT_TRUE(fs::exists(home / "Vault/x/image.png"));
  EXPECT_TRUE(call("remove", {{"path", p("Vault/x")}, {"options", {{"recursive", true}}}}).ok());
  EXPECT_FALSE(fs::exists(home / "Vault/x"));
  // An empty folder and a single file go without recursive; the flag matters only for a folder
  // that has something in it.
  EXPECT_TRUE(call("remove", {{"path", p("Vault/one")}}).ok());
  EXPECT_TRUE(call("remove", {{"path", p("Vault/a.md")}}).ok());
  EXPECT_EQ(call("remove", {{"path", p("Vault/a.md")}}).error,
            "Failed to remove " + p("Vault/a.md") + ": No such file or directory");
}

TEST_F(FsPluginTest, RecursiveRemoveDeletesLinksNotWhatTheyPointTo) {
  fs::create_directories(home / "Keep");
  tw::test::write_file(home / "Keep/precious.md", "x");
  fs::create_directories(home / "Vault/sub");
  // A recursive delete that followed this link would empty Keep, which lies outside the folder
  // being removed.
  fs::create_directory_symlink(home / "Keep", home / "Vault/sub/keep-link");
  ASSERT_TRUE(call("remove", {{"path", p("Vault/sub")}, {"options", {{"recursive", true}}}}).ok());
  // symlink_status looks at the name itself, so even a dangling link left there would count as
  // something remaining.
  EXPECT_FALSE(fs::exists(fs::symlink_status(home / "Vault/sub")));
  EXPECT_EQ(tw::test::read_file(home / "Keep/precious.md"), "x");
}

// Remove and rename act on a link, not on what it points to: a link kept in a dot-folder stays
// where it is even when it points into the scope.
TEST_F(FsPluginTest, ALinkOutsideTheScopeIsNeitherRemovedNorMoved) {
  fs::create_directories(home / "Vault/sub");
  fs::create_directories(home / ".config/nvim");
  tw::test::write_file(home / "Vault/init.lua", "x");
  // The link lies in a dot-folder outside the scope while its target lies inside it. Checking only
  // the resolved target would let the command through, and it would then act on the link.
  fs::create_symlink(home / "Vault/init.lua", home / ".config/nvim/init.lua");
  fs::create_directory_symlink(home / "Vault/sub", home / ".config/sub-link");
  const std::string file_link = p(".config/nvim/init.lua"), dir_link = p(".config/sub-link");
  // `refused` is the path the error must name. For rename that is the old path, since the new one
  // lies within the scope.
  struct Case {
    const char* command;
    Json args;
    std::string refused;
  } cases[] = {
      {"remove", {{"path", file_link}}, file_link},
      {"remove", {{"path", dir_link}, {"options", {{"recursive", true}}}}, dir_link},
      {"rename", {{"oldPath", file_link}, {"newPath", p("Vault/moved.lua")}}, file_link},
      {"rename", {{"oldPath", dir_link}, {"newPath", p("Vault/moved")}}, dir_link},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    ASSERT_EQ(r.kind, Outcome::Kind::Rejected) << c.command << " " << c.args.dump();
    EXPECT_EQ(r.error, "forbidden path: " + c.refused) << c.command;
  }
  EXPECT_TRUE(fs::is_symlink(home / ".config/nvim/init.lua"));
  EXPECT_TRUE(fs::is_symlink(home / ".config/sub-link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(home / "Vault/moved.lua")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(home / "Vault/moved")));
  // Through a link to a folder, the command acts where the link points.
  EXPECT_TRUE(call("write_text_file", {{"path", dir_link + "/new.md"}, {"contents", "n"}}).ok());
  EXPECT_EQ(tw::test::read_file(home / "Vault/sub/new.md"), "n");
}

TEST_F(FsPluginTest, ReadsLinesOneByOne) {
  // Covers both kinds of line end, an empty line, and a last line that has no line end at all.
  tw::test::write_file(home / "lines.txt", "first\r\nsecond\n\nlast without newline");
  auto open = call("read_text_file_lines", {{"path", p("lines.txt")}});
  ASSERT_EQ(open.kind, Outcome::Kind::Resolved) << open;
  // The id stays a Json value and is handed back just as it came, so the test assumes nothing
  // about its form.
  auto rid = open.value;
  std::vector<std::string> lines;
  // Four lines and one end marker need five calls. The bound keeps a stream that never reports its
  // end from hanging the test.
  for (int i = 0; i < 10; ++i) {
    auto next = call("read_text_file_lines_next", {{"rid", rid}});
    ASSERT_EQ(next.kind, Outcome::Kind::Bytes) << next;
    ASSERT_FALSE(next.bytes.empty());
    // The last byte of each answer is a flag and not part of the line: 1 means there are no more
    // lines. Otherwise the bytes before it are the line, so an empty line arrives as one byte and
    // can still be told from the end.
    bool done = next.bytes.back() == 1;
    if (done) break;
    lines.emplace_back(next.bytes.begin(), next.bytes.end() - 1);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "", "last without newline"}));
  // Reaching the end releases the stream, so the id is no longer valid and a further call fails
  // instead of repeating the end marker.
  EXPECT_EQ(call("read_text_file_lines_next", {{"rid", rid}}).error, "Invalid resource id: " + rid.dump());
}

// Every path argument goes through the scope; a refusal changes nothing.
TEST_F(FsPluginTest, EveryPathArgumentIsCheckedAgainstTheScope) {
  fs::create_directories(home / "Vault/.obsidian");
  fs::create_directories(home / "Vault/.tidewright");
  tw::test::write_file(home / "Vault/a.md", "A");
  tw::test::write_file(outside / "secret.md", "S");
  const std::string out = (outside / "secret.md").string();
  // The folder .obsidian exists, so a write that got past the scope would succeed and be seen by
  // the last check.
  const std::string dot = p("Vault/.obsidian/x.md");

  struct Case {
    const char* command;
    Json args;
    std::string refused;
  };
  // Rename appears twice, because each of its two paths has to be checked on its own: one case
  // would carry a file into the scope, the other would carry one out. HOME itself is refused too,
  // as the pattern only covers what lies below it.
  const Case cases[] = {
      {"exists", {{"path", out}}, out},
      {"read_text_file", {{"path", out}}, out},
      {"read_file", {{"path", out}}, out},
      {"read_text_file_lines", {{"path", out}}, out},
      {"read_dir", {{"path", outside.string()}}, outside.string()},
      {"read_dir", {{"path", home.string()}}, home.string()},
      {"mkdir", {{"path", (outside / "new").string()}}, (outside / "new").string()},
      {"remove", {{"path", out}}, out},
      {"write_text_file", {{"path", out}, {"contents", "x"}}, out},
      {"write_text_file", {{"path", dot}, {"contents", "x"}}, dot},
      {"rename", {{"oldPath", out}, {"newPath", p("Vault/stolen.md")}}, out},
      {"rename", {{"oldPath", p("Vault/a.md")}, {"newPath", (outside / "a.md").string()}}, (outside / "a.md").string()},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    ASSERT_EQ(r.kind, Outcome::Kind::Rejected) << c.command << " " << c.args.dump();
    EXPECT_EQ(r.error, "forbidden path: " + c.refused) << c.command;
  }
  // An error alone does not prove that nothing happened, so both files and both possible rename
  // targets are checked after all the refusals.
  EXPECT_EQ(tw::test::read_file(outside / "secret.md"), "S");
  EXPECT_EQ(tw::test::read_file(home / "Vault/a.md"), "A");
  EXPECT_FALSE(fs::exists(outside / "a.md"));
  EXPECT_FALSE(fs::exists(home / "Vault/stolen.md"));
  EXPECT_FALSE(fs::exists(dot));

  // The vault's own dot-folder is admitted.
  EXPECT_TRUE(call("write_text_file", {{"path", p("Vault/.tidewright/sync-manifest.json")}, {"contents", "{}"}}).ok());
}

// The system calls stop at a NUL: "$HOME/\0/x" would be HOME itself. Refused before the scope.
// Two links planted in HOME: one in the scope into a folder some 4000 bytes deep, and in that
// folder one out of the scope. The real location of a path through both is longer than the
// system takes in one call, while the path as given is short: no command may act through them.
TEST_F(FsPluginTest, NoCommandActsThroughALinkBeyondALongRealLocation) {
  // Every step adds 241 bytes, and the loop stops before the path would reach 4000. The folder can
  // therefore still be created and opened by its full path, while one more long name below it goes
  // past what a single call accepts.
  fs::path deep = home / "Vault/deep";
  while ((deep / std::string(240, 'd')).string().size() < 4000) deep /= std::string(240, 'd');
  fs::create_directories(deep);
  fs::create_directory_symlink(deep, home / "Vault/short");
  // 250 bytes stay under the usual limit of 255 for one name, so only the length of the whole path
  // is at issue.
  const std::string hop(250, 'o');
  // The link's full path may be too long for one call, so it is created by its short name relative
  // to an open descriptor of the folder.
  int dfd = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dfd, 0);
  ASSERT_EQ(::symlinkat(outside.c_str(), dfd, hop.c_str()), 0);
  ::close(dfd);
  fs::create_directories(outside / "victim");
  tw::test::write_file(outside / "victim/keep.md", "outside HOME");
  tw::test::write_file(outside / "secret.md", "secret");

  const std::string via = p("Vault/short/" + hop);
  // Checks the setup: the system itself must reach the file by the short path. Otherwise the
  // commands below might be rejected merely because nothing was found.
  ASSERT_EQ(tw::test::read_file(via + "/secret.md"), "secret") << "the system goes through both links";
  struct Case {
    const char* command;
    Json args;
  } cases[] = {
      {"remove", {{"path", via + "/victim"}, {"options", {{"recursive", true}}}}},
      {"write_text_file", {{"path", via + "/secret.md"}, {"contents", "overwritten"}}},
      {"read_text_file", {{"path", via + "/secret.md"}}},
      {"rename", {{"oldPath", via + "/secret.md"}, {"newPath", p("Vault/stolen.md")}}},
  };
  // Only the rejection is checked, not its wording. What counts is that the files outside are
  // unchanged afterwards.
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    EXPECT_EQ(r.kind, Outcome::Kind::Rejected) << c.command << ": " << r;
  }
  EXPECT_EQ(tw::test::read_file(outside / "victim/keep.md"), "outside HOME");
  EXPECT_EQ(tw::test::read_file(outside / "secret.md"), "secret");
}

TEST_F(FsPluginTest, APathWithANulIsRefusedAndNothingHappens) {
  fs::create_directories(home / "Vault");
  tw::test::write_file(home / "Vault/a.md", "A");
  using namespace std::string_literals;
  // The s suffix makes a std::string that keeps the NUL and what follows it. As a plain literal,
  // the text would end right after the "/".
  const std::string nul_home = home.string() + "/\0/x"s;
  const std::string nul_note = p("Vault/a.md") + "\0.txt"s;
  // What the error shows for nul_home: the NUL is spelled out as a backslash and a zero, so the
  // message stays readable and is not cut short.
  const std::string shown_home = home.string() + "/\\0/x";
  struct Case {
    const char* command;
    Json args;
    std::string shown;
  };
  // A recursive remove comes first because it would do the most harm: cut at the NUL, its path is
  // HOME itself. Rename is tried with the NUL in either argument.
  const Case cases[] = {
      {"remove", {{"path", nul_home}, {"options", {{"recursive", true}}}}, shown_home},
      {"read_dir", {{"path", nul_home}}, shown_home},
      {"exists", {{"path", nul_home}}, shown_home},
      {"mkdir", {{"path", nul_home}}, shown_home},
      {"read_text_file", {{"path", nul_note}}, p("Vault/a.md") + "\\0.txt"},
      {"write_text_file", {{"path", nul_note}, {"contents", "B"}}, p("Vault/a.md") + "\\0.txt"},
      {"rename", {{"oldPath", p("Vault/a.md")}, {"newPath", nul_home}}, shown_home},
      {"rename", {{"oldPath", nul_home}, {"newPath", p("Vault/b.md")}}, shown_home},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    ASSERT_EQ(r.kind, Outcome::Kind::Rejected) << c.command;
    EXPECT_EQ(r.error, "path contains a NUL character: " + c.shown) << c.command;
  }
  // No entry called "x" and no copy of the note: neither the part before the NUL nor the part
  // after it was acted on.
  EXPECT_EQ(names_in(home), std::vector<std::string>{"Vault"});
  EXPECT_EQ(names_in(home / "Vault"), std::vector<std::string>{"a.md"});
  EXPECT_EQ(tw::test::read_file(home / "Vault/a.md"), "A");
}

TEST_F(FsPluginTest, MalformedArgumentsAreRefusedClearly) {
  // None of these files exist, yet the errors speak of the arguments: types are checked before the
  // disk is touched. Values are not converted either, so 42 does not become text and "yes" does
  // not become true.
  EXPECT_EQ(call("read_text_file", Json::object()).error,
            "Invalid arguments for read_text_file: \"path\" must be a string");
  EXPECT_EQ(call("write_text_file", {{"path", p("a.md")}, {"contents", 42}}).error,
            "Invalid arguments for write_text_file: \"contents\" must be a string");
  EXPECT_EQ(call("remove", {{"path", p("a.md")}, {"options", {{"recursive", "yes"}}}}).error,
            "Invalid arguments for remove: \"options.recursive\" must be true or false");
  EXPECT_EQ(call("rename", {{"oldPath", p("a.md")}}).error,
            "Invalid arguments for rename: \"newPath\" must be a string");
}

// A read_vault listing by path below the root: "dir" for a folder, "leftover" for a flagged
// temporary file, `bytes_of` for a file that came with its bytes, "-" for one without.
void walk_listing(const Json& list, const std::string& prefix, std::map<std::string, std::string>& out,
                  const std::function<std::string(const Json&, const std::string&)>& bytes_of) {
  for (const auto& e : list) {
    const std::string path = prefix + e.at("name").get<std::string>();
    if (e.contains("children")) {
      out[path] = "dir";
      walk_listing(e.at("children"), path + "/", out, bytes_of);
    } else if (e.contains("leftover")) {
      // Tested before "size", so a flagged file never asks `bytes_of` for data.
      out[path] = "leftover";
    } else if (e.contains("size")) {
      // The presence of "size" decides, not its value: an empty note has size 0 and maps to an
      // empty text, which is different from "-".
      out[path] = bytes_of(e, path);
    } else {
      out[path] = "-";
    }
  }
}

// read_vault's answer taken apart: every entry by its path below the root, "dir" for a folder,
// the bytes for a file that came with them, "-" for one without.
std::map<std::string, std::string> vault_listing(const Outcome& r) {
  EXPECT_EQ(r.kind, Outcome::Kind::Bytes) << r;
  std::map<std::string, std::string> out;
  // EXPECT does not stop the function, and ASSERT cannot be used in one that returns a value, so
  // short input has to be caught here before the length is read.
  if (r.bytes.size() < 4) return out;
  std::size_t head = 0;
  // The length is stored lowest byte first, so the loop starts at the highest. Bytes 02 01 00 00
  // give 0, 0, 1 and then 1 * 256 + 2 = 258.
  for (int i = 3; i >= 0; --i) head = head << 8 | r.bytes[static_cast<std::size_t>(i)];
  const Json listing = Json::parse(r.bytes.begin() + 4, r.bytes.begin() + 4 + static_cast<std::ptrdiff_t>(head));
  std::size_t at = 4 + head;
  walk_listing(listing, "", out, [&](const Json& e, const std::string&) {
    // The listing holds sizes but no offsets. Each file starts where the previous one ended, which
    // is why `at` has to move in step with the walk.
    const auto size = e.at("size").get<std::size_t>();
    std::string bytes(r.bytes.begin() + static_cast<std::ptrdiff_t>(at), r.bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
    return bytes;
  });
  EXPECT_EQ(at, r.bytes.size()) << "every byte belongs to a listed file";
  return out;
}

TEST_F(FsPluginTest, ReadVaultListsTheTreeAndReadsEveryNoteInOneAnswer) {
  const std::string invalid = "ok \xFF\xFE broken \xC3( and a lone \x80 byte";
  const std::string bom = "\xEF\xBB\xBF# With a mark\r\n";
  tw::test::write_file(home / "Vault/a.md", "# A\n");
  // The extension is compared without regard to case, so this one comes with its bytes as well.
  tw::test::write_file(home / "Vault/Upper.MD", "upper case");
  tw::test::write_file(home / "Vault/empty.md", "");
  tw::test::write_file(home / "Vault/bad.md", invalid);
  tw::test::write_file(home / "Vault/bom.md", bom);
  tw::test::write_file(home / "Vault/image.png", "\x89PNG");
  tw::test::write_file(home / "Vault/sub/deeper/n.md", std::string("nul\0inside", 10));
  // Folders without a single note are still listed, including one that is completely empty.
  fs::create_directories(home / "Vault/no-notes/nothing");
  tw::test::write_file(home / "Vault/.obsidian/config.md", "dot-folder");
  tw::test::write_file(home / "Vault/.hidden.md", "dot-file");
  // The name cannot be given back exactly, so the note is listed but comes without bytes. For the
  // folder below, the folder itself is listed and its content is not.
  tw::test::write_file(home / "Vault/sub/odd-\xFF.md", "undecodable name");
  tw::test::write_file(home / "Vault/odd-\xFF/inner.md", "inside an undecodable folder");
  tw::test::write_file(outside / "secret.md", "S");
  fs::create_symlink(outside / "secret.md", home / "Vault/secret-link.md");
  fs::create_directory_symlink(outside, home / "Vault/outside-link");
  // Even a link to a note in the same vault is left out: links do not appear in the listing at
  // all, wherever they lead.
  fs::create_symlink(home / "Vault/a.md", home / "Vault/inner-link.md");
  ASSERT_EQ(mkfifo(p("Vault/pipe.md").c_str(), 0600), 0) << "a pipe is never opened (that would block)";

  // What is missing here matters as much as what is listed: dot-entries, links and the pipe have
  // to be absent, and comparing whole maps checks that too.
  const std::map<std::string, std::string> notes = {
      {"a.md", "# A\n"},
      {"Upper.MD", "upper case"},
      {"empty.md", ""},
      {"bad.md", invalid},
      {"bom.md", bom},
      {"image.png", "-"},
      {"sub", "dir"},
      {"sub/deeper", "dir"},
      {"sub/deeper/n.md", std::string("nul\0inside", 10)},
      {"sub/odd-\xEF\xBF\xBD.md", "-"},
      {"no-notes", "dir"},
      {"no-notes/nothing", "dir"},
      {"odd-\xEF\xBF\xBD", "dir"},
  };
  EXPECT_EQ(vault_listing(call("read_vault", {{"path", p("Vault")}, {"options", {{"texts", true}}}})), notes);

  // Without texts: the same entries, no bytes.
  auto names_only = notes;
  // Only files change to "-". Folders do not depend on the texts option.
  for (auto& [path, what] : names_only)
    if (what != "dir") what = "-";
  EXPECT_EQ(vault_listing(call("read_vault", {{"path", p("Vault")}})), names_only);
}

TEST_F(FsPluginTest, ReadVaultKeepsToTheScope) {
  tw::test::write_file(home / "Vault/a.md", "A");
  tw::test::write_file(home / "Vault/private/p.md", "P");
  tw::test::write_file(home / "Vault/withheld.md", "W");
  tw::test::write_file(home / ".config/Vault/c.md", "C");
  tw::test::write_file(outside / "Vault/o.md", "O");
  // The link's own path is inside the scope, so only resolving it shows that the vault would lie
  // outside.
  fs::create_directory_symlink(outside / "Vault", home / "Linked");
  using namespace std::string_literals;
  const Json texts = {{"texts", true}};

  struct Case {
    const char* what;
    std::string path;
    std::string error;
  };
  // The parent step leads back to the very same Vault, which is admitted when named directly. It
  // is refused all the same, for how the path is written.
  const Case refused[] = {
      {"outside HOME", (outside / "Vault").string(), "forbidden path: " + (outside / "Vault").string()},
      {"through a dot-folder", p(".config/Vault"), "forbidden path: " + p(".config/Vault")},
      {"a link out of the scope", p("Linked"), "forbidden path: " + p("Linked")},
      {"a parent step", p("Vault/../Vault"), "forbidden path: " + p("Vault/../Vault")},
      {"a NUL", p("Vault") + "\0/x"s, "path contains a NUL character: " + p("Vault") + "\\0/x"},
      {"HOME itself", home.string(), "forbidden path: " + home.string()},
  };
  for (const auto& c : refused) {
    auto r = call("read_vault", {{"path", c.path}, {"options", texts}});
    ASSERT_EQ(r.kind, Outcome::Kind::Rejected) << c.what;
    EXPECT_EQ(r.error, c.error) << c.what;
  }

  // What the scope refuses below the root: a folder ends the walk with the refusal, a note is
  // listed without its bytes.
  tw::GrantScope narrowed = scope;
  narrowed.deny = {{{"path", "$HOME/Vault/withheld.md"}}};
  // Only the bytes are withheld: the note's name still appears, and the rest of the vault is read
  // as usual.
  auto r = tw::test::call(*plugin, "read_vault", {{"path", p("Vault")}, {"options", texts}}, {&narrowed});
  auto listing = vault_listing(r);
  EXPECT_EQ(listing["a.md"], "A");
  EXPECT_EQ(listing["withheld.md"], "-");
  // This rule names the folder itself, not its content. Leaving the folder out silently would make
  // its notes look deleted, whereas a refusal cannot be mistaken for a listing.
  narrowed.deny = {{{"path", "$HOME/Vault/private"}}};
  r = tw::test::call(*plugin, "read_vault", {{"path", p("Vault")}, {"options", texts}}, {&narrowed});
  ASSERT_EQ(r.kind, Outcome::Kind::Rejected) << r;
  EXPECT_EQ(r.error, "forbidden path: " + p("Vault/private"));

  auto missing = call("read_vault", {{"path", p("Gone")}});
  EXPECT_EQ(missing.error, "Failed to read folder " + p("Gone") + ": No such file or directory");
  auto file = call("read_vault", {{"path", p("Vault/a.md")}});
  EXPECT_EQ(file.error, "Failed to read folder " + p("Vault/a.md") + ": Not a directory");
  EXPECT_EQ(call("read_vault", {{"path", p("Vault")}, {"options", {{"texts", "yes"}}}}).error,
            "Invalid arguments for read_vault: \"options.texts\" must be true or false");
}

// read_vault's answer in parts taken apart as `vault_listing` does, each part's stream read
// from the held replies to its end and split into its frames; "leftover" for a flagged
// temporary file. `part_sizes` gets the bytes of each part's files. `deflated`: each part's
// stream is inflated first (`inflated`).
std::map<std::string, std::string> vault_parts(const Outcome& r, std::vector<std::size_t>* part_sizes = nullptr, bool deflated = false) {
  EXPECT_EQ(r.kind, Outcome::Kind::Bytes) << r;
  std::map<std::string, std::string> out;
  // As in `vault_listing`, a failed EXPECT does not stop the function, so unusable input has to
  // end here.
  if (r.kind != Outcome::Kind::Bytes || r.bytes.size() < 4) return out;
  std::size_t length = 0;
  for (int i = 3; i >= 0; --i) length = length << 8 | r.bytes[static_cast<std::size_t>(i)];
  EXPECT_EQ(r.bytes.size(), 4 + length) << "the head alone";
  const Json head = Json::parse(r.bytes.begin() + 4, r.bytes.end());
  // One list of frames for each part. A frame without a value stands for a file whose bytes could
  // not be had, which is different from an empty file.
  std::vector<std::vector<std::optional<std::string>>> parts;
  for (const auto& key : head.at("parts")) {
    auto held = tw::held_replies().take(key.get<std::string>());
    EXPECT_TRUE(held && std::holds_alternative<std::shared_ptr<tw::ByteStream>>(*held));
    // Repeats the check above because std::get throws if the reply is not a stream.
    if (!held || !std::holds_alternative<std::shared_ptr<tw::ByteStream>>(*held)) return out;
    auto bytes = tw::test::drain(*std::get<std::shared_ptr<tw::ByteStream>>(*held));
    parts.push_back(tw::test::frames_of(deflated ? tw::test::inflated(bytes) : bytes));
  }
  if (part_sizes) {
    part_sizes->clear();
    for (const auto& files : parts) {
      std::size_t n = 0;
      // A frame without a value counts as 0 bytes.
      for (const auto& f : files) n += f ? f->size() : 0;
      part_sizes->push_back(n);
    }
  }
  // One reading position for each part, because the parts advance independently of each other.
  std::vector<std::size_t> at(parts.size(), 0);
  walk_listing(head.at("listing"), "", out, [&](const Json& e, const std::string& path) -> std::string {
    // An entry names its part but not its place in it: its frame is the next unused one. Entries
    // with parts 0, 1, 0 take frame 0 of part 0, frame 0 of part 1 and then frame 1 of part 0.
    const auto k = e.at("part").get<std::size_t>();
    EXPECT_LT(at[k], parts[k].size()) << path;
    // Keeps a part with too few frames from being read past its end; the "?" then also shows up in
    // the comparison of the maps.
    if (at[k] >= parts[k].size()) return "?";
    const auto& bytes = parts[k][at[k]++];
    return bytes ? *bytes : "unreadable";
  });
  // Surplus frames would otherwise go unnoticed, since the walk only takes as many as the listing
  // asks for.
  for (std::size_t k = 0; k < parts.size(); ++k) EXPECT_EQ(at[k], parts[k].size()) << "every frame of part " << k << " is a listed file's";
  return out;
}

TEST_F(FsPluginTest, ReadVaultInPartsGivesWhatTheOneAnswerGives) {
  // Twelve notes of one size and a few of others, in folders.
  for (int i = 0; i < 12; ++i)
    tw::test::write_file(home / ("Vault/f" + std::to_string(i % 3) + "/n" + std::to_string(i) + ".md"), std::string(1000, 'a' + i));
  tw::test::write_file(home / "Vault/bad.md", "ok \xFF\xFE broken");
  tw::test::write_file(home / "Vault/empty.md", "");
  tw::test::write_file(home / "Vault/image.png", "\x89PNG");
  const Json texts = {{"texts", true}};
  const auto whole = vault_listing(call("read_vault", {{"path", p("Vault")}, {"options", texts}}));
  // Three folders, twelve equal notes, and the three files bad.md, empty.md and image.png.
  // Checking the reference first keeps two wrong answers from passing by being equal.
  ASSERT_EQ(whole.size(), 3u + 12u + 3u);
  for (unsigned parts : {1u, 3u, 4u, 8u}) {
    std::vector<std::size_t> sizes;
    auto r = call("read_vault", {{"path", p("Vault")}, {"options", {{"texts", true}, {"parts", parts}}}});
    // The decoded map must not depend on how the notes were shared out. Asking for one part is
    // allowed as well and still uses the head and a stream.
    EXPECT_EQ(vault_parts(r, &sizes), whole) << parts;
    // The answer has as many parts as were asked for. In the bound below, 12000 is the size of the
    // equal notes, 1000 is one note and 20 leaves room for the 12 bytes of bad.md: with 8 parts,
    // no part may exceed 1500 + 1000 + 20 = 2520.
    ASSERT_EQ(sizes.size(), parts);
    // No part is more than one note away from an even share.
    for (auto size : sizes) EXPECT_LE(size, 12'000 / parts + 1000 + 20) << parts;
  }
  // Deflated, the same frames; a note larger than a chunk, and bytes that do not shrink.
  std::string noise(200'000, '\0');
  // Computed from the index instead of drawn at random, so a failure can be repeated with the same
  // bytes.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  tw::test::write_file(home / "Vault/f1/noise.md", noise);
  tw::test::write_file(home / "Vault/f2/long.md", std::string(300'000, 'x'));
  const auto grown = vault_listing(call("read_vault", {{"path", p("Vault")}, {"options", texts}}));
  for (unsigned parts : {1u, 3u})
    EXPECT_EQ(vault_parts(call("read_vault", {{"path", p("Vault")}, {"options", {{"texts", true}, {"parts", parts}, {"deflate", true}}}}), nullptr, true), grown) << parts;
  // The two large notes go again, because `whole` was taken without them and is used as the
  // reference below.
  fs::remove(home / "Vault/f1/noise.md");
  fs::remove(home / "Vault/f2/long.md");
  // With the digest asked for, each note the shell works out comes as its record instead.
  auto digested = whole;
  // Works out the expected answer with the same digest function. Where it gives no record, the
  // frame keeps the note's bytes; folders and image.png are not note names and are left alone.
  for (auto& [path, frame] : digested)
    if (auto record = tw::is_note_name(path) ? tw::digest_note(path, frame) : std::nullopt) frame = "digest:" + std::string(record->begin(), record->end());
  EXPECT_EQ(digested.size(), whole.size());
  // Without this, the comparison below would also pass if no note had been digested at all.
  EXPECT_NE(digested, whole) << "some notes digested";
  EXPECT_EQ(vault_parts(call("read_vault", {{"path", p("Vault")}, {"options", {{"texts", true}, {"parts", 3}, {"digest", true}}}})), digested);
  // Without the task lines, or the task lines alone; a note with tasks, and one not UTF-8 that
  // comes as its bytes whichever record was asked for.
  tw::test::write_file(home / "Vault/f0/tasks.md", "# T\n- [ ] one\n");
  const auto with_tasks = vault_listing(call("read_vault", {{"path", p("Vault")}, {"options", texts}}));
  // Each row gives the two options and the kind of record they must select. A null for tasks
  // counts as not given, so "tasks" with null and "tasks" with true ask for the same thing.
  const std::tuple<Json, Json, tw::DigestKind> kinds[] = {{true, false, tw::DigestKind::kNoTasks},
                                                          {"tasks", nullptr, tw::DigestKind::kTasksOnly},
                                                          {"tasks", true, tw::DigestKind::kTasksOnly},
                                                          {true, true, tw::DigestKind::kFull}};
  for (const auto& [digest, tasks, kind] : kinds) {
    SCOPED_TRACE(digest.dump() + " " + tasks.dump());
    auto want = with_tasks;
    for (auto& [path, frame] : want)
      if (auto record = tw::is_note_name(path) ? tw::digest_note(path, frame, kind) : std::nullopt)
        frame = "digest:" + std::string(record->begin(), record->end());
    // The next two checks are on the expected map itself: bad.md has to keep its bytes and
    // tasks.md has to be changed, or the comparison after them would prove little.
    EXPECT_EQ(want["bad.md"], with_tasks.at("bad.md"));
    EXPECT_NE(want["f0/tasks.md"], with_tasks.at("f0/tasks.md"));
    const Json options = {{"texts", true}, {"parts", 2}, {"digest", digest}, {"tasks", tasks}};
    EXPECT_EQ(vault_parts(call("read_vault", {{"path", p("Vault")}, {"options", options}})), want);
  }
  // Saying false for both is the same as not asking: the notes come as their bytes. The tasks
  // option has no effect without a digest.
  EXPECT_EQ(vault_parts(call("read_vault", {{"path", p("Vault")}, {"options", {{"texts", true}, {"parts", 2}, {"digest", false}, {"tasks", false}}}})),
            with_tasks);
  // Neither a number nor an unknown word is taken for true. The last row is a contradiction
  // between two values that are each valid: only the task lines, but without the task lines.
  const std::pair<Json, std::string> bad_digests[] = {
      {{{"digest", "all"}}, "\"options.digest\" must be true, false or \"tasks\""},
      {{{"digest", 1}}, "\"options.digest\" must be true, false or \"tasks\""},
      {{{"digest", true}, {"tasks", "no"}}, "\"options.tasks\" must be true or false"},
      {{{"digest", "tasks"}, {"tasks", false}}, "\"options.tasks\" cannot be false when \"options.digest\" is \"tasks\""},
  };
  // Taken by value, so the two options needed in every row can be added to the copy.
  for (auto [options, error] : bad_digests) {
    options["texts"] = true;
    options["parts"] = 2;
    EXPECT_EQ(call("read_vault", {{"path", p("Vault")}, {"options", options}}).error, "Invalid arguments for read_vault: " + error);
  }
  // Restores the vault that `whole` describes for the comparison that follows.
  fs::remove(home / "Vault/f0/tasks.md");
  // The vault's path as the page may hold it, with a final "/".
  EXPECT_EQ(vault_parts(call("read_vault", {{"path", p("Vault") + "/"}, {"options", {{"texts", true}, {"parts", 3}}}})), whole);
  // A note the scope refuses is checked when its part reads it: its bytes never come.
  tw::GrantScope narrowed = scope;
  narrowed.deny = {{{"path", "$HOME/Vault/f1/**"}}, {{"path", "$HOME/Vault/bad.md"}}};
  auto refused = vault_parts(tw::test::call(*plugin, "read_vault", {{"path", p("Vault")}, {"options", {{"texts", true}, {"parts", 2}}}}, {&narrowed}));
  // A refused note still has a frame, only without a value. If the frame were left out, the notes
  // after it in the same part would get each other's bytes.
  EXPECT_EQ(refused["bad.md"], "unreadable");
  EXPECT_EQ(refused["f0/n0.md"], std::string(1000, 'a'));
  EXPECT_EQ(refused["f1/n1.md"], "unreadable");
  // Now the folder itself is denied, and the whole command fails before any part is handed out.
  narrowed.deny = {{{"path", "$HOME/Vault/f1"}}};
  auto folder = tw::test::call(*plugin, "read_vault", {{"path", p("Vault")}, {"options", {{"texts", true}, {"parts", 2}}}}, {&narrowed});
  EXPECT_EQ(folder.error, "forbidden path: " + p("Vault/f1")) << "a refused folder ends the walk, as in one answer";
  // An empty vault: parts, all empty.
  fs::create_directories(home / "Empty");
  std::vector<std::size_t> sizes;
  EXPECT_TRUE(vault_parts(call("read_vault", {{"path", p("Empty")}, {"options", {{"texts", true}, {"parts", 2}}}}), &sizes).empty());
  // Both streams exist and end without data, so a caller can read the number of parts it asked for
  // without a special case.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{0, 0}));

  // 0 and 33 lie just outside the range, while 1.5, the text "2" and -1 check that nothing is
  // rounded, parsed or wrapped round into a valid number.
  for (const Json& bad : {Json(0), Json(33), Json(1.5), Json("2"), Json(-1)})
    EXPECT_EQ(call("read_vault", {{"path", p("Vault")}, {"options", {{"texts", true}, {"parts", bad}}}}).error,
              "Invalid arguments for read_vault: \"options.parts\" must be a whole number from 1 to 32")
        << bad;
}

TEST_F(FsPluginTest, ReadVaultListsLeftoverTemporaryFilesOnlyWhenAsked) {
  tw::test::write_file(home / "Vault/a.md", "A");
  // Sixteen lower-case hex digits, the only length and case that count as a temporary file's mark
  // in the list below.
  const std::string hex = "0123456789abcdef";
  // The flag says whether the file has to be reported as a leftover. The others each miss one part
  // of the pattern: a dot, a name, ".tw-", sixteen lower-case hex digits and ".tmp", in a folder
  // that the walk enters.
  const std::vector<std::pair<std::string, bool>> names = {
      {".a.md.tw-" + hex + ".tmp", true},
      {"sub/.b.md.tw-" + hex + ".tmp", true},
      {".a.md.tw-0123456789ABCDEF.tmp", false},  // upper-case hex: not ours
      {".a.md.tw-0123.tmp", false},
      {".tw-" + hex + ".tmp", false},  // no name before the marker
      {"a.md.tw-" + hex + ".tmp", false},  // not a dot-file: an ordinary file
      {".obsidian/.c.md.tw-" + hex + ".tmp", false},  // inside a dot-folder
      {".hidden.md", false},
  };
  for (const auto& [name, leftover] : names) tw::test::write_file(home / "Vault" / name, "partial");
  fs::create_directories(home / "Vault/.x.tw-0123456789abcdef.tmp");  // a folder so named is not ours

  for (bool texts : {false, true}) {
    auto r = call("read_vault", {{"path", p("Vault")}, {"options", {{"texts", texts}, {"leftovers", true}}}});
    auto listing = vault_listing(r);
    // Three outcomes: a leftover is flagged; a name with no dot-step in its path is an ordinary
    // file, listed without bytes since it does not end in .md; the rest must be absent. The absent
    // ones are looked up with count, because [] would add them to the map that is compared with
    // the parts below.
    for (const auto& [name, leftover] : names) {
      if (leftover) EXPECT_EQ(listing[name], "leftover") << name;
      else if (name[0] != '.' && name.find("/.") == std::string::npos) EXPECT_EQ(listing[name], "-") << name;
      else EXPECT_EQ(listing.count(name), 0u) << name;
    }
    EXPECT_EQ(listing.count(".x.tw-0123456789abcdef.tmp"), 0u);
    EXPECT_EQ(listing["a.md"], texts ? "A" : "-");
    // In parts too.
    auto parts = vault_parts(call("read_vault", {{"path", p("Vault")}, {"options", {{"texts", texts}, {"leftovers", true}, {"parts", 2}}}}));
    // Holds with and without texts: when none are asked for, the files carry no size and the parts
    // stay empty.
    EXPECT_EQ(parts, listing);
  }
  // Not asked: not listed.
  auto plain = vault_listing(call("read_vault", {{"path", p("Vault")}, {"options", {{"texts", true}}}}));
  // Without the option such a file is just another dot-file and is left out like the others.
  EXPECT_EQ(plain.count(".a.md.tw-" + hex + ".tmp"), 0u);
}

// Both ways of swapping a conditional write's finished file in: only over the expected bytes,
// and the temporary file never left behind.
TEST(ConditionalSwap, BothWaysReplaceOnlyTheExpectedBytes) {
  using tw::fsops::Swap;
  using Impl = Swap (*)(const std::string&, const std::string&, const std::string&);
  const std::map<std::string, Impl> impls = {{"exchanging", tw::fsops::swap_in_exchanging},
                                             {"rechecking", tw::fsops::swap_in_rechecking}};
  const std::string hello = tw::fsops::sha256_hex({'h', 'e', 'l', 'l', 'o'});
  // What has happened to the note by the time of the swap, the result expected for it, and what
  // the note must hold afterwards.
  struct Case {
    const char* what;
    enum { Expected, Changed, Missing, LinkToExpected } note;
    Swap::Kind outcome;
    const char* after;  // the note's bytes afterwards (nullptr: no note)
  };
  const Case cases[] = {
      {"holds the expected bytes", Case::Expected, Swap::Done, "new"},
      {"changed", Case::Changed, Swap::Changed, "changed"},
      {"deleted", Case::Missing, Swap::Deleted, nullptr},
      // Not the file that was read, whatever it leads to.
      {"replaced by a link", Case::LinkToExpected, Swap::Changed, "hello"},
  };
  for (const auto& [impl_name, impl] : impls)
    for (const auto& c : cases) {
      SCOPED_TRACE(impl_name + std::string(": ") + c.what);
      tw::test::TempDir d;
      fs::create_directories(d / "Vault");
      // The temporary file lies in the note's own folder, as renaming works only within one file
      // system.
      const fs::path note = d / "Vault/a.md", temp = d / "Vault/.a.md.tw-0123456789abcdef.tmp";
      if (c.note == Case::Expected) tw::test::write_file(note, "hello");
      if (c.note == Case::Changed) tw::test::write_file(note, "changed");
      if (c.note == Case::LinkToExpected) {
        // The link's target is kept outside Vault, so that the folder's listing below has nothing
        // in it but the note.
        tw::test::write_file(d / "elsewhere.md", "hello");
        fs::create_symlink(d / "elsewhere.md", note);
      }
      tw::test::write_file(temp, "new");

      // The temporary file is handed over: whatever the outcome, the function has to see that it
      // is gone.
      const Swap swap = impl(temp.string(), note.string(), hello);
      EXPECT_EQ(swap.kind, c.outcome) << swap.err;
      std::vector<std::string> left;
      for (const auto& e : fs::directory_iterator(d / "Vault")) left.push_back(e.path().filename().string());
      // In the deleted case the list must be empty, which shows both that the temporary file is
      // gone and that the note was not created again.
      EXPECT_EQ(left, c.after ? std::vector<std::string>{"a.md"} : std::vector<std::string>{});
      if (c.after) EXPECT_EQ(tw::test::read_file(note), c.after);
      // The target holds exactly the expected bytes, so comparing the content through the link
      // would accept it. The link must still be there, and not a regular file in its place.
      EXPECT_EQ(fs::is_symlink(note), c.note == Case::LinkToExpected);
    }
}

// The walk on several threads gives what it gives on one: every entry in its folder's order.
TEST(WalkTree, ManyThreadsGiveTheSameTreeAsOne) {
  tw::test::TempDir d;
  // 6 * 5 * 70 = 2100 files in nested folders, enough for several threads to have work at once.
  // Each number is unique, as 1203 comes only from a = 1, b = 2, n = 3, so content attached to the
  // wrong entry is noticed.
  for (int a = 0; a < 6; ++a)
    for (int b = 0; b < 5; ++b)
      for (int n = 0; n < 70; ++n)
        tw::test::write_file(d / ("f" + std::to_string(a) + "/g" + std::to_string(b) + "/n" + std::to_string(n) + ".md"),
                             std::to_string(a * 1000 + b * 100 + n));
  auto walk_with = [&](unsigned threads) {
    tw::fsops::TreeWalk walk;
    walk.admit = [](const std::string&) { return tw::Status{}; };
    walk.wants_content = [](std::string_view) { return true; };
    walk.threads = threads;
    auto r = tw::fsops::walk_tree(d.path().string(), walk);
    EXPECT_TRUE(r.ok());
    // Writes the tree as nested brackets, as in "(f0(g0(n0.md:0)(n1.md:1)))", keeping the order of
    // the entries. Comparing two such texts therefore checks names, nesting, content and order
    // together. It is a std::function because a lambda cannot call itself by name.
    std::function<std::string(const std::vector<tw::fsops::TreeEntry>&)> flat = [&](const auto& entries) {
      std::string out;
      for (const auto& e : entries)
        out += "(" + e.name + (e.is_directory ? flat(e.children) : ":" + e.content.value_or("?")) + ")";
      return out;
    };
    return flat(r.value());
  };
  const std::string one = walk_with(1);
  // Guards against two empty or cut trees being equal: the shortest entry, "(n0.md:0)", takes 9
  // characters, so 2100 files need more than 2100 * 8.
  EXPECT_EQ(one.size() > 6 * 5 * 70 * 8, true);
  // Threads are scheduled differently from run to run, so a single round could miss a mistake in
  // the order.
  for (int round = 0; round < 5; ++round) EXPECT_EQ(walk_with(4), one);
}

}  // namespace

TEST_F(FsPluginTest, ConditionalWriteGoesThroughOnlyWhileTheFileHoldsTheExpectedBytes) {
  fs::create_directories(home / "Vault");
  tw::test::write_file(home / "Vault/a.md", "hello");
  // SHA-256 of "hello" and of "other".
  const std::string hello = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
  auto opts = [](const std::string& h) { return Json{{"expectedHash", h}}; };

  // This write also prepares the next one: the file now holds "other", so the hash of "hello" that
  // was right here is out of date from now on.
  auto ok = call("write_text_file", {{"path", p("Vault/a.md")}, {"contents", "other"}, {"options", opts(hello)}});
  ASSERT_TRUE(ok.ok()) << ok;
  EXPECT_EQ(tw::test::read_file(home / "Vault/a.md"), "other");

  // The file no longer holds "hello": refused, the file keeps what it has.
  auto stale = call("write_text_file", {{"path", p("Vault/a.md")}, {"contents", "lost"}, {"options", opts(hello)}});
  ASSERT_EQ(stale.kind, Outcome::Kind::Rejected);
  EXPECT_EQ(stale.error, "File changed on disk: " + p("Vault/a.md"));
  // The text that was already there wins: "lost" must not reach the file.
  EXPECT_EQ(tw::test::read_file(home / "Vault/a.md"), "other");

  // Deleted meanwhile: refused, and not recreated.
  auto gone = call("write_text_file", {{"path", p("Vault/b.md")}, {"contents", "x"}, {"options", opts(hello)}});
  ASSERT_EQ(gone.kind, Outcome::Kind::Rejected);
  EXPECT_EQ(gone.error, "File was deleted on disk: " + p("Vault/b.md"));
  // Writing the note anyway would bring back something that another program had deleted.
  EXPECT_FALSE(fs::exists(home / "Vault/b.md"));

  // A hash of the wrong type has to be refused. Ignoring it would turn a guarded write into an
  // unconditional one.
  auto typed = call("write_text_file", {{"path", p("Vault/a.md")}, {"contents", "x"}, {"options", Json{{"expectedHash", 5}}}});
  EXPECT_EQ(typed.kind, Outcome::Kind::Rejected);
}

// Another program saves the note right after the conditional write has read it to compare,
// while the new text is still being written beside it: its save must not be replaced.
TEST_F(FsPluginTest, ConditionalWriteNeverReplacesASaveMadeAfterItsCheck) {
  fs::create_directories(home / "Vault");
  const fs::path note = home / "Vault/a.md";
  const std::string hello = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
  // A way for another editor to save. Writing in place keeps the inode and changes the content,
  // renaming puts a new inode under the name, so watching for only one of the two would miss the
  // other.
  struct Save {
    const char* how;
    std::function<void(const fs::path&)> save;
  } saves[] = {
      {"in place", [](const fs::path& p) { tw::test::write_file(p, "saved by another editor"); }},
      {"by rename",
       [](const fs::path& p) {
         tw::test::write_file(p.string() + ".other", "saved by another editor");
         fs::rename(p.string() + ".other", p);
       }},
  };
  for (const auto& s : saves) {
    // Sets the note back to the expected text, since the previous round left the other editor's
    // text in it.
    tw::test::write_file(note, "hello");
    int in = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(in, 0);
    // IN_CLOSE_NOWRITE reports that a file opened only for reading has been closed, which is the
    // moment the comparison has finished reading. The watch is added after the note has been set
    // up and before the command starts.
    ASSERT_GE(inotify_add_watch(in, note.c_str(), IN_CLOSE_NOWRITE), 0);
    std::atomic<bool> saved{false};
    // Runs beside the command and waits in read() for the event. Events are queued on the
    // descriptor, so none is lost if this thread gets going late.
    std::thread other([&] {
      char buf[4096];
      if (read(in, buf, sizeof buf) > 0) {  // the check has just read the file
        s.save(note);
        saved = true;
      }
    });
    // Large enough that writing it beside the note takes far longer than the other save.
    auto w = call("write_text_file", {{"path", p("Vault/a.md")}, {"contents", std::string(16 << 20, 'x')},
                                      {"options", {{"expectedHash", hello}}}});
    // Taken before join, because afterwards the save has finished in any case and the value would
    // say nothing about the order.
    const bool saved_before_answer = saved;
    // Must come before the ASSERT below: leaving the test with a thread that has not been joined
    // would end the whole program.
    other.join();
    close(in);
    ASSERT_TRUE(saved_before_answer) << s.how << ": the other save came too late to tell";
    EXPECT_EQ(w.kind, Outcome::Kind::Rejected) << s.how << ": " << w;
    EXPECT_EQ(w.error, "File changed on disk: " + note.string()) << s.how;
    // Compared inside EXPECT_TRUE so that a failure does not print the 16 MiB text that would then
    // be in the file.
    EXPECT_TRUE(tw::test::read_file(note) == "saved by another editor") << s.how << ": the other save was replaced";
    // Neither the large temporary file nor the other editor's ".other" file may remain.
    EXPECT_EQ(names_in(home / "Vault"), std::vector<std::string>{"a.md"}) << s.how;
  }
}
