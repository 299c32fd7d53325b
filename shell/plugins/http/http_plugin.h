#pragma once
// The "http" plugin: the page's fetch performed natively (no cross-origin rules, a cookie jar
// that outlives the run). A request is a resource: fetch makes it, fetch_send performs it and
// hands back a response resource whose body fetch_read_body streams piece by piece.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "shell/bridge/plugin.h"
#include "shell/plugins/http/fetch_engine.h"

namespace tw::http {

class HttpPlugin : public Plugin {
 public:
  HttpPlugin();
  ~HttpPlugin() override;

  std::string name() const override { return "http"; }
  void setup(const AppContext& ctx, Host& host) override;
  bool has_command(std::string_view command) const override;
  void invoke(Invocation call) override;

  // Where the cookies are kept: the application's cache folder.
  static std::string cookie_jar_path(const std::string& identifier);

  // The body chunks that fetch_read_body answers end with one marker byte.
  static constexpr std::uint8_t kMoreFollows = 0;
  static constexpr std::uint8_t kEndOfBody = 1;

 private:
  struct Request {
    std::shared_ptr<Exchange> exchange;
    std::vector<const GrantScope*> scopes;
    bool sent = false;
  };

  void fetch(Invocation& call);
  void send(Invocation& call);
  void read_body(Invocation& call);
  void cancel(Invocation& call, bool body);

  std::unique_ptr<FetchEngine> engine_;
  std::mutex mu_;
  std::uint32_t next_rid_ = 1;
  std::map<std::uint32_t, Request> requests_;
  std::map<std::uint32_t, std::shared_ptr<Exchange>> responses_;
};

}  // namespace tw::http
