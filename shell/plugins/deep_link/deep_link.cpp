/*
 * Keeps one running instance per user and HOME, and turns link arguments into page events. At
 * start claim_instance either binds the unix socket and leaves it in the listener globals, or
 * sends its arguments as JSON to the instance that holds it. In the running instance the plugin's
 * setup takes that descriptor and starts a thread that accepts connections, brings the window
 * forward and emits the links. So claim_instance has to come before setup: while listener_fd is -1
 * no thread starts.
 */
#include "shell/plugins/deep_link/deep_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "config/app_config.h"
#include "shell/bridge/launch.h"
#include "shell/platform/folders.h"
#include "shell/platform/process.h"

namespace tw::deep_link {
namespace {

namespace fs = std::filesystem;

// Shared by both ends: the sender leaves out arguments that would pass it, and the reader stops
// once it has this much.
constexpr std::size_t kMaxMessage = 64 * 1024;

// Guards the two values below, which claim_instance sets, the plugin reads and release_instance
// clears. A descriptor of -1 means that no socket is held.
std::mutex listener_mutex;
int listener_fd = -1;
std::string listener_path;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Two starts find each other only if they compute the same name, so a change to these constants
// separates a new build from a running old one. Sixteen zero-padded digits and the terminator fill
// the 17 bytes.
std::string hex_hash(const std::string& s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

bool fill_address(const std::string& path, sockaddr_un& addr) {
  // A path as long as sun_path is refused too, because the terminator needs the last byte; the
  // memset below supplies it, since memcpy copies only the characters.
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) return false;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  return true;
}

// True also when the peer has hung up, in which case the read that follows returns at once. A
// timeout and a failed poll both give false.
bool wait_readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeout_ms) > 0;
}

// The message for the running instance. It reads at most kMaxMessage bytes, so arguments that
// would not fit are left out: the window still comes forward with the links that do.
std::string handover_message(const std::vector<std::string>& args) {
  std::string items;
  const std::size_t frame = std::string(R"({"args":[]})").size();
  for (const auto& a : args) {
    // Arguments are whatever bytes the launcher gave; the message must be JSON all the same.
    const std::string item = Json(a).dump(-1, ' ', false, Json::error_handler_t::replace);
    // Counts the comma as well: for "a" and "b" the items take 3 + 1 + 3 = 7 bytes, and with the
    // 11 of the frame the message is 18.
    const std::size_t grown = items.size() + (items.empty() ? 0 : 1) + item.size();
    // Goes on instead of stopping, since a shorter argument further on may still fit.
    if (frame + grown > kMaxMessage) continue;
    if (!items.empty()) items += ',';
    items += item;
  }
  return R"({"args":[)" + items + "]}";
}

// For claim_instance, NobodyListens means remove the socket file and try again; the other two both
// end this start.
enum class Handover { NobodyListens, Taken, Broken };

