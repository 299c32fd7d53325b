#pragma once
// The "http" plugin: the page's fetch performed natively (no cross-origin rules, a cookie jar
// that outlives the run). A request is a resource: fetch makes it, fetch_send performs it and
// hands back a response resource whose body fetch_read_body streams piece by piece.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "shell/bridge/plugin.h"
#include "shell/common/resource_table.h"
#include "shell/plugins/http/fetch_engine.h"

namespace tw::http {

class HttpPlugin : public Plugin {
 public:
  HttpPlugin();
  ~HttpPlugin() override;

  std::string name() const override { return "http"; }
  void setup(const AppContext& ctx, Host& host) override;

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

  Result<Answer> fetch(Invocation& call);
  Result<Answer> send(Invocation& call);
  Result<Answer> read_body(Invocation& call);
  Result<Answer> cancel(Invocation& call, bool body);

  ResourceTable<Request> requests_;
  ResourceTable<std::shared_ptr<Exchange>> responses_;
  std::unique_ptr<FetchEngine> engine_;  // last: ending its transfers answers calls that use the tables
};

}  // namespace tw::http
