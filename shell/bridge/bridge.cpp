#include "shell/bridge/bridge.h"

#include <cctype>
#include <charconv>

#include "config/app_config.h"
#include "shell/bridge/authority.h"
#include "shell/bridge/core_groups.h"

namespace tw {
namespace {

// Event names the page may use: letters, digits, "-", "/", ":" and "_".
bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  return true;
}

}  // namespace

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

Bridge::Bridge(const AppContext& ctx, Host& host, std::vector<PluginPtr> plugins,
               std::map<std::string, AppCommandHandler> app_commands)
    : ctx_(ctx), host_(host), core_(make_core_plugins()), plugins_(std::move(plugins)),
      app_commands_(std::move(app_commands)) {
  for (auto& p : core_) p->setup(ctx_, host_);
  for (auto& p : plugins_) p->setup(ctx_, host_);
}

Bridge::~Bridge() = default;

Plugin* Bridge::find_plugin(const std::string& name) const {
  for (const auto& p : core_)
    if (p->name() == name) return p.get();
  for (const auto& p : plugins_)
    if (p->name() == name) return p.get();
  return nullptr;
}

void Bridge::call(const CallOrigin& origin, const std::string& key, Json args, ReplyPtr reply) {
  auto decision = ctx_.authority->decide(key, origin);
  if (!decision.allowed) return reply->reject(decision.error);
  if (!args.is_object()) args = Json::object();

  try {
    if (key.rfind("plugin:", 0) != 0) {
      auto it = app_commands_.find(key);
      if (it == app_commands_.end()) return reply->reject("Command " + key + " not found");
      return it->second(Invocation{key, std::move(args), {}, origin, reply}, host_);
    }
    const auto bar = key.find('|');
    if (bar == std::string::npos) return reply->reject("Command " + key + " not found");
    const std::string name = key.substr(7, bar - 7);
    std::string command = key.substr(bar + 1);
    if (name == "event") return event_command(command, args, reply);
    Plugin* plugin = find_plugin(name);
    if (!plugin || !plugin->has_command(command)) return reply->reject("Command " + command + " not found");
    plugin->invoke(Invocation{std::move(command), std::move(args), std::move(decision.scopes), origin, reply});
  } catch (const std::exception& e) {
    // A malformed argument must not take the window down; the page gets the reason.
    reply->reject(e.what());
  }
}

void Bridge::event_command(const std::string& command, const Json& args, const ReplyPtr& reply) {
  const std::string event = args.contains("event") && args["event"].is_string() ? args["event"].get<std::string>() : "";
  if (command == "listen") {
    if (!valid_event_name(event))
      return reply->reject("only alphanumeric, '-', '/', ':', '_' permitted for event names");
    listened_.insert(event);
    const auto id = next_listen_id_++;
    listen_ids_[id] = event;
    return reply->resolve(id);
  }
  if (command == "unlisten") {
    std::string name = event;
    if (args.contains("eventId") && args["eventId"].is_number_integer()) {
      auto it = listen_ids_.find(args["eventId"].get<std::uint64_t>());
      if (it == listen_ids_.end()) return reply->resolve(nullptr);
      name = it->second;
      listen_ids_.erase(it);
    } else {
      for (auto it = listen_ids_.begin(); it != listen_ids_.end(); ++it)
        if (it->second == name) {
          listen_ids_.erase(it);
          break;
        }
    }
    if (auto it = listened_.find(name); it != listened_.end()) listened_.erase(it);
    return reply->resolve(nullptr);
  }
  if (command == "emit" || command == "emit_to") {
    if (!valid_event_name(event))
      return reply->reject("only alphanumeric, '-', '/', ':', '_' permitted for event names");
    host_.emit(event, args.contains("payload") ? args["payload"] : Json(nullptr));
    return reply->resolve(nullptr);
  }
  reply->reject("Command " + command + " not found");
}

std::vector<std::string> Bridge::page_scripts() const {
  std::vector<std::string> out;
  for (const auto& p : plugins_)
    if (auto s = p->page_script(); !s.empty()) out.push_back(std::move(s));
  return out;
}

bool Bridge::page_listens(const std::string& event) const { return listened_.count(event) > 0; }

void Bridge::page_reloaded() {
  listened_.clear();
  listen_ids_.clear();
}

}  // namespace tw
