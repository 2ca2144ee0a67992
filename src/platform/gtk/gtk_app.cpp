#include "gtk_app.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gio/gunixfdlist.h>

#include "bridge_script.h"
#include "shared_bytes.h"

namespace orv::platform::gtk {
namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(g_ascii_tolower(c));
  return s;
}

void version_numbers(const std::string& version, guint64 out[3]) {
  std::istringstream in(version);
  std::string part;
  for (int i = 0; i < 3; ++i) {
    out[i] = 0;
    if (std::getline(in, part, '.')) out[i] = g_ascii_strtoull(part.c_str(), nullptr, 10);
  }
}

}  // namespace

GtkApp::GtkApp(AppContext context, Builder::Settings settings)
    : context_(std::move(context)), settings_(std::move(settings)) {
  states_ = settings_.states;
}

GtkApp::~GtkApp() {
  drop_main_view();
  if (content_manager_) g_object_unref(content_manager_);
  if (gtk_app_) g_object_unref(gtk_app_);
}

std::unique_ptr<GtkApp> GtkApp::create(AppContext context, Builder::Settings settings, std::string& error) {
  remember_main_thread();
  if (!g_application_id_is_valid(context.identifier.c_str())) {
    error = "invalid application identifier \"" + context.identifier + "\"";
    return nullptr;
  }
  std::unique_ptr<GtkApp> app(new GtkApp(std::move(context), std::move(settings)));
  if (!app->register_application(error)) return nullptr;
  return app;
}

bool GtkApp::register_application(std::string& error) {
  g_set_prgname(lower(context_.product_name).c_str());
  g_set_application_name(context_.product_name.c_str());

  // GTK's own start-up would end the process without a display.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    error = std::string("cannot open display ") + (display ? display : "(DISPLAY is not set)");
    return false;
  }

  gtk_app_ = gtk_application_new(context_.identifier.c_str(), G_APPLICATION_HANDLES_OPEN);
  g_signal_connect(gtk_app_, "startup",
                   G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<GtkApp*>(self)->on_startup(); }), this);
  g_signal_connect(gtk_app_, "activate",
                   G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<GtkApp*>(self)->on_activate(); }), this);
  g_signal_connect(gtk_app_, "open", G_CALLBACK(+[](GApplication*, GFile** files, gint count, gchar*, gpointer self) {
                     static_cast<GtkApp*>(self)->on_open(files, count);
                   }),
                   this);

  start_main_view();

  // Registering tells whether another instance already runs on this
  // session bus; the primary instance starts up here.
  GError* err = nullptr;
  if (!g_application_register(G_APPLICATION(gtk_app_), nullptr, &err)) {
    error = err ? err->message : "could not register the application";
    if (err) g_error_free(err);
    drop_main_view();
    return false;
  }
  remote_ = g_application_get_is_remote(G_APPLICATION(gtk_app_));
  if (remote_) drop_main_view();
  return true;
}

// The launch has found no running instance, so the main window will be
// ours: its web process starts and its page loads while the program
// registers on the session bus and builds the window, which takes some
// 20 ms, as long again as a web process takes to start. Should another
// instance win the name meanwhile, the view goes unused.
void GtkApp::start_main_view() {
  setup_web_context();
  auto entry = std::make_unique<AppWindow>();
  entry->label = context_.main_window.label;
  entry->view = create_view(web_process_for(*entry));
  g_object_ref_sink(entry->view);
  connect_view_signals(*entry);
  load_page(*entry, context_.main_window);
  main_view_ = std::move(entry);
}

void GtkApp::drop_main_view() {
  if (!main_view_) return;
  gtk_widget_destroy(GTK_WIDGET(main_view_->view));
  g_object_unref(main_view_->view);
  main_view_.reset();
}

