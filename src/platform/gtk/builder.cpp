/*
 * Builds the settings for the GTK application through chained setters, each storing one value into
 * settings_ and returning the builder so calls can be strung together. The constructor draws a
 * fresh command channel key before any setter runs. build moves the gathered settings into the GTK
 * application's factory, which reports a failure through error and a null result.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "gtk_app.h"

namespace orv::platform {
namespace {

// 32 hex digits from the system's random source; only a page that holds
// the injected bridge knows them.
std::string draw_channel_key() {
  // Sixteen random bytes, each written as two hex digits, give the 32-character key.
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may fill fewer bytes than asked, so the loop resumes at got until all sixteen are
    // drawn; an interrupted call (EINTR) is simply retried.
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // Any other failure, or a call that yields nothing, ends the process with status 101 rather
    // than run with a weak key.
    if (n <= 0) {
      std::fprintf(stderr, "failed to draw the command channel key from the system's random source\n");
      std::exit(101);
    }
    got += static_cast<std::size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    // High nibble first, then low: byte 0xa7 becomes "a7".
    key += digits[b >> 4];
    key += digits[b & 15];
  }
  return key;
}

}  // namespace

void AppHandle::missing_state(const char* type_name) {
  std::fprintf(stderr, "state of type %s was never handed to the application builder\n", type_name);
  // Aborts rather than returns, so no caller ever goes on without the state it asked for.
  std::abort();
}

Builder::Builder() { settings_.channel_key = draw_channel_key(); }

Builder& Builder::plugin(Plugin plugin) {
  // Only the dialog plug-in sets a flag; any other value leaves the settings unchanged.
  if (plugin == Plugin::Dialog) settings_.dialog_plugin = true;
  return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
  settings_.window_event = std::move(handler);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  settings_.command = std::move(handler);
  return *this;
}

Builder& Builder::channel_texts(ChannelTexts texts) {
  settings_.texts = std::move(texts);
  return *this;
}

Builder& Builder::launch_files(std::vector<std::string> paths) {
  settings_.launch_files = std::move(paths);
  return *this;
}

Builder& Builder::automation(std::function<std::optional<std::string>(AppHandle&)> new_window) {
  // Automation is switched on even when new_window is empty; the driver then gets only windows
  // that already exist.
  settings_.automation = true;
  settings_.automation_new_window = std::move(new_window);
  return *this;
}

std::unique_ptr<Application> Builder::build(AppContext context, std::string& error) {
  return gtk::GtkApp::create(std::move(context), std::move(settings_), error);
}

}  // namespace orv::platform
