/*
 * Finds and installs a newer build of the program. check fetches the feed, compares versions and
 * keeps the build's url and signature as an offer under a resource id; download_and_install takes
 * that id, fetches the archive, verifies it, unpacks the executable and puts it in place of the
 * installed one. Both download through http_get, whose curl callbacks share one GetState. setup
 * must come first, since it supplies the host, the feed address and the key. The commands run on
 * pool threads and may overlap, so installing_ admits one install at a time.
 */
#include "shell/plugins/updater/updater_plugin.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "shell/bridge/launch.h"
#include "shell/bridge/bridge.h"
#include "shell/bridge/scope.h"
#include "shell/common/fs_ops.h"
#include "shell/common/http_head.h"
#include "shell/plugins/updater/archive.h"
#include "shell/plugins/updater/minisign.h"

namespace tw::updater {
namespace {

constexpr std::size_t kMaxFeed = 4u << 20;
constexpr std::size_t kMaxArchive = 1u << 30;

struct HttpResult {
  long status = 0;
  std::string error;
  std::vector<std::uint8_t> body;
};

struct GetState {
  HttpResult* result;
  std::size_t limit;
  HttpHead head;
  bool head_done = false;
  std::function<void(curl_off_t)> on_head;
  std::function<void(std::size_t)> on_chunk;
};

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto& st = *static_cast<GetState*>(user);
  const std::size_t total = size * n;
  if (!st.head.feed(std::string_view(data, total))) return total;
  // Only the final answer counts; redirects and interim answers also end heads.
  if (!st.head_done && st.head.status >= 200 && st.head.status < 300) {
    st.head_done = true;
    const std::string length = st.head.header("content-length");
    if (st.on_head) st.on_head(length.empty() ? -1 : std::strtoll(length.c_str(), nullptr, 10));
  }
  return total;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto& st = *static_cast<GetState*>(user);
  const std::size_t total = size * n;
  // This also drops the body of a final error answer; the caller then has the status to go by.
  if (!st.head_done) return total;  // the body of a redirect
  // Returning less than total makes curl stop with CURLE_WRITE_ERROR, so the body never grows past
  // the limit.
  if (st.result->body.size() + total > st.limit) return 0;
  st.result->body.insert(st.result->body.end(), data, data + total);
  if (st.on_chunk) st.on_chunk(total);
  return total;
}

// Gives up once the application has begun to end, so the pool can be joined.
int on_progress(void* host, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return host && static_cast<Host*>(host)->stopping() ? 1 : 0;
}

HttpResult http_get(Host* host, const std::string& url, std::size_t limit, bool compressed,
                    std::function<void(curl_off_t)> on_head = {}, std::function<void(std::size_t)> on_chunk = {}) {
  HttpResult result;
  GetState st{&result, limit, {}, false, std::move(on_head), std::move(on_chunk)};
  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* e = curl_easy_init();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  // Without this curl may use signals for timeouts, which does not suit transfers on several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects have a list of their own; it keeps them from leading to another scheme.
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 30L);
  // Gives up after 60 seconds below one byte a second. No total time is set, so a slow download
  // that still moves is left to run.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, 60L);
  // Progress counts the bytes as sent, so archives are fetched as they are.
  if (compressed) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e, CURLOPT_USERAGENT, "tidewright-updater");
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &st);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &st);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, host);
  CURLcode rc = curl_easy_perform(e);
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &result.status);
  curl_easy_cleanup(e);
  // A refused chunk holds at most CURL_MAX_WRITE_SIZE bytes, so the body is then within that
  // distance of the limit. With the feed's limit of 4194304, a chunk of 10000 after 4190000 bytes
  // is refused, and 4190000 + 16384 is above the limit. Other write errors keep curl's own
  // message.
  if (rc == CURLE_WRITE_ERROR && result.body.size() + CURL_MAX_WRITE_SIZE > limit)
    result.error = "the download is larger than expected";
  else if (rc != CURLE_OK)
    result.error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  return result;
}

// Accepts one leading v, so v1.2.3 reads as 1.2.3.
std::optional<SemVer> parse_version(std::string text) {
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.erase(0, 1);
  return SemVer::parse(text);
}

}  // namespace

Status replace_executable(const std::string& target, const std::vector<std::uint8_t>& contents) {
  struct stat st{};
  // Keeps the mode of the file being replaced and adds the owner's execute bit: 0644 becomes 0744.
  // A target that cannot be examined gets 0755.
  const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) | 0100 : 0755;
  fsops::WriteOptions options;
  options.permissions = mode;
  options.failure = "cannot install the update at";
  return fsops::write_file_atomic(target, std::string_view(reinterpret_cast<const char*>(contents.data()), contents.size()),
                                  options);
}

UpdaterPlugin::UpdaterPlugin(std::string install_target) : install_target_(std::move(install_target)) {
  // Both reach the network: on the host's pool, which is joined before the plugin goes.
  declare("check", RunsOn::Pool, [this](Invocation&) { return check(); });
  declare("download_and_install", RunsOn::Pool, [this](Invocation& c) -> Result<Answer> {
    auto rid = c.args.find("rid");
    // A missing, negative or non-integer rid is answered like an unknown one.
    auto offer = rid != c.args.end() && rid->is_number_unsigned() ? offers_.get(rid->get<std::uint64_t>()) : nullptr;
    if (!offer) return Error{ErrorKind::NotFound, "unknown update"};
    auto channel = c.args.contains("onEvent") ? parse_channel(c.args["onEvent"]) : std::nullopt;
    return download_and_install(*offer, channel);
  });
}


