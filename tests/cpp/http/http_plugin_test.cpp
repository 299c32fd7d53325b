/*
 * Runs the HTTP plugin's commands against a local server and compares what came back with what the
 * server saw or sent. A request takes several calls: "fetch" turns a clientConfig into a rid,
 * "fetch_send" turns that rid into a response head with a rid for the body, and "fetch_read_body"
 * hands out the body piece by piece. The fixture's open, send, read and read_all wrap these steps
 * in that order, while tests that cancel or shut down start single calls and leave them pending.
 * One server process serves the whole suite; the plugin, its host and its cache folder are new for
 * each test.
 */
#include <gtest/gtest.h>
#include <curl/curl.h>
#include <sodium.h>
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "config/app_config.h"
#include "http/net_harness.h"
#include "shell/plugins/http/http_plugin.h"
#include "support/test_support.h"

namespace tw::nettest {
namespace {

using test::read_file;
using test::RunResult;
using test::run_program;
using test::TempDir;
using test::write_file;

// Scopes are handed to the plugin as pointers, so the object is static and outlives every call
// that refers to it.
const GrantScope& fetch_scope() {
  static const GrantScope s{{Json{{"url", "https://**"}}, Json{{"url", "http://**"}}}, {}};
  return s;
}

// Standard alphabet with padding. The encoded length that libsodium reports includes a terminating
// NUL: for "{}" it is 5, the call writes "e30=" plus the NUL, and the resize cuts the string back
// to 4 characters.
std::string b64(const std::string& s) {
  std::string out(sodium_base64_encoded_len(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// Decoded data is never longer than its base64 text, so a buffer of s.size() is enough; len then
// gives the real length. "e30=" starts with a 4-byte buffer and ends as the 2 bytes "{}".
std::string unb64(const std::string& s) {
  std::string out(s.size(), '\0');
  std::size_t len = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), s.data(), s.size(), nullptr, &len,
                    nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(len);
  return out;
}

class HttpPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the plugin starts, so that its cookie jar lands in this test's own folder.
    // The final 1 overwrites a value left by the environment or by an earlier test.
    setenv("XDG_CACHE_HOME", (cache_ / "cache").c_str(), 1);
    start_plugin();
  }
  // Kept apart from SetUp so that a test can end one plugin and start another on the same cache
  // folder. Reset plugin_ first: plain reassignment would construct the new plugin while the old
  // one still exists.
  void start_plugin() {
    plugin_ = std::make_unique<http::HttpPlugin>();
    plugin_->setup(context(), host_);
  }
  // Built on first use and then shared by every test in the process, so tests must treat it as
  // read-only.
  static const AppContext& context() {
    static AppContext ctx = build_context(embedded_asset_table());
    return ctx;
  }

  // Tests fill this with designated initialisers, which have to follow the order of the fields
  // here. An absent body is sent as a null "data", and an absent max_redirections leaves the key
  // out of the config altogether.
  struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    std::optional<int> max_redirections;
  };

  // Performs just the "fetch" step and returns its outcome unchecked, so that tests can look at
  // refusals as well as at the rid. Passing an empty scope list means that no URL has been
  // granted.
  Outcome open(const Request& r, std::vector<const GrantScope*> scopes = {&fetch_scope()}) {
    // Starts as an empty array so that a request without headers sends [] and not null. Each
    // header becomes a two-element [name, value] array, which keeps order and repeated names.
    Json headers = Json::array();
    for (const auto& [k, v] : r.headers) headers.push_back({k, v});
    Json cfg{{"method", r.method}, {"url", r.url}, {"headers", headers}, {"data", nullptr}};
    // A JSON string has to be valid UTF-8, which a binary body need not be, so the bytes travel as
    // base64.
    if (r.body) cfg["data"] = b64(*r.body);
    if (r.max_redirections) cfg["maxRedirections"] = *r.max_redirections;
    return call(*plugin_, "fetch", {{"clientConfig", cfg}}, std::move(scopes));
  }

