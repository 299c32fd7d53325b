/*
 * Turns the page's fetch commands into HTTP exchanges and hands their results back. A request
 * passes through two tables: fetch checks the JSON arguments and files an unsent exchange under a
 * request id, then fetch_send starts it and, when the head arrives, swaps that id for a response
 * id. fetch_read_body then pulls the body through the response id, one piece per call, until the
 * end or an error removes it. Either cancel command takes the exchange out of its table before
 * stopping it. setup creates the engine, so it has to run before any http or https request is
 * sent.
 */
#include "shell/plugins/http/http_plugin.h"


#include <curl/curl.h>
#include <sodium.h>

#include <cctype>
#include <cstdlib>

#include "config/app_config.h"
#include "shell/bridge/scope.h"
#include "shell/common/text.h"
#include "shell/plugins/http/data_url.h"
#include "shell/platform/folders.h"

namespace tw::http {
namespace {

// Accepts printable ASCII without spaces or separators, and refuses the empty string: "X-Id"
// passes, "X Id" and "X:Id" do not. Used for both methods and header names.
bool is_token(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c <= 32 || c >= 127 || std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  return true;
}

// A line break would end the header early and let the rest of the value pass as another header; a
// NUL would cut it short as a C string. An empty value is accepted.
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

// Headers go out as a list of pairs, not an object, so repeated names such as set-cookie all
// survive in order. `rid` is the response id, not the request's.
Json head_json(const ResponseHead& head, std::uint32_t rid) {
  Json headers = Json::array();
  for (const auto& [k, v] : head.headers) headers.push_back(Json::array({k, v}));
  return Json{{"status", head.status},
              {"statusText", head.status_text},
              {"headers", std::move(headers)},
              {"url", head.url},
              {"rid", rid}};
}

// A missing id, a negative number, a fraction or a string all yield nullopt, which callers treat
// like an unknown id.
std::optional<std::uint64_t> rid_arg(const Json& args) {
  auto it = args.find("rid");
  if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

}  // namespace

// fetch only builds the request; the network work happens behind the engine, whose answers
// come back through the callbacks, so every command answers from the main loop.
HttpPlugin::HttpPlugin() {
  declare("fetch", RunsOn::Main, [this](Invocation& c) { return fetch(c); });
  declare("fetch_send", RunsOn::Main, [this](Invocation& c) { return send(c); });
  declare("fetch_read_body", RunsOn::Main, [this](Invocation& c) { return read_body(c); });
  declare("fetch_cancel", RunsOn::Main, [this](Invocation& c) { return cancel(c, false); });
  declare("fetch_cancel_body", RunsOn::Main, [this](Invocation& c) { return cancel(c, true); });
}
// The engine goes first: ending its transfers answers pending calls, which use the tables below.
HttpPlugin::~HttpPlugin() { engine_.reset(); }

// Without a cache folder the jar goes under /tmp: identifier "app" gives "/tmp/app/cookies.txt".
std::string HttpPlugin::cookie_jar_path(const std::string& identifier) {
  auto base = platform::cache_home();
  return (base ? base.value() : std::string("/tmp")) + "/" + identifier + "/cookies.txt";
}

void HttpPlugin::setup(const AppContext& ctx, Host&) {
  // libcurl's global state has to be ready before the engine uses it.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  engine_ = std::make_unique<FetchEngine>(cookie_jar_path(ctx.config.identifier));
}

Result<Answer> HttpPlugin::fetch(Invocation& call) {
  // A missing clientConfig becomes a null value, which the object check below then refuses.
  const Json& cfg = call.args.contains("clientConfig") ? call.args["clientConfig"] : Json();
  if (!cfg.is_object() || !cfg.contains("url") || !cfg["url"].is_string())
    return Error{ErrorKind::Invalid, "invalid args for command fetch: clientConfig.url is required"};
  RequestConfig rc;
  rc.url = cfg["url"].get<std::string>();
  // A data URL's own text may hold an encoded NUL; no other URL may hold one in any form.
  const std::string scheme = scheme_of(rc.url);
  if (Status clean = scope::refuse_nul_in_url(rc.url);
      !clean && (scheme != "data" || rc.url.find('\0') != std::string::npos))
    return clean.error();
  // A method that is absent or not a string leaves the default GET.
  if (auto m = cfg.find("method"); m != cfg.end() && m->is_string()) rc.method = m->get<std::string>();
  if (!is_token(rc.method)) return Error{ErrorKind::Invalid, "invalid HTTP method: " + rc.method};
  if (auto h = cfg.find("headers"); h != cfg.end() && !h->is_null()) {
    if (!h->is_array()) return Error{ErrorKind::Invalid, "invalid args for command fetch: headers must be a list of pairs"};
    for (const auto& pair : *h) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
        return Error{ErrorKind::Invalid, "invalid args for command fetch: headers must be a list of pairs"};
      std::string name = pair[0].get<std::string>(), value = pair[1].get<std::string>();
      if (!is_token(name)) return Error{ErrorKind::Invalid, "invalid header name: " + name};
      if (!is_header_value(value)) return Error{ErrorKind::Invalid, "invalid value for header " + name};
      rc.headers.emplace_back(std::move(name), std::move(value));
    }
  }
  if (auto d = cfg.find("data"); d != cfg.end() && !d->is_null()) {
    auto bytes = d->is_string() ? text::decode_base64(d->get<std::string>()) : std::nullopt;
    if (!bytes) return Error{ErrorKind::Invalid, "invalid args for command fetch: data must be base64 text"};
    rc.body = std::move(*bytes);
  }
  if (auto t = cfg.find("connectTimeout"); t != cfg.end() && t->is_number()) rc.connect_timeout_ms = t->get<long>();
  // Negative counts become 0, so -1 means redirects are handed back unfollowed; a value that isn't
  // an integer keeps the default of 20.
  if (auto r = cfg.find("maxRedirections"); r != cfg.end() && r->is_number_integer())
    rc.max_redirects = std::max(0, r->get<int>());

