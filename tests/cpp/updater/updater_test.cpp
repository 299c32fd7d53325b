/*
 * Tests the updater from its parts up to a full installation: signature checking, unpacking the
 * executable from an archive, and the plugin talking to a local HTTPS server. Keys, signatures and
 * archives come from the real minisign and tar tools, so the code is held to formats it did not
 * write itself. Each plugin test first calls trusting_test_certificate, which runs the same test
 * again in a child process and lets the body go on only there. The body then makes the served
 * folder, calls start, publishes a feed and archive, and sends check, followed where it installs
 * by download_and_install with the id from check.
 */
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "config/app_config.h"
#include "http/net_harness.h"
#include "shell/plugins/updater/archive.h"
#include "shell/plugins/updater/minisign.h"
#include "shell/plugins/updater/updater_plugin.h"
#include "support/test_support.h"


namespace tw::nettest {
namespace {

using test::read_file;
using test::RunResult;
using test::run_program;
using test::TempDir;
using test::write_file;

namespace fs = std::filesystem;

// Runs a shell script in `dir`; fails the test when it fails.
std::string sh(const fs::path& dir, const std::string& script) {
  // The folder travels as $0 rather than inside the script text, so its characters need no
  // quoting. The script's last command reads from /dev/null, so a tool that prompts gets end of
  // input instead of waiting.
  RunResult r =
      run_program({"/bin/sh", "-c", "cd \"$0\" && " + script + " </dev/null", dir.string()}, test::current_environment());
  EXPECT_EQ(r.status, 0) << script << "\n" << r.out << r.err;
  return r.out;
}

std::string b64(const std::string& s) {
  std::string out(sodium_base64_encoded_len(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A minisign key pair made with the minisign tool, and signatures made with it.
class Signer {
 public:
  // -W makes a secret key without a password, so neither this call nor later signing prompts for
  // one. Each object has its own folder and so its own key pair, which is how a test gets a
  // stranger's key.
  Signer() { sh(dir_.path(), "minisign -G -W -p k.pub -s k.key >/dev/null"); }
  // The configuration's form of the public key: base64 of the key file.
  std::string public_key() const { return b64(read_file(dir_ / "k.pub")); }
  // base64 of the signature file of `file`, as the update feed carries it.
  std::string sign(const fs::path& file, bool legacy, const std::string& comment = "timestamp:1 file:update") const {
    const fs::path sig = dir_ / "out.minisig";
    // The comment and the file path sit between single quotes, so neither may hold one. With -l
    // minisign signs the file's bytes themselves, otherwise their BLAKE2b hash.
    sh(dir_.path(), std::string("minisign -S ") + (legacy ? "-l " : "") + "-s k.key -x out.minisig -t '" + comment +
                        "' -m '" + file.string() + "' >/dev/null");
    std::string text = read_file(sig);
    fs::remove(sig);
    return b64(text);
  }

 private:
  TempDir dir_;
};

const std::string kNewBuild = "#!/bin/sh\necho 0.5.3\n";
const std::string kOldBuild = "#!/bin/sh\necho 0.5.2\n";

// An update archive holding `name` with `contents` (the build's executable when the name is "tidewright").
fs::path make_archive(const fs::path& dir, const std::string& file_name, const std::string& contents = kNewBuild,
                      const std::string& tar_options = "") {
  const fs::path pkg = dir / ("pkg-" + file_name);
  write_file(pkg / file_name, contents);
  fs::permissions(pkg / file_name, fs::perms(0755));
  const fs::path out = dir / (file_name + ".tar.gz");
  // Packing . from inside the folder stores the entry as ./name, so the reader has to cope with
  // the leading dot.
  sh(dir, "tar -czf '" + out.string() + "' " + tar_options + " -C '" + pkg.string() + "' .");
  return out;
}

// ---------------------------------------------------------------- signatures

TEST(MinisignVerify, AcceptsOnlyGenuineSignaturesOfTheConfiguredKey) {
  TempDir dir;
  Signer signer, stranger;
  write_file(dir / "data", "the archive's bytes");
  const auto data = bytes(read_file(dir / "data"));
  auto key = minisign::parse_public_key(signer.public_key());
  ASSERT_TRUE(key) << key.error().text;

  const std::string prehashed = signer.sign(dir / "data", false);
  const std::string legacy = signer.sign(dir / "data", true);
  // Undoes b64 so the signature text can be edited. The buffer starts at the encoded size, more
  // than the decoded text needs.
  auto sig_lines = [&](const std::string& sig_b64) {
    std::string text(sig_b64.size(), '\0');
    std::size_t len = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(text.data()), text.size(), sig_b64.data(), sig_b64.size(),
                      nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
    text.resize(len);
    return text;
  };
  std::string comment_edited = sig_lines(prehashed);
  // The edit leaves the signature of the data intact. Only the second signature, which covers the
  // trusted comment, can expose it.
  comment_edited.replace(comment_edited.find("timestamp:1"), 11, "timestamp:2");
  std::string crlf;
  for (char c : sig_lines(legacy)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);

  struct Case {
    std::string name, signature;
    std::vector<std::uint8_t> data;
    std::string error_part;  // empty: verifies
  } cases[] = {
      {"prehashed", prehashed, data, ""},
      {"legacy", legacy, data, ""},
      {"legacy with CRLF lines", b64(crlf), data, ""},
      {"changed data, prehashed", prehashed, bytes("the archive's bytez"), "does not match"},
      {"changed data, legacy", legacy, bytes("the archive's bytez"), "does not match"},
      {"another key", stranger.sign(dir / "data", false), data, "another key"},
      {"edited trusted comment", b64(comment_edited), data, "trusted comment"},
      {"not base64", "%%%", data, "malformed"},
      {"too few lines", b64("untrusted comment: x\n"), data, "malformed"},
  };
  for (const auto& c : cases) {
    tw::Status verified = minisign::verify(*key, c.signature, c.data);
    if (c.error_part.empty())
      EXPECT_TRUE(verified) << c.name << ": " << verified.error().text;
    else
      EXPECT_NE(verified ? std::string::npos : verified.error().text.find(c.error_part), std::string::npos) << c.name;
  }

  // The key file is accepted with or without its final line feed and with CRLF lines.
  for (std::string variant : {std::string("untrusted comment: k\nRWQ="), std::string("garbage")})
    EXPECT_FALSE(minisign::parse_public_key(b64(variant))) << variant;
}

// ---------------------------------------------------------------- archives

TEST(UpdaterArchive, FindsTheExecutableInTheUsualTarLayouts) {
  TempDir dir;
  const std::string deep(120, 'd');  // longer than a plain tar header holds
  // tar writes the long names as an extra entry ahead of the file, in a different form for GNU and
  // pax, and the reader must apply it to the entry that follows.
  struct Case {
    std::string name, layout, options;
  } cases[] = {
      {"top level", "tidewright", ""},
      {"long folder, GNU names", deep + "/tidewright", "--format=gnu"},
      {"long folder, pax names", deep + "/tidewright", "--format=pax"},
      {"ustar", "bin/tidewright", "--format=ustar"},
  };
  for (const auto& c : cases) {
    // Takes the part after the equals sign: --format=gnu gives pkg-gnu. With no options find
    // returns npos, adding 1 wraps to 0, and the name is just pkg-.
    const fs::path pkg = dir / ("pkg-" + c.options.substr(c.options.find('=') + 1));
    fs::remove_all(pkg);
    write_file(pkg / "README", "not this one");
    write_file(pkg / c.layout, kNewBuild);
    sh(dir.path(), "tar -czf a.tar.gz " + c.options + " -C '" + pkg.string() + "' .");
    auto exe = archive::extract_from_tar_gz(bytes(read_file(dir / "a.tar.gz")), "tidewright");
    ASSERT_TRUE(exe) << c.name << ": " << exe.error().text;
    EXPECT_EQ(std::string(exe->begin(), exe->end()), kNewBuild) << c.name;
  }

  auto missing = archive::extract_from_tar_gz(bytes(read_file(make_archive(dir.path(), "other"))), "tidewright");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "the update archive holds no tidewright executable");

  auto good = bytes(read_file(make_archive(dir.path(), "tidewright")));
  // Half of a valid archive keeps a good gzip header but ends in mid-stream, unlike the plain text
  // below, which is no gzip at all.
  auto truncated = std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  auto damaged = archive::extract_from_tar_gz(truncated, "tidewright");
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().text, "the update archive is damaged");
  EXPECT_FALSE(archive::extract_from_tar_gz(bytes("plain text"), "tidewright"));
}

// ---------------------------------------------------------------- the plugin over HTTPS

// The feed is HTTPS. libcurl reads only the system's CA bundle, so the test runs itself again
// in a private mount namespace where that bundle also holds the test server's certificate.
// Returns true where the test body should run.
bool trusting_test_certificate() {
  // The variable is set for the child started below, so it both marks the second pass and tells
  // start where the certificate is.
  if (std::getenv("TW_TEST_TLS_DIR")) return true;
  static TempDir tls;
  // The bundle is written last, and only after openssl succeeded, so its presence means the
  // certificate and key are there too.
  if (!fs::exists(tls / "bundle.crt")) {
    sh(tls.path(),
       "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout s.key -out s.crt "
       "-days 30 -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 "
       "-addext basicConstraints=critical,CA:FALSE 2>/dev/null && "
       "cat /etc/ssl/certs/ca-certificates.crt s.crt > bundle.crt");
  }
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  auto env = tw::test::current_environment();
  env["TW_TEST_TLS_DIR"] = tls.path().string();
  // unshare -m gives the child its own mounts, so the rest of the system does not see the bind
  // mount over the CA bundle. /proc/self/exe is resolved here because inside the shell it would
  // name the shell. exec hands the process over to the test, whose exit status is then the one
  // returned.
  RunResult r = run_program({"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                             "mount --bind \"$0\" /etc/ssl/certs/ca-certificates.crt && exec \"$1\" --gtest_filter=\"$2\"",
                             (tls / "bundle.crt").string(), fs::read_symlink("/proc/self/exe").string(), filter},
                            env, 120);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // A filter that matches nothing also exits with 0, so the output must show that one test really
  // ran.
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
  return false;
}

class UpdaterPluginTest : public ::testing::Test {
 protected:
  // Needs TW_TEST_TLS_DIR, so call it only after trusting_test_certificate returned true. The
  // server comes first because its address goes into the configuration, and the configuration and
  // version are filled in before setup receives them.
  void start(const std::string& pubkey) {
    const fs::path tls = std::getenv("TW_TEST_TLS_DIR");
    server_ = std::make_unique<LoopbackServer>(std::vector<std::string>{
        "--root", (dir_ / "www").string(), "--cert", (tls / "s.crt").string(), "--key", (tls / "s.key").string()});
    ctx_ = std::make_unique<AppContext>(build_context(embedded_asset_table()));
    ctx_->config.plugins["updater"]["endpoints"][0] = server_->https("/updates/latest.json");
    ctx_->config.plugins["updater"]["pubkey"] = pubkey;
    ctx_->product.version = *SemVer::parse("0.5.2");
    write_file(target(), kOldBuild);
    fs::permissions(target(), fs::perms(0755));
    // The plugin is given this file as its executable, so an installation replaces it and not the
    // test program.
    plugin_ = std::make_unique<updater::UpdaterPlugin>(target().string());
    plugin_->setup(*ctx_, host_);
  }
  fs::path target() const { return dir_ / "app" / "tidewright"; }
  std::vector<std::string> app_folder() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(target().parent_path())) names.push_back(e.path().filename());
    return names;
  }
  // Can be called again while the server runs to change what it offers. It needs start to have
  // run, for the server's address, and www/files to exist, since copy_file makes no folders.
  void publish(const std::string& version, const fs::path& archive, const std::string& signature,
               bool with_platform = true) {
    fs::copy_file(archive, dir_ / "www" / "files" / archive.filename(), fs::copy_options::overwrite_existing);
    Json feed{{"version", version}, {"notes", "Faster sync"}, {"pub_date", "2025-03-01T10:00:00Z"}};
    feed["platforms"] = Json::object();
    if (with_platform)
      feed["platforms"][updater::kPlatform] = {{"signature", signature},
                                               {"url", server_->https("/files/" + archive.filename().string())}};
    feed["platforms"]["darwin-aarch64"] = {{"signature", "x"}, {"url", "https://example.invalid/a.tar.gz"}};
    write_file(dir_ / "www" / "updates" / "latest.json", feed.dump());
  }

