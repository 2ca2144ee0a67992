// The compiled-in configuration record: identity, the first window, the
// window icon, the page and the framework operations the page may call.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "assets/asset_table.h"
#include "platform/app_context.h"

namespace orv {

// The application's identifier on the session bus, where a second launch
// finds the running program.
inline constexpr const char* APP_IDENTIFIER = "app.orvantile.Orvantile";

// Builds the record once at start-up. `assets` must outlive it (the
// embedded table does: it is constant data of the executable).
platform::AppContext build_app_context(const AssetTable& assets);

// The operations the page may call, grouped by area. Each identifier is
// "<area>|<operation>"; its channel name is "plugin:" followed by it.
struct OperationArea {
  std::string_view area;
  std::span<const std::string_view> operations;
};
std::span<const OperationArea> granted_operation_areas();

// True when the identifier ("window|set_title", without "plugin:") is granted.
bool operation_granted(const platform::AppContext& context, std::string_view identifier);

// "Command {command} not allowed by ACL"; `command` as the page named it,
// e.g. "plugin:window|show".
std::string acl_refusal_text(std::string_view command);

}  // namespace orv
