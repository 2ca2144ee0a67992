// The executable's own part: GLib and GIO only. The window program, with
// GTK and WebKit, is a library that only the primary instance loads.
#include "platform/launcher.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include <gio/gio.h>

namespace orv::platform {
namespace {

using RunFunction = int (*)(int, char**);

// GApplication's object path for an application identifier.
std::string object_path(const std::string& identifier) {
  std::string path = "/" + identifier;
  for (char& c : path) {
    if (c == '.') c = '/';
    if (c == '-') c = '_';
  }
  return path;
}

// What GtkApplication sends along from a launch, so that the running
// instance can end the desktop's start-up notification.
GVariant* platform_data() {
  GVariantBuilder data;
  g_variant_builder_init(&data, G_VARIANT_TYPE_VARDICT);
  const char* startup_id = g_getenv("DESKTOP_STARTUP_ID");
  if (startup_id && g_utf8_validate(startup_id, -1, nullptr))
    g_variant_builder_add(&data, "{sv}", "desktop-startup-id", g_variant_new_string(startup_id));
  return g_variant_builder_end(&data);
}

bool no_instance(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
}

std::string library_path() {
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (!exe) return ORV_APP_LIBRARY_FILE;
  gchar* exe_dir = g_path_get_dirname(exe);
  std::string path = std::string(exe_dir) + "/" + ORV_APP_LIBRARY_FILE;
  // Installed, the library lives in the program's library folder.
  if (!g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR))
    path = std::string(exe_dir) + "/" + ORV_APP_LIBRARY_FROM_BINDIR + "/" + ORV_APP_LIBRARY_FILE;
  g_free(exe_dir);
  g_free(exe);
  return path;
}

}  // namespace

// Every view paints on the CPU (gtk_app.cpp), so GDK's probe of OpenGL,
// which loads Mesa and its compiler before the first window, and the web
// process's DMA-BUF renderer, which sets up EGL, buy nothing: both cost
// start-up time, the more so on a busy machine, and the pixels stay the
// same. A value the user set stays.
void prepare_process() {
  setenv("GDK_GL", "disable", 0);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

// The same calls as GApplication's own second instance makes (Open, or
// Activate without files), but made without registering: registering
// needs the GtkApplication, and with it all of GTK and WebKit loaded.
bool hand_over_to_running_instance(const std::string& identifier, const std::vector<std::string>& files) {
  GError* error = nullptr;
  // The process keeps its one session bus connection: GApplication takes
  // the same one when this process becomes the program.
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", identifier.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!owned) {
    g_clear_error(&error);
    return false;
  }
  gboolean has_owner = FALSE;
  g_variant_get(owned, "(b)", &has_owner);
  g_variant_unref(owned);
  if (!has_owner) return false;

  GVariant* parameters = nullptr;
  if (files.empty()) {
    parameters = g_variant_new("(@a{sv})", platform_data());
  } else {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE_STRING_ARRAY);
    for (const std::string& path : files) {
      if (gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr)) {
        g_variant_builder_add(&uris, "s", uri);
        g_free(uri);
      }
    }
    parameters = g_variant_new("(ass@a{sv})", &uris, "", platform_data());
  }
  // The answer comes once the running instance has taken the documents.
  GVariant* answer = g_dbus_connection_call_sync(bus, identifier.c_str(), object_path(identifier).c_str(),
                                                 "org.gtk.Application", files.empty() ? "Activate" : "Open", parameters,
                                                 nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &error);
  if (answer) {
    g_variant_unref(answer);
    return true;
  }
  // It ended in the meantime: this process becomes the program. Any other
  // failure (a busy instance that did not answer in time) leaves the
  // documents with it, as a registered second instance would.
  const bool gone = no_instance(error);
  g_clear_error(&error);
  return !gone;
}

int run_window_program(int argc, char** argv) {
  const std::string path = library_path();
  void* library = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  auto run = library ? reinterpret_cast<RunFunction>(dlsym(library, "orvantile_run_application")) : nullptr;
  if (!run) {
    std::fprintf(stderr, "could not load the program's window code %s: %s\n", path.c_str(), dlerror());
    return 101;
  }
  return run(argc, argv);
}

}  // namespace orv::platform
