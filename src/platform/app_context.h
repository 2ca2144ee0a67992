// The compiled-in configuration record that the platform layer reads.
// Filled once at start-up by build_app_context (src/main/app_config.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/host.h"

namespace orv::platform {

struct AssetResponse {
  int status = 200;
  std::string content_type;
  Bytes body;
};

struct AppContext {
  std::string product_name;  // "Orvantile"
  std::string version;       // "1.1.2"
  std::string identifier;    // reverse-domain; also the single-instance id
  std::string package_description;
  std::string authors;
  WindowSpec main_window;               // the window `main`, opened at start-up
  std::vector<std::uint8_t> icon_rgba;  // 32 x 32 pixels, 4 bytes each
  int icon_size = 32;
  // Framework operations the page may call, as "<area>|<operation>";
  // the channel name of one is "plugin:" followed by it.
  std::unordered_set<std::string> granted_operations;
  // The embedded page: answers a request URI by the serving rules.
  std::function<AssetResponse(std::string_view uri)> serve_asset;
};

}  // namespace orv::platform
