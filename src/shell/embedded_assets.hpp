// The asset table compiled into this executable (generated at build time from the page
// directory chosen by the CMake variable ORVEK_ASSET_DIR).
#pragma once

#include "shell/asset_table.hpp"

namespace orvek::shell {

const AssetTable& embedded_assets();

}  // namespace orvek::shell
