#include "shell/plugins/fs/fs_plugin.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "shell/bridge/scope.h"
#include "shell/common/call_args.h"
#include "shell/common/errors.h"
#include "shell/common/fs_ops.h"
#include "shell/common/held_replies.h"
#include "shell/common/resource_table.h"
#include "shell/common/serial_worker.h"
#include "shell/common/vault_parts.h"

namespace tw::plugins {
namespace {

using call_args::option_flag;
using call_args::string_arg;

// Every command but the vault's walk runs on the plugin's one worker, in call order: two writes
// to one file always land in the order the page made them, and a conditional write's check and
// write are not split.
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
    // The vault in one answer: every folder and file below `path` (dot-entries and links left
    // out), with the bytes of each note when `options.texts` is set. Run on the pool, beside
    // the worker: a long read must not hold up a save queued behind it.
    // With `options.parts` (1-32) the notes' bytes come in that many parts of about equal size,
    // each fetched on its own (by the page's load workers), and the answer is only the head:
    // {"listing", "parts": [keys]}, given as soon as the folders are listed. Each part is a
    // stream of its files' frames (see vault_parts.h), read while the page takes in the first.
    // With `options.leftovers` the walk also lists the atomic writes' temporary files,
    // flagged, so the page needs no second walk to clear them away. With `options.deflate`
    // the parts travel as raw deflate: fewer bytes through the engine's pipe to the page. With
    // `options.digest` each note the shell can digest comes as its digest (vault_parts.h);
    // `options.tasks: false` leaves the task lines out of it (the page loads them later), and
    // `options.digest: "tasks"` sends only each note's task lines and hash (note_digest.h).
    declare("read_vault", RunsOn::Pool, [this](Invocation& c) -> Result<Answer> {
      TW_ASSIGN_OR_RETURN(auto root, checked_path(c, "path"));
      TW_ASSIGN_OR_RETURN(bool texts, option_flag(c, "texts"));
      TW_ASSIGN_OR_RETURN(bool leftovers, option_flag(c, "leftovers"));
      TW_ASSIGN_OR_RETURN(unsigned parts, parts_option(c));
      TW_ASSIGN_OR_RETURN(bool deflate, option_flag(c, "deflate"));
      TW_ASSIGN_OR_RETURN(auto digest, digest_option(c));
      fsops::TreeWalk walk;
      if (leftovers) walk.lists_dot_file = is_temp_file_name;
      // Every folder entered and every note read passes the same scope check as a path of
      // any other command (the parts' readers, which go on after this call, keep a copy).
      std::function<Status(const std::string&)> admit = [checker = scope::PathChecker(c.scopes)](const std::string& path) -> Status {
        TW_RETURN_IF_ERROR(checker.check(path));
        return {};
      };
      walk.admit = admit;
      walk.wants_content = [texts](std::string_view name) { return texts && is_note_name(name); };
      walk.threads = 4;
      walk.sizes_only = parts > 0;
      TW_ASSIGN_OR_RETURN(auto entries, fsops::walk_tree(root, walk));
      if (parts > 0) return vault_in_parts(root, entries, parts, deflate, digest, std::move(admit));
      Answer answer = Answer::of_bytes(vault_answer(entries));
      entries.clear();
#ifdef __GLIBC__
      // The walk's threads read every note into arenas of their own, which keep the pages
      // once the notes are freed: give them back.
      if (texts) malloc_trim(0);
#endif
      return answer;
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
      // Checked here so a stale write is refused before anything is written; the check that
      // decides comes again as the new file is swapped in, since another program may save
      // while it is written.
      if (expected) {
        TW_ASSIGN_OR_RETURN(bool there, fsops::exists(path));
        if (!there) return errors::file_deleted(path);
        TW_ASSIGN_OR_RETURN(auto current, fsops::read_bytes(path));
        if (fsops::sha256_hex(current) != *expected) return errors::file_changed(path);
        options.expected_hash = *expected;
      }
      TW_RETURN_IF_ERROR(fsops::write_file_atomic(path, contents, options));
      return nullptr;
    });
  }

  std::string name() const override { return "fs"; }
  SerialWorker* worker() override { return &worker_; }

