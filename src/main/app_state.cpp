/*
 * Each function takes exactly one Guarded lock and holds it only for its own update.
 */
#include "main/app_state.h"

#include <utility>

namespace orv {

void queue_launch_files(AppState& state, std::vector<std::string> files) {
  // A second call replaces main's queue rather than appending to it.
  if (files.empty()) return;
  auto pending = state.pending_files.lock();
  (*pending)[MAIN_WINDOW_LABEL] = std::move(files);
}

std::vector<std::string> take_open_files(AppState& state, const std::string& label) {
  std::vector<std::string> files;
  {
    auto pending = state.pending_files.lock();
    // The flag is set even when nothing is queued for main.
    if (label == MAIN_WINDOW_LABEL) state.main_ready.store(true, std::memory_order_seq_cst);
    if (auto it = pending->find(label); it != pending->end()) {
      files = std::move(it->second);
      pending->erase(it);
    }
  }
  return files;
}

void set_window_empty(AppState& state, const std::string& label, bool empty) {
  auto windows = state.empty_windows.lock();
  if (empty) {
    windows->insert(label);
  } else {
    windows->erase(label);
  }
}

void set_window_files(AppState& state, const std::string& label, std::vector<std::string> paths) {
  auto files = state.window_files.lock();
  // An empty report removes the entry, so only windows with documents appear.
  if (paths.empty()) {
    files->erase(label);
  } else {
    (*files)[label] = std::move(paths);
  }
}

}  // namespace orv
