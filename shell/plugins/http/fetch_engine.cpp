/*
 * Runs HTTP requests on one thread that drives a curl multi handle, and passes each response to
 * its reader through an Exchange. Other threads do not touch the transfers: start, cancel and
 * resume become commands in a queue, and a wakeup makes the loop take them. Each request is a Job
 * that may go through several hops, since redirects are followed here with a new curl handle each
 * time. Curl's callbacks feed the Exchange a head, then body pieces, then an end or error. The
 * Exchange buffers up to a limit, pauses the transfer when full and resumes it as the reader
 * drains it.
 */
#include "shell/plugins/http/fetch_engine.h"

#include "shell/common/http_head.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

namespace tw::http {
namespace {

constexpr const char* kCancelled = "Request canceled";

std::string lower(std::string s) {
  // The cast matters: tolower is undefined for a negative char, which bytes above 127 can be.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

// The name must be given in lower case; only the list's side is lowered.
bool has_header(const HeaderList& h, const std::string& name) {
  return std::any_of(h.begin(), h.end(), [&](const auto& kv) { return lower(kv.first) == name; });
}

struct UrlParts {
  std::string scheme, host, port, user;
};

std::optional<UrlParts> split_url(const std::string& url) {
  CURLU* u = curl_url();
  std::optional<UrlParts> out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    UrlParts p;
    auto get = [&](CURLUPart part, std::string& dst, unsigned flags) {
      char* v = nullptr;
      if (curl_url_get(u, part, &v, flags) == CURLUE_OK && v) dst = v;
      curl_free(v);
    };
    get(CURLUPART_SCHEME, p.scheme, 0);
    get(CURLUPART_HOST, p.host, 0);
    get(CURLUPART_PORT, p.port, CURLU_DEFAULT_PORT);
    get(CURLUPART_USER, p.user, 0);
    p.scheme = lower(p.scheme);
    p.host = lower(p.host);
    out = p;
  }
  curl_url_cleanup(u);
  return out;
}

// Resolves a Location value against the URL that answered with it.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  CURLU* u = curl_url();
  std::optional<std::string> out;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* v = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &v, 0) == CURLUE_OK && v) out = v;
    curl_free(v);
  }
  curl_url_cleanup(u);
  return out;
}

