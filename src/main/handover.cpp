#include "main/handover.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

#include "main/file_commands.h"
#include "main/launch_files.h"
#include "main/text_codec.h"

namespace orv {
namespace {

// "open-file" carries the path with its stamp (as stat_file gives it),
// taken before the page reads the file: the page need not ask for it.
std::string open_file_payload(const std::string& path) {
  const auto stamp = file_stamp(path);
  nlohmann::json payload{{"path", path}, {"stamp", nullptr}};
  if (stamp) payload["stamp"] = {{"file", stamp->file}, {"version", stamp->version}};
  return json_ascii(payload);
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The spare window's page reports itself empty like any other; it is not
// one of the user's windows until it is taken.
std::string spare_label(AppState& state) {
  auto spare = state.spare.lock();
  return spare->label;
}

// Takes one label out of the set of empty windows, if there is one.
std::optional<std::string> take_empty_window(AppState& state) {
  const std::string spare = spare_label(state);
  auto windows = state.empty_windows.lock();
  for (auto it = windows->begin(); it != windows->end(); ++it) {
    if (*it == spare) continue;
    std::string label = *it;
    windows->erase(it);
    return label;
  }
  return std::nullopt;
}

// Takes the spare window, once it has been built, for a new window.
std::optional<std::string> take_spare_window(AppState& state) {
  std::string label;
  {
    auto spare = state.spare.lock();
    if (!spare->ready) return std::nullopt;
    label = std::move(spare->label);
    spare->label.clear();
    spare->ready = false;
  }
  auto windows = state.empty_windows.lock();
  windows->erase(label);
  return label;
}

struct Opened {
  std::string label;
  std::optional<std::string> error;
};

Opened open_window(platform::Host& host, AppState& state, std::vector<std::string> paths) {
  if (auto spare = take_spare_window(state)) {
    // Its page has started already, or will ask for its documents.
    std::vector<std::string> late;
    {
      auto pending = state.pending_files.lock();
      auto it = pending->find(*spare);
      if (it != pending->end()) {
        it->second.insert(it->second.end(), paths.begin(), paths.end());
      } else {
        late = paths;
      }
    }
    for (const std::string& path : late) host.emit_to(*spare, OPEN_FILE_EVENT, open_file_payload(path));
    const bool shown = paths.empty() ? host.focus_window(*spare) : host.show_window_later(*spare, SPARE_SHOW_WAIT);
    if (shown) return Opened{*spare, std::nullopt};
    // It closed meanwhile: a new window takes the documents.
  }
  const std::uint32_t number = state.window_seq.fetch_add(1, std::memory_order_acq_rel) + 1;
  Opened opened{"w" + std::to_string(number), std::nullopt};
  const std::string page = document_page(paths);
  {
    // Queued before the window exists, so its page finds the files however
    // early it asks.
    auto pending = state.pending_files.lock();
    (*pending)[opened.label] = std::move(paths);
  }
  opened.error = host.build_window(document_window_spec(opened.label, page));
  return opened;
}

// While MAX_NEW_WINDOWS_PER_HANDOVER windows are starting (their pages have
// not taken their documents; the spare is not one of them), queues `path`
// for the one of them with the fewest documents (of those the newest), and
// answers true. A page opens its documents in turn: spread over the
// windows, they open side by side.
bool queue_while_crowded(AppState& state, const std::string& path) {
  const std::string spare = spare_label(state);
  auto pending = state.pending_files.lock();
  std::size_t starting = 0;
  unsigned long chosen = 0;
  std::vector<std::string>* queue = nullptr;
  for (auto& [label, paths] : *pending) {
    if (label == spare || label.size() < 2 || label[0] != 'w') continue;
    char* end = nullptr;
    const unsigned long number = std::strtoul(label.c_str() + 1, &end, 10);
    if (*end != '\0') continue;
    ++starting;
    if (!queue || paths.size() < queue->size() || (paths.size() == queue->size() && number > chosen)) {
      chosen = number;
      queue = &paths;
    }
  }
  if (starting < MAX_NEW_WINDOWS_PER_HANDOVER || !queue) return false;
  queue->push_back(path);
  return true;
}

// Appends `path` to the documents queued for window `label`, while its page
// has not taken them yet.
bool queue_for(AppState& state, const std::string& label, const std::string& path) {
  auto pending = state.pending_files.lock();
  auto it = pending->find(label);
  if (it == pending->end()) return false;
  it->second.push_back(path);
  return true;
}

}  // namespace

std::optional<ShownFile> window_showing(AppState& state, const std::string& path, const std::string& except) {
  const auto wanted = file_stamp(path);
  if (!wanted) return std::nullopt;
  PendingFiles shown;
  {
    auto files = state.window_files.lock();
    shown = *files;
  }
  // Looked at without the lock: a slow disk must not hold up the pages' reports.
  for (const auto& [label, paths] : shown) {
    if (label == except) continue;
    for (const std::string& open : paths) {
      if (open == path) return ShownFile{label, open};
      const auto stamp = file_stamp(open);
      if (stamp && stamp->file == wanted->file) return ShownFile{label, open};
    }
  }
  return std::nullopt;
}

bool show_open_file(platform::Host& host, AppState& state, const std::string& path, const std::string& except) {
  const auto shown = window_showing(state, path, except);
  if (!shown) return false;
  // Its page has the tab already: the event only activates it.
  host.emit_to(shown->label, OPEN_FILE_EVENT, open_file_payload(shown->path));
  host.focus_window(shown->label);
  return true;
}

std::optional<std::string> file_url_to_path(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || !equals_ignore_case(url.substr(0, colon), "file")) return std::nullopt;
  std::string_view rest = url.substr(colon + 1);
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !equals_ignore_case(host, "localhost")) return std::nullopt;
    if (slash == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(slash);
  }
  if (!rest.starts_with("/")) return std::nullopt;
  return utf8_lossy(percent_decode(rest));
}

