/*
 * Puts a page call through the access decision, then finds the plugin that declares the command
 * and hands it an Invocation together with the reply to answer. The constructor sets up the core
 * groups first and the given plugins after them, so both are ready before the first call.
 * Questions about listeners go to the event group, which is found among the core groups by its
 * type.
 */
#include "shell/bridge/bridge.h"

#include <charconv>

#include "config/app_config.h"
#include "shell/bridge/authority.h"
#include "shell/bridge/core_groups.h"
#include "shell/common/errors.h"

namespace tw {

// Accepts only a whole decimal id that fits 64 bits: "__CHANNEL__:7" gives 7, while an empty id, a
// sign, trailing text or an overflow gives nullopt.
std::optional<std::uint64_t> parse_channel(const Json& value) {
  static constexpr std::string_view kPrefix = "__CHANNEL__:";
  if (!value.is_string()) return std::nullopt;
  const auto& s = value.get_ref<const std::string&>();
  if (s.size() <= kPrefix.size() || s.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  std::uint64_t id = 0;
  const char* first = s.data() + kPrefix.size();
  const char* last = s.data() + s.size();
  auto [p, ec] = std::from_chars(first, last, id);
  if (ec != std::errc() || p != last) return std::nullopt;
  return id;
}

Bridge::Bridge(const AppContext& ctx, Host& host, std::vector<PluginPtr> plugins)
    : ctx_(ctx), host_(host), core_(make_core_plugins()), plugins_(std::move(plugins)) {
  for (auto& p : core_) {
    if (auto* e = dynamic_cast<EventGroup*>(p.get())) events_ = e;
    p->setup(ctx_, host_);
  }
  for (auto& p : plugins_) p->setup(ctx_, host_);
}

Bridge::~Bridge() = default;

// Core groups are searched first, so they win over a plugin of the same name. A bare-name plugin
// cannot be reached through the prefix.
Plugin* Bridge::find_plugin(const std::string& name) const {
  for (const auto& p : core_)
    if (p->name() == name && !p->bare_names()) return p.get();
  for (const auto& p : plugins_)
    if (p->name() == name && !p->bare_names()) return p.get();
  return nullptr;
}

Plugin* Bridge::find_bare(const std::string& command) const {
  for (const auto& p : plugins_)
    if (p->bare_names() && p->has_command(command)) return p.get();
  return nullptr;
}

void Bridge::call(const CallOrigin& origin, const std::string& key, Json args, ReplyPtr reply) {
  // Decided on the key as sent and before any lookup, so a refused call reaches no plugin.
  auto decision = ctx_.authority->decide(key, origin);
  if (!decision.allowed) return reply->reject(decision.error);
  // Handlers look arguments up by name, so anything but an object becomes an empty one.
  if (!args.is_object()) args = Json::object();

  Plugin* plugin = nullptr;
  std::string command;
  if (key.rfind("plugin:", 0) == 0) {
    const auto bar = key.find('|');
    if (bar == std::string::npos) return reply->reject(errors::command_not_found(key).text);
    command = key.substr(bar + 1);
    // For "plugin:path|join" the bar is at 11, so the four characters from 7 on give "path".
    plugin = find_plugin(key.substr(7, bar - 7));
  } else {
    command = key;
    plugin = find_bare(key);
  }
  if (!plugin || !plugin->has_command(command)) return reply->reject(errors::command_not_found(command).text);
  plugin->invoke(Invocation{std::move(command), std::move(args), std::move(decision.scopes), origin, std::move(reply)},
                 &host_);
}

std::vector<std::string> Bridge::page_scripts() const {
  std::vector<std::string> out;
  for (const auto& p : plugins_)
    if (auto s = p->page_script(); !s.empty()) out.push_back(std::move(s));
  return out;
}

bool Bridge::page_listens(const std::string& event) const { return events_ && events_->page_listens(event); }

void Bridge::page_reloaded() {
  if (events_) events_->page_reloaded();
}

std::vector<std::string> Bridge::declared_keys() const {
  std::vector<std::string> out;
  auto add = [&](const Plugin& p) {
    for (const auto& c : p.commands()) out.push_back(p.bare_names() ? c.name : "plugin:" + p.name() + "|" + c.name);
  };
  for (const auto& p : core_) add(*p);
  for (const auto& p : plugins_) add(*p);
  return out;
}

}  // namespace tw