bool same_origin(const UrlParts& a, const UrlParts& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// True when a header or a user name in the URL identifies the caller. The answer decides whether a
// redirect to another origin may be followed.
bool carries_credentials(const RequestConfig& config) {
  for (const auto& [name, value] : config.headers) {
    std::string n = lower(name);
    if (n == "authorization" || n == "proxy-authorization" || n == "x-api-key" || n == "apikey" || n == "cookie")
      return true;
  }
  auto parts = split_url(config.url);
  return parts && !parts->user.empty();
}

// ---------------------------------------------------------------- Exchange

std::shared_ptr<Exchange> Exchange::completed(ResponseHead head, std::vector<std::uint8_t> body) {
  auto ex = std::make_shared<Exchange>(RequestConfig{});
  ex->head_ = std::move(head);
  // The body is cut to the same piece size that read() merges up to. An empty body leaves no
  // piece, so the first read reports the end.
  for (std::size_t off = 0; off < body.size(); off += kMaxChunk) {
    std::size_t n = std::min(kMaxChunk, body.size() - off);
    ex->chunks_.emplace_back(body.begin() + static_cast<long>(off), body.begin() + static_cast<long>(off + n));
    ex->buffered_ += n;
  }
  ex->finished_ = true;
  return ex;
}

void Exchange::set_hooks(std::function<void()> on_cancel, std::function<void()> on_resume) {
  std::lock_guard l(mu_);
  on_cancel_ = std::move(on_cancel);
  on_resume_ = std::move(on_resume);
}

bool Exchange::cancelled() const {
  std::lock_guard l(mu_);
  return cancelled_;
}

void Exchange::on_head(HeadCallback cb) {
  std::unique_lock l(mu_);
  // The callback runs at once when the outcome is known, otherwise it waits for set_head, finish
  // or cancel. As in the other methods, the lock is released first, so a callback may call back
  // into the exchange.
  if (head_) {
    ResponseHead h = *head_;
    l.unlock();
    cb(&h, {});
  } else if (cancelled_ || finished_) {
    // The error is not empty here: finish supplies a text when no head ever came.
    std::string e = cancelled_ ? kCancelled : error_;
    l.unlock();
    cb(nullptr, e);
  } else {
    head_cb_ = std::move(cb);
  }
}

void Exchange::read(ReadCallback cb) {
  std::unique_lock l(mu_);
  if (cancelled_) {
    l.unlock();
    return cb({}, false, kCancelled);
  }
  // Buffered bytes go out before the end or an error is reported, so a connection that breaks late
  // still yields what had arrived.
  if (!chunks_.empty()) {
    std::vector<std::uint8_t> out = std::move(chunks_.front());
    chunks_.pop_front();
    // Small pieces are merged so a fast server does not cost one page round trip each.
    while (!chunks_.empty() && out.size() + chunks_.front().size() <= kMaxChunk) {
      out.insert(out.end(), chunks_.front().begin(), chunks_.front().end());
      chunks_.pop_front();
    }
    buffered_ -= out.size();
    std::function<void()> resume;
    // Resuming waits until the buffer is under half full, so the transfer does not stop and start
    // with each read.
    if (paused_ && buffered_ < kMaxBuffered / 2) {
      paused_ = false;
      resume = on_resume_;
    }
    l.unlock();
    if (resume) resume();
    return cb(std::move(out), false, {});
  }
  if (finished_) {
    std::string e = error_;
    l.unlock();
    return e.empty() ? cb({}, true, {}) : cb({}, false, e);
  }
  if (read_cb_) {
    l.unlock();
    return cb({}, false, "a read of this response body is already pending");
  }
  // A reader is parked only while the buffer is empty; push relies on this to hand it new bytes
  // without breaking their order.
  read_cb_ = std::move(cb);
}

void Exchange::cancel() {
  std::unique_lock l(mu_);
  if (cancelled_) return;
  cancelled_ = true;
  chunks_.clear();
  buffered_ = 0;
  auto head_cb = std::move(head_cb_);
  auto read_cb = std::move(read_cb_);
  head_cb_ = nullptr;
  read_cb_ = nullptr;
  // A finished transfer has nothing left to stop, so the engine is told only when one may still be
  // running.
  auto hook = finished_ ? std::function<void()>() : on_cancel_;
  l.unlock();
  if (head_cb) head_cb(nullptr, kCancelled);
  if (read_cb) read_cb({}, false, kCancelled);
  if (hook) hook();
}

void Exchange::set_head(ResponseHead head) {
  std::unique_lock l(mu_);
  // The first head wins, and after a cancel none is stored. The callback gets a copy because it
  // runs without the lock.
  if (cancelled_ || head_) return;
  head_ = std::move(head);
  auto cb = std::move(head_cb_);
  head_cb_ = nullptr;
  ResponseHead copy = *head_;
  l.unlock();
  if (cb) cb(&copy, {});
}

bool Exchange::push(const char* data, std::size_t size) {
  std::unique_lock l(mu_);
  // Bytes for a cancelled exchange count as taken; write_cb ends the transfer itself.
  if (cancelled_ || size == 0) return true;
  if (read_cb_) {
    auto cb = std::move(read_cb_);
    read_cb_ = nullptr;
    l.unlock();
    cb(std::vector<std::uint8_t>(data, data + size), false, {});
    return true;
  }
  // False means that none of these bytes were stored; curl delivers them again after the pause.
  // The test comes before the append, so the buffer can pass the limit by less than one piece.
  if (buffered_ >= kMaxBuffered) {
    paused_ = true;
    return false;
  }
  chunks_.emplace_back(data, data + size);
  buffered_ += size;
  return true;
}

void Exchange::finish(std::string error) {
  std::unique_lock l(mu_);
  // Only the first outcome counts, which lets the engine call finish after a cancel without
  // effect.
  if (finished_ || cancelled_) return;
  finished_ = true;
  if (!head_ && error.empty()) error = "the connection closed before a response arrived";
  error_ = error;
  auto head_cb = head_ ? HeadCallback() : std::move(head_cb_);
  head_cb_ = nullptr;
  auto read_cb = std::move(read_cb_);
  read_cb_ = nullptr;
  l.unlock();
  if (head_cb) head_cb(nullptr, error);
  if (read_cb) error.empty() ? read_cb({}, true, {}) : read_cb({}, false, error);
}

// ---------------------------------------------------------------- FetchEngine

struct FetchEngine::Job {
  FetchEngine* engine = nullptr;
  std::shared_ptr<Exchange> ex;
  UrlCheck url_allowed;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::string url, method;
  HeaderList headers;
  // Kept for the whole job: curl reads the body from here without copying it, and a 307 or 308
  // sends it again.
  std::optional<std::vector<std::uint8_t>> body;
  bool credentials = false;
  int redirects = 0;
  // The response of the current hop.
  long status = 0;
  std::string status_text;
  HeaderList response_headers;
  HttpHead head;  // the head being read
  bool head_sent = false;
  // Set by header_cb when it ends a hop, together with failure below, and read by on_done to
  // choose what follows.
  std::string redirect_to;
  std::string failure;
  char errbuf[CURL_ERROR_SIZE] = {};

  // The handle leaves the multi before it is cleaned up, and the header list is freed last because
  // curl holds a pointer to it. A second call does nothing.
  void release_easy(CURLM* multi) {
    if (easy) {
      curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);  // also writes the cookie jar
      easy = nullptr;
    }
    if (header_list) curl_slist_free_all(header_list);
    header_list = nullptr;
  }
};

