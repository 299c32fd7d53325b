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
  long block_status = 0;
  curl_off_t block_length = -1;
  bool head_done = false;
  std::function<void(curl_off_t)> on_head;
  std::function<void(std::size_t)> on_chunk;
};

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto& st = *static_cast<GetState*>(user);
  const std::size_t total = size * n;
  std::string line(data, total);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    auto sp = line.find(' ');
    st.block_status = sp == std::string::npos ? 0 : std::strtol(line.c_str() + sp + 1, nullptr, 10);
    st.block_length = -1;
  } else if (line.empty()) {
    // Only the final answer counts; redirects and interim answers also end header blocks.
    if (!st.head_done && st.block_status >= 200 && st.block_status < 300) {
      st.head_done = true;
      if (st.on_head) st.on_head(st.block_length);
    }
  } else if (strncasecmp(line.c_str(), "content-length:", 15) == 0) {
    st.block_length = std::strtoll(line.c_str() + 15, nullptr, 10);
  }
  return total;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto& st = *static_cast<GetState*>(user);
  const std::size_t total = size * n;
  if (!st.head_done) return total;  // the body of a redirect
  if (st.result->body.size() + total > st.limit) return 0;
  st.result->body.insert(st.result->body.end(), data, data + total);
  if (st.on_chunk) st.on_chunk(total);
  return total;
}

HttpResult http_get(const std::string& url, std::size_t limit, bool compressed,
                    std::function<void(curl_off_t)> on_head = {}, std::function<void(std::size_t)> on_chunk = {}) {
  HttpResult result;
  GetState st{&result, limit, 0, -1, false, std::move(on_head), std::move(on_chunk)};
  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* e = curl_easy_init();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 30L);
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
  CURLcode rc = curl_easy_perform(e);
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &result.status);
  curl_easy_cleanup(e);
  if (rc == CURLE_WRITE_ERROR && result.body.size() + CURL_MAX_WRITE_SIZE > limit)
    result.error = "the download is larger than expected";
  else if (rc != CURLE_OK)
    result.error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  return result;
}

std::optional<SemVer> parse_version(std::string text) {
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.erase(0, 1);
  return SemVer::parse(text);
}

std::optional<std::uint64_t> channel_id(const Json& args) {
  auto it = args.find("onEvent");
  if (it == args.end() || !it->is_string()) return std::nullopt;
  const std::string s = it->get<std::string>();
  constexpr std::string_view prefix = "__CHANNEL__:";
  if (s.rfind(prefix, 0) != 0) return std::nullopt;
  char* end = nullptr;
  const unsigned long long id = std::strtoull(s.c_str() + prefix.size(), &end, 10);
  if (!end || *end) return std::nullopt;
  return id;
}

}  // namespace

std::string replace_executable(const std::string& target, const std::vector<std::uint8_t>& contents) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(target).parent_path();
  std::string tmpl = (dir / ".tidewright-update-XXXXXX").string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return "cannot install the update in " + dir.string() + ": " + std::strerror(errno);
  auto fail = [&](const char* what) {
    std::string msg = std::string("cannot install the update (") + what + "): " + std::strerror(errno);
    ::close(fd);
    ::unlink(tmpl.c_str());
    return msg;
  };
  std::size_t off = 0;
  while (off < contents.size()) {
    ssize_t w = ::write(fd, contents.data() + off, contents.size() - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    off += static_cast<std::size_t>(w);
  }
  struct stat st{};
  const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) | 0100 : 0755;
  if (::fchmod(fd, mode) != 0) return fail("chmod");
  if (::fsync(fd) != 0) return fail("fsync");
  if (::close(fd) != 0) {
    ::unlink(tmpl.c_str());
    return std::string("cannot install the update (close): ") + std::strerror(errno);
  }
  if (::rename(tmpl.c_str(), target.c_str()) != 0) {
    std::string msg = std::string("cannot install the update (rename): ") + std::strerror(errno);
    ::unlink(tmpl.c_str());
    return msg;
  }
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

UpdaterPlugin::UpdaterPlugin(std::string install_target) : install_target_(std::move(install_target)) {}

void UpdaterPlugin::setup(const AppContext& ctx, Host& host) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  host_ = &host;
  endpoint_ = ctx.updater_endpoint();
  pubkey_ = ctx.updater_pubkey();
  current_ = ctx.product.version;
  executable_name_ = ctx.product.package_name;
  if (install_target_.empty()) install_target_ = launch::executable();
}

bool UpdaterPlugin::has_command(std::string_view c) const { return c == "check" || c == "download_and_install"; }

