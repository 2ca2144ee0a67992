#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "assets/embedded_assets.h"
#include "main/app_config.h"

namespace orv {
namespace {

TEST(AppContext, IdentityAndMainWindow) {
  const auto ctx = build_app_context(embedded_assets());
  EXPECT_EQ(ctx.product_name, "Orvantile");
  EXPECT_EQ(ctx.version, "1.1.2");
  EXPECT_EQ(ctx.identifier, "app.orvantile.Orvantile");
  EXPECT_EQ(ctx.package_description, "Orvantile - 輕量 Office 文件閱讀 / 編輯器");
  EXPECT_EQ(ctx.authors, "tolvik");
  const auto& w = ctx.main_window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "Orvantile");
  EXPECT_EQ(std::tie(w.width, w.height, w.min_width, w.min_height), std::make_tuple(1220, 840, 680, 440));
}

TEST(AppContext, WindowIconIsDrawn) {
  const auto ctx = build_app_context(embedded_assets());
  EXPECT_EQ(ctx.icon_size, 32);
  ASSERT_EQ(ctx.icon_rgba.size(), 4096u);
  std::size_t opaque = 0;
  for (std::size_t i = 3; i < ctx.icon_rgba.size(); i += 4) opaque += ctx.icon_rgba[i] > 0;
  EXPECT_GT(opaque, 100u);  // a picture, not an empty square
}

TEST(AppContext, ServesTheEmbeddedPage) {
  const auto ctx = build_app_context(embedded_assets());
  ASSERT_TRUE(ctx.serve_asset);
  const auto r = ctx.serve_asset("orvantile://localhost/index.html?x=1");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "text/html");
  EXPECT_FALSE(r.body.empty());
}

TEST(GrantedOperations, NinetyNineInTheirAreas) {
  const std::map<std::string, std::size_t> expected{
      {"application", 8}, {"file dialogs", 3}, {"events", 4}, {"images", 5},    {"menus", 22},
      {"paths", 8},       {"resources", 1},    {"tray", 12},  {"web view", 4}, {"window", 32},
  };
  std::map<std::string, std::size_t> counts;
  std::set<std::string> all;
  for (const auto& area : granted_operation_areas()) {
    counts[std::string(area.area)] = area.operations.size();
    for (auto op : area.operations) {
      EXPECT_TRUE(all.insert(std::string(op)).second) << "twice: " << op;
      const auto bar = op.find('|');
      ASSERT_NE(bar, std::string_view::npos) << op;
      EXPECT_EQ(op.find('|', bar + 1), std::string_view::npos) << op;
      EXPECT_TRUE(std::all_of(op.begin(), op.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_' || c == '|'; }))
          << op;
    }
  }
  EXPECT_EQ(counts, expected);
  EXPECT_EQ(all.size(), 99u);
  const auto ctx = build_app_context(embedded_assets());
  EXPECT_EQ(ctx.granted_operations.size(), 99u);
}

TEST(GrantedOperations, WhatThePageUsesIsGrantedTheRestRefused) {
  const auto ctx = build_app_context(embedded_assets());
  for (const char* op : {"event|listen", "event|unlisten", "event|emit", "event|emit_to", "window|set_title",
                         "window|title", "window|close", "window|destroy", "window|set_focus", "dialog|open",
                         "dialog|save", "dialog|message", "app|name", "app|version", "window|inner_size",
                         "window|is_maximized", "webview|get_all_webviews", "path|join"}) {
    EXPECT_TRUE(operation_granted(ctx, op)) << op;
  }
  for (const char* op : {"webview|print", "window|show", "window|hide", "window|minimize", "window|maximize",
                         "window|set_size", "window|set_position", "window|create", "webview|create_webview",
                         "webview|set_zoom", "webview|clear_all_browsing_data", "app|exit", "app|hide",
                         "window|start_dragging", "plugin:window|set_title", "window|Set_Title", "", "window|"}) {
    EXPECT_FALSE(operation_granted(ctx, op)) << op;
  }
}

TEST(GrantedOperations, Texts) {
  EXPECT_EQ(acl_refusal_text("plugin:window|show"), "Command plugin:window|show not allowed by ACL");
  EXPECT_EQ(unsupported_operation_text("plugin:tray|new"), "plugin:tray|new is not supported on this platform");
}

}  // namespace
}  // namespace orv
