#include <gtest/gtest.h>

#include "shell/platform/graphics.h"

namespace tw::platform {
namespace {

struct Case {
  const char* always_software;
  std::vector<std::string> dri;
  bool software;
};

TEST(SoftwareGl, ARenderNodeMeansAGpuUnlessSoftwareIsAskedFor) {
  const Case cases[] = {
      {nullptr, {}, true},                                       // no /dev/dri at all (a container)
      {nullptr, {".", "..", "card0"}, true},                     // a display node only
      {nullptr, {".", "..", "card0", "renderD128"}, false},      // a GPU
      {nullptr, {"by-path", "renderD129"}, false},
      {"1", {"renderD128"}, true},                               // asked for, as Mesa reads it
      {"TRUE", {"renderD128"}, true},
      {"yes", {"renderD128"}, true},
      {"0", {"renderD128"}, false},
      {"false", {"renderD128"}, false},
      {"", {"renderD128"}, false},
      {"0", {}, true},                                           // no GPU either way
  };
  for (const auto& c : cases)
    EXPECT_EQ(software_gl_only(c.always_software, c.dri), c.software)
        << (c.always_software ? c.always_software : "(unset)") << " with " << c.dri.size() << " entries";
}

}  // namespace
}  // namespace tw::platform
