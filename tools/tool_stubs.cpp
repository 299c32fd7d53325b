// What the build-time tools link in place of the generated data, which does not exist yet
// when they run: an empty grant table and no compiled-in page or icon.
#include "shell/assets/asset_table.h"

namespace tw::acl_data {
extern const char* const kManifests;
extern const char* const kGrantTable;
const char* const kManifests = "{}";
const char* const kGrantTable = "{}";
}  // namespace tw::acl_data

namespace tw {
WindowIcon embedded_window_icon() { return {}; }
}  // namespace tw
