// The application builder and event loop of the platform layer, as the
// host's start-up uses it. Plain C++: the GTK/WebKit implementation lives
// in platform/gtk and is reached only through this header and host.h.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/app_context.h"
#include "platform/host.h"

namespace orv::platform {

// The running application as the host's handlers see it: the platform's
// Host plus the state that start-up handed to the builder.
class AppHandle : public Host {
 public:
  // The managed state of type T. Asking for a type that was never managed
  // is a programming error and ends the process.
  template <class T>
  T& state() {
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) missing_state(typeid(T).name());
    return *static_cast<T*>(it->second.get());
  }

 protected:
  [[noreturn]] static void missing_state(const char* type_name);
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

struct WindowEvent {
  enum class Kind { Destroyed };
  Kind kind;
  std::string label;
};

struct RunEvent {
  enum class Kind {
    Ready,   // the first window has been built
    Opened,  // the desktop asked the running program to open documents
  };
  Kind kind;
  std::vector<std::string> urls;  // Opened: file URLs
};

// A page's command (not a framework operation). True when handled; false
// makes the channel reject the call with the unknown-command text.
using CommandHandler = std::function<bool(AppHandle&, CommandRequest)>;
using WindowEventHandler = std::function<void(AppHandle&, const WindowEvent&)>;
using RunEventHandler = std::function<void(AppHandle&, const RunEvent&)>;

// The texts with which the channel refuses a call; the host words them.
struct ChannelTexts {
  std::function<std::string(std::string_view name)> unknown_command;
  std::function<std::string(std::string_view name)> not_allowed;  // a framework operation outside the table
};

enum class Plugin {
  Dialog,  // "dialog": open and save dialogs; the page's alert and confirm
};

class Application {
 public:
  virtual ~Application() = default;
  virtual AppHandle& handle() = 0;
  // Hands the launch's documents to the program that is already running,
  // if there is one, and returns 0; otherwise opens the configuration's
  // window and runs the event loop until the last window has closed.
  // The exit status.
  virtual int run(RunEventHandler on_run_event) = 0;
};

class Builder {
 public:
  // Draws the channel key from the system's random source; a failure there
  // ends the process.
  Builder();

  Builder& plugin(Plugin plugin);

  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    settings_.states[std::type_index(typeid(T))] = std::move(state);
    return *this;
  }

  Builder& on_window_event(WindowEventHandler handler);
  Builder& invoke_handler(CommandHandler handler);
  Builder& channel_texts(ChannelTexts texts);

  // Documents that a second launch hands to the running program (paths, as
  // collected from its command line).
  Builder& launch_files(std::vector<std::string> paths);

  // --automation: WebKitWebDriver may drive the web views. `new_window`
  // opens a window when the driver asks for one (nullopt on success).
  Builder& automation(std::function<std::optional<std::string>(AppHandle&)> new_window);

  // Builds the application for `context`; nullptr with `error` set to the
  // platform's description on failure.
  std::unique_ptr<Application> build(AppContext context, std::string& error);

  struct Settings {
    std::string channel_key;
    bool dialog_plugin = false;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states;
    WindowEventHandler window_event;
    CommandHandler command;
    ChannelTexts texts;
    std::vector<std::string> launch_files;
    bool automation = false;
    std::function<std::optional<std::string>(AppHandle&)> automation_new_window;
  };

 private:
  Settings settings_;
};

}  // namespace orv::platform
