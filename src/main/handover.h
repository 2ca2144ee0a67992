// Documents that the desktop asks the running program to open, and the
// windows opened for them.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/app_state.h"
#include "platform/host.h"

namespace orv {

inline constexpr const char* OPEN_FILE_EVENT = "open-file";

// The local path of a file URL: scheme "file", an empty or "localhost"
// host, a path beginning with "/"; percent-escapes decoded, invalid UTF-8
// replaced by U+FFFD. nullopt for anything else.
std::optional<std::string> file_url_to_path(std::string_view url);

// JSON text with every non-ASCII character escaped (\uXXXX, surrogate pairs
// above U+FFFF), so that U+2028 and the like reach a page's script intact.
std::string json_ascii(const nlohmann::json& value);

// The page a window loads for the documents queued for it: "index.html"
// with one `launch` value per document (of the first eight), its file name
// percent-encoded (a bare `launch` for none). Its page draws the loading layer or the home
// page with its first paint, and loads the documents' viewers, while it
// asks for the paths themselves.
std::string document_page(const std::vector<std::string>& paths);

// The attributes of a document window `label` whose page is `page`.
platform::WindowSpec document_window_spec(const std::string& label, const std::string& page = "index.html");

// New windows that one open-documents event may open; the documents after
// them go to the last of those windows, so that no hand-over of hundreds
// of documents can exhaust the display. Nor can many launches at once:
// while that many windows are starting (their pages have not taken their
// documents), a document goes to the one of them with the fewest, behind
// its own, as the pages' start-up, not the documents, takes most of the
// time.
inline constexpr std::size_t MAX_NEW_WINDOWS_PER_HANDOVER = 8;

// The open-documents event. Only paths that name a regular file are taken,
// as on the command line. Until the `main` page has taken its files the
// paths queue for it (behind the command-line files); afterwards a file
// that a window shows already brings that window up, and each other goes
// to one empty window as "open-file", its path and stamp (then that window is focused), or,
// while MAX_NEW_WINDOWS_PER_HANDOVER windows are starting, to the one of
// them with the fewest documents, or to a new window of its own (the spare when there is one), or,
// past MAX_NEW_WINDOWS_PER_HANDOVER new windows, to the last new window, in
// order, as documents it opens at start.
void deliver_opened_files(platform::Host& host, AppState& state, const std::vector<std::string>& uris);

// A window that shows the file at `path` (any spelling of it: the same
// device and inode), other than `except`: its label and the path as its
// page holds it.
struct ShownFile {
  std::string label;
  std::string path;
};
std::optional<ShownFile> window_showing(AppState& state, const std::string& path, const std::string& except = "");

// Brings the window that shows the file at `path` (not `except`) to the
// front with that document's tab; false when no other window shows it.
bool show_open_file(platform::Host& host, AppState& state, const std::string& path, const std::string& except = "");

// Draws the next label w{n}, queues `paths` for it and builds the window.
// nullopt on success, else the platform's error text.
std::optional<std::string> open_document_window(platform::Host& host, AppState& state, std::vector<std::string> paths);

// The next new window is made ahead: a hidden window whose page has
// loaded (a web process started, the page's modules run) and waits for
// its documents, so that a document opened from the desktop shows in the
// time its own reading and drawing take. Called whenever a page reports
// (it has drawn what it opened); when spares are enabled and there is
// none, one is built after SPARE_WINDOW_DELAY, so that it does not slow
// down what that page is still drawing. open_document_window and the
// hand-over take it before they build a window.
inline constexpr std::chrono::milliseconds SPARE_WINDOW_DELAY{1000};
void keep_spare_window(platform::Host& host, AppState& state);

// The spare, taken for documents, shows once its page reports a document
// (it has drawn it), or after SPARE_SHOW_WAIT: hidden, the page reads and
// draws without painting each step on screen, and the window comes up
// with the document in one paint.
inline constexpr std::chrono::milliseconds SPARE_SHOW_WAIT{300};

// A window was destroyed: it can no longer take documents.
void forget_closed_window(AppState& state, const std::string& label);

}  // namespace orv
