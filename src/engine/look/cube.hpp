// 3D LUT export in the ".cube" text format.
#pragma once

#include <string>

#include "engine/core/error.hpp"
#include "engine/look/look.hpp"

namespace kivra::look {

inline constexpr int CubeSize = 33;

// The whole file text for a look (already scaled by the caller): four header
// lines, then 33³ lines "%.8f %.8f %.8f", red input fastest.
std::string CubeText(const Look& look);

// Writes CubeText(look) to path. The file is replaced whole: on any failure
// the error is returned and an existing file at path is left as it was.
[[nodiscard]] Status WriteCube(const std::string& path, const Look& look);

}  // namespace kivra::look
