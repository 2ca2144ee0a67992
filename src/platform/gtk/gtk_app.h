// The GTK 3 + WebKitGTK 4.1 application: one GtkApplication, one web view
// per window, the `orvantile` scheme, the command channel and the
// framework operations. Internal to platform/gtk.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shared_bytes.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/app.h"

namespace orv::platform::gtk {

inline constexpr const char* SCHEME = "orvantile";
inline constexpr const char* ORIGIN = "orvantile://localhost";
inline constexpr const char* CLOSE_REQUESTED = "orvantile://close-requested";

// Files dragged from another program over one web view.
struct DropState {
  bool active = false;  // we own the current drag
  bool data_requested = false;
  bool have_paths = false;
  bool entered = false;       // drag-enter has been sent
  bool drop_pending = false;  // dropped before the data arrived
  bool leave_scheduled = false;
  std::vector<std::string> paths;
  int x = 0, y = 0;
  guint drop_time = 0;
  GdkDragContext* context = nullptr;
};

struct AppWindow {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::uint64_t created = 0;                                 // creation order
  std::uint32_t web_process = 0;                             // which of our web processes runs its page
  bool claimed_by_automation = false;                        // the driver has been given this view
  guint show_timer = 0;                                      // hidden, waiting to be shown (show_window_later)
  bool close_requested = false;                              // the page has been asked whether it may close…
  bool close_delivered = false;                              // …and its script has run
  std::map<std::string, std::set<std::uint32_t>> listeners;  // event -> listener ids
  DropState drop;
  // Large request bodies that the page sent by message (web_extension.cpp)
  // ahead of their requests, by upload id (nullptr for one that could not
  // be taken).
  std::map<std::uint64_t, std::shared_ptr<const MappedMemoryFile>> uploads;

  AppWindow() = default;
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;
  ~AppWindow() {
    forget_uploads();
    if (show_timer) g_source_remove(show_timer);
  }

  void forget_uploads() { uploads.clear(); }

  bool listens(const std::string& event) const {
    auto it = listeners.find(event);
    return it != listeners.end() && !it->second.empty();
  }
};

class GtkApp final : public Application, public AppHandle {
 public:
  static std::unique_ptr<GtkApp> create(AppContext context, Builder::Settings settings, std::string& error);
  ~GtkApp() override;

  AppHandle& handle() override { return *this; }
  int run(RunEventHandler on_run_event) override;

  // Host
  std::optional<std::string> build_window(const WindowSpec& spec) override;
  bool emit_to(const std::string& label, const std::string& name, const std::string& payload_json) override;
  bool focus_window(const std::string& label) override;
  bool show_window_later(const std::string& label, std::chrono::milliseconds wait) override;
  void show_waiting_window(const std::string& label) override;
  std::optional<std::string> print_window(const std::string& label) override;
  void spawn(std::function<void()> task) override;

  const AppContext& context() const { return context_; }
  const Builder::Settings& settings() const { return settings_; }
  // Our web process extension is loaded: large bodies may travel as one
  // message each (web_extension.cpp).
  bool has_web_extension() const { return has_web_extension_; }

  AppWindow* window(const std::string& label);
  AppWindow* window_of(WebKitWebView* view);
  std::vector<AppWindow*> windows_in_order();
  std::uint32_t next_listener_id() { return ++listener_seq_; }

  // Sends an event to one window's page (main thread).
  void emit_value(AppWindow& window, const std::string& name, const nlohmann::json& payload);

  // Closes without asking, after the current request has been answered.
  void destroy_later(AppWindow& window);

  // The next answer of the test setting ORVANTILE_TEST_DIALOG_ANSWERS, if set.
  std::optional<std::string> next_test_dialog_answer();

 private:
  GtkApp(AppContext context, Builder::Settings settings);

  bool register_application(std::string& error);
  void on_startup();
  void on_activate();
  void on_open(GFile** files, int count);
  void setup_web_context();
  void load_web_extension();
  void start_main_view();
  void drop_main_view();
  WebKitWebView* create_view(WebKitWebView* related);
  void load_page(AppWindow& window, const WindowSpec& spec);
  WebKitWebView* web_process_for(AppWindow& window);
  std::optional<std::string> build_window_now(const WindowSpec& spec);
  void window_destroyed(GtkWidget* widget);
  void connect_view_signals(AppWindow& window);
  WebKitWebView* automation_view();

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_delete_event(GtkWidget* widget, GdkEvent* event, gpointer self);
  static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession* session, gpointer self);
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer self);

  AppContext context_;
  Builder::Settings settings_;
  RunEventHandler on_run_event_;
  GtkApplication* gtk_app_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;
  bool remote_ = false;
  bool has_web_extension_ = false;
  bool started_ = false;
  bool activated_ = false;
  std::map<std::string, std::unique_ptr<AppWindow>> windows_;
  // The main window's view, its page loading while the program registers;
  // the window takes it when it is built.
  std::unique_ptr<AppWindow> main_view_;
  std::uint64_t window_order_ = 0;
  std::uint32_t web_process_seq_ = 0;
  std::uint32_t listener_seq_ = 0;
  std::size_t test_dialog_answers_used_ = 0;
};

// The channel and the asset server (scheme.cpp).
void handle_scheme_request(GtkApp& app, WebKitURISchemeRequest* request);

// Framework operations "plugin:<area>|<operation>" (operations.cpp).
void handle_operation(GtkApp& app, CommandRequest request);

// The dialog plug-in (dialogs.cpp).
void dialog_open(GtkApp& app, AppWindow* window, const nlohmann::json& options, std::shared_ptr<Reply> reply);
void dialog_save(GtkApp& app, AppWindow* window, const nlohmann::json& options, std::shared_ptr<Reply> reply);
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer app);

// File drops onto a web view (drops.cpp).
void connect_drop_signals(GtkApp& app, AppWindow& window);

// Navigation policy: the view stays on our origin (policy.cpp).
void connect_policy_signals(GtkApp& app, AppWindow& window);

// Main-thread helpers (main_thread.cpp).
void remember_main_thread();
bool on_main_thread();
// Runs `fn` on the main loop: at once on the main thread, else queued.
void run_on_main(std::function<void()> fn);

// JSON text with every non-ASCII character escaped; invalid UTF-8 replaced.
std::string json_ascii(const nlohmann::json& value);
std::string json_text(const nlohmann::json& value);

}  // namespace orv::platform::gtk
