#pragma once
// Native HTTP exchanges for the page: libcurl's multi interface on one worker thread, so
// many requests run at once, bodies stream as they arrive and a cancel takes effect at once
// (the worker is woken instead of waiting for curl's next progress tick).

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tw::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RequestConfig {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::optional<std::vector<std::uint8_t>> body;
  long connect_timeout_ms = 0;   // 0: curl's default
  int max_redirects = 20;        // 0: hand every redirect back unfollowed
};

struct ResponseHead {
  long status = 0;
  std::string status_text;
  HeaderList headers;
  std::string url;               // after the redirects that were followed
};

// One request and its response body. Thread-safe: the worker feeds it, the plugin reads it.
class Exchange : public std::enable_shared_from_this<Exchange> {
 public:
  // Exactly one of head / error is set.
  using HeadCallback = std::function<void(const ResponseHead* head, const std::string& error)>;
  // `end` marks the end of the body; `error` a failed or cancelled body.
  using ReadCallback = std::function<void(std::vector<std::uint8_t> data, bool end, const std::string& error)>;

  explicit Exchange(RequestConfig config) : config_(std::move(config)) {}

  // A response that is already complete (a data URL).
  static std::shared_ptr<Exchange> completed(ResponseHead head, std::vector<std::uint8_t> body);

  const RequestConfig& config() const { return config_; }

  // Page side.
  void on_head(HeadCallback cb);
  void read(ReadCallback cb);
  void cancel();
  bool cancelled() const;

  // Worker side.
  void set_head(ResponseHead head);
  // False when the buffer is full: the data was not taken and the transfer must pause.
  bool push(const char* data, std::size_t size);
  void finish(std::string error);
  void set_hooks(std::function<void()> on_cancel, std::function<void()> on_resume);

  static constexpr std::size_t kMaxBuffered = 8u << 20;
  static constexpr std::size_t kMaxChunk = 1u << 20;

 private:
  void fail_pending_locked(const std::string& error, std::vector<std::function<void()>>& out);

  RequestConfig config_;
  mutable std::mutex mu_;
  std::optional<ResponseHead> head_;
  HeadCallback head_cb_;
  ReadCallback read_cb_;
  std::deque<std::vector<std::uint8_t>> chunks_;
  std::size_t buffered_ = 0;
  bool paused_ = false;
  bool finished_ = false;
  bool cancelled_ = false;
  std::string error_;
  std::function<void()> on_cancel_, on_resume_;
};

class FetchEngine {
 public:
  // `cookie_jar`: file that keeps cookies between runs (empty: cookies live in memory only).
  explicit FetchEngine(std::string cookie_jar);
  ~FetchEngine();
  FetchEngine(const FetchEngine&) = delete;
  FetchEngine& operator=(const FetchEngine&) = delete;

  // `url_allowed`: the scope test, applied again to every redirect target.
  using UrlCheck = std::function<bool(const std::string& url)>;
  void start(std::shared_ptr<Exchange> ex, UrlCheck url_allowed);

 private:
  struct Job;
  struct Mailbox;
  struct Command {
    enum Kind { Start, Cancel, Resume } kind;
    std::shared_ptr<Exchange> ex;
    UrlCheck url_allowed;
  };
  void post(Command c);
  void run();
  void begin_hop(Job& job);
  void on_done(Job* job, int result);
  void drop(Job* job);
  static std::size_t header_cb(char* data, std::size_t size, std::size_t n, void* user);
  static std::size_t write_cb(char* data, std::size_t size, std::size_t n, void* user);

  std::string cookie_jar_;
  std::shared_ptr<Mailbox> mailbox_;
  bool jar_loaded_ = false;
  void* multi_ = nullptr;   // CURLM*
  void* share_ = nullptr;   // CURLSH*
  std::mutex mu_;
  std::vector<Command> queue_;
  bool stop_ = false;
  std::vector<std::unique_ptr<Job>> jobs_;
  std::thread thread_;
};

// Header names that carry credentials; a request with one is never redirected elsewhere.
bool carries_credentials(const RequestConfig& config);

}  // namespace tw::http
