/*
 * Builds the context the application starts with from build-time constants and default settings.
 * build_context fills the configuration, parses its version and then adds the command authority; a
 * version that does not parse ends it with an exception. The AppContext accessors read the updater
 * and deep-link settings back out of the same JSON, so the keys written and the keys read have to
 * stay alike.
 */
#include "config/app_config.h"

#include <charconv>
#include <stdexcept>

#include "config/build_settings.h"
#include "shell/bridge/authority.h"

namespace tw {
namespace {

// Accepts only a full run of decimal digits without a leading zero: "0" and "10" pass, while "01",
// "1a", an empty string and a value beyond 64 bits fail.
bool parse_number(const std::string& s, std::uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

std::optional<SemVer> SemVer::parse(const std::string& text) {
  SemVer v;
  std::string core = text;
  // The build part is cut off first because it may itself hold a dash: "1.4.0-beta.2+x-7" gives
  // build "x-7", then pre "beta.2", then core "1.4.0".
  if (auto plus = core.find('+'); plus != std::string::npos) {
    v.build = core.substr(plus + 1);
    core.resize(plus);
  }
  if (auto dash = core.find('-'); dash != std::string::npos) {
    v.pre = core.substr(dash + 1);
    core.resize(dash);
  }
  auto d1 = core.find('.');
  // Without a first dot the second search is skipped, since npos + 1 would wrap to 0 and search
  // from the start again.
  auto d2 = d1 == std::string::npos ? d1 : core.find('.', d1 + 1);
  if (d2 == std::string::npos || core.find('.', d2 + 1) != std::string::npos) return std::nullopt;
  if (!parse_number(core.substr(0, d1), v.major) || !parse_number(core.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !parse_number(core.substr(d2 + 1), v.patch))
    return std::nullopt;
  return v;
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

int SemVer::compare(const SemVer& o) const {
  if (major != o.major) return major < o.major ? -1 : 1;
  if (minor != o.minor) return minor < o.minor ? -1 : 1;
  if (patch != o.patch) return patch < o.patch ? -1 : 1;
  // Equal pre-releases, two empty ones included, end here, so at most one side is empty in the
  // next two tests. The build part is not compared: 1.0.0+a and 1.0.0+b rank as equal.
  if (pre == o.pre) return 0;
  if (pre.empty()) return 1;
  if (o.pre.empty()) return -1;
  return pre < o.pre ? -1 : 1;
}

std::string AppContext::updater_endpoint() const {
  return config.plugins.at("updater").at("endpoints").at(0).get<std::string>();
}

std::string AppContext::updater_pubkey() const { return config.plugins.at("updater").at("pubkey").get<std::string>(); }

std::vector<std::string> AppContext::deep_link_schemes() const {
  return config.plugins.at("deep-link").at("desktop").at("schemes").get<std::vector<std::string>>();
}

AppContext build_context(AssetTable assets) {
  ApplicationConfig cfg;
  cfg.version = TW_BUILD_VERSION;
  cfg.windows.push_back(WindowSettings{});
  cfg.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  cfg.plugins = nlohmann::json::object();
  cfg.plugins["deep-link"] = {{"desktop", {{"schemes", {"tidewright"}}}}};
  // Braces around a single string make a one-element array, which updater_endpoint needs when it
  // takes element 0.
  cfg.plugins["updater"] = {{"endpoints", {TW_BUILD_UPDATE_ENDPOINT}}, {"pubkey", TW_BUILD_UPDATE_PUBKEY}};

  ProductInfo product;
  auto version = SemVer::parse(cfg.version);
  if (!version) throw std::runtime_error("invalid version " + cfg.version);
  product.version = *version;

  // cfg is moved from here, so its version has to be parsed before this line.
  AppContext ctx{std::move(cfg), assets, embedded_window_icon(), std::move(product), nullptr};
  ctx.authority = build_command_authority();
  return ctx;
}

}  // namespace tw