int GtkApp::run(RunEventHandler on_run_event) {
  on_run_event_ = std::move(on_run_event);
  GApplication* app = G_APPLICATION(gtk_app_);

  if (remote_) {
    // A second launch: the running instance opens our documents.
    if (settings_.launch_files.empty()) {
      g_application_activate(app);
    } else {
      std::vector<GFile*> files;
      for (const auto& path : settings_.launch_files) files.push_back(g_file_new_for_path(path.c_str()));
      g_application_open(app, files.data(), static_cast<gint>(files.size()), "");
      for (GFile* f : files) g_object_unref(f);
    }
    if (GDBusConnection* bus = g_application_get_dbus_connection(app))
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    return 0;
  }

  // Our own command line has been read by start-up already; GApplication
  // gets none, so it activates (and never "opens") the primary instance.
  char* argv[] = {const_cast<char*>(g_get_prgname()), nullptr};
  return g_application_run(app, 1, argv);
}

void GtkApp::on_startup() {
  const int size = context_.icon_size;
  if (size > 0 && context_.icon_rgba.size() == static_cast<std::size_t>(size) * size * 4) {
    GBytes* pixels = g_bytes_new(context_.icon_rgba.data(), context_.icon_rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
    g_bytes_unref(pixels);
  }
  started_ = true;
}

void GtkApp::setup_web_context() {
  if (web_context_) return;
  web_context_ = webkit_web_context_get_default();
  load_web_extension();
  webkit_web_context_register_uri_scheme(web_context_, SCHEME, on_scheme_request, this, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web_context_), SCHEME);

  if (settings_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  std::string source = BRIDGE_SCRIPT;
  const std::string placeholder = "@CHANNEL_KEY@";
  source.replace(source.find(placeholder), placeholder.size(), settings_.channel_key);
  const std::string pattern = std::string(ORIGIN) + "/*";
  const gchar* allow_list[] = {pattern.c_str(), nullptr};
  WebKitUserScript* bridge = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  content_manager_ = webkit_user_content_manager_new();
  webkit_user_content_manager_add_script(content_manager_, bridge);
  webkit_user_script_unref(bridge);
}

// The extension lives beside the program when installed, or in the build
// tree when the program runs from there. Without it, large bodies take the
// channel's ordinary road.
void GtkApp::load_web_extension() {
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (!exe) return;
  gchar* exe_dir = g_path_get_dirname(exe);
  std::vector<std::string> candidates{std::string(exe_dir) + "/" + ORV_WEB_EXTENSION_FROM_BINDIR};
  if (g_str_has_prefix(exe, ORV_BUILD_TREE "/")) candidates.emplace_back(ORV_WEB_EXTENSION_BUILD_DIR);
  g_free(exe_dir);
  g_free(exe);
  for (const auto& dir : candidates) {
    const std::string module = dir + "/" + ORV_WEB_EXTENSION_FILE;
    if (g_file_test(module.c_str(), G_FILE_TEST_IS_REGULAR)) {
      webkit_web_context_set_web_extensions_directory(web_context_, dir.c_str());
      has_web_extension_ = true;
      return;
    }
  }
}

void GtkApp::on_activate() {
  if (!activated_) {
    activated_ = true;
    if (auto error = build_window_now(context_.main_window)) {
      std::fprintf(stderr, "could not open the window %s: %s\n", context_.main_window.label.c_str(), error->c_str());
      return;
    }
    if (on_run_event_) on_run_event_(*this, RunEvent{RunEvent::Kind::Ready, {}});
    return;
  }
  // Started again without documents: bring the program to the front.
  auto windows = windows_in_order();
  if (!windows.empty()) gtk_window_present(windows.back()->window);
}

void GtkApp::on_open(GFile** files, int count) {
  RunEvent event{RunEvent::Kind::Opened, {}};
  for (int i = 0; i < count; ++i) {
    gchar* uri = g_file_get_uri(files[i]);
    event.urls.emplace_back(uri);
    g_free(uri);
  }
  if (on_run_event_) on_run_event_(*this, event);
}

// The first two windows each get a web process of their own: all pages of
// a process run their scripts on its one thread, so a page that hangs or
// lays out a large document holds up only the windows of its process.
// Every later window joins the process with the fewest windows. A process
// costs about 60 MiB before its first page and a page with a document about
// 15 more, so ten windows in four processes took 2.2 times the memory of
// one window, in two 1.8 times. ORVANTILE_WEB_PROCESSES sets another bound
// for tests and benchmarks that compare.
namespace {

constexpr std::size_t MAX_WEB_PROCESSES = 2;

std::size_t web_process_bound() {
  static const std::size_t bound = [] {
    const char* given = g_getenv("ORVANTILE_WEB_PROCESSES");
    const guint64 n = given ? g_ascii_strtoull(given, nullptr, 10) : 0;
    return n > 0 && n < 64 ? static_cast<std::size_t>(n) : MAX_WEB_PROCESSES;
  }();
  return bound;
}

}  // namespace

// The view that a new window's view should share its web process with
// (nullptr: a process of its own); sets the window's process number.
WebKitWebView* GtkApp::web_process_for(AppWindow& window) {
  std::map<std::uint32_t, std::vector<AppWindow*>> processes;
  for (AppWindow* w : windows_in_order()) processes[w->web_process].push_back(w);
  if (processes.size() < web_process_bound()) {
    window.web_process = ++web_process_seq_;
    return nullptr;
  }
  auto fewest = processes.begin();
  for (auto it = processes.begin(); it != processes.end(); ++it) {
    if (it->second.size() < fewest->second.size()) fewest = it;
  }
  window.web_process = fewest->first;
  return fewest->second.front()->view;
}

WebKitWebView* GtkApp::create_view(WebKitWebView* related) {
  WebKitSettings* settings = webkit_settings_new();
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Painted and composited on the CPU. The GPU path compiles shaders for
  // each new kind of content, and without a graphics card (Mesa's software
  // GL) a document's first frames then take a second or more; Skia on the
  // CPU paints a PDF page in tens of milliseconds, and a document viewer
  // has no animation that compositing would smooth.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "related-view", related,
                                   "user-content-manager", content_manager_, "settings", settings,
                                   "is-controlled-by-automation", settings_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  return view;
}

std::optional<std::string> GtkApp::build_window(const WindowSpec& spec) {
  if (on_main_thread()) return build_window_now(spec);
  auto built = std::make_shared<std::promise<std::optional<std::string>>>();
  auto result = built->get_future();
  run_on_main([this, spec, built] { built->set_value(build_window_now(spec)); });
  return result.get();
}

std::optional<std::string> GtkApp::build_window_now(const WindowSpec& spec) {
  if (!started_) return std::string("the application is not running");
  if (windows_.count(spec.label)) return "a window with the label \"" + spec.label + "\" already exists";

  // The main window's view has been loading its page since start-up.
  const bool started = main_view_ && main_view_->label == spec.label && spec.page == context_.main_window.page;
  std::unique_ptr<AppWindow> entry = started ? std::move(main_view_) : std::make_unique<AppWindow>();
  entry->label = spec.label;
  AppWindow& w = *entry;
  w.created = ++window_order_;

  GtkWidget* window = gtk_application_window_new(gtk_app_);
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
  WebKitWebView* view = started ? w.view : create_view(web_process_for(w));
  gtk_widget_set_size_request(GTK_WIDGET(view), spec.min_width, spec.min_height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  GdkGeometry geometry{};
  geometry.min_width = spec.min_width;
  geometry.min_height = spec.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);

  w.window = GTK_WINDOW(window);
  w.view = view;
  windows_[spec.label] = std::move(entry);

  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
                     static_cast<GtkApp*>(self)->window_destroyed(widget);
                   }),
                   this);
  if (started) {
    g_object_unref(view);  // the window holds it now
  } else {
    connect_view_signals(w);
    load_page(w, spec);
  }
  if (spec.visible) {
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
  } else {
    gtk_widget_show(GTK_WIDGET(view));  // the window shows with it when presented
    // Realized, the window takes its size, and its page's viewport with it:
    // at 0 x 0 meanwhile, the page would be laid out again as it shows, and
    // a document given to it drawn at the wrong size.
    gtk_widget_realize(window);
  }
  return std::nullopt;
}

