#include "shell/plugins/fs/fs_plugin.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "shell/bridge/scope.h"
#include "shell/plugins/fs/call_args.h"
#include "shell/plugins/fs/fs_ops.h"
#include "shell/plugins/fs/serial_worker.h"

namespace tw::plugins {
namespace {

using call_args::option_flag;
using call_args::string_arg;

const std::set<std::string, std::less<>> kCommands = {
    "exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
    "read_text_file_lines_next", "remove", "rename", "write_text_file"};

class FsPlugin : public Plugin {
 public:
  std::string name() const override { return "fs"; }
  bool has_command(std::string_view command) const override { return kCommands.count(command) > 0; }

  void invoke(Invocation call) override {
    post_call(worker_, std::move(call), [this](Invocation& c) { run(c); });
  }

 private:
  // The scope decides on the path's real location; a refusal carries its own text.
  static std::string checked_path(const Invocation& call, const char* arg) {
    const std::string& path = string_arg(call, arg);
    std::string error;
    auto admitted = scope::check_path(call.scopes, path, error);
    if (!admitted) throw fsops::FsError(error.empty() ? "forbidden path: " + path : error);
    return *admitted;
  }

  void run(Invocation& call) {
    const std::string& c = call.command;
    if (c == "exists") {
      call.reply->resolve(fsops::exists(checked_path(call, "path")));
    } else if (c == "mkdir") {
      auto path = checked_path(call, "path");
      fsops::make_dir(path, option_flag(call, "recursive"));
      call.reply->resolve(nullptr);
    } else if (c == "read_dir") {
      Json list = Json::array();
      for (auto& e : fsops::list_dir(checked_path(call, "path")))
        list.push_back({{"name", std::move(e.name)},
                        {"isDirectory", e.is_directory},
                        {"isFile", e.is_file},
                        {"isSymlink", e.is_symlink}});
      call.reply->resolve(std::move(list));
    } else if (c == "read_file" || c == "read_text_file") {
      call.reply->resolve_bytes(fsops::read_bytes(checked_path(call, "path")));
    } else if (c == "read_text_file_lines") {
      auto path = checked_path(call, "path");
      auto reader = std::make_unique<fsops::LineReader>(path);
      std::uint64_t rid = next_rid_++;
      readers_.emplace(rid, std::move(reader));
      call.reply->resolve(rid);
    } else if (c == "read_text_file_lines_next") {
      // Answers the line's bytes followed by one byte: 1 once the file is exhausted, else 0.
      std::uint64_t rid = call_args::rid_arg(call);
      auto it = readers_.find(rid);
      if (it == readers_.end()) throw fsops::FsError("Invalid resource id: " + std::to_string(rid));
      auto line = it->second->next();
      std::vector<std::uint8_t> out;
      if (line) {
        out.assign(line->begin(), line->end());
        out.push_back(0);
      } else {
        readers_.erase(it);
        out.push_back(1);
      }
      call.reply->resolve_bytes(std::move(out));
    } else if (c == "remove") {
      auto path = checked_path(call, "path");
      fsops::remove_path(path, option_flag(call, "recursive"));
      call.reply->resolve(nullptr);
    } else if (c == "rename") {
      auto from = checked_path(call, "oldPath");
      auto to = checked_path(call, "newPath");
      fsops::rename_no_replace(from, to);
      call.reply->resolve(nullptr);
    } else if (c == "write_text_file") {
      auto path = checked_path(call, "path");
      const std::string& contents = string_arg(call, "contents");
      auto mode = option_flag(call, "createNew") ? fsops::WriteMode::CreateNew : fsops::WriteMode::Replace;
      // A conditional write: the file must still hold the bytes the page last read or wrote.
      // Checked and written on this one worker, so no other write of the app slips in between.
      if (auto expected = call_args::option_string(call, "expectedHash")) {
        if (!fsops::exists(path)) throw fsops::FsError("File was deleted on disk: " + path);
        if (fsops::sha256_hex(fsops::read_bytes(path)) != *expected)
          throw fsops::FsError("File changed on disk: " + path);
      }
      fsops::write_file_atomic(path, contents, mode);
      call.reply->resolve(nullptr);
    } else {
      call.reply->reject("Command " + c + " not found");
    }
  }

  // Touched only on the worker thread.
  std::map<std::uint64_t, std::unique_ptr<fsops::LineReader>> readers_;
  std::uint64_t next_rid_ = 1;
  SerialWorker worker_;  // last: drains before the members above go away
};

}  // namespace

PluginPtr make_fs_plugin() { return std::make_unique<FsPlugin>(); }

}  // namespace tw::plugins
