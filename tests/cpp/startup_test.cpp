// The start-up checks, run on the real executable placed at the paths that matter, with a
// fake osascript on PATH that records its arguments.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "src/lib/startup.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using tw::test::read_file;
using tw::test::run_program;
using tw::test::TempDir;
using tw::test::write_file;

namespace {

// These constants are whole AppleScript statements, compared character for character with the
// argument after -e. The text lines are joined by "& return &", and the empty string in the middle
// makes a blank line.
const std::string kDiskImage =
    "display dialog \"Tidewright can't run from a disk image.\" & return & \"\" & return & \"Drag Tidewright into "
    "your Applications folder, eject the disk image, then launch it from Applications.\" with title \"Install "
    "Tidewright\" buttons {\"Quit\"} default button \"Quit\" with icon stop";
const std::string kTranslocated =
    "display dialog \"Tidewright needs to be moved to Applications before it can run.\" & return & \"\" & return & "
    "\"Quit, drag Tidewright into your Applications folder, then launch it from there.\" with title \"Install "
    "Tidewright\" buttons {\"Quit\"} default button \"Quit\" with icon stop";
const std::string kWelcome =
    "display dialog \"Tidewright is installed.\" & return & \"\" & return & \"Your second brain, with an AI "
    "co-thinker built in. Launch anytime from Applications or Spotlight.\" with title \"Welcome to Tidewright\" "
    "buttons {\"Get Started\"} default button \"Get Started\"";

// One start of the real executable from `exe_path`, without a display.
struct Start {
  tw::test::RunResult result;
  // One entry for each run of osascript, holding its arguments without the program name.
  std::vector<std::vector<std::string>> osascript_calls;
};

// Gives each test an empty home folder and a bin folder for the fake osascript, so the marker from
// one test cannot affect the next.
class StartupChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = tmp_ / "bin";
    fs::create_directories(bin_);
    home_ = tmp_ / "home";
    fs::create_directories(home_);
    // The script ends each argument with byte \036 and each call with byte \035, because the
    // dialog texts contain spaces and quotes. It appends, so several calls in one start are all
    // kept. It exits with 1, so tests that expect status 0 also show that a failed dialog does not
    // change the result.
    write_file(bin_ / "osascript",
               "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\036' \"$a\"; done; printf '\\035'; } >> \"$TW_FAKE_RECORD\"\n"
               "exit 1\n");
    // The shell script needs its execute bit, or the search along PATH would pass it over.
    fs::permissions(bin_ / "osascript", fs::perms::owner_all);
  }

  // This folder lies under /Volumes, outside tmp_, and so needs its own removal. The error_code
  // form keeps a failed clean-up from throwing.
  void TearDown() override {
    std::error_code ec;
    if (!volumes_dir_.empty()) fs::remove_all(volumes_dir_, ec);
  }

  // Places the executable at `path` (hard link where possible, else a copy).
  fs::path place(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::error_code ec;
    // A hard link gives the program a real path of its own, whereas a symbolic link would resolve
    // to the build's executable. Linking fails across file systems, hence the copy.
    fs::create_hard_link(TW_EXECUTABLE, path, ec);
    if (ec) fs::copy_file(TW_EXECUTABLE, path, fs::copy_options::overwrite_existing);
    return path;
  }

  // A folder directly under /Volumes (needs root); empty when it cannot be made.
  fs::path volumes() {
    if (volumes_dir_.empty()) {
      std::error_code ec;
      fs::create_directories("/Volumes", ec);
      std::string tmpl = "/Volumes/tw-test-XXXXXX";
      // mkdtemp writes the random letters over the X's in place, so tmpl holds the real name
      // afterwards. A success is remembered and reused for the rest of the test.
      if (!ec && mkdtemp(tmpl.data())) volumes_dir_ = tmpl;
    }
    return volumes_dir_;
  }

  Start start(const fs::path& exe, bool with_osascript = true, bool with_home = true) {
    // The fake comes first on PATH so that it is found before a system osascript. Leaving it out
    // assumes that /usr/bin and /bin have none.
    std::map<std::string, std::string> env{{"PATH", (with_osascript ? bin_.string() + ":" : "") + "/usr/bin:/bin"},
                                           {"TW_FAKE_RECORD", (tmp_ / "calls").string()}};
    if (with_home) env["HOME"] = home_.string();
    // Without this, a second start in the same test would also count the calls of the first.
    fs::remove(tmp_ / "calls");
    Start s{run_program({exe.string()}, env, 60), {}};
    std::string rec = read_file(tmp_ / "calls");
    std::size_t pos = 0;
    // Splits the record back into calls and arguments: "-e", \036, the statement, \036, \035
    // becomes one call with two arguments. Both separators must be present after each item, since
    // the position moves on from where they were found.
    while (pos < rec.size()) {
      auto end = rec.find('\035', pos);
      std::vector<std::string> args;
      std::string call = rec.substr(pos, end - pos);
      for (std::size_t a = 0; a < call.size();) {
        auto e = call.find('\036', a);
        args.push_back(call.substr(a, e - a));
        a = e + 1;
      }
      s.osascript_calls.push_back(args);
      pos = end + 1;
    }
    return s;
  }

  fs::path marker() const { return home_ / "Library/Application Support/com.tidewright.app/.install-ack"; }

  TempDir tmp_;
  fs::path bin_, home_, volumes_dir_;
};

}  // namespace

