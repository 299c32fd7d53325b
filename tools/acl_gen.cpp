// Build-time generator of the command access table. Reads the permission manifests of the
// shell's plugins (config/permissions/*.json) and the window capabilities
// (config/capabilities/*.json), resolves every permission a capability names, and writes a
// C++ source holding the expanded manifests and the resolved grant table as constant JSON.
//
//   acl_gen <config-dir> <declared-commands.txt> <output.cpp>
//
// The grant table checks itself against the commands the plugins declare (one key per line,
// listed by command_list): every granted key must be declared, or be on the one list of
// granted-but-unbuilt commands (config/unbuilt-commands.json, which answer "Command … not
// found"), and every declared command must be granted. Anything else fails the build.
//
// A manifest lists its commands (each gets an "allow-<command>" and a "deny-<command>"
// permission, dashes for underscores), its default set, any further permissions (commands
// and scope entries) and permission sets. Unknown identifiers fail the build.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

struct Permission {
  std::vector<std::string> allow, deny;
  Json scope_allow = Json::array(), scope_deny = Json::array();
};

struct Manifest {
  std::vector<std::string> default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, std::vector<std::string>> sets;
  std::vector<std::string> order;  // permission identifiers in manifest order
};

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

Json read_json(const fs::path& p) {
  std::ifstream in(p);
  if (!in) fail("cannot read " + p.string());
  try {
    return Json::parse(in);
  } catch (const std::exception& e) {
    fail(p.string() + ": " + e.what());
  }
}

std::vector<std::string> strings(const Json& j, const char* key) {
  std::vector<std::string> out;
  if (j.contains(key))
    for (const auto& v : j.at(key)) out.push_back(v.get<std::string>());
  return out;
}

std::string dashed(std::string s) {
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

void add_permission(Manifest& m, const std::string& id, Permission p, const std::string& key) {
  if (!m.permissions.emplace(id, std::move(p)).second) fail(key + ": permission " + id + " defined twice");
  m.order.push_back(id);
}

Manifest load_manifest(const Json& j, const std::string& key) {
  Manifest m;
  m.default_set = strings(j, "default");
  for (const auto& c : strings(j, "commands")) {
    add_permission(m, "allow-" + dashed(c), Permission{{c}, {}}, key);
    add_permission(m, "deny-" + dashed(c), Permission{{}, {c}}, key);
  }
  if (j.contains("permissions"))
    for (const auto& pj : j.at("permissions")) {
      Permission p;
      if (pj.contains("commands")) {
        p.allow = strings(pj.at("commands"), "allow");
        p.deny = strings(pj.at("commands"), "deny");
      }
      if (pj.contains("scope")) {
        if (pj.at("scope").contains("allow")) p.scope_allow = pj.at("scope").at("allow");
        if (pj.at("scope").contains("deny")) p.scope_deny = pj.at("scope").at("deny");
      }
      add_permission(m, pj.at("identifier").get<std::string>(), std::move(p), key);
    }
  if (j.contains("sets"))
    for (const auto& sj : j.at("sets")) m.sets[sj.at("identifier").get<std::string>()] = strings(sj, "permissions");
  return m;
}

// "core:window:allow-x" -> ("core:window", "allow-x"); a bare name belongs to `home`.
std::pair<std::string, std::string> split_identifier(const std::string& id, const std::string& home) {
  auto colon = id.rfind(':');
  if (colon == std::string::npos) return {home, id};
  return {id.substr(0, colon), id.substr(colon + 1)};
}

// The plugin name in command keys: core groups drop their "core:" prefix.
std::string group_of(const std::string& manifest_key) {
  return manifest_key.rfind("core:", 0) == 0 ? manifest_key.substr(5) : manifest_key;
}

struct Resolved {
  std::string manifest;
  const Permission* permission;
};

class Resolver {
 public:
  explicit Resolver(const std::map<std::string, Manifest>& manifests) : manifests_(manifests) {}

  void resolve(const std::string& id, const std::string& home, std::vector<Resolved>& out, int depth = 0) const {
    if (depth > 16) fail("permission sets nest too deeply at " + id);
    auto [key, name] = split_identifier(id, home);
    auto mit = manifests_.find(key);
    if (mit == manifests_.end()) fail("unknown permission manifest \"" + key + "\" in " + id);
    const Manifest& m = mit->second;
    if (name == "default") {
      for (const auto& member : m.default_set) resolve(member, key, out, depth + 1);
    } else if (auto sit = m.sets.find(name); sit != m.sets.end()) {
      for (const auto& member : sit->second) resolve(member, key, out, depth + 1);
    } else if (auto pit = m.permissions.find(name); pit != m.permissions.end()) {
      out.push_back({key, &pit->second});
    } else {
      fail("unknown permission \"" + name + "\" of " + key);
    }
  }

 private:
  const std::map<std::string, Manifest>& manifests_;
};

Json grant(const Json& cap, const Json& scope_id) {
  Json g;
  const bool local = cap.value("local", true);
  g["local"] = local;
  if (!local) g["remote"] = cap.at("remote");
  g["windows"] = cap.value("windows", Json::array());
  g["webviews"] = cap.value("webviews", Json::array());
  g["scope"] = scope_id;
  return g;
}

std::string to_cpp(const Json& manifests, const Json& table) {
  auto literal = [](const std::string& text) {
    // Split into pieces well below compilers' string literal limits.
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 8000)
      out += "R\"acl(" + text.substr(i, 8000) + ")acl\"\n";
    return out.empty() ? std::string("\"\"") : out;
  };
  return "// Generated by tools/acl_gen from config/permissions and config/capabilities. Do not edit.\n"
         "namespace tw::acl_data {\n"
         "extern const char* const kManifests;\n"
         "extern const char* const kGrantTable;\n"
         "const char* const kManifests =\n" +
         literal(manifests.dump()) + ";\nconst char* const kGrantTable =\n" + literal(table.dump()) +
         ";\n}  // namespace tw::acl_data\n";
}

