// File-type association commands. This host cannot change associations on
// Linux (the installed desktop entry declares the types and the desktop's
// own settings choose the default application), so it reports no support
// and every change answers one text.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

struct AssocType {
  std::string_view ext;  // lower case, no dot
  std::string_view desc;
};

inline constexpr std::array<AssocType, 10> ASSOC_TYPES{{
    {"docx", "Word 文件"},
    {"doc", "Word 97-2003 文件"},
    {"xlsx", "Excel 活頁簿"},
    {"xlsm", "Excel 啟用巨集的活頁簿"},
    {"xls", "Excel 97-2003 活頁簿"},
    {"csv", "CSV 逗號分隔值檔"},
    {"ods", "OpenDocument 試算表"},
    {"pptx", "PowerPoint 簡報"},
    {"ppt", "PowerPoint 97-2003 簡報"},
    {"pdf", "PDF 文件"},
}};

inline constexpr std::string_view ASSOC_UNSUPPORTED_TEXT = "此功能僅適用於 Windows";

// The answer of `assoc_status`: compact JSON, keys sorted, UTF-8 unescaped.
std::string assoc_status_json();

// The four changes, called with their decoded arguments. Each answers its
// error text; nullopt would be success, which this host never has.
std::optional<std::string> assoc_register(const std::vector<std::string>& exts);
std::optional<std::string> assoc_unregister();
std::optional<std::string> assoc_pick_default(const std::string& ext);
std::optional<std::string> assoc_open_settings();

}  // namespace orv
