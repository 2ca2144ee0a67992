// The one state that the host's threads share, created at start-up and kept
// for the life of the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace orv {

// A value that can only be reached while its own lock is held. Taking the
// lock never fails in a way we could recover from: an exception here ends
// the process (noexcept).
template <class T>
class Guarded {
 public:
  class Access {
   public:
    Access(std::mutex& m, T& v) : lock_(m), value_(v) {}
    T& operator*() { return value_; }
    T* operator->() { return &value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T& value_;
  };

  Access lock() noexcept { return Access(mutex_, value_); }

 private:
  std::mutex mutex_;
  T value_;
};

using PendingFiles = std::unordered_map<std::string, std::vector<std::string>>;
using WindowLabels = std::unordered_set<std::string>;

// The hidden window whose page is loaded ahead for the next document (see
// handover.h). `label` is set while it is built; `ready` once it exists.
struct SpareWindow {
  bool enabled = false;
  bool preparing = false;
  bool ready = false;
  std::string label;
};

// No two of the locks are ever held together; `main_ready` is read and
// written only while the `pending_files` lock is held.
struct AppState {
  Guarded<PendingFiles> pending_files;  // window label -> paths waiting for it
  Guarded<WindowLabels> empty_windows;  // windows whose page shows no document
  Guarded<PendingFiles> window_files;   // window label -> paths of its open documents, as its page reported
  std::atomic<std::uint32_t> window_seq{0};
  std::atomic<bool> main_ready{false};  // `main` has taken its files
  Guarded<SpareWindow> spare;
};

inline constexpr const char* MAIN_WINDOW_LABEL = "main";

// Start-up: queues the command-line files for `main` (nothing when empty).
void queue_launch_files(AppState& state, std::vector<std::string> files);

// Removes and answers the window's queued paths; from `main` it also marks
// the main page ready, under the same lock.
std::vector<std::string> take_open_files(AppState& state, const std::string& label);

// Adds (true) or removes (false) the window from the set of empty windows.
void set_window_empty(AppState& state, const std::string& label, bool empty);

// The documents that the window's page shows now (replacing its last report).
void set_window_files(AppState& state, const std::string& label, std::vector<std::string> paths);

}  // namespace orv