TEST_F(StartupChecks, DiskImageShowsTheStopDialogAndExitsZero) {
  auto vol = volumes();
  // Creating folders at the root usually takes privileges, so the test is skipped, not failed,
  // without them.
  if (vol.empty()) GTEST_SKIP() << "cannot create folders under /Volumes";
  // A translocated copy on a disk image shows the disk-image texts.
  for (auto rel : {"Tidewright.app/Contents/MacOS/tidewright", "x/AppTranslocation/y/Tidewright.app/Contents/MacOS/tw"}) {
    auto s = start(place(vol / rel));
    EXPECT_EQ(s.result.status, 0) << rel;
    ASSERT_EQ(s.osascript_calls.size(), 1u) << rel;
    EXPECT_EQ(s.osascript_calls[0], (std::vector<std::string>{"-e", kDiskImage}));
    EXPECT_EQ(s.result.err, "") << "nothing of ours on stderr";
    // The install dialog ends the run before the welcome step, so no marker may be left.
    EXPECT_FALSE(fs::exists(marker()));
  }
}

TEST_F(StartupChecks, TranslocatedCopyShowsItsOwnTexts) {
  // The folder sits deep inside the temporary path, which shows that AppTranslocation is
  // recognised anywhere in the path and not just at its start.
  auto s = start(place(tmp_ / "private/var/folders/AppTranslocation/ABC/d/Tidewright.app/Contents/MacOS/tidewright"));
  EXPECT_EQ(s.result.status, 0);
  ASSERT_EQ(s.osascript_calls.size(), 1u);
  EXPECT_EQ(s.osascript_calls[0], (std::vector<std::string>{"-e", kTranslocated}));
}

TEST_F(StartupChecks, InstallDialogEndsWithZeroEvenWithoutOsascript) {
  // The dialog cannot be shown at all here, and the exit status must still be 0.
  auto s = start(place(tmp_ / "AppTranslocation/tidewright"), /*with_osascript=*/false);
  EXPECT_EQ(s.result.status, 0);
  EXPECT_TRUE(s.osascript_calls.empty());
}

TEST_F(StartupChecks, WelcomeOnceFromAnApplicationsFolderInHome) {
  auto exe = place(home_ / "Applications/Tidewright.app/Contents/MacOS/tidewright");
  auto first = start(exe);
  // ASSERT, because the next line indexes the first call.
  ASSERT_EQ(first.osascript_calls.size(), 1u);
  EXPECT_EQ(first.osascript_calls[0], (std::vector<std::string>{"-e", kWelcome}));
  EXPECT_EQ(read_file(marker()), "1");
  // Without a display the rest of start-up fails, as the bootstrap says: status 101 and a message.
  EXPECT_EQ(first.result.status, 101);
  EXPECT_NE(first.result.err.find("error while running the application"), std::string::npos) << first.result.err;

  // The same home folder, so the marker from the first start has to keep the welcome away.
  auto second = start(exe);
  EXPECT_TRUE(second.osascript_calls.empty());
  EXPECT_EQ(read_file(marker()), "1");
}

