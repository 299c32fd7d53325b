/*
 * Decides whether a page may call a command and which scopes then apply. build_command_authority
 * parses two embedded JSON texts into manifests and a grant table; decide afterwards only reads
 * that table. A call passes when a grant for its key matches the caller's origin and, for plugin
 * commands, no matching denial exists. The decision carries pointers to scopes inside the table,
 * so the authority has to outlive it.
 */
#include "shell/bridge/authority.h"

#include "shell/bridge/glob.h"

#include <set>

namespace tw {
namespace acl_data {
extern const char* const kManifests;
extern const char* const kGrantTable;
}  // namespace acl_data

namespace {

// A missing key reads as an empty list, so a scope may leave out "allow" or "deny".
std::vector<Json> entries(const Json& j, const char* key) {
  std::vector<Json> out;
  if (j.contains(key))
    for (const auto& v : j.at(key)) out.push_back(v);
  return out;
}

GrantScope scope_from(const Json& j) { return {entries(j, "allow"), entries(j, "deny")}; }

GrantMap grants_from(const Json& j) {
  GrantMap out;
  for (const auto& [key, list] : j.items())
    for (const auto& g : list) {
      CommandGrant grant;
      // A grant that does not say otherwise is for local pages; the remote URL pattern is read
      // only for the other kind.
      grant.local = g.value("local", true);
      if (!grant.local) grant.remote_url = g.value("remote", "");
      grant.windows = g.value("windows", std::vector<std::string>{});
      grant.webviews = g.value("webviews", std::vector<std::string>{});
      // Without an unsigned number here scope_id stays unset, which differs from id 0, a valid id.
      if (g.contains("scope") && g["scope"].is_number_unsigned()) grant.scope_id = g["scope"].get<std::uint64_t>();
      out[key].push_back(std::move(grant));
    }
  return out;
}

// The kind of origin has to agree first, and a remote page's URL has to fit the pattern. After
// that one matching window or webview label is enough; a grant that lists neither matches nothing.
bool grant_matches(const CommandGrant& g, const CallOrigin& origin) {
  if (g.local != origin.local) return false;
  if (!g.local && !glob_match(g.remote_url, origin.url)) return false;
  for (const auto& w : g.windows)
    if (glob_match(w, origin.window_label)) return true;
  for (const auto& w : g.webviews)
    if (glob_match(w, origin.webview_label)) return true;
  return false;
}

// "plugin:fs|read_dir" -> "fs"; empty for the application's own commands.
std::string plugin_of(const std::string& key) {
  if (key.rfind("plugin:", 0) != 0) return {};
  auto bar = key.find('|');
  // 7 is the length of "plugin:". In "plugin:fs|read_dir" the bar is at index 9, so 9 - 7 = 2
  // characters are taken; without a bar the rest of the key is the name.
  return key.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
}

}  // namespace

bool label_matches(const std::string& pattern, const std::string& text) { return glob_match(pattern, text); }

CommandAuthority::CommandAuthority(std::map<std::string, PermissionManifest> manifests, GrantTable table)
    : manifests_(std::move(manifests)), table_(std::move(table)) {}

CommandAuthority::Decision CommandAuthority::decide(const std::string& key, const CallOrigin& origin) const {
  Decision d;
  // d.allowed is still false wherever this is called, so a refusal carries only the error text and
  // no scopes.
  auto refuse = [&] {
    d.error = "Command " + key + " not allowed by ACL";
    return d;
  };
  const bool is_plugin = key.rfind("plugin:", 0) == 0;
  if (is_plugin) {
    // Denials come before grants, so one matching denial refuses the call however many grants
    // would allow it.
    if (auto it = table_.denied.find(key); it != table_.denied.end())
      for (const auto& g : it->second)
        if (grant_matches(g, origin)) return refuse();
  }
  // The two kinds of key are looked up in separate tables, so a bare name cannot be allowed by a
  // plugin grant, nor a plugin key by an application grant.
  const GrantMap& allowed = is_plugin ? table_.allowed : table_.app_commands;
  auto it = allowed.find(key);
  if (it == allowed.end()) return refuse();

  // A set, so that a scope shared by several matching grants is added once; it also puts the
  // scopes in ascending id order. Grants 5, 2 and 5 give scopes 2 and 5.
  std::set<std::uint64_t> scope_ids;
  bool kept = false;
  for (const auto& g : it->second) {
    // Scopes are gathered only from grants that match this caller; those meant for other windows
    // or URLs add nothing.
    if (!grant_matches(g, origin)) continue;
    kept = true;
    if (g.scope_id) scope_ids.insert(*g.scope_id);
  }
  if (!kept) return refuse();

  d.allowed = true;
  for (auto id : scope_ids)
    if (auto s = table_.command_scopes.find(id); s != table_.command_scopes.end()) d.scopes.push_back(&s->second);
  // The global scope belongs to the plugin and not to a grant, so it is added for any allowed
  // command of that plugin.
  if (is_plugin)
    if (auto g = table_.global_scopes.find(plugin_of(key)); g != table_.global_scopes.end())
      d.scopes.push_back(&g->second);
  return d;
}

// Malformed JSON or a missing required field throws, so no partly filled authority is ever
// returned.
std::shared_ptr<const CommandAuthority> build_command_authority() {
  const Json manifests_json = Json::parse(acl_data::kManifests);
  const Json table_json = Json::parse(acl_data::kGrantTable);

  std::map<std::string, PermissionManifest> manifests;
  for (const auto& [key, mj] : manifests_json.items()) {
    PermissionManifest m;
    m.default_set = mj.at("default").get<std::vector<std::string>>();
    for (const auto& pj : mj.at("permissions"))
      m.permissions.push_back({pj.at("identifier").get<std::string>(),
                               pj.at("commands").at("allow").get<std::vector<std::string>>(),
                               pj.at("commands").at("deny").get<std::vector<std::string>>(), scope_from(pj.at("scope"))});
    for (const auto& sj : mj.at("sets"))
      m.sets.push_back({sj.at("identifier").get<std::string>(), sj.at("permissions").get<std::vector<std::string>>()});
    manifests.emplace(key, std::move(m));
  }

  GrantTable table;
  table.allowed = grants_from(table_json.at("allowed"));
  table.denied = grants_from(table_json.at("denied"));
  table.app_commands = grants_from(table_json.at("appCommands"));
  // JSON object keys are strings, so "3" is turned into 3 to compare with the numeric scope_id of
  // a grant; a key that does not start with a number throws.
  for (const auto& [id, sj] : table_json.at("commandScopes").items()) table.command_scopes[std::stoull(id)] = scope_from(sj);
  for (const auto& [name, sj] : table_json.at("globalScopes").items()) table.global_scopes[name] = scope_from(sj);
  // Handed out as pointer to const: the tables stay fixed after this, which keeps the scope
  // pointers in decisions valid while the authority lives.
  return std::make_shared<CommandAuthority>(std::move(manifests), std::move(table));
}

}  // namespace tw
