/*
 * Checks the program's identity, main window and icon as built from the embedded assets, and that
 * the embedded page is served. The granted operations are compared both ways with every
 * plugin:<area>|<operation> that the page's sources and the injected bridge name, so a call added
 * without a grant, or a grant whose call is gone, fails. The built page may name fewer operations
 * than the sources but none they lack. Names outside the list, names spelled differently and empty
 * or half names are refused.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "assets/embedded_assets.h"
#include "main/app_config.h"

namespace orv {
namespace {

TEST(AppContext, IdentityAndMainWindow) {
  const auto ctx = build_app_context(embedded_assets());
  EXPECT_EQ(ctx.product_name, "Orvantile");
  EXPECT_EQ(ctx.version, "1.1.2");  // package.json's
  EXPECT_EQ(ctx.identifier, "app.orvantile.Orvantile");
  EXPECT_EQ(ctx.package_description, "Orvantile - 輕量 Office 文件閱讀 / 編輯器");
  EXPECT_EQ(ctx.authors, "tolvik");
  const auto& w = ctx.main_window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "Orvantile");
  // Width, height, then minimum width and height, compared as one tuple.
  EXPECT_EQ(std::tie(w.width, w.height, w.min_width, w.min_height), std::make_tuple(1220, 840, 680, 440));
}

TEST(AppContext, WindowIconIsDrawn) {
  const auto ctx = build_app_context(embedded_assets());
  EXPECT_EQ(ctx.icon_size, 32);
  // 32 × 32 pixels of four bytes each: 4096.
  ASSERT_EQ(ctx.icon_rgba.size(), 4096u);
  std::size_t opaque = 0;
  // Starts at index 3, the alpha byte of the first RGBA pixel, and steps one pixel at a time,
  // counting those above zero.
  for (std::size_t i = 3; i < ctx.icon_rgba.size(); i += 4) opaque += ctx.icon_rgba[i] > 0;
  EXPECT_GT(opaque, 100u);  // a picture, not an empty square
}

TEST(AppContext, ServesTheEmbeddedPage) {
  const auto ctx = build_app_context(embedded_assets());
  ASSERT_TRUE(ctx.serve_asset);
  // The query does not keep the page from being found.
  const auto r = ctx.serve_asset("orvantile://localhost/index.html?x=1");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "text/html");
  EXPECT_FALSE(r.body.empty());
}

// Every "plugin:<area>|<operation>" that a file names, without "plugin:".
std::set<std::string> operations_named(const std::filesystem::path& root) {
  // Captures area|operation without the plugin: prefix; only lower case letters and underscores
  // are taken on either side of the bar.
  static const std::regex named(R"(plugin:([a-z_]+\|[a-z_]+))");
  std::set<std::string> found;
  auto scan = [&](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (auto it = std::sregex_iterator(text.begin(), text.end(), named); it != std::sregex_iterator(); ++it) {
      found.insert((*it)[1]);
    }
  };
  // A single file is scanned whatever its extension; a folder only through its .js files, at any
  // depth.
  if (std::filesystem::is_regular_file(root)) {
    scan(root);
    return found;
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && entry.path().extension() == ".js") scan(entry.path());
  }
  return found;
}

std::set<std::string> granted_set() {
  std::set<std::string> all;
  for (const auto& area : granted_operation_areas()) {
    // An operation granted in two areas is reported as a failure and still kept once in the set.
    for (auto op : area.operations) EXPECT_TRUE(all.insert(std::string(op)).second) << "twice: " << op;
  }
  return all;
}

TEST(GrantedOperations, ExactlyWhatThePageCalls) {
  const std::filesystem::path source(ORVANTILE_SOURCE_DIR);
  std::set<std::string> called = operations_named(source / "web/src");
  called.merge(operations_named(source / "src/platform/gtk/bridge.js"));  // the injected bridge subscribes
  ASSERT_FALSE(called.empty());
  // Checked against the table and against the context's copy of it, so neither may drift from the
  // sources.
  EXPECT_EQ(granted_set(), called);
  const auto ctx = build_app_context(embedded_assets());
  EXPECT_EQ(std::set<std::string>(ctx.granted_operations.begin(), ctx.granted_operations.end()), called);
  // The built page asks for nothing more than its sources do.
  const std::set<std::string> built = operations_named(ORVANTILE_DIST_DIR);
  // Subset only: the built files may name fewer operations than the sources, never one the sources
  // lack.
  EXPECT_TRUE(std::includes(called.begin(), called.end(), built.begin(), built.end()));
}

TEST(GrantedOperations, WhatThePageUsesIsGrantedTheRestRefused) {
  const auto ctx = build_app_context(embedded_assets());
  for (const char* op :
       {"event|listen", "event|unlisten", "window|set_title", "window|destroy", "dialog|open", "dialog|save"}) {
    EXPECT_TRUE(operation_granted(ctx, op)) << op;
  }
  // Among them what the page once could call and no longer does.
  for (const char* op : {"webview|print",
                         "window|show",
                         "window|hide",
                         "window|minimize",
                         "window|maximize",
                         "window|set_size",
                         "window|set_position",
                         "window|create",
                         "webview|create_webview",
                         "webview|set_zoom",
                         "webview|clear_all_browsing_data",
                         "app|exit",
                         "app|hide",
                         "window|start_dragging",
                         "window|title",
                         "window|close",
                         "window|set_focus",
                         "event|emit",
                         "event|emit_to",
                         "dialog|message",
                         "app|name",
                         "app|version",
                         "window|inner_size",
                         "webview|get_all_webviews",
                         "path|join",
                         "tray|new",
                         "plugin:window|set_title",
                         "window|Set_Title",
                         "",
                         "window|"}) {
    // These include names that match a granted one only after changing case, adding the prefix or
    // dropping the operation, so granting takes an exact match of the bare name.
    EXPECT_FALSE(operation_granted(ctx, op)) << op;
  }
}

TEST(GrantedOperations, RefusalText) {
  // The text carries the full command name, prefix included.
  EXPECT_EQ(acl_refusal_text("plugin:window|show"), "Command plugin:window|show not allowed by ACL");
}

}  // namespace
}  // namespace orv