void GtkApp::load_page(AppWindow& w, const WindowSpec& spec) {
  std::string page = spec.page;
  if (!page.empty() && page.front() == '/') page.erase(0, 1);
  webkit_web_view_load_uri(w.view, (std::string(ORIGIN) + "/" + page).c_str());
}

void GtkApp::connect_view_signals(AppWindow& w) {
  // A new document in the view: the old one's listeners and drag are gone.
  g_signal_connect(w.view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     if (AppWindow* w = static_cast<GtkApp*>(self)->window_of(view)) {
                       w->listeners.clear();
                       w->drop = DropState{};
                       w->close_requested = w->close_delivered = false;
                       w->forget_uploads();
                     }
                     // The navigation policy and the web process extension keep other
                     // documents out of the main frame; should one get in all the same, the
                     // window takes our page back rather than stay without its bridge.
                     const char* uri = webkit_web_view_get_uri(view);
                     const std::string ours = std::string(ORIGIN) + "/";
                     if (!uri || !g_str_has_prefix(uri, ours.c_str()))
                       webkit_web_view_load_uri(view, (ours + "index.html").c_str());
                   }),
                   this);
  // A large request body, sent by the page ahead of its request.
  g_signal_connect(w.view, "user-message-received",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitUserMessage* message, gpointer self) -> gboolean {
                     if (g_strcmp0(webkit_user_message_get_name(message), "orvantile:upload") != 0) return FALSE;
                     AppWindow* w = static_cast<GtkApp*>(self)->window_of(view);
                     GVariant* params = webkit_user_message_get_parameters(message);
                     GUnixFDList* fds = webkit_user_message_get_fd_list(message);
                     if (!w || !params || !fds || !g_variant_is_of_type(params, G_VARIANT_TYPE("(tt)")) ||
                         g_unix_fd_list_get_length(fds) != 1) {
                       return TRUE;
                     }
                     guint64 id = 0;
                     guint64 size = 0;
                     g_variant_get(params, "(tt)", &id, &size);
                     const int fd = g_unix_fd_list_get(fds, 0, nullptr);
                     // nullptr: the body could not be taken; its request answers so.
                     w->uploads[id] = fd < 0 ? nullptr : keep_sealed_memory_file(fd, size);
                     return TRUE;
                   }),
                   this);
  // Without a web process nobody answers a close request.
  g_signal_connect(w.view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer self) {
                     if (AppWindow* w = static_cast<GtkApp*>(self)->window_of(view)) w->listeners.clear();
                   }),
                   this);
  if (settings_.dialog_plugin) g_signal_connect(w.view, "script-dialog", G_CALLBACK(on_script_dialog), this);
  connect_policy_signals(*this, w);
  connect_drop_signals(*this, w);
}

