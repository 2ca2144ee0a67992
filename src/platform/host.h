// The small interface between the system's host code (src/main, src/assoc)
// and the platform layer. Nothing here includes GTK or WebKit, so the host
// code can be built and tested without a display.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/memory_file.h"

namespace orv::platform {

using Bytes = std::vector<std::uint8_t>;

// A request's raw body: bytes of its own, or bytes that another owner keeps
// alive (a memory file that the web process filled), used where they lie.
class RawBody {
 public:
  RawBody() = default;
  RawBody(Bytes bytes) : keeper_(std::make_shared<Bytes>(std::move(bytes))) {  // NOLINT: implicit on purpose
    const auto* owned = static_cast<const Bytes*>(keeper_.get());
    data_ = owned->data();
    size_ = owned->size();
  }
  // `file`: a sealed memory file holding the same bytes, kept open by
  // `keeper`, through which they can be copied in the kernel; -1 for none.
  RawBody(const std::uint8_t* data, std::size_t size, std::shared_ptr<const void> keeper, int file = -1)
      : keeper_(std::move(keeper)), data_(data), size_(size), file_(file) {}

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::uint8_t* begin() const { return data_; }
  const std::uint8_t* end() const { return data_ + size_; }
  int file() const { return file_; }

 private:
  std::shared_ptr<const void> keeper_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  int file_ = -1;
};

// How a command is answered. Exactly one of the three calls is made, once.
// Implementations may be called from any thread.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void json(std::string compact_json) = 0;  // a JSON value as text
  virtual void bytes(Bytes data) = 0;               // raw bytes
  // Raw bytes in a sealed memory file: the platform hands the file itself
  // to the page where it can. Ordinary replies take a copy.
  virtual void file_bytes(MemoryFile data) { bytes(Bytes(data.begin(), data.end())); }
  virtual void error(std::string text) = 0;  // the page's promise rejects with this string
};

// One request from a page, as the command channel hands it to the host.
struct CommandRequest {
  std::string name;
  // Named arguments when the page sent a JSON body; nullopt for a raw body.
  std::optional<nlohmann::json> args;
  RawBody raw;  // the raw body when args is nullopt
  // Request headers; names in lower case, values as the bytes that arrived.
  std::map<std::string, std::string> headers;
  // Label of the calling window; nullopt when the channel could not tell it.
  std::optional<std::string> window_label;
  std::shared_ptr<Reply> reply;
};

struct WindowSpec {
  std::string label;
  std::string page;  // path inside the embedded assets, e.g. "index.html"
  std::string title;
  int width = 0, height = 0;          // inner size, logical pixels
  int min_width = 0, min_height = 0;  // minimum inner size
  // A hidden window's page loads all the same, laid out at the window's
  // size; focus_window (or show_window_later) shows it. Hidden windows
  // alone do not keep the program running.
  bool visible = true;
};

// What the host code asks of the platform.
class Host {
 public:
  virtual ~Host() = default;
  // Builds a window with one web view; callable from any thread (the window
  // itself is always created on the main thread). nullopt on success, else
  // the platform's description of the error.
  virtual std::optional<std::string> build_window(const WindowSpec& spec) = 0;
  // Sends event `name` with a JSON payload to the page of one window.
  // False when it could not be delivered.
  virtual bool emit_to(const std::string& label, const std::string& name, const std::string& payload_json) = 0;
  // Brings a window to the front with the keyboard focus, showing it if it
  // is hidden. False when there is no window with that label.
  virtual bool focus_window(const std::string& label) = 0;
  // Shows hidden window `label` as focus_window does, after `wait` or
  // sooner through show_waiting_window. Meanwhile it counts as shown:
  // closing every other window leaves it, and the program, running. False
  // when there is no window with that label.
  virtual bool show_window_later(const std::string& label, std::chrono::milliseconds wait) = 0;
  // Shows window `label` at once if show_window_later has it waiting;
  // otherwise does nothing.
  virtual void show_waiting_window(const std::string& label) = 0;
  // Starts the print dialog for the window's web view without waiting for
  // the user. nullopt on success, else the error text.
  virtual std::optional<std::string> print_window(const std::string& label) = 0;
  // Runs a task detached on a worker thread.
  virtual void spawn(std::function<void()> task) = 0;
};

}  // namespace orv::platform