std::set<std::string> read_lines(const fs::path& p) {
  std::ifstream in(p);
  if (!in) fail("cannot read " + p.string());
  std::set<std::string> out;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.insert(line);
  return out;
}

// Every failure at once, so one build shows the whole mismatch.
void check_against_declared(const Json& allowed, const Json& app_commands, const std::set<std::string>& declared,
                            const std::set<std::string>& unbuilt) {
  std::set<std::string> granted;
  for (const auto& [k, v] : allowed.items()) granted.insert(k);
  for (const auto& [k, v] : app_commands.items()) granted.insert(k);
  std::vector<std::string> problems;
  for (const auto& k : granted)
    if (!declared.count(k) && !unbuilt.count(k))
      problems.push_back("granted but declared by no plugin (declare it, or list it as unbuilt): " + k);
  for (const auto& k : declared)
    if (!granted.count(k)) problems.push_back("declared but not granted: " + k);
  for (const auto& k : unbuilt) {
    if (!granted.count(k)) problems.push_back("listed as unbuilt but not granted: " + k);
    if (declared.count(k)) problems.push_back("listed as unbuilt but declared by a plugin: " + k);
  }
  if (problems.empty()) return;
  std::string text = "the grant table does not match the declared commands:";
  for (const auto& p : problems) text += "\n  " + p;
  fail(text);
}