 private:
  // ".<name>.tw-<16 lower-case hex>.tmp": what write_file_atomic leaves behind when it is cut short.
  static bool is_temp_file_name(std::string_view name) {
    constexpr std::string_view tail = ".tmp";
    constexpr std::size_t hex = 16;
    const std::size_t marker = 4 + hex + tail.size();  // ".tw-" + hex + ".tmp"
    if (name.size() < 2 + marker || name[0] != '.' || !name.ends_with(tail)) return false;
    const auto mark = name.substr(name.size() - marker);
    if (!mark.starts_with(".tw-")) return false;
    for (char ch : mark.substr(4, hex))
      if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
    return true;
  }

  // `options.digest` and `options.tasks`: nullopt for no digest.
  static Result<std::optional<DigestKind>> digest_option(const Invocation& c) {
    using Kind = std::optional<DigestKind>;
    TW_ASSIGN_OR_RETURN(const Json* opts, call_args::options(c));
    if (!opts) return Kind();
    bool tasks = true;
    if (auto it = opts->find("tasks"); it != opts->end() && !it->is_null()) {
      if (!it->is_boolean()) return call_args::bad(c, "\"options.tasks\" must be true or false");
      tasks = it->get<bool>();
    }
    auto it = opts->find("digest");
    if (it == opts->end() || it->is_null() || (it->is_boolean() && !it->get<bool>())) return Kind();
    if (it->is_boolean()) return Kind(tasks ? DigestKind::kFull : DigestKind::kNoTasks);
    if (it->is_string() && it->get<std::string>() == "tasks") {
      if (!tasks) return call_args::bad(c, "\"options.tasks\" cannot be false when \"options.digest\" is \"tasks\"");
      return Kind(DigestKind::kTasksOnly);
    }
    return call_args::bad(c, "\"options.digest\" must be true, false or \"tasks\"");
  }

  static Result<unsigned> parts_option(const Invocation& c) {
    TW_ASSIGN_OR_RETURN(const Json* opts, call_args::options(c));
    if (!opts) return 0u;
    auto it = opts->find("parts");
    if (it == opts->end() || it->is_null()) return 0u;
    // The page's numbers may arrive as doubles.
    const double n = it->is_number() ? it->get<double>() : 0;
    if (n < 1 || n > 32 || n != static_cast<double>(static_cast<unsigned>(n)))
      return call_args::bad(c, "\"options.parts\" must be a whole number from 1 to 32");
    return static_cast<unsigned>(n);
  }

  // The answer of read_vault: a 4-byte little-endian length, the listing as JSON (folders
  // {"name", "children"}, files {"name"}, with "size" when their bytes follow), then the bytes
  // of those files one after another, in listing order. The bytes go as they are on disk, so
  // the page decodes every note the one way it always has.
  static void listing_json(const std::vector<fsops::TreeEntry>& entries, Json& out,
                           const std::map<const fsops::TreeEntry*, unsigned>* part_of = nullptr) {
    out = Json::array();
    for (const auto& e : entries) {
      Json item = {{"name", e.name}};
      if (e.dot_file) {
        item["leftover"] = true;
      } else if (e.is_directory) {
        listing_json(e.children, item["children"], part_of);
      } else if (e.content) {
        item["size"] = e.content->size();
      } else if (e.size && part_of) {
        item["size"] = *e.size;
        item["part"] = part_of->at(&e);
      }
      out.push_back(std::move(item));
    }
  }

  static void for_each_content(const std::vector<fsops::TreeEntry>& entries, const std::function<void(const std::string&)>& f) {
    for (const auto& e : entries) {
      if (e.is_directory) for_each_content(e.children, f);
      else if (e.content) f(*e.content);
    }
  }

  static void append_contents(std::vector<fsops::TreeEntry>& entries, std::vector<std::uint8_t>& out) {
    for (auto& e : entries) {
      if (e.is_directory) {
        append_contents(e.children, out);
      } else if (e.content) {
        out.insert(out.end(), e.content->begin(), e.content->end());
        std::string().swap(*e.content);
      }
    }
  }

