#pragma once
// Reads one file out of a .tar.gz update archive, in memory.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/common/result.h"

namespace tw::archive {

// The first regular file whose name (any folder part aside) is `file_name`; fails when the
// archive is damaged or holds no such file.
Result<std::vector<std::uint8_t>> extract_from_tar_gz(std::span<const std::uint8_t> archive, const std::string& file_name);

}  // namespace tw::archive