// Lets an exchange reach its engine until the engine goes away.
struct FetchEngine::Mailbox {
  std::mutex mu;
  FetchEngine* engine = nullptr;
};

FetchEngine::FetchEngine(std::string cookie_jar) : cookie_jar_(std::move(cookie_jar)) {
  if (!cookie_jar_.empty()) {
    std::error_code ec;
    auto dir = std::filesystem::path(cookie_jar_).parent_path();
    if (!std::filesystem::exists(dir, ec) && std::filesystem::create_directories(dir, ec))
      ::chmod(dir.c_str(), 0700);  // the jar can hold session cookies
  }
  multi_ = curl_multi_init();
  share_ = curl_share_init();
  // Cookies are shared by all handles. No lock functions are set, since the handles are used only
  // on the worker thread, or after it has been joined.
  curl_share_setopt(static_cast<CURLSH*>(share_), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  mailbox_ = std::make_shared<Mailbox>();
  mailbox_->engine = this;
  // Started last, because run() uses everything set up above.
  thread_ = std::thread([this] { run(); });
}

FetchEngine::~FetchEngine() {
  {
    // Cutting the mailbox first turns later cancels and resumes into no-ops, including those made
    // by callbacks during the shutdown below.
    std::lock_guard l(mailbox_->mu);
    mailbox_->engine = nullptr;
  }
  {
    std::lock_guard l(mu_);
    stop_ = true;
  }
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
  thread_.join();
  // The worker has ended, so this thread may now touch the jobs and their handles. Every waiting
  // reader gets an error instead of silence.
  for (auto& job : jobs_) {
    job->release_easy(static_cast<CURLM*>(multi_));
    job->ex->finish("the application is shutting down");
  }
  jobs_.clear();
  for (auto& c : queue_)
    if (c.kind == Command::Start) c.ex->finish("the application is shutting down");
  // The multi and the share go only after the easy handles that were attached to them.
  curl_multi_cleanup(static_cast<CURLM*>(multi_));
  curl_share_cleanup(static_cast<CURLSH*>(share_));
}

void FetchEngine::start(std::shared_ptr<Exchange> ex, UrlCheck url_allowed) {
  auto box = mailbox_;
  // The hooks are stored in the exchange itself, so a strong pointer here would keep it alive for
  // good.
  std::weak_ptr<Exchange> weak = ex;
  auto send = [box, weak](Command::Kind kind) {
    auto ex = weak.lock();
    if (!ex) return;
    // Held through post(), so the engine cannot be destroyed between the test and the call.
    std::lock_guard l(box->mu);
    if (box->engine) box->engine->post({kind, ex, nullptr});
  };
  ex->set_hooks([send] { send(Command::Cancel); }, [send] { send(Command::Resume); });
  post({Command::Start, std::move(ex), std::move(url_allowed)});
}

void FetchEngine::post(Command c) {
  {
    std::lock_guard l(mu_);
    queue_.push_back(std::move(c));
  }
  // A wakeup sent while the loop is busy makes its next poll return at once, so the command does
  // not wait out the timeout.
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void FetchEngine::run() {
  auto* multi = static_cast<CURLM*>(multi_);
  for (;;) {
    std::vector<Command> commands;
    {
      std::lock_guard l(mu_);
      if (stop_) return;
      // Taken out in one swap, so the commands run without the lock and their callbacks may post
      // new ones.
      commands.swap(queue_);
    }
    for (auto& c : commands) {
      auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const auto& j) { return j->ex == c.ex; });
      switch (c.kind) {
        case Command::Start: {
          // A request cancelled before its start is not begun, and an exchange already running is
          // not started twice.
          if (c.ex->cancelled() || it != jobs_.end()) break;
          auto job = std::make_unique<Job>();
          job->engine = this;
          job->ex = c.ex;
          job->url_allowed = std::move(c.url_allowed);
          const RequestConfig& cfg = c.ex->config();
          job->url = cfg.url;
          job->method = cfg.method;
          job->headers = cfg.headers;
          job->body = cfg.body;
          job->credentials = carries_credentials(cfg);
          // Jobs are held by pointer because curl keeps their addresses, which must not move when
          // the list grows.
          jobs_.push_back(std::move(job));
          begin_hop(*jobs_.back());
          break;
        }
        case Command::Cancel:
          if (it != jobs_.end()) drop(it->get());
          break;
        case Command::Resume:
          // There may be no handle to resume, hence the second test. Unpausing can call write_cb
          // right away.
          if (it != jobs_.end() && (*it)->easy) curl_easy_pause((*it)->easy, CURLPAUSE_CONT);
          break;
      }
    }
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      // Copied before on_done, which removes the handle and thereby invalidates the message.
      CURLcode result = msg->data.result;
      char* priv = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &priv);
      if (priv) on_done(reinterpret_cast<Job*>(priv), result);
    }
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
}