  static std::vector<std::uint8_t> vault_answer(std::vector<fsops::TreeEntry>& entries) {
    Json listing;
    listing_json(entries, listing);
    std::size_t total = 0;
    for_each_content(entries, [&total](const std::string& bytes) { total += bytes.size(); });
    std::vector<std::uint8_t> out = length_and_head(listing, total);
    append_contents(entries, out);
    return out;
  }

  // A 4-byte little-endian length and `head` as JSON, with room for `more` bytes after it.
  static std::vector<std::uint8_t> length_and_head(const Json& head, std::size_t more) {
    const std::string text = head.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::vector<std::uint8_t> out;
    out.reserve(4 + text.size() + more);
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(text.size() >> shift));
    out.insert(out.end(), text.begin(), text.end());
    return out;
  }

  // The files with a size, in listing order, with their paths.
  static void files_with_size(std::vector<fsops::TreeEntry>& entries, const std::string& dir,
                              std::vector<std::pair<fsops::TreeEntry*, std::string>>& out) {
    const std::string prefix = dir == "/" ? "/" : dir + "/";
    for (auto& e : entries) {
      if (e.is_directory) files_with_size(e.children, prefix + e.name, out);
      else if (e.size) out.emplace_back(&e, prefix + e.name);
    }
  }

  // Parts of consecutive files (in listing order), each about total/parts bytes by the sizes
  // listed; each file in the listing says which part holds it ("part"). Each part is held as a
  // stream, read on a few threads of the plugin's own.
  Result<Answer> vault_in_parts(const std::string& root, std::vector<fsops::TreeEntry>& entries, unsigned parts,
                                bool deflate, std::optional<DigestKind> digest, std::function<Status(const std::string&)> admit) {
    std::vector<std::pair<fsops::TreeEntry*, std::string>> files;
    files_with_size(entries, root, files);
    std::uint64_t total = 0;
    for (const auto& f : files) total += *f.first->size;
    std::map<const fsops::TreeEntry*, unsigned> part_of;
    std::vector<PartPlan> plans(parts);
    std::uint64_t before = 0;
    for (auto& [f, path] : files) {
      // The part in which the file's middle byte falls.
      const std::uint64_t middle = before + *f->size / 2;
      const auto k = total == 0 ? 0u : static_cast<unsigned>(std::min<std::uint64_t>(parts - 1, middle * parts / total));
      part_of[f] = k;
      plans[k].paths.push_back(std::move(path));
      before += *f->size;
    }
    Json listing;
    listing_json(entries, listing, &part_of);
    Json keys = Json::array();
    for (auto& plan : plans) {
      plan.root = root;
      plan.deflate = deflate;
      plan.digest = digest;
      plan.out = std::make_shared<ByteStream>();
      std::string key = held_replies().hold(plan.out);
      if (key.empty()) {
        for (auto& p : plans)
          if (p.out) p.out->cancel();
        return Error{ErrorKind::Io, "Failed to hold the answer"};
      }
      keys.push_back(std::move(key));
    }
    part_readers_.start(std::move(plans), std::move(admit), deflate ? kDeflatingPartReaderThreads : kPartReaderThreads);
    // As bytes, like the one answer's head: a length, then {"listing", "parts"} as JSON (a
    // listing of many notes is read far faster from bytes than as a value built for the page).
    return Answer::of_bytes(length_and_head(Json{{"listing", std::move(listing)}, {"parts", std::move(keys)}}, 0));
  }

  // The scope decides on the path's real location; a refusal carries its own text.
  static Result<std::string> checked_path(const Invocation& call, const char* arg) {
    TW_ASSIGN_OR_RETURN(auto path, string_arg(call, arg));
    return scope::check_path(call.scopes, path);
  }

  // Few: reading runs far ahead of the page's workers, which need the cores.
  static constexpr unsigned kPartReaderThreads = 2;
  // Deflating, a thread goes at about 100 MB/s: two more keep the parts ahead of the page.
  static constexpr unsigned kDeflatingPartReaderThreads = 4;
  ResourceTable<std::unique_ptr<fsops::LineReader>> readers_;
  PartReaders part_readers_;
  SerialWorker worker_;  // last: drains before the members above go away
};

}  // namespace

PluginPtr make_fs_plugin() { return std::make_unique<FsPlugin>(); }

}  // namespace tw::plugins