  // Members are destroyed from last to first, so the plugin goes before the context, server and
  // host it was set up with, and the folder goes last.
  TempDir dir_;
  Signer signer_;
  FakeHost host_;
  std::unique_ptr<LoopbackServer> server_;
  std::unique_ptr<AppContext> ctx_;
  std::unique_ptr<updater::UpdaterPlugin> plugin_;
};

TEST_F(UpdaterPluginTest, ChecksTheFeedAgainstTheRunningVersion) {
  if (!trusting_test_certificate()) return;
  fs::create_directories(dir_ / "www" / "files");
  start(signer_.public_key());
  const fs::path archive = make_archive(dir_.path(), "tidewright");
  const std::string sig = signer_.sign(archive, false);
  // Versions are compared as semantic versions: 0.5.3-beta.1 ranks below 0.5.3 but still above the
  // running 0.5.2, so it is offered. The leading v of v0.6.0 is dropped from the answer.
  struct Case {
    std::string feed_version;
    std::optional<std::string> offered;  // nullopt: nothing newer
  } cases[] = {{"0.5.3", "0.5.3"}, {"v0.6.0", "0.6.0"}, {"0.5.3-beta.1", "0.5.3-beta.1"},
               {"0.5.2", std::nullopt}, {"0.5.1", std::nullopt}, {"0.4.9", std::nullopt}};
  for (const auto& c : cases) {
    publish(c.feed_version, archive, sig);
    Outcome o = call(*plugin_, "check", Json::object());
    ASSERT_EQ(o.kind, Outcome::Value) << c.feed_version << ": " << o;
    if (!c.offered) {
      EXPECT_TRUE(o.value.is_null()) << c.feed_version;
      continue;
    }
    EXPECT_EQ(o.value["version"], *c.offered);
    EXPECT_EQ(o.value["currentVersion"], "0.5.2");
    EXPECT_EQ(o.value["body"], "Faster sync");
    EXPECT_EQ(o.value["date"], "2025-03-01T10:00:00Z");
    EXPECT_TRUE(o.value["rid"].is_number_unsigned());
  }

  publish("0.5.3", archive, sig, /*with_platform=*/false);
  Outcome no_build = call(*plugin_, "check", Json::object());
  EXPECT_EQ(no_build.error, "the update feed offers no build for linux-x86_64");
  write_file(dir_ / "www" / "updates" / "latest.json", "{not json");
  EXPECT_EQ(call(*plugin_, "check", Json::object()).kind, Outcome::Error);
  fs::remove(dir_ / "www" / "updates" / "latest.json");
  Outcome missing = call(*plugin_, "check", Json::object());
  EXPECT_EQ(missing.error, "could not fetch the update feed: status 404");
  EXPECT_EQ(read_file(target()), kOldBuild);
}

TEST_F(UpdaterPluginTest, InstallsAVerifiedUpdateOverTheRunningExecutable) {
  if (!trusting_test_certificate()) return;
  fs::create_directories(dir_ / "www" / "files");
  start(signer_.public_key());
  const fs::path archive = make_archive(dir_.path(), "tidewright");
  const auto archive_size = static_cast<std::int64_t>(fs::file_size(archive));
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
    // The first round has replaced the executable, so the old build is put back for the second.
    write_file(target(), kOldBuild);
    publish("0.5.3", archive, signer_.sign(archive, legacy));
    Outcome found = call(*plugin_, "check", Json::object());
    ASSERT_EQ(found.kind, Outcome::Value) << found;
    // host_ keeps the messages of both rounds, so each uses its own channel number and the filter
    // below sees only its own events.
    const std::uint64_t channel = legacy ? 8 : 7;
    Outcome done = call(*plugin_, "download_and_install",
                        {{"rid", found.value["rid"]}, {"onEvent", "__CHANNEL__:" + std::to_string(channel)}});
    ASSERT_EQ(done.kind, Outcome::Value) << done;

    EXPECT_EQ(read_file(target()), kNewBuild);
    EXPECT_TRUE((fs::status(target()).permissions() & fs::perms::owner_exec) != fs::perms::none);
    EXPECT_EQ(app_folder(), std::vector<std::string>{"tidewright"});  // no temporary file left behind

    std::vector<Json> events;
    for (const auto& [id, m] : host_.channel_messages())
      if (id == channel) events.push_back(m);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front()["event"], "Started");
    EXPECT_EQ(events.front()["data"]["contentLength"], archive_size);
    EXPECT_EQ(events.back()["event"], "Finished");
    std::int64_t received = 0;
    // Skips the first and last event, Started and Finished. The chunk lengths in between must add
    // up to the archive's size, so a chunk left out or reported twice would show.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i]["event"], "Progress");
      received += events[i]["data"]["chunkLength"].get<std::int64_t>();
    }
    EXPECT_EQ(received, archive_size);
  }
}

