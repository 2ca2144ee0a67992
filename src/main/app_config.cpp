/*
 * Builds the compiled-in AppContext: identity, the main window's size and limits, the 32 x 32
 * window icon and a callback that serves the embedded page. The same area table is exposed by
 * granted_operation_areas and flattened here into the context's granted set, so operation_granted
 * accepts exactly its six identifiers.
 */
#include "main/app_config.h"
#include "main/version.h"

#include <array>
#include <cstdint>
#include <iterator>

namespace orv {

// Generated at build time from the 32 x 32 icon (window_icon.cpp).
extern const std::uint8_t WINDOW_ICON_RGBA[32 * 32 * 4];

namespace {

using namespace std::string_view_literals;

// Exactly the operations that the page's own modules call; everything else
// the framework offers is refused.
constexpr std::array kDialog{"dialog|open"sv, "dialog|save"sv};
constexpr std::array kEvent{"event|listen"sv, "event|unlisten"sv};
constexpr std::array kWindow{"window|destroy"sv, "window|set_title"sv};

// Each span points at one of the namespace-scope arrays above, which live for the whole program.
const std::array<OperationArea, 3> kAreas{{
    {"file dialogs", kDialog},
    {"events", kEvent},
    {"window", kWindow},
}};

}  // namespace

std::span<const OperationArea> granted_operation_areas() { return kAreas; }

platform::AppContext build_app_context(const AssetTable& assets) {
  platform::AppContext context;
  context.product_name = "Orvantile";
  context.version = ORVANTILE_VERSION;
  context.identifier = APP_IDENTIFIER;
  context.package_description = "Orvantile - 輕量 Office 文件閱讀 / 編輯器";
  context.authors = "tolvik";

  context.main_window.label = "main";
  context.main_window.page = "index.html";
  context.main_window.title = "Orvantile";
  context.main_window.width = 1220;
  context.main_window.height = 840;
  context.main_window.min_width = 680;
  context.main_window.min_height = 440;

  context.icon_size = 32;
  // 32 * 32 * 4 gives 4096 bytes, one RGBA quadruple per pixel, matching icon_size.
  context.icon_rgba.assign(std::begin(WINDOW_ICON_RGBA), std::end(WINDOW_ICON_RGBA));

  for (const OperationArea& area : kAreas) {
    for (std::string_view op : area.operations) context.granted_operations.emplace(op);
  }

  // A pointer is captured, not a copy of the table, which is why `assets` must outlive the
  // context.
  const AssetTable* table = &assets;
  context.serve_asset = [table](std::string_view uri) { return serve_asset(*table, uri); };
  return context;
}

bool operation_granted(const platform::AppContext& context, std::string_view identifier) {
  // The match is exact: "plugin:window|destroy" is not granted unless the caller strips the
  // prefix.
  return context.granted_operations.contains(std::string(identifier));
}

std::string acl_refusal_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace orv
