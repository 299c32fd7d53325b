#include "shell/plugins/http/http_plugin.h"


#include <curl/curl.h>
#include <sodium.h>

#include <cctype>
#include <cstdlib>

#include "config/app_config.h"
#include "shell/bridge/scope.h"
#include "shell/common/text.h"
#include "shell/plugins/http/data_url.h"

namespace tw::http {
namespace {

bool is_token(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c <= 32 || c >= 127 || std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  return true;
}

bool is_header_value(const std::string& s) {
  for (char c : s)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

std::string scheme_of(const std::string& url) {
  auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return {};
  std::string s = url.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(s[0]))) return {};
  for (auto& c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return s;
}

Json head_json(const ResponseHead& head, std::uint32_t rid) {
  Json headers = Json::array();
  for (const auto& [k, v] : head.headers) headers.push_back(Json::array({k, v}));
  return Json{{"status", head.status},
              {"statusText", head.status_text},
              {"headers", std::move(headers)},
              {"url", head.url},
              {"rid", rid}};
}

std::optional<std::uint32_t> rid_arg(const Json& args) {
  auto it = args.find("rid");
  if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint32_t>();
}

}  // namespace

HttpPlugin::HttpPlugin() = default;
// The engine goes first: ending its transfers answers pending calls, which use the tables below.
HttpPlugin::~HttpPlugin() { engine_.reset(); }

std::string HttpPlugin::cookie_jar_path(const std::string& identifier) {
  std::string base;
  if (const char* c = std::getenv("XDG_CACHE_HOME"); c && *c) {
    base = c;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : "/tmp") + "/.cache";
  }
  return base + "/" + identifier + "/cookies.txt";
}

void HttpPlugin::setup(const AppContext& ctx, Host&) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  engine_ = std::make_unique<FetchEngine>(cookie_jar_path(ctx.config.identifier));
}

bool HttpPlugin::has_command(std::string_view c) const {
  return c == "fetch" || c == "fetch_send" || c == "fetch_read_body" || c == "fetch_cancel" ||
         c == "fetch_cancel_body";
}

void HttpPlugin::invoke(Invocation call) {
  if (call.command == "fetch") return fetch(call);
  if (call.command == "fetch_send") return send(call);
  if (call.command == "fetch_read_body") return read_body(call);
  if (call.command == "fetch_cancel") return cancel(call, false);
  if (call.command == "fetch_cancel_body") return cancel(call, true);
  call.reply->reject("Command " + call.command + " not found");
}

void HttpPlugin::fetch(Invocation& call) {
  const Json& cfg = call.args.contains("clientConfig") ? call.args["clientConfig"] : Json();
  if (!cfg.is_object() || !cfg.contains("url") || !cfg["url"].is_string())
    return call.reply->reject("invalid args for command fetch: clientConfig.url is required");
  RequestConfig rc;
  rc.url = cfg["url"].get<std::string>();
  if (auto m = cfg.find("method"); m != cfg.end() && m->is_string()) rc.method = m->get<std::string>();
  if (!is_token(rc.method)) return call.reply->reject("invalid HTTP method: " + rc.method);
  if (auto h = cfg.find("headers"); h != cfg.end() && !h->is_null()) {
    if (!h->is_array()) return call.reply->reject("invalid args for command fetch: headers must be a list of pairs");
    for (const auto& pair : *h) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
        return call.reply->reject("invalid args for command fetch: headers must be a list of pairs");
      std::string name = pair[0].get<std::string>(), value = pair[1].get<std::string>();
      if (!is_token(name)) return call.reply->reject("invalid header name: " + name);
      if (!is_header_value(value)) return call.reply->reject("invalid value for header " + name);
      rc.headers.emplace_back(std::move(name), std::move(value));
    }
  }
  if (auto d = cfg.find("data"); d != cfg.end() && !d->is_null()) {
    auto bytes = d->is_string() ? text::decode_base64(d->get<std::string>()) : std::nullopt;
    if (!bytes) return call.reply->reject("invalid args for command fetch: data must be base64 text");
    rc.body = std::move(*bytes);
  }
  if (auto t = cfg.find("connectTimeout"); t != cfg.end() && t->is_number()) rc.connect_timeout_ms = t->get<long>();
  if (auto r = cfg.find("maxRedirections"); r != cfg.end() && r->is_number_integer())
    rc.max_redirects = std::max(0, r->get<int>());

  std::shared_ptr<Exchange> ex;
  const std::string scheme = scheme_of(rc.url);
  if (scheme == "data") {
    auto data = parse_data_url(rc.url);
    if (!data) return call.reply->reject("invalid data url: " + rc.url);
    ResponseHead head{200, "OK", {{"content-type", data->mime_type}}, rc.url};
    ex = Exchange::completed(std::move(head), std::move(data->body));
  } else if (scheme != "http" && scheme != "https") {
    return call.reply->reject("scheme " + (scheme.empty() ? rc.url : scheme) + " not supported");
  } else if (!scope::url_allowed(call.scopes, rc.url, scope::UrlRule::Fetch)) {
    return call.reply->reject("url not allowed on the configured scope: " + rc.url);
  } else {
    ex = std::make_shared<Exchange>(std::move(rc));
  }
  std::uint32_t rid;
  {
    std::lock_guard l(mu_);
    rid = next_rid_++;
    requests_[rid] = Request{std::move(ex), call.scopes, false};
  }
  call.reply->resolve(rid);
}

