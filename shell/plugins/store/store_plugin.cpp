#include "shell/plugins/store/store_plugin.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>

#include "shell/plugins/fs/call_args.h"
#include "shell/plugins/fs/fs_ops.h"
#include "shell/plugins/fs/serial_worker.h"

namespace tw::plugins {
namespace {

namespace stdfs = std::filesystem;
using call_args::string_arg;

struct StoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

const std::set<std::string, std::less<>> kCommands = {"clear", "delete", "entries", "get",   "get_store",
                                                      "has",   "keys",   "length",  "load",  "reload",
                                                      "reset", "save",   "set",     "values"};

std::string timestamp_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// A file that does not parse as a JSON object is kept for inspection under another name, and
// the store starts empty; the program must come up whatever the file holds.
Json read_store_file(const std::string& file) {
  std::error_code ec;
  if (!stdfs::exists(stdfs::symlink_status(file, ec))) return Json::object();
  auto bytes = fsops::read_bytes(file);
  Json data = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
  if (data.is_object()) return data;

  std::string aside = file + ".corrupt-" + timestamp_now();
  std::string moved_to;
  for (int n = 1; n <= 100 && moved_to.empty(); ++n) {
    std::string candidate = n == 1 ? aside : aside + "-" + std::to_string(n);
    try {
      fsops::rename_no_replace(file, candidate);
      moved_to = candidate;
    } catch (const fsops::FsError& e) {
      if (std::string_view(e.what()).rfind("Target already exists", 0) != 0) {
        std::fprintf(stderr, "tidewright: the store file %s is damaged and could not be moved aside: %s\n",
                     file.c_str(), e.what());
        break;
      }
    }
  }
  if (!moved_to.empty())
    std::fprintf(stderr, "tidewright: the store file %s was damaged; moved it to %s and started empty\n",
                 file.c_str(), moved_to.c_str());
  return Json::object();
}

class StorePlugin : public Plugin {
 public:
  std::string name() const override { return "store"; }
  bool has_command(std::string_view command) const override { return kCommands.count(command) > 0; }

  void invoke(Invocation call) override {
    post_call(worker_, std::move(call), [this](Invocation& c) { run(c); });
  }

 private:
  struct Store {
    std::string file;
    Json data = Json::object();
  };

  // Store files live in the application-data folder only: the page names them relatively,
  // and an absolute path or ".." is refused rather than followed elsewhere.
  static std::string store_file(const Invocation& call) {
    const std::string& path = string_arg(call, "path");
    stdfs::path rel(path);
    bool escapes = path.empty() || rel.is_absolute();
    for (const auto& part : rel)
      if (part == "..") escapes = true;
    if (escapes) throw StoreError("Store path must stay inside the application-data folder: " + path);
    return (stdfs::path(app_data_folder()) / rel).lexically_normal().string();
  }

  Store& store_of(const Invocation& call) {
    auto rid = call_args::rid_arg(call);
    auto it = stores_.find(rid);
    if (it == stores_.end()) throw StoreError("Invalid resource id: " + std::to_string(rid));
    return it->second;
  }

  static const std::string& key_of(const Invocation& call) { return string_arg(call, "key"); }

  void run(Invocation& call) {
    const std::string& c = call.command;
    if (c == "load") {
      auto file = store_file(call);
      if (auto it = by_file_.find(file); it != by_file_.end()) return call.reply->resolve(it->second);
      Store s{file, read_store_file(file)};
      std::uint64_t rid = next_rid_++;
      stores_.emplace(rid, std::move(s));
      by_file_.emplace(file, rid);
      return call.reply->resolve(rid);
    }
    if (c == "get_store") {
      auto it = by_file_.find(store_file(call));
      return call.reply->resolve(it == by_file_.end() ? Json(nullptr) : Json(it->second));
    }

    Store& s = store_of(call);
    if (c == "set") {
      auto value = call.args.contains("value") ? call.args["value"] : Json(nullptr);
      s.data[key_of(call)] = std::move(value);
      call.reply->resolve(nullptr);
    } else if (c == "get") {
      auto it = s.data.find(key_of(call));
      call.reply->resolve(it == s.data.end() ? Json::array({nullptr, false}) : Json::array({*it, true}));
    } else if (c == "has") {
      call.reply->resolve(s.data.contains(key_of(call)));
    } else if (c == "delete") {
      call.reply->resolve(s.data.erase(key_of(call)) > 0);
    } else if (c == "clear" || c == "reset") {
      // No defaults are ever given, so a reset empties the store like a clear.
      s.data = Json::object();
      call.reply->resolve(nullptr);
    } else if (c == "keys" || c == "values" || c == "entries") {
      Json out = Json::array();
      for (auto it = s.data.begin(); it != s.data.end(); ++it) {
        if (c == "keys") out.push_back(it.key());
        else if (c == "values") out.push_back(it.value());
        else out.push_back(Json::array({it.key(), it.value()}));
      }
      call.reply->resolve(std::move(out));
    } else if (c == "length") {
      call.reply->resolve(s.data.size());
    } else if (c == "reload") {
      s.data = read_store_file(s.file);
      call.reply->resolve(nullptr);
    } else if (c == "save") {
      std::error_code ec;
      stdfs::create_directories(stdfs::path(s.file).parent_path(), ec);
      if (ec) throw StoreError("Failed to create folder " + stdfs::path(s.file).parent_path().string() + ": " + ec.message());
      std::string text = s.data.dump(2, ' ', false, Json::error_handler_t::replace);
      fsops::write_file_atomic(s.file, text, fsops::WriteMode::Replace);
      call.reply->resolve(nullptr);
    } else {
      call.reply->reject("Command " + c + " not found");
    }
  }

  // Touched only on the worker thread.
  std::map<std::uint64_t, Store> stores_;
  std::map<std::string, std::uint64_t> by_file_;
  std::uint64_t next_rid_ = 1;
  SerialWorker worker_;  // last: drains before the members above go away
};

}  // namespace

std::string app_data_folder() {
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else {
    passwd pw{}, *found = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir) home = found->pw_dir;
  }
  if (home.empty()) throw StoreError("Cannot find the home folder for the application data");
  return (stdfs::path(home) / "Library/Application Support/com.tidewright.app").string();
}

PluginPtr make_store_plugin() { return std::make_unique<StorePlugin>(); }

}  // namespace tw::plugins
