/*
 * Starts the window program. The automation flag is removed from the arguments, the command-line
 * documents are queued in the shared AppState, and the spare window is enabled or not. The
 * builder's handlers are wired: window destruction goes to the hand-over, page commands go to the
 * dispatcher, and desktop open events go to deliver_opened_files. The configuration is built on a
 * thread of its own and its main window's page is set from the same file list. The application is
 * then built and runs its loop, which, per Application::run, may hand the files to a running
 * instance instead.
 */
#include "main/run_application.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assets/embedded_assets.h"
#include "main/app_config.h"
#include "main/app_state.h"
#include "main/dispatcher.h"
#include "main/handover.h"
#include "main/launch_files.h"
#include "platform/app.h"

namespace orv {
namespace {

// The stack size of the thread that builds the configuration. If setting it or creating the thread
// fails, the process ends.
constexpr std::size_t CONFIG_STACK_SIZE = std::size_t{8} * 1024 * 1024;

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  // Exit status 101 is shared with a failed configuration build.
  std::exit(101);
}

// Carries the result back from the configuration thread. An empty context means failure, and
// `failure` then holds the text.
struct ConfigJob {
  std::optional<platform::AppContext> context;
  std::string failure;
};

void* build_config(void* data) {
  auto* job = static_cast<ConfigJob*>(data);
  // Every exception is caught here and turned into text, so none leaves the thread function, and
  // the joining thread reports it.
  try {
    job->context = build_app_context(embedded_assets());
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown error";
  }
  return nullptr;
}

// Builds the configuration on a thread of its own with an 8 MiB stack and
// waits for it.
platform::AppContext build_config_on_own_thread() {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) fatal("unable to create thread with 8MiB stack");
  ConfigJob job;
  pthread_t thread;
  int started = pthread_attr_setstacksize(&attr, CONFIG_STACK_SIZE);
  if (started == 0) started = pthread_create(&thread, &attr, build_config, &job);
  // The attributes are destroyed whether or not the thread started. A refused stack size and a
  // failed create give the same message.
  pthread_attr_destroy(&attr);
  if (started != 0) fatal("unable to create thread with 8MiB stack");
  // The join must come before `job` is read: it lives on this stack and the other thread writes to
  // it.
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "the configuration failed while it was being created: %s\n", job.failure.c_str());
    std::exit(101);
  }
  return std::move(*job.context);
}

}  // namespace

int run_application(int argc, char** argv) {
  auto state = std::make_shared<AppState>();

  bool automation = false;
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    // The flag is dropped from `args` so the launch scan never takes it for a document. argv[0]
    // stays so that collect_launch_files can skip index 0.
    if (i > 0 && std::strcmp(argv[i], AUTOMATION_FLAG) == 0) {
      automation = true;
      continue;
    }
    args.emplace_back(argv[i]);
  }
  std::vector<std::string> files = collect_launch_files(args);
  queue_launch_files(*state, files);
  // The driver lists every web view, a hidden one too: with it, windows
  // are only those it asked for. ORVANTILE_NO_SPARE_WINDOW measures the
  // program without the spare.
  state->spare.lock()->enabled = !automation && !std::getenv("ORVANTILE_NO_SPARE_WINDOW");

  platform::Builder builder;
  builder.plugin(platform::Plugin::Dialog)
      .manage(state)
      .on_window_event([](platform::AppHandle& app, const platform::WindowEvent& event) {
        // Only destruction is acted on; a destroyed window's label stops taking documents.
        if (event.kind == platform::WindowEvent::Kind::Destroyed)
          forget_closed_window(app.state<AppState>(), event.label);
      })
      .invoke_handler([](platform::AppHandle& app, platform::CommandRequest request) {
        // A false result makes the channel reject the call with unknown_command_text.
        return dispatch_command(app, app.state<AppState>(), std::move(request));
      })
      .channel_texts({unknown_command_text, acl_refusal_text})
      .launch_files(files);
  if (automation) {
    // A window the driver asks for is opened with no documents.
    builder.automation([](platform::AppHandle& app) { return open_document_window(app, app.state<AppState>(), {}); });
  }

  platform::AppContext context = build_config_on_own_thread();
  // The main window loads the page built from the same files that were queued. For example, two
  // files give index.html with two `launch` values.
  context.main_window.page = document_page(files);

  std::string error;
  std::unique_ptr<platform::Application> app = builder.build(std::move(context), error);
  if (!app) fatal("error while building Orvantile: " + error);

  return app->run([](platform::AppHandle& app, const platform::RunEvent& event) {
    // Only Opened is handled; Ready is ignored. event.urls are file URLs that the hand-over turns
    // into paths.
    if (event.kind == platform::RunEvent::Kind::Opened) deliver_opened_files(app, app.state<AppState>(), event.urls);
  });
}

}  // namespace orv

// Exported with C linkage and default visibility, so callers can find it by its plain name. It
// only forwards.
extern "C" __attribute__((visibility("default"))) int orvantile_run_application(int argc, char** argv) {
  return orv::run_application(argc, argv);
}
