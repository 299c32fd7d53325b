#include "shell/platform/graphics.h"

#include <dirent.h>
#include <strings.h>

#include <cstdlib>

namespace tw::platform {

bool software_gl_only(const char* always_software, const std::vector<std::string>& dri_entries) {
  // Mesa's own reading of the variable: these ask for software, anything else does not.
  if (always_software)
    for (const char* yes : {"1", "true", "yes", "y"})
      if (strcasecmp(always_software, yes) == 0) return true;
  for (const auto& name : dri_entries)
    if (name.rfind("renderD", 0) == 0) return false;
  return true;
}

bool software_gl_only() {
  std::vector<std::string> entries;
  if (DIR* dir = opendir("/dev/dri")) {
    while (dirent* e = readdir(dir)) entries.emplace_back(e->d_name);
    closedir(dir);
  }
  return software_gl_only(std::getenv("LIBGL_ALWAYS_SOFTWARE"), entries);
}

}  // namespace tw::platform