void run(const fs::path& config, const fs::path& declared_list, const fs::path& output) {
  std::map<std::string, Manifest> manifests;
  Json manifests_out = Json::object();
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(config / "permissions"))
    if (e.path().extension() == ".json") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    Json j = read_json(f);
    const std::string key = j.at("key").get<std::string>();
    Manifest m = load_manifest(j, key);
    Json mo;
    mo["default"] = m.default_set;
    mo["permissions"] = Json::array();
    for (const auto& id : m.order) {
      const Permission& p = m.permissions.at(id);
      mo["permissions"].push_back({{"identifier", id},
                                   {"commands", {{"allow", p.allow}, {"deny", p.deny}}},
                                   {"scope", {{"allow", p.scope_allow}, {"deny", p.scope_deny}}}});
    }
    mo["sets"] = Json::array();
    for (const auto& [id, members] : m.sets) mo["sets"].push_back({{"identifier", id}, {"permissions", members}});
    manifests_out[key] = std::move(mo);
    if (!manifests.emplace(key, std::move(m)).second) fail("manifest " + key + " defined twice");
  }

  Resolver resolver(manifests);
  // Every default set must resolve, granted or not.
  for (const auto& [key, m] : manifests) {
    std::vector<Resolved> ignored;
    resolver.resolve(key + ":default", key, ignored);
  }

  Json allowed = Json::object(), denied = Json::object(), command_scopes = Json::object();
  Json global_scopes = Json::object(), app_commands = Json::object();
  std::uint64_t next_scope = 1;

  std::vector<fs::path> caps;
  for (const auto& e : fs::directory_iterator(config / "capabilities"))
    if (e.path().extension() == ".json") caps.push_back(e.path());
  std::sort(caps.begin(), caps.end());
  for (const auto& f : caps) {
    Json cap = read_json(f);
    for (const auto& entry : cap.at("permissions")) {
      const std::string id = entry.is_string() ? entry.get<std::string>() : entry.at("identifier").get<std::string>();
      Json inline_allow = entry.is_object() && entry.contains("allow") ? entry.at("allow") : Json::array();
      Json inline_deny = entry.is_object() && entry.contains("deny") ? entry.at("deny") : Json::array();
      std::vector<Resolved> resolved;
      resolver.resolve(id, "", resolved);
      for (const auto& r : resolved) {
        const Permission& p = *r.permission;
        const std::string group = group_of(r.manifest);
        Json scope_allow = p.scope_allow, scope_deny = p.scope_deny;
        for (const auto& v : inline_allow) scope_allow.push_back(v);
        for (const auto& v : inline_deny) scope_deny.push_back(v);
        if (p.allow.empty() && p.deny.empty()) {
          // A permission without commands widens the plugin's global scope.
          Json& g = global_scopes[group];
          if (g.is_null()) g = {{"allow", Json::array()}, {"deny", Json::array()}};
          for (const auto& v : scope_allow) g["allow"].push_back(v);
          for (const auto& v : scope_deny) g["deny"].push_back(v);
          continue;
        }
        Json scope_id = nullptr;
        if (!scope_allow.empty() || !scope_deny.empty()) {
          scope_id = next_scope;
          command_scopes[std::to_string(next_scope++)] = {{"allow", scope_allow}, {"deny", scope_deny}};
        }
        for (const auto& c : p.allow) allowed["plugin:" + group + "|" + c].push_back(grant(cap, scope_id));
        for (const auto& c : p.deny) denied["plugin:" + group + "|" + c].push_back(grant(cap, scope_id));
      }
    }
    for (const auto& name : strings(cap, "commands")) app_commands[name].push_back(grant(cap, nullptr));
  }

  // Ordered by key, as the table is looked up.
  auto sorted = [](const Json& j) {
    std::map<std::string, Json> m;
    for (const auto& [k, v] : j.items()) m[k] = v;
    Json out = Json::object();
    for (auto& [k, v] : m) out[k] = v;
    return out;
  };
  Json table = {{"allowed", sorted(allowed)},
                {"denied", sorted(denied)},
                {"commandScopes", command_scopes},
                {"globalScopes", sorted(global_scopes)},
                {"appCommands", sorted(app_commands)}};

  std::set<std::string> unbuilt;
  const Json unbuilt_json = read_json(config / "unbuilt-commands.json");
  for (const auto& k : unbuilt_json.at("unbuilt")) unbuilt.insert(k.get<std::string>());
  check_against_declared(table["allowed"], table["appCommands"], read_lines(declared_list), unbuilt);

  const std::string text = to_cpp(manifests_out, table);
  fs::create_directories(output.parent_path());
  const fs::path tmp = output.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) fail("cannot write " + tmp.string());
  }
  fs::rename(tmp, output);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: acl_gen <config-dir> <declared-commands.txt> <output.cpp>\n");
    return 2;
  }
  try {
    run(argv[1], argv[2], argv[3]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "acl_gen: %s\n", e.what());
    return 1;
  }
  return 0;
}
