// Answers the page relies on byte for byte.
#pragma once

namespace orv::testing {

// Compared whole against the host's answer, so key order, spacing and the text of every
// description must match; this build reports platform linux and supported false.
inline constexpr const char* ASSOC_STATUS_JSON =
    R"({"exts":[{"desc":"Word 文件","ext":"docx"},{"desc":"Word 97-2003 文件","ext":"doc"},)"
    R"({"desc":"Excel 活頁簿","ext":"xlsx"},{"desc":"Excel 啟用巨集的活頁簿","ext":"xlsm"},)"
    R"({"desc":"Excel 97-2003 活頁簿","ext":"xls"},{"desc":"CSV 逗號分隔值檔","ext":"csv"},)"
    R"({"desc":"OpenDocument 試算表","ext":"ods"},{"desc":"PowerPoint 簡報","ext":"pptx"},)"
    R"({"desc":"PowerPoint 97-2003 簡報","ext":"ppt"},{"desc":"PDF 文件","ext":"pdf"}],)"
    R"("platform":"linux","supported":false})";

// Held to the same byte-for-byte match as the JSON above.
inline constexpr const char* WINDOWS_ONLY_TEXT = "此功能僅適用於 Windows";

}  // namespace orv::testing
