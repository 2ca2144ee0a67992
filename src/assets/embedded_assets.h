// The table generated at build time from the dist folder (library
// orv_assets_embedded).
#pragma once

#include "assets/asset_table.h"

namespace orv {

const AssetTable& embedded_assets();

}  // namespace orv