  // fetch + fetch_send; the response head, or fails the test.
  Json send(const Request& r) {
    Outcome rid = open(r);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns Json. After a failure here the next call still runs, with a null rid.
    EXPECT_EQ(rid.kind, Outcome::Value) << rid;
    Outcome head = call(*plugin_, "fetch_send", {{"rid", rid.value}});
    EXPECT_EQ(head.kind, Outcome::Value) << head;
    return head.value;
  }

  // Fetches one piece. The last byte of the answer is not data but a marker, either kMoreFollows
  // or kEndOfBody.
  Outcome read(const Json& head) { return call(*plugin_, "fetch_read_body", {{"rid", head["rid"]}}); }

  // Joins the pieces without their markers until kEndOfBody turns up. The answer for "released"
  // may be 9 bytes: 8 are appended and the ninth ends the loop. Reading uses the response up, so
  // call this once per head; the cap on rounds turns an endless body into a failure.
  std::string read_all(const Json& head) {
    std::string body;
    for (int i = 0; i < 100000; ++i) {
      Outcome o = read(head);
      // Even an empty piece must carry its marker byte, so zero bytes is an error. The check also
      // protects end() - 1 and back() below.
      if (o.kind != Outcome::Bytes || o.bytes.empty()) {
        ADD_FAILURE() << "read failed: " << o;
        return body;
      }
      body.append(o.bytes.begin(), o.bytes.end() - 1);
      if (o.bytes.back() == http::HttpPlugin::kEndOfBody) return body;
    }
    ADD_FAILURE() << "the body never ended";
    return body;
  }

  // Header names compare without regard to case, and the first match wins. A missing header gives
  // an empty string, the same as a header with an empty value.
  static std::string header(const Json& head, const std::string& name) {
    for (const auto& kv : head["headers"])
      if (strcasecmp(kv[0].get<std::string>().c_str(), name.c_str()) == 0) return kv[1];
    return {};
  }