  std::shared_ptr<Exchange> ex;
  // A data URL is answered from its own text without the network, yet the page still has to call
  // fetch_send to get the head.
  if (scheme == "data") {
    auto data = parse_data_url(rc.url);
    if (!data) return Error{ErrorKind::Invalid, "invalid data url: " + rc.url};
    ResponseHead head{200, "OK", {{"content-type", data->mime_type}}, rc.url};
    ex = Exchange::completed(std::move(head), std::move(data->body));
  } else if (scheme != "http" && scheme != "https") {
    return Error{ErrorKind::Invalid, "scheme " + (scheme.empty() ? rc.url : scheme) + " not supported"};
  } else if (!scope::url_allowed(call.scopes, rc.url, scope::UrlRule::Fetch)) {
    return Error{ErrorKind::Forbidden, "url not allowed on the configured scope: " + rc.url};
  } else {
    ex = std::make_shared<Exchange>(std::move(rc));
  }
  // The grants of this call are kept with the request, and fetch_send applies them instead of its
  // own. Only pointers are stored, so the scopes must outlive the request and its transfer.
  return Json(requests_.add(Request{std::move(ex), call.scopes, false}));
}

Result<Answer> HttpPlugin::send(Invocation& call) {
  auto rid = rid_arg(call.args);
  Request* request = rid ? requests_.get(*rid) : nullptr;
  // Each request is sent once; only this (main) thread marks it.
  if (!request || request->sent) return Error{ErrorKind::NotFound, "invalid request id"};
  // The entry stays in the table until the head arrives, so fetch_cancel can still find a request
  // in flight.
  request->sent = true;
  // Copied out because the head callback erases the table entry, after which `request` would
  // dangle.
  std::shared_ptr<Exchange> ex = request->exchange;
  std::vector<const GrantScope*> scopes = request->scopes;
  ReplyPtr reply = call.reply;
  const std::uint64_t request_rid = *rid;
  // A request for the network always has a URL by now, since fetch demanded an http or https
  // scheme; a completed exchange needs no transfer.
  if (!ex->config().url.empty())
    engine_->start(ex, [scopes](const std::string& url) {
      return scope::url_allowed(scopes, url, scope::UrlRule::Fetch);
    });
  ex->on_head([this, ex, reply, request_rid](const ResponseHead* head, const std::string& error) {
    // Success and failure both retire the request id; only success creates a response id.
    requests_.erase(request_rid);
    if (!head) return reply->reject(error);
    reply->resolve(head_json(*head, responses_.add(ex)));
  });
  return Answer::later();
}

Result<Answer> HttpPlugin::read_body(Invocation& call) {
  auto rid = rid_arg(call.args);
  std::shared_ptr<Exchange>* found = rid ? responses_.get(*rid) : nullptr;
  if (!found) return Error{ErrorKind::NotFound, "invalid response id"};
  // Holding its own reference keeps the exchange alive if fetch_cancel_body removes the entry
  // meanwhile.
  std::shared_ptr<Exchange> ex = *found;
  ReplyPtr reply = call.reply;
  const std::uint64_t response_rid = *rid;
  ex->read([this, reply, response_rid](std::vector<std::uint8_t> data, bool end, const std::string& error) {
    if (end || !error.empty()) responses_.erase(response_rid);
    if (!error.empty()) return reply->reject(error);
    // The marker is added even to an empty piece: bytes 65 66 with more to come go out as 65 66 0,
    // and an empty last piece as the single byte 1.
    data.push_back(end ? kEndOfBody : kMoreFollows);
    reply->resolve_bytes(std::move(data));
  });
  return Answer::later();
}

// `body` selects the table: responses when true, requests when false. Taking the entry out first
// means the id no longer works for later commands.
Result<Answer> HttpPlugin::cancel(Invocation& call, bool body) {
  auto rid = rid_arg(call.args);
  std::shared_ptr<Exchange> ex;
  if (rid && body) {
    if (auto r = responses_.take(*rid)) ex = std::move(*r);
  } else if (rid) {
    if (auto r = requests_.take(*rid)) ex = r->exchange;
  }
  // Cancelling something already finished or unknown is not an error: the page races the network.
  if (ex) ex->cancel();
  return nullptr;
}

}  // namespace tw::http
