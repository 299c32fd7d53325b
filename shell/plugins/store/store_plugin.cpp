/*
 * Keeps JSON objects in memory for the page and writes them to disk on request. The load command
 * turns a relative path into a full one, reads the file on first use and answers with a resource
 * id; the commands made through on_store take that id and work on the copy in memory. Changes
 * reach the file only through save, and reload drops unsaved ones. The stores and the path index
 * need no lock, because the commands all run on one serial worker.
 */
#include "shell/plugins/store/store_plugin.h"

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "shell/bridge/scope.h"
#include "shell/common/call_args.h"
#include "shell/common/errors.h"
#include "shell/common/fs_ops.h"
#include "shell/common/resource_table.h"
#include "shell/common/serial_worker.h"
#include "shell/platform/folders.h"

namespace tw::plugins {
namespace {

namespace stdfs = std::filesystem;
using call_args::string_arg;

// UTC in a form without colons or spaces, fit for a file name: 16 characters and the ending zero.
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
Result<Json> read_store_file(const std::string& file) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone is not taken for a
  // missing file. A missing file is the normal first run and gives an empty store.
  if (!stdfs::exists(stdfs::symlink_status(file, ec))) return Json::object();
  // A file that cannot be read is an error, not an empty store; load then registers nothing and a
  // later call tries again.
  TW_ASSIGN_OR_RETURN(auto bytes, fsops::read_bytes(file));
  Json data = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
  if (data.is_object()) return data;

  std::string aside = file + ".corrupt-" + timestamp_now();
  std::string moved_to;
  // A name that is taken leads to the next one: first the plain name, then -2, -3 and so on up to
  // -100, so an earlier damaged copy is kept. Any other failure ends the search.
  for (int n = 1; n <= 100 && moved_to.empty(); ++n) {
    std::string candidate = n == 1 ? aside : aside + "-" + std::to_string(n);
    Status moved = fsops::rename_no_replace(file, candidate);
    if (moved) {
      moved_to = candidate;
    } else if (!moved.failed_with(ErrorKind::Exists)) {
      std::fprintf(stderr, "tidewright: the store file %s is damaged and could not be moved aside: %s\n",
                   file.c_str(), moved.error().text.c_str());
      break;
    }
  }
  if (!moved_to.empty())
    std::fprintf(stderr, "tidewright: the store file %s was damaged; moved it to %s and started empty\n",
                 file.c_str(), moved_to.c_str());
  return Json::object();
}

class StorePlugin : public Plugin {
 public:
  StorePlugin() {
    declare("load", RunsOn::Worker, [this](Invocation& c) -> Result<Answer> {
      TW_ASSIGN_OR_RETURN(auto file, store_file(c));
      // Loading a file twice gives the same id, so its users share one copy and do not save over
      // each other's changes.
      if (auto it = by_file_.find(file); it != by_file_.end()) return Json(it->second);
      TW_ASSIGN_OR_RETURN(auto data, read_store_file(file));
      const std::uint64_t rid = stores_.add(Store{file, std::move(data)});
      by_file_.emplace(file, rid);
      return Json(rid);
    });
    declare("get_store", RunsOn::Worker, [this](Invocation& c) -> Result<Answer> {
      TW_ASSIGN_OR_RETURN(auto file, store_file(c));
      auto it = by_file_.find(file);
      return it == by_file_.end() ? Json(nullptr) : Json(it->second);
    });
    on_store("set", [](Store& s, Invocation& c) -> Result<Answer> {
      TW_ASSIGN_OR_RETURN(auto key, string_arg(c, "key"));
      s.data[key] = c.args.contains("value") ? c.args["value"] : Json(nullptr);
      return nullptr;
    });
    on_store("get", [](Store& s, Invocation& c) -> Result<Answer> {
      TW_ASSIGN_OR_RETURN(auto key, string_arg(c, "key"));
      auto it = s.data.find(key);
      // The flag tells a stored null, [null, true], from an absent key, [null, false].
      return it == s.data.end() ? Json::array({nullptr, false}) : Json::array({*it, true});
    });
    on_store("has", [](Store& s, Invocation& c) -> Result<Answer> {
      TW_ASSIGN_OR_RETURN(auto key, string_arg(c, "key"));
      return Json(s.data.contains(key));
    });
    on_store("delete", [](Store& s, Invocation& c) -> Result<Answer> {
      TW_ASSIGN_OR_RETURN(auto key, string_arg(c, "key"));
      return Json(s.data.erase(key) > 0);
    });
    // No defaults are ever given, so a reset empties the store like a clear.
    for (const char* name : {"clear", "reset"})
      on_store(name, [](Store& s, Invocation&) -> Result<Answer> {
        // An object and not null: a saved null would fail the object test in read_store_file, and
        // the next load would move the file aside as damaged.
        s.data = Json::object();
        return nullptr;
      });
    on_store("keys", [](Store& s, Invocation&) -> Result<Answer> {
      Json out = Json::array();
      for (auto it = s.data.begin(); it != s.data.end(); ++it) out.push_back(it.key());
      return out;
    });
    on_store("values", [](Store& s, Invocation&) -> Result<Answer> {
      Json out = Json::array();
      for (auto it = s.data.begin(); it != s.data.end(); ++it) out.push_back(it.value());
      return out;
    });
    on_store("entries", [](Store& s, Invocation&) -> Result<Answer> {
      Json out = Json::array();
      for (auto it = s.data.begin(); it != s.data.end(); ++it) out.push_back(Json::array({it.key(), it.value()}));
      return out;
    });
    on_store("length", [](Store& s, Invocation&) -> Result<Answer> { return Json(s.data.size()); });
    on_store("reload", [](Store& s, Invocation&) -> Result<Answer> {
      // A missing or damaged file leaves the store empty here too, while a read error is returned
      // and the data in memory stays.
      TW_ASSIGN_OR_RETURN(s.data, read_store_file(s.file));
      return nullptr;
    });
    on_store("save", [](Store& s, Invocation&) -> Result<Answer> {
      const std::string folder = stdfs::path(s.file).parent_path().string();
      std::error_code ec;
      stdfs::create_directories(folder, ec);
      if (ec) return Error{ErrorKind::Io, "Failed to create folder " + folder + ": " + ec.message()};
      // With replace, invalid UTF-8 in a string is written as the replacement character; the
      // default handler would throw.
      std::string text = s.data.dump(2, ' ', false, Json::error_handler_t::replace);
      TW_RETURN_IF_ERROR(fsops::write_file_atomic(s.file, text));
      return nullptr;
    });
  }