// Destroys the job, so the pointer must not be used afterwards.
void FetchEngine::drop(Job* job) {
  job->release_easy(static_cast<CURLM*>(multi_));
  jobs_.erase(std::remove_if(jobs_.begin(), jobs_.end(), [&](const auto& j) { return j.get() == job; }), jobs_.end());
}

// Starts one request of the job on a fresh handle. The redirect count and head_sent are left
// alone: a hop that redirects has not sent a head. The job may be gone on return if the transfer
// could not start, so callers must not use it again.
void FetchEngine::begin_hop(Job& job) {
  job.status = 0;
  job.status_text.clear();
  job.response_headers.clear();
  job.redirect_to.clear();
  job.failure.clear();
  job.errbuf[0] = 0;

  CURL* e = curl_easy_init();
  job.easy = e;
  curl_easy_setopt(e, CURLOPT_URL, job.url.c_str());
  curl_easy_setopt(e, CURLOPT_PRIVATE, &job);
  curl_easy_setopt(e, CURLOPT_SHARE, static_cast<CURLSH*>(share_));
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed here, under our own rules
  // An empty string offers every encoding curl was built with and decodes the answer, so the
  // exchange receives plain bytes.
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  // Otherwise a proxy's answer to CONNECT would reach header_cb and pass for the response head.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, job.errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &FetchEngine::header_cb);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &job);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &FetchEngine::write_cb);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &job);
  const RequestConfig& cfg = job.ex->config();
  if (cfg.connect_timeout_ms > 0) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, cfg.connect_timeout_ms);
  if (cookie_jar_.empty()) {
    // The empty name turns cookies on without reading a file; they last as long as the engine.
    curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
  } else {
    // The jar is read once into the shared store; every finished transfer writes it back.
    curl_easy_setopt(e, CURLOPT_COOKIEFILE, jar_loaded_ ? "" : cookie_jar_.c_str());
    curl_easy_setopt(e, CURLOPT_COOKIEJAR, cookie_jar_.c_str());
    jar_loaded_ = true;
  }

  const std::string& m = job.method;
  // A body given with GET or HEAD is not sent.
  const bool with_body = job.body.has_value() && m != "GET" && m != "HEAD";
  if (m == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (m == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    if (m == "POST")
      curl_easy_setopt(e, CURLOPT_POST, 1L);
    else
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    if (with_body || m == "POST") {
      // With a null pointer curl would ask its read callback for the body, so an empty body points
      // at this byte with size 0.
      static const char empty = 0;
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(with_body ? job.body->size() : 0));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS,
                       with_body && !job.body->empty() ? reinterpret_cast<const char*>(job.body->data()) : &empty);
    }
  }

  curl_slist* list = nullptr;
  for (const auto& [name, value] : job.headers) {
    if (lower(name) == "content-length") continue;  // curl sizes the body itself
    // Curl takes "Name;" as a header with an empty value, while "Name:" would remove the header.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  // Stops curl from adding "Expect: 100-continue" and holding a larger body back for the server's
  // go-ahead.
  if (!has_header(job.headers, "expect")) list = curl_slist_append(list, "Expect:");
  // Without this curl labels every body as a form post.
  if ((with_body || m == "POST") && !has_header(job.headers, "content-type"))
    list = curl_slist_append(list, "Content-Type:");
  job.header_list = list;
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);

  if (curl_multi_add_handle(static_cast<CURLM*>(multi_), e) != CURLM_OK) {
    job.ex->finish("error sending request for url (" + job.url + "): cannot start the transfer");
    drop(&job);
  }
}