gboolean GtkApp::on_delete_event(GtkWidget* widget, GdkEvent*, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  AppWindow* w = nullptr;
  for (auto& [label, entry] : app->windows_) {
    if (GTK_WIDGET(entry->window) == widget) w = entry.get();
  }
  if (!w) return FALSE;
  if (!webkit_web_view_get_is_web_process_responsive(w->view)) return FALSE;
  if (!w->listens(CLOSE_REQUESTED)) return FALSE;
  // Asked before, and the page never even ran the request: it hangs.
  if (w->close_requested && !w->close_delivered) return FALSE;
  // The page decides; its window module destroys the window when it may go.
  w->close_requested = true;
  w->close_delivered = false;
  const std::string script = "window.__ORVANTILE_BRIDGE__.__emit(" + json_ascii(CLOSE_REQUESTED) + ",null)";
  webkit_web_view_evaluate_javascript(
      w->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::pair<GtkApp*, std::string>> sent(static_cast<std::pair<GtkApp*, std::string>*>(data));
        GError* error = nullptr;
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
          g_object_unref(value);
        const bool ran = !error || !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (error) g_error_free(error);
        if (AppWindow* w = sent->first->window(sent->second); w && ran) w->close_delivered = true;
      },
      new std::pair<GtkApp*, std::string>(app, w->label));
  return TRUE;
}