  std::string name() const override { return "store"; }
  SerialWorker* worker() override { return &worker_; }

 private:
  struct Store {
    std::string file;
    Json data = Json::object();
  };

  // A command on one loaded store, named by its resource id.
  void on_store(const char* name, std::function<Result<Answer>(Store&, Invocation&)> fn) {
    declare(name, RunsOn::Worker, [this, fn = std::move(fn)](Invocation& c) -> Result<Answer> {
      TW_ASSIGN_OR_RETURN(const std::uint64_t rid, call_args::rid_arg(c));
      Store* s = stores_.get(rid);
      if (!s) return errors::invalid_resource(rid);
      return fn(*s, c);
    });
  }

  // Store files live in the application-data folder only: the page names them relatively,
  // and an absolute path or ".." is refused rather than followed elsewhere.
  static Result<std::string> store_file(const Invocation& call) {
    TW_ASSIGN_OR_RETURN(const std::string path, string_arg(call, "path"));
    TW_RETURN_IF_ERROR(scope::refuse_nul_in_path(path));
    stdfs::path rel(path);
    bool escapes = path.empty() || rel.is_absolute();
    // Every part is checked, so a/../b.json is refused although it would end up inside.
    for (const auto& part : rel)
      if (part == "..") escapes = true;
    if (escapes) return Error{ErrorKind::Forbidden, "Store path must stay inside the application-data folder: " + path};
    TW_ASSIGN_OR_RETURN(auto folder, app_data_folder());
    // Normalising gives one spelling per file: a/./b.json and a/b.json share one entry in
    // by_file_.
    return (stdfs::path(folder) / rel).lexically_normal().string();
  }

  // Touched only on the worker thread.
  ResourceTable<Store> stores_;
  // Normalised full path to resource id. load adds entries and none is removed, so a file keeps
  // its id for the whole run.
  std::map<std::string, std::uint64_t> by_file_;
  SerialWorker worker_;  // last: drains before the members above go away
};

}  // namespace

Result<std::string> app_data_folder() { return platform::app_config_folder(); }

PluginPtr make_store_plugin() { return std::make_unique<StorePlugin>(); }

}  // namespace tw::plugins
