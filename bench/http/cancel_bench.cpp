// How quickly a cancelled native fetch lets go of its connection: from the cancel to the
// server seeing the connection closed, for a response whose body has stalled. The engine's
// worker is woken at once rather than at its next poll timeout.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>

#include "shell/plugins/http/fetch_engine.h"

namespace {

// Accepts one connection, answers with headers and a first piece, then waits for the close.
class StallingServer {
 public:
  StallingServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~StallingServer() { close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  // Resolves with the moment the client closed the connection.
  std::future<std::chrono::steady_clock::time_point> serve_one() {
    return std::async(std::launch::async, [this] {
      int c = accept(fd_, nullptr, nullptr);
      char buf[4096];
      (void)!recv(c, buf, sizeof buf, 0);
      const char* reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7\r\npartial\r\n";
      (void)!send(c, reply, std::strlen(reply), 0);
      while (recv(c, buf, sizeof buf, 0) > 0) {
      }
      auto t = std::chrono::steady_clock::now();
      close(c);
      return t;
    });
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

void BM_CancelStalledBody(benchmark::State& state) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  tw::http::FetchEngine engine("");
  StallingServer server;
  for (auto _ : state) {
    auto closed = server.serve_one();
    tw::http::RequestConfig cfg;
    cfg.url = server.url();
    auto ex = std::make_shared<tw::http::Exchange>(cfg);
    std::promise<void> first;
    engine.start(ex, nullptr);
    ex->read([&](std::vector<std::uint8_t>, bool, const std::string&) { first.set_value(); });
    first.get_future().wait();
    auto t0 = std::chrono::steady_clock::now();
    ex->cancel();
    auto t1 = closed.get();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
}
BENCHMARK(BM_CancelStalledBody)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