void GtkApp::window_destroyed(GtkWidget* widget) {
  std::string label;
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (GTK_WIDGET(it->second->window) == widget) {
      label = it->first;
      windows_.erase(it);
      break;
    }
  }
  if (label.empty()) return;
  if (settings_.window_event) settings_.window_event(*this, WindowEvent{WindowEvent::Kind::Destroyed, label});
  // The last window the user sees, or is about to, has gone: hidden ones go
  // with it (one at a time, each destroy coming back here), and the program
  // ends.
  for (auto& [other, w] : windows_) {
    if (gtk_widget_get_visible(GTK_WIDGET(w->window)) || w->show_timer) return;
  }
  if (!windows_.empty()) gtk_widget_destroy(GTK_WIDGET(windows_.begin()->second->window));
}

AppWindow* GtkApp::window(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

AppWindow* GtkApp::window_of(WebKitWebView* view) {
  for (auto& [label, w] : windows_) {
    if (w->view == view) return w.get();
  }
  return nullptr;
}

std::vector<AppWindow*> GtkApp::windows_in_order() {
  std::vector<AppWindow*> list;
  for (auto& [label, w] : windows_) list.push_back(w.get());
  std::sort(list.begin(), list.end(), [](AppWindow* a, AppWindow* b) { return a->created < b->created; });
  return list;
}

void GtkApp::emit_value(AppWindow& w, const std::string& name, const nlohmann::json& payload) {
  const std::string script = "window.__ORVANTILE_BRIDGE__&&window.__ORVANTILE_BRIDGE__.__emit(" + json_ascii(name) +
                             "," + json_ascii(payload) + ")";
  webkit_web_view_evaluate_javascript(w.view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

bool GtkApp::emit_to(const std::string& label, const std::string& name, const std::string& payload_json) {
  nlohmann::json payload = nlohmann::json::parse(payload_json, nullptr, false);
  if (payload.is_discarded()) return false;
  if (!on_main_thread()) {
    run_on_main([this, label, name, payload] {
      if (AppWindow* w = window(label)) emit_value(*w, name, payload);
    });
    return true;
  }
  AppWindow* w = window(label);
  if (!w) return false;
  emit_value(*w, name, payload);
  return true;
}

bool GtkApp::focus_window(const std::string& label) {
  if (!on_main_thread()) {
    run_on_main([this, label] { focus_window(label); });
    return true;
  }
  AppWindow* w = window(label);
  if (!w) return false;
  if (w->show_timer) {
    g_source_remove(w->show_timer);
    w->show_timer = 0;
  }
  gtk_window_present(w->window);
  return true;
}

bool GtkApp::show_window_later(const std::string& label, std::chrono::milliseconds wait) {
  if (!on_main_thread()) {
    run_on_main([this, label, wait] { show_window_later(label, wait); });
    return true;
  }
  AppWindow* w = window(label);
  if (!w) return false;
  if (w->show_timer || gtk_widget_get_visible(GTK_WIDGET(w->window))) return true;
  w->show_timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()),
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<std::pair<GtkApp*, std::string>*>(data);
        if (AppWindow* w = self->first->window(self->second)) {
          w->show_timer = 0;
          gtk_window_present(w->window);
        }
        return G_SOURCE_REMOVE;
      },
      new std::pair<GtkApp*, std::string>(this, label),
      +[](gpointer data) { delete static_cast<std::pair<GtkApp*, std::string>*>(data); });
  return true;
}