// Curl calls this once per header line; the parser reports true when a block is complete. Any
// return other than the full size aborts the transfer.
std::size_t FetchEngine::header_cb(char* data, std::size_t size, std::size_t n, void* user) {
  auto& job = *static_cast<Job*>(user);
  const std::size_t total = size * n;
  if (job.head_sent) return total;  // trailers
  if (!job.head.feed(std::string_view(data, total))) return total;
  job.status = job.head.status;
  job.status_text = job.head.status_text;
  job.response_headers = job.head.headers;

  // End of one header block.
  if (job.status >= 100 && job.status < 200) return total;  // an interim answer; the real one follows
  const RequestConfig& cfg = job.ex->config();
  // With max_redirects at 0 the redirect itself becomes the response.
  if (is_redirect(job.status) && cfg.max_redirects > 0) {
    std::string location;
    for (const auto& [k, v] : job.response_headers)
      if (lower(k) == "location") location = v;
    std::optional<std::string> target = location.empty() ? std::nullopt : resolve_location(job.url, location);
    std::optional<UrlParts> to = target ? split_url(*target) : std::nullopt;
    std::optional<UrlParts> from = split_url(job.url);
    // Credentials stay within their origin: scheme, host and port must all match, so even a step
    // from http to https on one host is not followed when the request carries them.
    const bool followable = to && from && (to->scheme == "http" || to->scheme == "https") &&
                            !(job.credentials && !same_origin(*from, *to));
    // Anything not followed is handed to the page as the response itself.
    if (followable) {
      // With a limit of 2, the hops at counts 0 and 1 are followed and the third redirect fails.
      if (job.redirects >= cfg.max_redirects) {
        job.failure = "error following redirect for url (" + job.url + "): too many redirects";
      } else if (job.url_allowed && !job.url_allowed(*target)) {
        job.failure = "url not allowed on the configured scope: " + *target;
      } else {
        job.redirect_to = *target;
      }
      // Curl reports this as a write error, which on_done disregards because redirect_to or
      // failure is set.
      return 0;  // ends this hop
    }
  }
  ResponseHead head;
  head.status = job.status;
  head.status_text = job.status_text;
  head.headers = job.response_headers;
  char* eff = nullptr;
  curl_easy_getinfo(job.easy, CURLINFO_EFFECTIVE_URL, &eff);
  head.url = eff ? eff : job.url;
  job.head_sent = true;
  job.ex->set_head(std::move(head));
  return total;
}

std::size_t FetchEngine::write_cb(char* data, std::size_t size, std::size_t n, void* user) {
  auto& job = *static_cast<Job*>(user);
  const std::size_t total = size * n;
  // Returning 0 aborts the transfer, even before the queued cancel command is handled.
  if (job.ex->cancelled()) return 0;
  if (!job.head_sent) return total;
  // When the buffer is full, curl keeps these bytes and offers them again after the resume.
  return job.ex->push(data, total) ? total : CURL_WRITEFUNC_PAUSE;
}

void FetchEngine::on_done(Job* job, int result) {
  auto* multi = static_cast<CURLM*>(multi_);
  const std::string detail = job->errbuf[0] ? job->errbuf : curl_easy_strerror(static_cast<CURLcode>(result));
  // Comes before any change to the job, since the old handle still points into its body and header
  // list, and begin_hop overwrites both pointers.
  job->release_easy(multi);
  if (!job->redirect_to.empty() && !job->ex->cancelled()) {
    const long s = job->status;
    // A 303 turns everything but HEAD into GET; 301 and 302 do so only for POST. A PUT answered
    // with 302 is therefore repeated as PUT with its body, as is any request answered with 307 or
    // 308.
    if ((s == 303 && job->method != "HEAD") || ((s == 301 || s == 302) && job->method == "POST")) {
      job->method = "GET";
      job->body.reset();
      // These headers describe the body just dropped.
      std::erase_if(job->headers, [](const auto& kv) {
        std::string k = lower(kv.first);
        return k == "content-type" || k == "content-length" || k == "content-encoding" || k == "content-language";
      });
    }
    job->url = job->redirect_to;
    ++job->redirects;
    begin_hop(*job);
    return;
  }
  // The recorded reason goes first, as curl's own result would only tell of the write error that
  // header_cb provoked.
  if (!job->failure.empty())
    job->ex->finish(job->failure);
  else if (result != CURLE_OK)
    job->ex->finish(job->head_sent ? "error reading the response body: " + detail
                                   : "error sending request for url (" + job->url + "): " + detail);
  else
    job->ex->finish({});
  drop(job);
}

}  // namespace tw::http