// Hands the arguments to the running instance. Once connected, someone is running there even if
// the message did not get through whole: only a failed connect counts as a socket left behind.
Handover send_to_running(const sockaddr_un& addr, const std::vector<std::string>& args) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Handover::NobodyListens;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return Handover::NobodyListens;
  }
  const std::string msg = handover_message(args);
  std::size_t off = 0;
  while (off < msg.size()) {
    // MSG_NOSIGNAL turns a connection closed by the other side into an error return; without it
    // SIGPIPE would end the process. A send may take only part of the message, hence the offset.
    ssize_t n = send(fd, msg.data() + off, msg.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
  // Marks the end of the message. Without it read_message would sit out its 2 second wait before
  // using what it has.
  shutdown(fd, SHUT_WR);
  // The running instance closes the connection once it has the message (or is starting up).
  char c;
  if (wait_readable(fd, 5000)) (void)!read(fd, &c, 1);
  close(fd);
  return off == msg.size() ? Handover::Taken : Handover::Broken;
}

// Ends at end of file, on an error, after 2 seconds without data, or at the size limit. The limit
// is tested before each read, so the result can pass it by up to 4095 bytes. Whatever arrived is
// returned, and deliver drops it if it does not parse.
std::string read_message(int fd) {
  std::string data;
  char buf[4096];
  while (data.size() < kMaxMessage && wait_readable(fd, 2000)) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

// An argument of a desktop entry's Exec key: quoted, with the reserved characters escaped,
// then the string escape of the key's value applied.
std::string exec_argument(const std::string& arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    // A percent sign starts a field code such as %u in Exec, so a literal one is doubled.
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // The second pass doubles each backslash of the first: a$b becomes "a\$b" and then "a\\$b", and
  // a single backslash in the path ends up as four.
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Commands run on the main thread while deliver runs on the accept thread, so current_ is used
// under mutex_. host_ and schemes_ need no lock because setup writes them before the thread
// starts.
class DeepLinkPlugin : public Plugin {
 public:
  explicit DeepLinkPlugin(Options options) : options_(options) {
    declare("get_current", RunsOn::Main, [this](Invocation&) -> Result<Answer> {
      std::lock_guard lock(mutex_);
      if (current_.empty()) return nullptr;
      return Json(current_);
    });
  }
  ~DeepLinkPlugin() override {
    if (!thread_.joinable()) return;
    // The thread must be gone before the socket is closed: it polls that descriptor, whose number
    // could otherwise be reused for something else.
    stop();
    release_instance();  // a clean end leaves no socket behind
  }

  std::string name() const override { return "deep-link"; }

  void setup(const AppContext& ctx, Host& host) override {
    host_ = &host;
    schemes_ = ctx.deep_link_schemes();
    {
      std::lock_guard lock(mutex_);
      current_ = links_in(launch::arguments(), schemes_);
    }
    start_listening();
    if (options_.register_with_desktop) {
      auto schemes = schemes_;
      auto exe = launch::executable();
      host.run_in_background([schemes, exe] {
        auto data = platform::data_home();
        if (!data) return;
        const std::string entry = write_desktop_entry(data.value(), exe, schemes);
        if (entry.empty()) return;
        const std::string name = fs::path(entry).filename().string();
        // Desktop tools; every failure is ignored.
        const platform::SpawnOptions quiet{.wait = true, .quiet = true};
        for (const auto& s : schemes) (void)platform::spawn({"xdg-mime", "default", name, "x-scheme-handler/" + s}, quiet);
        (void)platform::spawn({"update-desktop-database", fs::path(entry).parent_path().string()}, quiet);
      });
    }
  }

 private:
  void start_listening() {
    int fd;
    {
      std::lock_guard lock(listener_mutex);
      fd = listener_fd;
    }
    if (fd < 0 || pipe2(stop_pipe_, O_CLOEXEC) != 0) return;
    thread_ = std::thread([this, fd] { accept_loop(fd); });
  }

  void stop() {
    if (!thread_.joinable()) return;
    (void)!write(stop_pipe_[1], "x", 1);
    thread_.join();
    close(stop_pipe_[0]);
    close(stop_pipe_[1]);
  }

  void accept_loop(int fd) {
    for (;;) {
      pollfd p[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      if (poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Checked first, so a stop request wins over a connection that is waiting.
      if (p[1].revents) return;
      if (p[0].revents & (POLLERR | POLLNVAL)) return;
      if (!(p[0].revents & POLLIN)) continue;
      int conn = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      // Only this user's own processes may hand us links.
      ucred cred{};
      socklen_t len = sizeof cred;
      const bool same_user = getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
      std::string data = same_user ? read_message(conn) : std::string();
      // The sender waits for this close, so it comes before deliver and lets the second start end
      // early.
      close(conn);
      if (same_user) deliver(data);
    }
  }

  void deliver(const std::string& data) {
    // With exceptions off, broken JSON gives a discarded value, which is not an object and is
    // dropped by the next test.
    Json msg = Json::parse(data, nullptr, false);
    if (!msg.is_object() || !msg.contains("args") || !msg["args"].is_array()) return;
    std::vector<std::string> args;
    for (const auto& a : msg["args"])
      if (a.is_string()) args.push_back(a.get<std::string>());
    auto urls = links_in(args, schemes_);
    Host* host = host_;
    // Comes before the test for links: a plain second start without any still brings the window
    // forward.
    host->run_on_main([host] {
      if (WindowControl* w = host->window()) w->present();
    });
    if (urls.empty()) return;
    {
      std::lock_guard lock(mutex_);
      // Stored before the event goes out, so a page that answers it with get_current finds the new
      // links.
      current_ = urls;
    }
    host->emit(kNewUrlEvent, urls);
  }

  Options options_;
  Host* host_ = nullptr;
  std::vector<std::string> schemes_;
  std::mutex mutex_;
  std::vector<std::string> current_;
  std::thread thread_;
  int stop_pipe_[2] = {-1, -1};
};

}  // namespace

std::string instance_socket_path() {
  // One instance per HOME, in a folder only this user can enter.
  auto run = platform::runtime_folder();
  if (!run) return {};
  const std::string path = run.value() + "/" + platform::kAppIdentifier + "-" + hex_hash(env("HOME")) + ".sock";
  sockaddr_un addr;
  return fill_address(path, addr) ? path : std::string();
}

// Binding is itself the test for another instance, as it fails with EADDRINUSE when the path
// exists. After a socket file is removed, another start may bind first; the next attempt then
// hands over to it. When the attempts run out, the caller goes on without a listener.
bool claim_instance(const std::string& socket_path, const std::vector<std::string>& args) {
  sockaddr_un addr;
  if (!fill_address(socket_path, addr)) return true;
  std::error_code ec;
  fs::create_directories(fs::path(socket_path).parent_path(), ec);

  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    // Nobody but this user may connect.
    mode_t old = umask(0077);
    int rc = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    // The mask belongs to the whole process, so it is put back right after bind has created the
    // file.
    umask(old);
    if (rc == 0 && listen(fd, 16) == 0) {
      std::lock_guard lock(listener_mutex);
      listener_fd = fd;
      listener_path = socket_path;
      return true;
    }
    // Saved before close, which may change errno.
    const int err = errno;
    close(fd);
    if (rc == 0 || err != EADDRINUSE) return true;
    // Someone holds the name: hand over, or clear a socket left by a program that died.
    switch (send_to_running(addr, args)) {
      case Handover::Taken:
        return false;
      case Handover::Broken:
        // A running instance that did not take the message is still running: a second one
        // beside it would share its files.
        std::fprintf(stderr, "tidewright: the running instance did not take this start's arguments\n");
        return false;
      case Handover::NobodyListens:
        break;
    }
    ::unlink(socket_path.c_str());
  }
  return true;
}

// A second call finds -1 and does nothing. The file is removed before the descriptor is closed; in
// the other order a new start could bind the path in between and lose its socket file to this
// unlink.
void release_instance() {
  std::lock_guard lock(listener_mutex);
  if (listener_fd < 0) return;
  ::unlink(listener_path.c_str());
  close(listener_fd);
  listener_fd = -1;
  listener_path.clear();
}

std::vector<std::string> links_in(const std::vector<std::string>& args, const std::vector<std::string>& schemes) {
  std::vector<std::string> out;
  for (const auto& a : args) {
    auto colon = a.find(':');
    if (colon == std::string::npos) continue;
    std::string scheme = a.substr(0, colon);
    for (auto& ch : scheme) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (const auto& s : schemes)
      if (scheme == s) {
        out.push_back(a);
        break;
      }
  }
  return out;
}

std::string write_desktop_entry(const std::string& data_home, const std::string& executable,
                                const std::vector<std::string>& schemes) {
  if (data_home.empty() || executable.empty() || schemes.empty()) return {};
  // A line break in the path would end the Exec line and start another key.
  if (executable.find_first_of("\n\r") != std::string::npos) return {};
  std::ostringstream text;
  text << "[Desktop Entry]\nType=Application\nName=Tidewright\nExec=" << exec_argument(executable)
       << " %u\nTerminal=false\nNoDisplay=true\nMimeType=";
  for (const auto& s : schemes) text << "x-scheme-handler/" << s << ";";
  text << "\n";
  const fs::path dir = fs::path(data_home) / "applications";
  const fs::path entry = dir / "tidewright-handler.desktop";
  std::error_code ec;
  fs::create_directories(dir, ec);
  {
    std::ifstream in(entry, std::ios::binary);
    std::string old((std::istreambuf_iterator<char>(in)), {});
    if (old == text.str()) return entry.string();
  }
  // Written beside the entry, on the same file system, so that the rename replaces it in one step
  // and no reader sees half a file.
  const fs::path tmp = entry.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text.str();
    if (!out) return {};
  }
  fs::rename(tmp, entry, ec);
  return ec ? std::string() : entry.string();
}

PluginPtr make_deep_link_plugin(Options options) {
  // Covers the case in which no accept thread started, where the plugin's destructor returns
  // before releasing the socket.
  launch::on_shutdown(release_instance);
  return std::make_unique<DeepLinkPlugin>(options);
}

}  // namespace tw::deep_link
