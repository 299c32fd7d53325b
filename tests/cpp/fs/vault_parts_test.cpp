// The vault's parts as streams: the frames carry what each read found, refusals and changes
// since the listing included, and a part nobody reads leaves no thread or bytes behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "fs/part_streams.h"
#include "shell/bridge/scope.h"
#include "shell/common/fs_ops.h"
#include "shell/common/held_replies.h"
#include "shell/common/note_digest.h"
#include "shell/common/vault_parts.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

using tw::ByteStream;
using tw::PartPlan;
using tw::PartReaders;

auto admit_all() {
  return [](const std::string&) { return tw::Status{}; };
}

// The part readers go on with the walk's scope checker, which remembers where the folders it
// resolved really are. A folder swapped for a link out of HOME after the listing is not read
// through, nor one of its folders deeper down.
TEST(VaultParts, AFolderThatBecameALinkOutOfTheScopeAfterTheListingIsNotReadThrough) {
  tw::test::TempDir d;
  const fs::path home = d / "home";
  struct HomeFor {
    std::optional<std::string> old;
    explicit HomeFor(const fs::path& h) {
      if (const char* o = std::getenv("HOME")) old = o;
      setenv("HOME", h.c_str(), 1);
    }
    ~HomeFor() { old ? setenv("HOME", old->c_str(), 1) : unsetenv("HOME"); }
  } home_for(home);
  tw::test::write_file(home / "Vault/sub/a.md", "in the vault");
  tw::test::write_file(home / "Vault/sub/deeper/b.md", "in the vault too");
  tw::test::write_file(home / "Vault/c.md", "still here");
  tw::test::write_file(d / "outside/a.md", "outside HOME");
  tw::test::write_file(d / "outside/deeper/b.md", "outside HOME too");

  tw::GrantScope scope;
  scope.allow = {{{"path", "$HOME/**"}}};
  const tw::scope::PathChecker checker({&scope});
  std::function<tw::Status(const std::string&)> admit = [checker](const std::string& path) -> tw::Status {
    TW_RETURN_IF_ERROR(checker.check(path));
    return {};
  };
  tw::fsops::TreeWalk walk;
  walk.admit = admit;
  walk.wants_content = [](std::string_view) { return true; };
  walk.sizes_only = true;
  ASSERT_TRUE(tw::fsops::walk_tree((home / "Vault").string(), walk).ok());

  fs::rename(home / "Vault/sub", home / "Vault/sub-old");
  fs::create_directory_symlink(d / "outside", home / "Vault/sub");
  ASSERT_FALSE(tw::scope::check_path({&scope}, (home / "Vault/sub/a.md").string()).ok());

  std::vector<PartPlan> plans(1);
  plans[0].root = (home / "Vault").string();
  plans[0].paths = {(home / "Vault/sub/a.md").string(), (home / "Vault/sub/deeper/b.md").string(), (home / "Vault/c.md").string()};
  plans[0].out = std::make_shared<ByteStream>();
  auto out = plans[0].out;
  PartReaders readers;
  readers.start(std::move(plans), admit, 1);
  EXPECT_EQ(tw::test::frames_of(tw::test::drain(*out)),
            (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt, std::string("still here")}));
}