  // The order of these members matters, since they are destroyed from the bottom up: the plugin
  // goes first and answers its open calls, then the host joins its threads, and the cache folder
  // goes last.
  TempDir cache_;
  FakeHost host_;
  std::unique_ptr<http::HttpPlugin> plugin_;
  // Static, so what the server remembers under an id outlasts a single test. The /hold and /gated
  // URLs therefore use a different id in each test.
  static inline std::unique_ptr<LoopbackServer> server_;
  static void SetUpTestSuite() { server_ = std::make_unique<LoopbackServer>(); }
  static void TearDownTestSuite() { server_.reset(); }
  const LoopbackServer& server() { return *server_; }
};

TEST_F(HttpPluginTest, RefusesUrlsOutsideTheScopeAndOtherSchemes) {
  // The scheme rows are run with the scope granted, so the refusal comes from the scheme itself.
  // URLs with a raw NUL need an explicit length, or the string would stop there: 19 characters up
  // to the host's end, then "/a", the NUL and "b" make 23. In the error text a raw NUL is spelled
  // as a backslash and a 0, while %00 stays as written.
  struct Case {
    std::string url;
    bool scoped;
    std::string error;
  } cases[] = {
      {"ftp://example.com/file", true, "scheme ftp not supported"},
      {"file:///etc/passwd", true, "scheme file not supported"},
      {"FILE:///etc/passwd", true, "scheme file not supported"},
      {"javascript:alert(1)", true, "scheme javascript not supported"},
      {"https://example.com/x?y=1", false, "url not allowed on the configured scope: https://example.com/x?y=1"},
      {"http://127.0.0.1:1/", false, "url not allowed on the configured scope: http://127.0.0.1:1/"},
      {"https://example.com/a%00b", true, "url contains a NUL character: https://example.com/a%00b"},
      {std::string("https://example.com/a\0b", 23), true, "url contains a NUL character: https://example.com/a\\0b"},
      {std::string("data:,a\0b", 9), true, "url contains a NUL character: data:,a\\0b"},
  };
  for (const auto& c : cases) {
    Outcome o = open({.url = c.url}, c.scoped ? std::vector<const GrantScope*>{&fetch_scope()}
                                              : std::vector<const GrantScope*>{});
    EXPECT_EQ(o.kind, Outcome::Error) << c.url;
    EXPECT_EQ(o.error, c.error);
  }
  // Any http or https URL passes the application's scope.
  for (const char* url : {"https://example.com/x?y=1", "http://10.0.0.1:8080/a/b"})
    EXPECT_EQ(open({.url = url}).kind, Outcome::Value) << url;
}

// The rows cover the rules for data URLs: without a type the answer is
// text/plain;charset=US-ASCII, base64 may lack its padding ("eyJhIjoxfQ" still gives {"a":1}), and
// a fragment is not part of the body although the reported url keeps it. An encoded NUL is
// accepted here, unlike in an https URL.
TEST_F(HttpPluginTest, AnswersDataUrlsLocallyWithoutTheScope) {
  struct Case {
    std::string url, type, body;
  } cases[] = {
      {"data:,Hello%2C%20World%21", "text/plain;charset=US-ASCII", "Hello, World!"},
      {"data:text/html;base64,PGgxPkhpPC9oMT4=", "text/html", "<h1>Hi</h1>"},
      {"data:application/json;charset=utf-8;base64,eyJhIjoxfQ", "application/json;charset=utf-8", "{\"a\":1}"},
      {"data:;base64,AAEC/w==#frag", "text/plain;charset=US-ASCII", std::string("\x00\x01\x02\xff", 4)},
      {"data:,a%00b", "text/plain;charset=US-ASCII", std::string("a\0b", 3)},  // answered here, never passed on
  };
  for (const auto& c : cases) {
    Outcome rid = open({.url = c.url}, {});  // no scope at all
    ASSERT_EQ(rid.kind, Outcome::Value) << c.url << " " << rid;
    Outcome head = call(*plugin_, "fetch_send", {{"rid", rid.value}});
    ASSERT_EQ(head.kind, Outcome::Value) << head;
    EXPECT_EQ(head.value["status"], 200);
    EXPECT_EQ(head.value["url"], c.url);
    EXPECT_EQ(header(head.value, "content-type"), c.type);
    EXPECT_EQ(read_all(head.value), c.body) << c.url;
  }
  // Malformed base64 is refused by "fetch" already, so no rid exists to send.
  Outcome bad = open({.url = "data:text/plain;base64,@@@"}, {});
  EXPECT_EQ(bad.kind, Outcome::Error);
}

TEST_F(HttpPluginTest, SendsMethodHeadersAndBinaryBody) {
  // The explicit length is needed because the first byte is a NUL, at which a plain C string would
  // end. The \xff byte makes the body invalid as UTF-8.
  std::string body("\x00\x01binary\xff\r\n", 11);
  Json head = send({.method = "PUT",
                    .url = server().http("/echo?q=1"),
                    .headers = {{"X-Custom", "value 1"}, {"Content-Type", "application/octet-stream"}},
                    .body = body});
  EXPECT_EQ(head["status"], 200);
  EXPECT_EQ(head["statusText"], "OK");
  EXPECT_EQ(header(head, "x-reply"), "yes");
  // /echo answers with a JSON description of the request it received: header names in lower case
  // and the body as base64.
  Json echo = Json::parse(read_all(head));
  EXPECT_EQ(echo["method"], "PUT");
  EXPECT_EQ(echo["url"], "/echo?q=1");
  EXPECT_EQ(echo["headers"]["x-custom"], "value 1");
  EXPECT_EQ(echo["headers"]["content-type"], "application/octet-stream");
  // HTTP clients such as libcurl may add "Expect: 100-continue" to a request with a body by
  // themselves; the server must not see one.
  EXPECT_FALSE(echo["headers"].contains("expect"));
  EXPECT_EQ(unb64(echo["body"]), body);

  // A body without a declared type is not passed off as a form.
  Json post = send({.method = "POST", .url = server().http("/echo"), .body = "{}"});
  Json echo2 = Json::parse(read_all(post));
  EXPECT_FALSE(echo2["headers"].contains("content-type")) << echo2.dump();
  EXPECT_EQ(unb64(echo2["body"]), "{}");

  // A line break inside a value would end the header and turn the rest into a header of its own,
  // so "fetch" refuses it before anything is sent.
  Outcome bad = open({.url = server().http("/echo"), .headers = {{"X-Evil", "a\r\nInjected: 1"}}});
  EXPECT_EQ(bad.kind, Outcome::Error);
}

TEST_F(HttpPluginTest, StreamsTheBodyAsItArrives) {
  Json head = send({.url = server().http("/gated?id=stream")});
  EXPECT_EQ(head["status"], 200);
  // The server holds the rest back until it is released, so this piece can only come from
  // a body that streams.
  Outcome first = read(head);
  ASSERT_EQ(first.kind, Outcome::Bytes) << first;
  EXPECT_EQ(std::string(first.bytes.begin(), first.bytes.end() - 1), "first-piece;");
  EXPECT_EQ(first.bytes.back(), http::HttpPlugin::kMoreFollows);

  // Started before the release, so this read has to wait inside the plugin while another request
  // runs from start to finish. If a waiting read blocked other calls, the release would never get
  // through.
  Pending next = start_call(*plugin_, "fetch_read_body", {{"rid", head["rid"]}});
  Json release = send({.url = server().http("/release?id=stream")});
  EXPECT_EQ(read_all(release), "released");
  Outcome second = next.wait();
  ASSERT_EQ(second.kind, Outcome::Bytes) << second;
  std::string rest(second.bytes.begin(), second.bytes.end() - 1);
  // The end marker may arrive with the last data or in a later piece of its own. Calling read_all
  // after the end was seen would fail, because the response no longer exists.
  if (second.bytes.back() == http::HttpPlugin::kMoreFollows) rest += read_all(head);
  EXPECT_EQ(rest, "second-piece");
  // The finished response is gone.
  EXPECT_EQ(read(head).kind, Outcome::Error);
}

TEST_F(HttpPluginTest, ReadsALargeBodyCompletely) {
  // More than the plugin buffers, so the transfer pauses and resumes on the way.
  const std::size_t size = 3 * http::Exchange::kMaxBuffered + 12345;
  Json head = send({.url = server().http("/big?size=" + std::to_string(size))});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the buffer fill up
  std::string body = read_all(head);
  ASSERT_EQ(body.size(), size);
  // The expected byte depends on its offset and restarts every 65536 bytes: offset 4099 holds 4099
  // % 251 = 83, and offset 65584 would hold 48. A lost or repeated piece shifts the pattern, and
  // the size check above catches shifts by whole periods.
  for (std::size_t i = 0; i < size; i += 4099)
    ASSERT_EQ(static_cast<unsigned char>(body[i]), (i % 65536) % 251) << "at " << i;
}

TEST_F(HttpPluginTest, CancelsABodyMidStream) {
  Json head = send({.url = server().http("/hold?id=body")});
  Outcome first = read(head);
  ASSERT_EQ(first.kind, Outcome::Bytes);
  EXPECT_EQ(std::string(first.bytes.begin(), first.bytes.end() - 1), "partial");

  // The first piece has been taken, so this read has nothing to return and stays open. The cancel
  // must answer both itself and this waiting call.
  Pending waiting = start_call(*plugin_, "fetch_read_body", {{"rid", head["rid"]}});
  EXPECT_FALSE(waiting.answered());
  EXPECT_EQ(call(*plugin_, "fetch_cancel_body", {{"rid", head["rid"]}}).kind, Outcome::Value);
  Outcome cancelled = waiting.wait(5);
  EXPECT_EQ(cancelled.kind, Outcome::Error) << cancelled;
  EXPECT_EQ(cancelled.error, "Request canceled");
  EXPECT_EQ(read(head).kind, Outcome::Error);

  // The connection itself is dropped, not left to drain.
  bool closed = false;
  // The server may notice the dropped connection a little later, so it is asked up to 100 times
  // with 50 ms between, about 5 seconds of waiting in all.
  for (int i = 0; i < 100 && !closed; ++i) {
    closed = Json::parse(read_all(send({.url = server().http("/closed?id=body")})))["closed"];
    if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(closed);
}

TEST_F(HttpPluginTest, CancelsARequestBeforeItsResponseArrives) {
  // With head=0 the server holds back even the response head, which keeps "fetch_send" pending
  // until the cancel.
  Outcome rid = open({.url = server().http("/hold?id=head&head=0")});
  ASSERT_EQ(rid.kind, Outcome::Value);
  Pending sending = start_call(*plugin_, "fetch_send", {{"rid", rid.value}});
  // Gives the request time to go out, so that the cancel meets one in flight and not one still
  // being set up.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(sending.answered());
  EXPECT_EQ(call(*plugin_, "fetch_cancel", {{"rid", rid.value}}).kind, Outcome::Value);
  Outcome o = sending.wait(5);
  EXPECT_EQ(o.kind, Outcome::Error) << o;
  EXPECT_EQ(o.error, "Request canceled");
  // Cancelling again, or something unknown, is harmless.
  EXPECT_EQ(call(*plugin_, "fetch_cancel", {{"rid", rid.value}}).kind, Outcome::Value);
  EXPECT_EQ(call(*plugin_, "fetch_cancel_body", {{"rid", 999999}}).kind, Outcome::Value);
}

TEST_F(HttpPluginTest, AnswersPendingCallsWhenTheRunEnds) {
  Outcome rid = open({.url = server().http("/hold?id=shutdown&head=0")});
  Pending sending = start_call(*plugin_, "fetch_send", {{"rid", rid.value}});
  Json head = send({.url = server().http("/hold?id=shutdown-body")});
  // Takes the piece that is already there, so that the next read really waits.
  read(head);
  Pending reading = start_call(*plugin_, "fetch_read_body", {{"rid", head["rid"]}});
  // Destroying the plugin has to answer both kinds of pending call. An unanswered one would come
  // back from wait as a Timeout with no error text and fail the comparison.
  plugin_.reset();
  EXPECT_EQ(sending.wait(5).error, "the application is shutting down");
  EXPECT_EQ(reading.wait(5).error, "the application is shutting down");
}

TEST_F(HttpPluginTest, FollowsRedirectsOnlyWhereCredentialsStaySafe) {
  // The target is percent-encoded so that its own ?, & and = stay inside the "to" parameter:
  // "/echo?rel=1" becomes "%2Fecho%3Frel%3D1". The string from curl_escape belongs to the caller
  // and is copied before curl_free.
  auto redirect = [&](const std::string& to, int code = 302) {
    std::string enc;
    char* e = curl_escape(to.c_str(), static_cast<int>(to.size()));
    enc = e;
    curl_free(e);
    return server().http("/redirect?code=" + std::to_string(code) + "&to=" + enc);
  };
  // The same server and port under another name. The plugin has to treat it as a different host,
  // yet a followed redirect still reaches /echo and can be checked.
  const std::string other_host = server().http("/echo", "localhost");
  struct Case {
    std::string name;
    Request request;
    bool followed;
  } cases[] = {
      {"plain request to another host", {.url = redirect(other_host)}, true},
      {"relative location", {.url = redirect("/echo?rel=1")}, true},
      {"Authorization to another host", {.url = redirect(other_host), .headers = {{"Authorization", "Bearer t"}}}, false},
      {"x-api-key to another host", {.url = redirect(other_host), .headers = {{"x-api-key", "sk-1"}}}, false},
      {"apikey to another host", {.url = redirect(other_host), .headers = {{"apikey", "k"}}}, false},
      {"x-api-key to the same host", {.url = redirect("/echo"), .headers = {{"X-Api-Key", "sk-1"}}}, true},
      {"credentials to another port", {.url = redirect("http://127.0.0.1:1/echo"), .headers = {{"Authorization", "x"}}}, false},
      {"not http", {.url = redirect("ftp://127.0.0.1/file")}, false},
      {"no redirects wanted", {.url = redirect("/echo"), .max_redirections = 0}, false},
  };
  // A redirect that is not followed counts as a normal response, so send succeeds for every row.
  // Headers set by the caller must still arrive after a followed redirect; their names are lowered
  // first because /echo reports them that way.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json head = send(c.request);
    std::string body = read_all(head);
    if (c.followed) {
      ASSERT_EQ(head["status"], 200);
      Json echo = Json::parse(body);
      EXPECT_NE(head["url"].get<std::string>().find("/echo"), std::string::npos) << head["url"];
      for (const auto& [k, v] : c.request.headers) {
        std::string name = k;
        for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(echo["headers"][name], v);
      }
    } else {
      // Handed back as it is: the caller sees the redirect and where it pointed.
      EXPECT_EQ(head["status"], 302);
      EXPECT_FALSE(header(head, "location").empty());
      EXPECT_EQ(body, "moved");
    }
  }
  // A redirect after a POST: 303 turns into a GET without the body, 307 repeats the POST.
  Json see_other = send({.method = "POST", .url = redirect("/echo", 303), .headers = {{"Content-Type", "text/plain"}}, .body = "payload"});
  Json e1 = Json::parse(read_all(see_other));
  EXPECT_EQ(e1["method"], "GET");
  EXPECT_EQ(e1["body"], "");
  // The type described the body that was dropped, so it has to go with it.
  EXPECT_FALSE(e1["headers"].contains("content-type"));
  Json temporary = send({.method = "POST", .url = redirect("/echo", 307), .body = "payload"});
  Json e2 = Json::parse(read_all(temporary));
  EXPECT_EQ(e2["method"], "POST");
  EXPECT_EQ(unb64(e2["body"]), "payload");
}

TEST_F(HttpPluginTest, EndlessRedirectsFail) {
  // Running past a positive limit is an error, whereas a limit of 0 hands the redirect itself
  // back, as the table above shows.
  Outcome rid = open({.url = server().http("/loop"), .max_redirections = 3});
  ASSERT_EQ(rid.kind, Outcome::Value);
  Outcome o = call(*plugin_, "fetch_send", {{"rid", rid.value}});
  EXPECT_EQ(o.kind, Outcome::Error) << o;
  EXPECT_NE(o.error.find("too many redirects"), std::string::npos) << o.error;
}

TEST_F(HttpPluginTest, ReportsConnectionFailures) {
  // Relies on nothing listening on loopback port 1, so the connection is refused at once.
  Outcome rid = open({.url = "http://127.0.0.1:1/nothing"});
  Outcome o = call(*plugin_, "fetch_send", {{"rid", rid.value}});
  EXPECT_EQ(o.kind, Outcome::Error);
  // rfind with position 0 can match only at the very start, so this checks the prefix and leaves
  // the reason after it open.
  EXPECT_EQ(o.error.rfind("error sending request for url (http://127.0.0.1:1/nothing): ", 0), 0u) << o.error;
  EXPECT_EQ(call(*plugin_, "fetch_send", {{"rid", rid.value}}).kind, Outcome::Error);  // used up
}

TEST_F(HttpPluginTest, KeepsCookiesInAJarBetweenRuns) {
  read_all(send({.url = server().http("/set-cookie?name=session&value=abc123")}));
  Json echo = Json::parse(read_all(send({.url = server().http("/echo")})));
  EXPECT_EQ(echo["headers"]["cookie"], "session=abc123");

  // The plugin has to be gone before the jar is inspected, since the file is expected once a run
  // has ended. The new plugin below finds it because XDG_CACHE_HOME still names the same folder.
  plugin_.reset();  // the run ends
  const auto jar = cache_ / "cache" / "com.tidewright.app" / "cookies.txt";
  ASSERT_TRUE(std::filesystem::exists(jar));
  EXPECT_NE(read_file(jar).find("abc123"), std::string::npos);

  start_plugin();
  Json again = Json::parse(read_all(send({.url = server().http("/echo")})));
  EXPECT_EQ(again["headers"]["cookie"], "session=abc123");
}

}  // namespace
}  // namespace tw::nettest
