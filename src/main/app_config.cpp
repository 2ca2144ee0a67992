#include "main/app_config.h"

#include <array>
#include <cstdint>

namespace orv {

// Generated at build time from the 32 x 32 icon (window_icon.cpp).
extern const std::uint8_t WINDOW_ICON_RGBA[32 * 32 * 4];

namespace {

using namespace std::string_view_literals;

constexpr std::array kApp{
    "app|name"sv,         "app|version"sv,           "app|framework_version"sv, "app|identifier"sv,
    "app|bundle_type"sv,  "app|register_listener"sv, "app|remove_listener"sv,
    "app|supports_multiple_windows"sv,
};
constexpr std::array kDialog{"dialog|message"sv, "dialog|open"sv, "dialog|save"sv};
constexpr std::array kEvent{"event|emit"sv, "event|emit_to"sv, "event|listen"sv, "event|unlisten"sv};
constexpr std::array kImage{"image|new"sv, "image|from_bytes"sv, "image|from_path"sv, "image|rgba"sv,
                            "image|size"sv};
constexpr std::array kMenu{
    "menu|new"sv,           "menu|create_default"sv,       "menu|append"sv,
    "menu|prepend"sv,       "menu|insert"sv,               "menu|remove"sv,
    "menu|remove_at"sv,     "menu|get"sv,                  "menu|items"sv,
    "menu|text"sv,          "menu|set_text"sv,             "menu|is_enabled"sv,
    "menu|set_enabled"sv,   "menu|is_checked"sv,           "menu|set_checked"sv,
    "menu|set_accelerator"sv, "menu|set_icon"sv,           "menu|popup"sv,
    "menu|set_as_app_menu"sv, "menu|set_as_window_menu"sv, "menu|set_as_help_submenu"sv,
    "menu|set_as_windows_submenu"sv,
};
constexpr std::array kPath{"path|resolve_directory"sv, "path|resolve"sv, "path|normalize"sv, "path|join"sv,
                           "path|dirname"sv,           "path|extname"sv, "path|basename"sv,  "path|is_absolute"sv};
constexpr std::array kResources{"resources|close"sv};
constexpr std::array kTray{
    "tray|new"sv,           "tray|get_by_id"sv,          "tray|remove_by_id"sv,
    "tray|set_icon"sv,      "tray|set_icon_as_template"sv, "tray|set_icon_with_as_template"sv,
    "tray|set_menu"sv,      "tray|set_show_menu_on_left_click"sv, "tray|set_temp_dir_path"sv,
    "tray|set_title"sv,     "tray|set_tooltip"sv,        "tray|set_visible"sv,
};
constexpr std::array kWebview{"webview|get_all_webviews"sv, "webview|position"sv, "webview|size"sv,
                              "webview|toggle_devtools"sv};
constexpr std::array kWindow{
    "window|get_all_windows"sv, "window|title"sv,            "window|theme"sv,
    "window|scale_factor"sv,    "window|inner_position"sv,   "window|outer_position"sv,
    "window|inner_size"sv,      "window|outer_size"sv,       "window|current_monitor"sv,
    "window|primary_monitor"sv, "window|monitor_from_point"sv, "window|available_monitors"sv,
    "window|cursor_position"sv, "window|activity_name"sv,    "window|scene_identifier"sv,
    "window|is_fullscreen"sv,   "window|is_minimized"sv,     "window|is_maximized"sv,
    "window|is_focused"sv,      "window|is_decorated"sv,     "window|is_resizable"sv,
    "window|is_maximizable"sv,  "window|is_minimizable"sv,   "window|is_closable"sv,
    "window|is_visible"sv,      "window|is_enabled"sv,       "window|is_always_on_top"sv,
    "window|toggle_maximize"sv, "window|close"sv,            "window|destroy"sv,
    "window|set_focus"sv,       "window|set_title"sv,
};

const std::array<OperationArea, 10> kAreas{{
    {"application", kApp},
    {"file dialogs", kDialog},
    {"events", kEvent},
    {"images", kImage},
    {"menus", kMenu},
    {"paths", kPath},
    {"resources", kResources},
    {"tray", kTray},
    {"web view", kWebview},
    {"window", kWindow},
}};

}  // namespace

std::span<const OperationArea> granted_operation_areas() { return kAreas; }

platform::AppContext build_app_context(const AssetTable& assets) {
  platform::AppContext context;
  context.product_name = "Orvantile";
  context.version = "1.1.2";
  context.identifier = "app.orvantile.Orvantile";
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
  context.icon_rgba.assign(std::begin(WINDOW_ICON_RGBA), std::end(WINDOW_ICON_RGBA));

  for (const OperationArea& area : kAreas) {
    for (std::string_view op : area.operations) context.granted_operations.emplace(op);
  }

  const AssetTable* table = &assets;
  context.serve_asset = [table](std::string_view uri) { return serve_asset(*table, uri); };
  return context;
}

bool operation_granted(const platform::AppContext& context, std::string_view identifier) {
  return context.granted_operations.contains(std::string(identifier));
}

std::string acl_refusal_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::string unsupported_operation_text(std::string_view operation) {
  return std::string(operation) + " is not supported on this platform";
}

}  // namespace orv
