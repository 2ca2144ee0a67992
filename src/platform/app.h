// The application builder and event loop of the platform layer, as the
// host's start-up uses it. Implemented in platform/gtk.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/app_context.h"
#include "platform/host.h"

namespace orv::platform {

struct AppHooks {
  // A command from a page (not a framework operation). True when handled;
  // false makes the channel reject the call with the unknown-command text.
  std::function<bool(Host&, CommandRequest)> command;
  // The text the channel rejects an unknown command with.
  std::function<std::string(const std::string& name)> unknown_command_text;
  // The operating system asked the running program to open documents.
  std::function<void(Host&, const std::vector<std::string>& uris)> open_documents;
  // A window was destroyed.
  std::function<void(const std::string& label)> window_destroyed;
};

struct RunOptions {
  bool automation = false;  // --automation: let WebKitWebDriver drive the views
};

class Application {
 public:
  virtual ~Application() = default;
  // Runs the event loop until the last window has closed; the exit status.
  virtual int run() = 0;
  virtual Host& host() = 0;
};

// Hands the launch's documents to a program that is already running, when
// there is one. True when they were handed over (this process should exit).
// `uris` are file URIs.
bool hand_to_running_instance(const std::string& identifier, const std::vector<std::string>& uris);

// Builds the application; on failure returns nullptr and sets `error` to
// the platform's description.
std::unique_ptr<Application> build_application(AppContext context, AppHooks hooks, RunOptions options,
                                               std::string& error);

}  // namespace orv::platform