void GtkApp::show_waiting_window(const std::string& label) {
  if (!on_main_thread()) {
    run_on_main([this, label] { show_waiting_window(label); });
    return;
  }
  AppWindow* w = window(label);
  if (w && w->show_timer) focus_window(label);
}

std::optional<std::string> GtkApp::print_window(const std::string& label) {
  if (!on_main_thread()) {
    auto started = std::make_shared<std::promise<std::optional<std::string>>>();
    auto result = started->get_future();
    run_on_main([this, label, started] { started->set_value(print_window(label)); });
    return result.get();
  }
  if (!window(label)) return "no window with the label \"" + label + "\"";
  // The print dialog runs a loop of its own: start it from the main loop,
  // after this request has been answered.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<std::pair<GtkApp*, std::string>*>(data);
        if (AppWindow* w = self->first->window(self->second)) {
          WebKitPrintOperation* op = webkit_print_operation_new(w->view);
          // Printing goes on after the dialog; the operation lives until it ends.
          const gulong finished = g_signal_connect(
              op, "finished", G_CALLBACK(+[](WebKitPrintOperation* op, gpointer) { g_object_unref(op); }), nullptr);
          if (webkit_print_operation_run_dialog(op, w->window) == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
            g_signal_handler_disconnect(op, finished);
            g_object_unref(op);
          }
        }
        return G_SOURCE_REMOVE;
      },
      new std::pair<GtkApp*, std::string>(this, label),
      +[](gpointer data) { delete static_cast<std::pair<GtkApp*, std::string>*>(data); });
  return std::nullopt;
}

void GtkApp::spawn(std::function<void()> task) { std::thread(std::move(task)).detach(); }

void GtkApp::destroy_later(AppWindow& w) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<std::pair<GtkApp*, std::string>*>(data);
        if (AppWindow* w = self->first->window(self->second)) gtk_widget_destroy(GTK_WIDGET(w->window));
        return G_SOURCE_REMOVE;
      },
      new std::pair<GtkApp*, std::string>(this, w.label),
      +[](gpointer data) { delete static_cast<std::pair<GtkApp*, std::string>*>(data); });
}

std::optional<std::string> GtkApp::next_test_dialog_answer() {
  const char* file = g_getenv("ORVANTILE_TEST_DIALOG_ANSWERS");
  if (!file || !*file) return std::nullopt;
  std::ifstream in(file);
  std::string line;
  std::size_t index = 0;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    if (index++ == test_dialog_answers_used_) {
      ++test_dialog_answers_used_;
      return line;
    }
  }
  return std::string("null");  // no answer left: as if cancelled
}

void GtkApp::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  handle_scheme_request(*static_cast<GtkApp*>(self), request);
}

void GtkApp::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app->context_.product_name.c_str());
  guint64 v[3];
  version_numbers(app->context_.version, v);
  webkit_application_info_set_version(info, v[0], v[1], v[2]);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), self);
}

WebKitWebView* GtkApp::on_automation_create_web_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<GtkApp*>(self)->automation_view();
}

// The driver's first browsing context is the main window; each later one
// is the newest window it has not been given yet, or a new window.
WebKitWebView* GtkApp::automation_view() {
  auto pick = [this]() -> AppWindow* {
    bool any_claimed = false;
    for (auto& [label, w] : windows_) any_claimed = any_claimed || w->claimed_by_automation;
    if (!any_claimed) {
      if (AppWindow* main = window(context_.main_window.label)) return main;
    }
    auto list = windows_in_order();
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      if (!(*it)->claimed_by_automation) return *it;
    }
    return nullptr;
  };
  AppWindow* w = pick();
  if (!w && settings_.automation_new_window) {
    if (auto error = settings_.automation_new_window(*this)) {
      std::fprintf(stderr, "could not open a window for the driver: %s\n", error->c_str());
    }
    w = pick();
  }
  if (!w) return nullptr;
  w->claimed_by_automation = true;
  return w->view;
}

}  // namespace orv::platform::gtk