std::string json_ascii(const nlohmann::json& value) {
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string document_page(const std::vector<std::string>& paths) {
  std::string page = "index.html?launch";
  // A hint, not the list: the page takes every path from the host. A
  // thousand names on a command line make no address of tens of KiB.
  constexpr std::size_t MOST = 8;
  for (std::size_t i = 0; i < std::min(paths.size(), MOST); ++i) {
    if (i > 0) page += "&launch";
    page += '=';
    const std::string& path = paths[i];
    const std::size_t slash = path.rfind('/');
    for (const char c : std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1)) {
      const auto byte = static_cast<unsigned char>(c);
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      if (plain || c == '-' || c == '.' || c == '_' || c == '~') {
        page += c;
      } else {
        static constexpr char HEX[] = "0123456789ABCDEF";
        page += '%';
        page += HEX[byte >> 4];
        page += HEX[byte & 15];
      }
    }
  }
  return page;
}

platform::WindowSpec document_window_spec(const std::string& label, const std::string& page) {
  platform::WindowSpec spec;
  spec.label = label;
  spec.page = page;
  spec.title = "Orvantile";
  spec.width = 1200;
  spec.height = 820;
  spec.min_width = 640;
  spec.min_height = 420;
  return spec;
}

void deliver_opened_files(platform::Host& host, AppState& state, const std::vector<std::string>& uris) {
  std::vector<std::string> paths;
  for (const std::string& uri : uris) {
    // A folder, a device or a named pipe would hang or swamp the page.
    if (auto path = file_url_to_path(uri); path && names_regular_file(*path)) paths.push_back(std::move(*path));
  }
  if (paths.empty()) return;

  {
    auto pending = state.pending_files.lock();
    if (!state.main_ready.load(std::memory_order_seq_cst)) {
      auto& queued = (*pending)[MAIN_WINDOW_LABEL];
      queued.insert(queued.end(), std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
      return;
    }
  }

  // One path at a time, each choosing again: one window never gets two,
  // until the new windows of this hand-over run out.
  std::size_t new_windows = 0;
  std::string last_new;
  for (std::string& path : paths) {
    if (show_open_file(host, state, path)) continue;
    if (auto label = take_empty_window(state)) {
      host.emit_to(*label, OPEN_FILE_EVENT, open_file_payload(path));  // a failure is dropped
      host.focus_window(*label);                                       // skipped when it is gone
    } else if (last_new.empty() && queue_while_crowded(state, path)) {
      continue;
    } else if (new_windows < MAX_NEW_WINDOWS_PER_HANDOVER) {
      Opened opened = open_window(host, state, {std::move(path)});
      if (!opened.error) {  // a failure is dropped
        ++new_windows;
        last_new = std::move(opened.label);
      }
    } else if (!queue_for(state, last_new, path)) {
      // Its page has started (it took its documents): as to an empty window.
      host.emit_to(last_new, OPEN_FILE_EVENT, open_file_payload(path));
    }
  }
}

std::optional<std::string> open_document_window(platform::Host& host, AppState& state, std::vector<std::string> paths) {
  return open_window(host, state, std::move(paths)).error;
}

void keep_spare_window(platform::Host& host, AppState& state) {
  {
    auto spare = state.spare.lock();
    if (!spare->enabled || spare->preparing || !spare->label.empty()) return;
    spare->preparing = true;
  }
  // Host and AppState live as long as the process.
  host.spawn([&host, &state] {
    std::this_thread::sleep_for(SPARE_WINDOW_DELAY);
    const std::uint32_t number = state.window_seq.fetch_add(1, std::memory_order_acq_rel) + 1;
    const std::string label = "w" + std::to_string(number);
    {
      auto pending = state.pending_files.lock();
      (*pending)[label] = {};
    }
    {
      auto spare = state.spare.lock();
      spare->label = label;
    }
    // `spare`: its page loads ahead what a document would need.
    platform::WindowSpec spec = document_window_spec(label, document_page({}) + "&spare");
    spec.visible = false;
    const bool built = !host.build_window(spec);
    auto spare = state.spare.lock();
    spare->preparing = false;
    if (spare->label != label) return;  // closed while it was built
    spare->ready = built;
    if (!built) spare->label.clear();
  });
}

void forget_closed_window(AppState& state, const std::string& label) {
  {
    auto spare = state.spare.lock();
    if (spare->label == label) {
      spare->label.clear();
      spare->ready = false;
    }
  }
  {
    auto windows = state.empty_windows.lock();
    windows->erase(label);
  }
  set_window_files(state, label, {});
}

}  // namespace orv