TEST(VaultParts, EachFileIsFramedAsTheReadFindsItChangedSinceTheListingOrNot) {
  tw::test::TempDir d;
  const auto at = [&](const std::string& rel) { return (d / rel).string(); };
  tw::test::write_file(d / "Vault/same.md", "same");
  tw::test::write_file(d / "Vault/grows.md", "x");
  tw::test::write_file(d / "Vault/shrinks.md", std::string(5000, 's'));
  tw::test::write_file(d / "Vault/vanishes.md", "soon gone");
  tw::test::write_file(d / "Vault/becomes-link.md", "plain for now");
  tw::test::write_file(d / "Vault/refused.md", "withheld");
  tw::test::write_file(d / "Vault/empty.md", "");
  tw::test::write_file(d / "secret.md", "outside");
  tw::test::write_file(d / "Vault/sub/deep.md", "ü日🙂");

  // The listing with sizes, as read_vault makes it before any note is read.
  tw::fsops::TreeWalk walk;
  walk.admit = admit_all();
  walk.wants_content = [](std::string_view) { return true; };
  walk.sizes_only = true;
  walk.threads = 2;
  auto listed = tw::fsops::walk_tree(at("Vault"), walk);
  ASSERT_TRUE(listed.ok());
  std::map<std::string, std::uint64_t> sizes;
  for (const auto& e : listed.value())
    if (!e.is_directory) {
      EXPECT_FALSE(e.content) << "listed, not read";
      sizes[e.name] = e.size.value_or(999);
    }
  EXPECT_EQ(sizes["shrinks.md"], 5000u);
  EXPECT_EQ(sizes["grows.md"], 1u);

  // Between the listing and the read.
  tw::test::write_file(d / "Vault/grows.md", std::string(100'000, 'g'));
  tw::test::write_file(d / "Vault/shrinks.md", "s");
  fs::remove(d / "Vault/vanishes.md");
  fs::remove(d / "Vault/becomes-link.md");
  fs::create_symlink(d / "secret.md", d / "Vault/becomes-link.md");
  ASSERT_EQ(mkfifo(at("Vault/pipe.md").c_str(), 0600), 0);

  const std::vector<std::pair<std::string, std::optional<std::string>>> files = {
      {"same.md", "same"},
      {"grows.md", std::string(100'000, 'g')},
      {"shrinks.md", "s"},
      {"vanishes.md", std::nullopt},
      {"becomes-link.md", std::nullopt},  // never read through a link
      {"pipe.md", std::nullopt},          // never opened, so never waited on
      {"refused.md", std::nullopt},       // the scope's refusal at the read
      {"empty.md", ""},
      {"sub/deep.md", "ü日🙂"},
  };
  for (unsigned threads : {1u, 3u}) {
    std::vector<PartPlan> plans(3);
    for (std::size_t i = 0; i < files.size(); ++i) plans[i % 3].paths.push_back(at("Vault/" + files[i].first));
    for (auto& p : plans) p.out = std::make_shared<ByteStream>();
    auto streams = plans;
    PartReaders readers;
    readers.start(std::move(plans), [&](const std::string& path) -> tw::Status {
      if (path == at("Vault/refused.md")) return tw::Error{tw::ErrorKind::Forbidden, "forbidden path: " + path};
      return {};
    }, threads);
    for (std::size_t k = 0; k < streams.size(); ++k) {
      std::vector<std::optional<std::string>> want;
      for (std::size_t i = k; i < files.size(); i += 3) want.push_back(files[i].second);
      EXPECT_EQ(tw::test::frames_of(tw::test::drain(*streams[k].out)), want) << "part " << k << ", " << threads << " threads";
    }
  }
}

// With the digest asked for, a note the shell can work out travels as its record; a note it
// cannot, a file that is no note and one that cannot be read travel as before.
TEST(VaultParts, NotesTheShellCanDigestComeAsTheirRecordsTheRestAsBefore) {
  tw::test::TempDir d;
  const auto at = [&](const std::string& rel) { return (d / rel).string(); };
  const std::string plain = "---\ntitle: Plain\ntags: [a, b]\n---\n\n- [ ] a task [[x]]\n";
  const std::string invalid = "# Bad \xC3\x28 bytes\n";
  tw::test::write_file(d / "Vault/plain.md", plain);
  tw::test::write_file(d / "Vault/LOUD.MD", "# Loud\n");
  tw::test::write_file(d / "Vault/invalid.md", invalid);
  tw::test::write_file(d / "Vault/picture.png", "# not a note\n");
  const auto record = [&](const std::string& rel, const std::string& bytes) {
    auto r = tw::digest_note(at(rel), bytes);
    EXPECT_TRUE(r) << rel << " is a note the shell digests";
    return r ? "digest:" + std::string(r->begin(), r->end()) : std::string();
  };
  EXPECT_FALSE(tw::digest_note(at("Vault/invalid.md"), invalid)) << "not UTF-8: left to the page";

  for (bool deflate : {false, true}) {
    std::vector<PartPlan> plans(1);
    plans[0].paths = {at("Vault/plain.md"), at("Vault/LOUD.MD"), at("Vault/invalid.md"), at("Vault/picture.png"), at("Vault/gone.md")};
    plans[0].out = std::make_shared<ByteStream>();
    plans[0].digest = tw::DigestKind::kFull;
    plans[0].deflate = deflate;
    auto out = plans[0].out;
    PartReaders readers;
    readers.start(std::move(plans), admit_all(), 1);
    auto bytes = tw::test::drain(*out);
    if (deflate) bytes = tw::test::inflated(bytes);
    EXPECT_EQ(tw::test::frames_of(bytes), (std::vector<std::optional<std::string>>{record("Vault/plain.md", plain), record("Vault/LOUD.MD", "# Loud\n"),
                                                                                    invalid, std::string("# not a note\n"), std::nullopt}))
        << (deflate ? "deflated" : "plain");
  }
}

TEST(VaultParts, APartNobodyReadsEndsItsThreadAndGoesWithItsHeldReply) {
  tw::test::TempDir d;
  std::vector<std::string> paths;
  for (int i = 0; i < 400; ++i) {
    tw::test::write_file(d / ("n" + std::to_string(i) + ".md"), std::string(4000, 'a' + i % 26));
    paths.push_back((d / ("n" + std::to_string(i) + ".md")).string());
  }
  tw::HeldReplies held;
  const auto t0 = tw::HeldReplies::Clock::now();
  std::weak_ptr<ByteStream> unread, abandoned;
  {
    PartReaders readers;
    std::vector<PartPlan> plans(2);
    plans[0].paths = paths;
    plans[1].paths = paths;
    plans[0].out = std::make_shared<ByteStream>();
    plans[1].out = std::make_shared<ByteStream>();
    unread = plans[0].out;
    abandoned = plans[1].out;
    const std::string key = held.hold(plans[0].out, t0);
    const std::string other = held.hold(plans[1].out, t0);
    readers.start(std::move(plans), admit_all(), 2);

    // Nobody reads: the producer does not wait for a reader, it reads to the end.
    for (int i = 0; i < 2000 && !unread.lock()->finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(unread.lock()->finished());
    EXPECT_EQ(unread.lock()->pushed(), 400u * (4 + 4000));

    // A reader that takes a little and goes away: the rest is dropped and the producer stops.
    auto taken = held.take(other, t0);
    ASSERT_TRUE(taken);
    auto stream = std::get<std::shared_ptr<ByteStream>>(*taken);
    std::uint8_t buf[100];
    for (;;)
      if (auto n = stream->read(buf, sizeof buf)) {
        EXPECT_GT(*n, 0u);
        break;
      }
    stream->cancel();
    EXPECT_EQ(stream->read(buf, sizeof buf), std::optional<std::size_t>(0)) << "over once cancelled";
    stream.reset();
    taken.reset();

    // The page that asked went away: the held part expires with its bytes.
    EXPECT_FALSE(held.take(key, t0 + tw::HeldReplies::kKeep));
    EXPECT_EQ(held.size(), 0u);
  }
  // The readers are gone (their threads joined), and with them the last hold on the parts.
  EXPECT_TRUE(unread.expired());
  EXPECT_TRUE(abandoned.expired());
}

TEST(ByteStream, AReaderWaitingForBytesIsWokenOnceWhenTheyComeOrTheStreamEnds) {
  ByteStream s;
  std::uint8_t buf[4];
  int woken = 0;
  EXPECT_FALSE(s.read(buf, sizeof buf, [&] { ++woken; }));
  s.push({});
  EXPECT_EQ(woken, 0) << "nothing came";
  s.push({1, 2, 3, 4, 5, 6});
  s.push({7});
  EXPECT_EQ(woken, 1);
  EXPECT_EQ(s.read(buf, sizeof buf), std::optional<std::size_t>(4));
  EXPECT_EQ(s.read(buf, sizeof buf), std::optional<std::size_t>(3));
  EXPECT_EQ(buf[2], 7);
  EXPECT_FALSE(s.read(buf, sizeof buf, [&] { ++woken; }));
  s.finish();
  EXPECT_EQ(woken, 2);
  EXPECT_EQ(s.read(buf, sizeof buf), std::optional<std::size_t>(0));
  s.push({9});
  EXPECT_EQ(s.read(buf, sizeof buf), std::optional<std::size_t>(0)) << "nothing after the end";
}

}  // namespace