TEST_F(UpdaterPluginTest, RefusesAnythingThatDoesNotVerifyAndLeavesTheExecutableAlone) {
  if (!trusting_test_certificate()) return;
  fs::create_directories(dir_ / "www" / "files");
  start(signer_.public_key());
  Signer stranger;
  const fs::path archive = make_archive(dir_.path(), "tidewright");
  const std::string genuine = signer_.sign(archive, false);
  // The same archive with one byte changed after signing.
  std::string tampered_bytes = read_file(archive);
  // Flipping the lowest bit of the middle byte keeps the size the same, so the length cannot give
  // the change away.
  tampered_bytes[tampered_bytes.size() / 2] ^= 0x01;
  write_file(dir_ / "tampered" / "tidewright.tar.gz", tampered_bytes);
  const fs::path without_exe = make_archive(dir_.path(), "readme");

  // The last case carries a valid signature, which shows that a verified archive is still refused
  // when it lacks the executable.
  struct Case {
    std::string name;
    fs::path archive;
    std::string signature;
    std::string error_part;
  } cases[] = {
      {"tampered archive", dir_ / "tampered" / "tidewright.tar.gz", genuine, "does not match"},
      {"signed by another key", archive, stranger.sign(archive, false), "another key"},
      {"no signature", archive, "", "malformed"},
      {"signed archive without the executable", without_exe, signer_.sign(without_exe, true), "holds no tidewright"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish("0.5.3", c.archive, c.signature);
    Outcome found = call(*plugin_, "check", Json::object());
    // check offers the update without judging its signature; the refusal comes only at
    // installation.
    ASSERT_EQ(found.kind, Outcome::Value) << found;
    Outcome done = call(*plugin_, "download_and_install", {{"rid", found.value["rid"]}, {"onEvent", "__CHANNEL__:1"}});
    ASSERT_EQ(done.kind, Outcome::Error);
    EXPECT_NE(done.error.find(c.error_part), std::string::npos) << done.error;
    EXPECT_EQ(read_file(target()), kOldBuild);
    EXPECT_EQ(app_folder(), std::vector<std::string>{"tidewright"});
  }
  EXPECT_EQ(call(*plugin_, "download_and_install", {{"rid", 4242}}).error, "unknown update");
}

TEST_F(UpdaterPluginTest, RefusesToInstallWithAMalformedConfiguredKey) {
  if (!trusting_test_certificate()) return;
  fs::create_directories(dir_ / "www" / "files");
  start(b64("untrusted comment: nothing here\n"));
  const fs::path archive = make_archive(dir_.path(), "tidewright");
  publish("0.5.3", archive, signer_.sign(archive, false));
  Outcome found = call(*plugin_, "check", Json::object());
  // The bad key does not stop check; it is reported once an installation needs it.
  ASSERT_EQ(found.kind, Outcome::Value) << found;
  Outcome done = call(*plugin_, "download_and_install", {{"rid", found.value["rid"]}});
  EXPECT_EQ(done.error, "the update public key is malformed");
  EXPECT_EQ(read_file(target()), kOldBuild);
}

}  // namespace
}  // namespace tw::nettest