void HttpPlugin::send(Invocation& call) {
  auto rid = rid_arg(call.args);
  std::shared_ptr<Exchange> ex;
  std::vector<const GrantScope*> scopes;
  {
    std::lock_guard l(mu_);
    auto it = rid ? requests_.find(*rid) : requests_.end();
    if (it == requests_.end() || it->second.sent) return call.reply->reject("invalid request id");
    it->second.sent = true;
    ex = it->second.exchange;
    scopes = it->second.scopes;
  }
  ReplyPtr reply = call.reply;
  const std::uint32_t request_rid = *rid;
  if (!ex->config().url.empty())
    engine_->start(ex, [scopes](const std::string& url) {
      return scope::url_allowed(scopes, url, scope::UrlRule::Fetch);
    });
  ex->on_head([this, ex, reply, request_rid](const ResponseHead* head, const std::string& error) {
    std::uint32_t response_rid = 0;
    {
      std::lock_guard l(mu_);
      requests_.erase(request_rid);
      if (head) {
        response_rid = next_rid_++;
        responses_[response_rid] = ex;
      }
    }
    if (head)
      reply->resolve(head_json(*head, response_rid));
    else
      reply->reject(error);
  });
}

void HttpPlugin::read_body(Invocation& call) {
  auto rid = rid_arg(call.args);
  std::shared_ptr<Exchange> ex;
  {
    std::lock_guard l(mu_);
    auto it = rid ? responses_.find(*rid) : responses_.end();
    if (it == responses_.end()) return call.reply->reject("invalid response id");
    ex = it->second;
  }
  ReplyPtr reply = call.reply;
  const std::uint32_t response_rid = *rid;
  ex->read([this, reply, response_rid](std::vector<std::uint8_t> data, bool end, const std::string& error) {
    if (end || !error.empty()) {
      std::lock_guard l(mu_);
      responses_.erase(response_rid);
    }
    if (!error.empty()) return reply->reject(error);
    data.push_back(end ? kEndOfBody : kMoreFollows);
    reply->resolve_bytes(std::move(data));
  });
}

void HttpPlugin::cancel(Invocation& call, bool body) {
  auto rid = rid_arg(call.args);
  std::shared_ptr<Exchange> ex;
  if (rid) {
    std::lock_guard l(mu_);
    if (body) {
      if (auto it = responses_.find(*rid); it != responses_.end()) {
        ex = it->second;
        responses_.erase(it);
      }
    } else if (auto it = requests_.find(*rid); it != requests_.end()) {
      ex = it->second.exchange;
      requests_.erase(it);
    }
  }
  // Cancelling something already finished or unknown is not an error: the page races the network.
  if (ex) ex->cancel();
  call.reply->resolve(nullptr);
}

}  // namespace tw::http
