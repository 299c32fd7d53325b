#pragma once
// What the machine's graphics offer the web view.

#include <string>
#include <vector>

namespace tw::platform {

// Whether GL can only run on the CPU (Mesa's llvmpipe): there is no GPU render node among the
// entries of /dev/dri, or software GL is asked for (LIBGL_ALWAYS_SOFTWARE, given as its value,
// null when unset).
bool software_gl_only(const char* always_software, const std::vector<std::string>& dri_entries);

// The same for this machine and environment.
bool software_gl_only();

}  // namespace tw::platform