void UpdaterPlugin::invoke(Invocation call) {
  ReplyPtr reply = call.reply;
  if (call.command == "check") {
    host_->run_in_background([this, reply] { check(reply); });
    return;
  }
  if (call.command == "download_and_install") {
    Offer offer;
    {
      std::lock_guard l(mu_);
      auto rid = call.args.find("rid");
      auto it = rid != call.args.end() && rid->is_number_unsigned() ? offers_.find(rid->get<std::uint32_t>())
                                                                     : offers_.end();
      if (it == offers_.end()) return reply->reject("unknown update");
      offer = it->second;
    }
    auto channel = channel_id(call.args);
    host_->run_in_background([this, offer = std::move(offer), channel, reply] {
      download_and_install(offer, channel, reply);
    });
    return;
  }
  reply->reject("Command " + call.command + " not found");
}

void UpdaterPlugin::check(ReplyPtr reply) {
  HttpResult r = http_get(endpoint_, kMaxFeed, true);
  if (!r.error.empty()) return reply->reject("could not fetch the update feed: " + r.error);
  if (r.status < 200 || r.status >= 300)
    return reply->reject("could not fetch the update feed: status " + std::to_string(r.status));
  Json feed = Json::parse(r.body.begin(), r.body.end(), nullptr, false);
  if (!feed.is_object() || !feed.contains("version") || !feed["version"].is_string())
    return reply->reject("the update feed is not valid: it names no version");
  const std::string version_text = feed["version"].get<std::string>();
  auto version = parse_version(version_text);
  if (!version) return reply->reject("the update feed is not valid: version " + version_text);
  if (version->compare(current_) <= 0) return reply->resolve(nullptr);

  const Json* platform = nullptr;
  if (auto p = feed.find("platforms"); p != feed.end() && p->is_object())
    if (auto q = p->find(kPlatform); q != p->end() && q->is_object()) platform = &*q;
  if (!platform || !platform->contains("url") || !(*platform)["url"].is_string() ||
      !platform->contains("signature") || !(*platform)["signature"].is_string())
    return reply->reject(std::string("the update feed offers no build for ") + kPlatform);

  Offer offer{version->to_string(), (*platform)["url"].get<std::string>(),
              (*platform)["signature"].get<std::string>()};
  std::uint32_t rid;
  {
    std::lock_guard l(mu_);
    rid = next_rid_++;
    offers_[rid] = offer;
  }
  auto text_or_null = [&](const char* key) -> Json {
    auto it = feed.find(key);
    return it != feed.end() && it->is_string() ? *it : Json();
  };
  reply->resolve(Json{{"rid", rid},
                      {"currentVersion", current_.to_string()},
                      {"version", offer.version},
                      {"date", text_or_null("pub_date")},
                      {"body", text_or_null("notes")},
                      {"rawJson", feed}});
}

void UpdaterPlugin::download_and_install(Offer offer, std::optional<std::uint64_t> channel, ReplyPtr reply) {
  if (installing_.exchange(true)) return reply->reject("an update is already being installed");
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag = false; }
  } done{installing_};

  auto send = [&](Json message) {
    if (channel) host_->send_channel(*channel, message);
  };
  std::string error;
  auto key = minisign::parse_public_key(pubkey_, error);
  if (!key) return reply->reject(error);
  if (install_target_.empty()) return reply->reject("cannot install the update: the running executable is unknown");

  HttpResult r = http_get(
      offer.url, kMaxArchive, false,
      [&](curl_off_t length) {
        Json data = Json::object();
        if (length >= 0) data["contentLength"] = length;
        send(Json{{"event", "Started"}, {"data", data}});
      },
      [&](std::size_t n) { send(Json{{"event", "Progress"}, {"data", {{"chunkLength", n}}}}); });
  if (!r.error.empty()) return reply->reject("could not download the update: " + r.error);
  if (r.status < 200 || r.status >= 300)
    return reply->reject("could not download the update: status " + std::to_string(r.status));
  send(Json{{"event", "Finished"}});

  // Nothing of the download is used before its signature has verified.
  if (std::string why = minisign::verify(*key, offer.signature, r.body); !why.empty()) return reply->reject(why);
  auto exe = archive::extract_from_tar_gz(r.body, executable_name_, error);
  if (!exe) return reply->reject(error);
  if (std::string why = replace_executable(install_target_, *exe); !why.empty()) return reply->reject(why);
  reply->resolve(nullptr);
}

}  // namespace tw::updater