void UpdaterPlugin::setup(const AppContext& ctx, Host& host) {
  // curl's global state has to be set up before pool threads make their first handles.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  host_ = &host;
  // These members are written here and then read by pool threads without a lock, so they must not
  // change once commands can run.
  endpoint_ = ctx.updater_endpoint();
  pubkey_ = ctx.updater_pubkey();
  current_ = ctx.product.version;
  executable_name_ = ctx.product.package_name;
  if (install_target_.empty()) install_target_ = launch::executable();
}

Result<Answer> UpdaterPlugin::check() {
  HttpResult r = http_get(host_, endpoint_, kMaxFeed, true);
  if (!r.error.empty()) return Error{ErrorKind::Io, "could not fetch the update feed: " + r.error};
  if (r.status < 200 || r.status >= 300)
    return Error{ErrorKind::Io, "could not fetch the update feed: status " + std::to_string(r.status)};
  Json feed = Json::parse(r.body.begin(), r.body.end(), nullptr, false);
  if (!feed.is_object() || !feed.contains("version") || !feed["version"].is_string())
    return Error{ErrorKind::Io, "the update feed is not valid: it names no version"};
  const std::string version_text = feed["version"].get<std::string>();
  auto version = parse_version(version_text);
  if (!version) return Error{ErrorKind::Io, "the update feed is not valid: version " + version_text};
  // Tested before the platform entry, so a program that is up to date does not fail on a feed with
  // no build for it. An older version is not offered either.
  if (version->compare(current_) <= 0) return nullptr;

  const Json* platform = nullptr;
  if (auto p = feed.find("platforms"); p != feed.end() && p->is_object())
    if (auto q = p->find(kPlatform); q != p->end() && q->is_object()) platform = &*q;
  if (!platform || !platform->contains("url") || !(*platform)["url"].is_string() ||
      !platform->contains("signature") || !(*platform)["signature"].is_string())
    return Error{ErrorKind::Io, std::string("the update feed offers no build for ") + kPlatform};

  Offer offer{version->to_string(), (*platform)["url"].get<std::string>(),
              (*platform)["signature"].get<std::string>()};
  if (Status clean = scope::refuse_nul_in_url(offer.url); !clean)
    return Error{ErrorKind::Invalid, "the update feed is not valid: " + clean.error().text};
  // The page names the offer by this id, and the install uses the url and signature kept here, not
  // values sent back by the page.
  const std::uint64_t rid = offers_.add(offer);
  auto text_or_null = [&](const char* key) -> Json {
    auto it = feed.find(key);
    return it != feed.end() && it->is_string() ? *it : Json();
  };
  return Json{{"rid", rid},
                      {"currentVersion", current_.to_string()},
                      {"version", offer.version},
                      {"date", text_or_null("pub_date")},
                      {"body", text_or_null("notes")},
                      {"rawJson", feed}};
}

Result<Answer> UpdaterPlugin::download_and_install(Offer offer, std::optional<std::uint64_t> channel) {
  // exchange sets the flag and tells whether it was already set. Done is created only after this
  // test, so a refused call cannot clear the flag of the running install; from then on every
  // return clears it.
  if (installing_.exchange(true)) return Error{ErrorKind::Io, "an update is already being installed"};
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag = false; }
  } done{installing_};

  auto send = [&](Json message) {
    if (channel) host_->send_channel(*channel, message);
  };
  // Parsed before the download, so a bad key fails without fetching anything; the same goes for
  // the target below.
  auto key = minisign::parse_public_key(pubkey_);
  if (!key) return key.error();
  if (install_target_.empty()) return Error{ErrorKind::Io, "cannot install the update: the running executable is unknown"};

  HttpResult r = http_get(
      host_, offer.url, kMaxArchive, false,
      [&](curl_off_t length) {
        Json data = Json::object();
        // A length of -1 means the server named none, and the field is left out.
        if (length >= 0) data["contentLength"] = length;
        send(Json{{"event", "Started"}, {"data", data}});
      },
      [&](std::size_t n) { send(Json{{"event", "Progress"}, {"data", {{"chunkLength", n}}}}); });
  if (!r.error.empty()) return Error{ErrorKind::Io, "could not download the update: " + r.error};
  if (r.status < 200 || r.status >= 300)
    return Error{ErrorKind::Io, "could not download the update: status " + std::to_string(r.status)};
  // Tells that the download has ended, not the install: the steps below can still fail, and the
  // command's answer reports that.
  send(Json{{"event", "Finished"}});

  // Nothing of the download is used before its signature has verified.
  TW_RETURN_IF_ERROR(minisign::verify(key.value(), offer.signature, r.body));
  TW_ASSIGN_OR_RETURN(auto exe, archive::extract_from_tar_gz(r.body, executable_name_));
  // This process goes on as the old build; the new one runs from the next start.
  TW_RETURN_IF_ERROR(replace_executable(install_target_, exe));
  return nullptr;
}

}  // namespace tw::updater
