// Build-time lister of every command the shell declares: builds the plugins exactly as the
// application registers them (without running them) and writes one key per line, as the grant
// table names them. acl_gen checks the grant table against this list.
//
//   command_list <output.txt>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "shell/app_builder.h"
#include "shell/bridge/core_groups.h"
#include "shell/plugins/registry.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: command_list <output.txt>\n");
    return 2;
  }
  std::set<std::string> keys;
  auto add = [&](const tw::Plugin& p) {
    for (const auto& c : p.commands()) keys.insert(p.bare_names() ? c.name : "plugin:" + p.name() + "|" + c.name);
  };
  for (const auto& p : tw::make_core_plugins()) add(*p);
  tw::AppBuilder builder;
  tw::plugins::register_all(builder);
  for (const auto& p : builder.plugins()) add(*p);

  const std::string tmp = std::string(argv[1]) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    for (const auto& k : keys) out << k << "\n";
    if (!out) {
      std::fprintf(stderr, "command_list: cannot write %s\n", tmp.c_str());
      return 1;
    }
  }
  return std::rename(tmp.c_str(), argv[1]) == 0 ? 0 : 1;
}
