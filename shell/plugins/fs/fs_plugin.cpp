#include "shell/plugins/fs/fs_plugin.h"

#include <cstdint>
#include <memory>

#include "shell/bridge/scope.h"
#include "shell/common/call_args.h"
#include "shell/common/errors.h"
#include "shell/common/fs_ops.h"
#include "shell/common/resource_table.h"
#include "shell/common/serial_worker.h"

namespace tw::plugins {
namespace {

using call_args::option_flag;
using call_args::string_arg;

// Every command runs on the plugin's one worker, in call order: two writes to one file always
// land in the order the page made them, and a conditional write's check and write are not split.
class FsPlugin : public Plugin {
 public:
  FsPlugin() {
    declare("exists", RunsOn::Worker, [](Invocation& c) -> Result<Answer> {
      TW_ASSIGN_OR_RETURN(auto path, checked_path(c, "path"));
      TW_ASSIGN_OR_RETURN(bool there, fsops::exists(path));
      return Json(there);
    });
    declare("mkdir", RunsOn::Worker, [](Invocation& c) -> Result<Answer> {
      TW_ASSIGN_OR_RETURN(auto path, checked_path(c, "path"));
      TW_ASSIGN_OR_RETURN(bool recursive, option_flag(c, "recursive"));
      TW_RETURN_IF_ERROR(fsops::make_dir(path, recursive));
      return nullptr;
    });
    declare("read_dir", RunsOn::Worker, [](Invocation& c) -> Result<Answer> {
      TW_ASSIGN_OR_RETURN(auto path, checked_path(c, "path"));
      TW_ASSIGN_OR_RETURN(auto entries, fsops::list_dir(path));
      Json list = Json::array();
      for (auto& e : entries)
        list.push_back({{"name", std::move(e.name)},
                        {"isDirectory", e.is_directory},
                        {"isFile", e.is_file},
                        {"isSymlink", e.is_symlink}});
      return list;
    });
    for (const char* name : {"read_file", "read_text_file"})
      declare(name, RunsOn::Worker, [](Invocation& c) -> Result<Answer> {
        TW_ASSIGN_OR_RETURN(auto path, checked_path(c, "path"));
        TW_ASSIGN_OR_RETURN(auto bytes, fsops::read_bytes(path));
        return Answer::of_bytes(std::move(bytes));
      });
    declare("read_text_file_lines", RunsOn::Worker, [this](Invocation& c) -> Result<Answer> {
      TW_ASSIGN_OR_RETURN(auto path, checked_path(c, "path"));
      TW_ASSIGN_OR_RETURN(auto reader, fsops::LineReader::open(path));
      return Json(readers_.add(std::move(reader)));
    });
    // Answers the line's bytes followed by one byte: 1 once the file is exhausted, else 0.
    declare("read_text_file_lines_next", RunsOn::Worker, [this](Invocation& c) -> Result<Answer> {
      TW_ASSIGN_OR_RETURN(const std::uint64_t rid, call_args::rid_arg(c));
      auto reader = readers_.get(rid);
      if (!reader) return errors::invalid_resource(rid);
      TW_ASSIGN_OR_RETURN(auto line, (*reader)->next());
      std::vector<std::uint8_t> out;
      if (line) {
        out.assign(line->begin(), line->end());
        out.push_back(0);
      } else {
        readers_.erase(rid);
        out.push_back(1);
      }
      return Answer::of_bytes(std::move(out));
    });
    declare("remove", RunsOn::Worker, [](Invocation& c) -> Result<Answer> {
      TW_ASSIGN_OR_RETURN(auto path, checked_path(c, "path"));
      TW_ASSIGN_OR_RETURN(bool recursive, option_flag(c, "recursive"));
      TW_RETURN_IF_ERROR(fsops::remove_path(path, recursive));
      return nullptr;
    });
    declare("rename", RunsOn::Worker, [](Invocation& c) -> Result<Answer> {
      TW_ASSIGN_OR_RETURN(auto from, checked_path(c, "oldPath"));
      TW_ASSIGN_OR_RETURN(auto to, checked_path(c, "newPath"));
      TW_RETURN_IF_ERROR(fsops::rename_no_replace(from, to));
      return nullptr;
    });
    declare("write_text_file", RunsOn::Worker, [](Invocation& c) -> Result<Answer> {
      TW_ASSIGN_OR_RETURN(auto path, checked_path(c, "path"));
      TW_ASSIGN_OR_RETURN(const std::string contents, string_arg(c, "contents"));
      TW_ASSIGN_OR_RETURN(bool create_new, option_flag(c, "createNew"));
      TW_ASSIGN_OR_RETURN(auto expected, call_args::option_string(c, "expectedHash"));
      fsops::WriteOptions options;
      if (create_new) options.mode = fsops::WriteMode::CreateNew;
      // A conditional write: the file must still hold the bytes the page last read or wrote.
      // Checked and written on this one worker, so no other write of the app slips in between.
      if (expected) {
        TW_ASSIGN_OR_RETURN(bool there, fsops::exists(path));
        if (!there) return errors::file_deleted(path);
        TW_ASSIGN_OR_RETURN(auto current, fsops::read_bytes(path));
        if (fsops::sha256_hex(current) != *expected) return errors::file_changed(path);
      }
      TW_RETURN_IF_ERROR(fsops::write_file_atomic(path, contents, options));
      return nullptr;
    });
  }

  std::string name() const override { return "fs"; }
  SerialWorker* worker() override { return &worker_; }

 private:
  // The scope decides on the path's real location; a refusal carries its own text.
  static Result<std::string> checked_path(const Invocation& call, const char* arg) {
    TW_ASSIGN_OR_RETURN(auto path, string_arg(call, arg));
    return scope::check_path(call.scopes, path);
  }

  ResourceTable<std::unique_ptr<fsops::LineReader>> readers_;
  SerialWorker worker_;  // last: drains before the members above go away
};

}  // namespace

PluginPtr make_fs_plugin() { return std::make_unique<FsPlugin>(); }

}  // namespace tw::plugins