TEST_F(StartupChecks, WelcomeMarkerIsWrittenEvenWhenOsascriptIsMissing) {
  auto exe = place(tmp_ / "Applications/tidewright");
  auto s = start(exe, /*with_osascript=*/false);
  EXPECT_EQ(read_file(marker()), "1");
  // Exactly one byte: the marker is "1" without a line break.
  EXPECT_EQ(fs::file_size(marker()), 1u);
}

TEST_F(StartupChecks, AnyExistingMarkerSuppressesTheWelcomeAndIsLeftAlone) {
  auto exe = place(tmp_ / "Applications/tidewright");
  // Creates the marker path itself as a folder. The later remove works only on an empty folder, so
  // it would also throw if the program had put something inside.
  fs::create_directories(marker());  // a folder counts too
  EXPECT_TRUE(start(exe).osascript_calls.empty());
  fs::remove(marker());
  write_file(marker(), "something else");
  EXPECT_TRUE(start(exe).osascript_calls.empty());
  EXPECT_EQ(read_file(marker()), "something else");
}

TEST_F(StartupChecks, NoHomeMeansNoWelcomeAndNoMarker) {
  // The same location earns a marker in the test above, so the missing HOME is what makes the
  // difference.
  auto s = start(place(tmp_ / "Applications/tidewright"), true, /*with_home=*/false);
  EXPECT_TRUE(s.osascript_calls.empty());
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(StartupChecks, OrdinaryPathsShowNothing) {
  // Near misses: "Volumes" that is not at the root, names with an extra letter, and lower-case
  // spellings. Matching is therefore on whole folder names and respects case.
  for (auto rel : {"Volumes", "Volumesx/tidewright", "volumes/x/tidewright", "applications/tidewright",
                   "Applicationsx/tidewright"}) {
    auto s = start(place(tmp_ / rel / "tw"));
    EXPECT_TRUE(s.osascript_calls.empty()) << rel;
    EXPECT_EQ(s.result.status, 101) << rel;  // no display here
    EXPECT_FALSE(fs::exists(marker())) << rel;
  }
}

// For the disk image the path must begin with "/Volumes/" including the second slash: "/Volumes/"
// matches, "/Volumes" and "/VolumesX/a" do not. When both rules fit, as in
// "/Volumes/x/AppTranslocation/y", the disk image wins.
TEST(StartupDecisions, PathTests) {
  using tw::startup::Dialog;
  using tw::startup::install_dialog_for;
  struct Case {
    const char* path;
    std::optional<Dialog> dialog;
  } cases[] = {
      {"/Volumes/Tidewright/Tidewright.app/Contents/MacOS/tidewright", Dialog::DiskImage},
      {"/Volumes/x/AppTranslocation/y", Dialog::DiskImage},
      {"/Volumes/", Dialog::DiskImage},
      {"/Volumes", std::nullopt},
      {"/VolumesX/a", std::nullopt},
      {"/volumes/a", std::nullopt},
      {"/private/var/folders/AppTranslocation/1/d/T.app", Dialog::Translocated},
      {"/Applications/Tidewright.app/Contents/MacOS/tidewright", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(install_dialog_for(c.path), c.dialog) << c.path;
  EXPECT_TRUE(tw::startup::counts_for_welcome("/Users/a/Applications/T.app/Contents/MacOS/t"));
  // The folder's own path is not enough; something has to lie inside it.
  EXPECT_FALSE(tw::startup::counts_for_welcome("/Applications"));
}

TEST(StartupDecisions, QuotingEscapesDoubleQuotesOnly) {
  // Backslashes and single quotes pass through unchanged, and each double quote gains a backslash
  // in front.
  EXPECT_EQ(tw::startup::escape_double_quotes("say \"hi\" \\ 'x'"), "say \\\"hi\\\" \\ 'x'");
  // Every line is escaped and then wrapped in quotes, so an empty line becomes a pair of quotes
  // and is not dropped. That pair is the blank line in the dialog statements.
  EXPECT_EQ(tw::startup::quote_applescript_lines({"a\"b", "", "c"}),
            (std::vector<std::string>{"\"a\\\"b\"", "\"\"", "\"c\""}));
  EXPECT_EQ(tw::startup::dialog_statement(tw::startup::Dialog::Welcome), kWelcome);
}
