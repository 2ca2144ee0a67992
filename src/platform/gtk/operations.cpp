// Framework operations the page calls as "plugin:<area>|<operation>". Only
// operations of the configuration's table pass; of those, the ones the page
// uses and the cheap read-only queries are carried out here.
#include <map>
#include <string_view>

#include "gtk_app.h"

namespace orv::platform::gtk {
namespace {

using Json = nlohmann::json;

struct Call {
  GtkApp& app;
  const CommandRequest& request;
  AppWindow* caller;  // the calling window, when it still exists
};

class ArgumentError {
 public:
  std::string text;
};

const Json& args_of(const Call& call) {
  static const Json none = Json::object();
  return call.request.args && call.request.args->is_object() ? *call.request.args : none;
}

[[noreturn]] void bad_argument(const Call& call, std::string_view key, std::string_view reason) {
  throw ArgumentError{"invalid args `" + std::string(key) + "` for command `" + call.request.name + "`: " +
                      std::string(reason)};
}

std::string text_arg(const Call& call, const char* key) {
  const Json& args = args_of(call);
  auto it = args.find(key);
  if (it == args.end()) bad_argument(call, key, std::string("missing required key ") + key);
  if (!it->is_string()) bad_argument(call, key, "expected a string");
  return it->get<std::string>();
}

Json value_arg(const Call& call, const char* key) {
  const Json& args = args_of(call);
  auto it = args.find(key);
  return it == args.end() ? Json() : *it;
}

// The window an operation acts on: the one named by `label`, else the caller.
AppWindow& target_window(const Call& call) {
  const Json& args = args_of(call);
  if (auto it = args.find("label"); it != args.end() && it->is_string()) {
    if (AppWindow* w = call.app.window(it->get<std::string>())) return *w;
    throw ArgumentError{"window not found: " + it->get<std::string>()};
  }
  if (!call.caller) throw ArgumentError{"the calling window is not available"};
  return *call.caller;
}

int scale(AppWindow& w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w.window)); }

Json size_json(int width, int height, int factor) { return {{"width", width * factor}, {"height", height * factor}}; }
Json point_json(int x, int y, int factor) { return {{"x", x * factor}, {"y", y * factor}}; }

// The window's inner size is its web view's: the view fills the window.
Json view_size(const Call& c) {
  AppWindow& w = target_window(c);
  GtkAllocation a;
  gtk_widget_get_allocation(GTK_WIDGET(w.view), &a);
  return size_json(a.width, a.height, scale(w));
}

GdkWindowState window_state(AppWindow& w) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

Json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return Json();
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const int factor = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model ? Json(model) : Json()},
          {"size", size_json(area.width, area.height, factor)},
          {"position", point_json(area.x, area.y, factor)},
          {"scaleFactor", factor}};
}

GdkDisplay* display() { return gdk_display_get_default(); }

using Handler = std::function<Json(const Call&)>;

const std::map<std::string, Handler, std::less<>>& handlers() {
  static const std::map<std::string, Handler, std::less<>> table = {
      // application
      {"app|name", [](const Call& c) { return Json(c.app.context().product_name); }},
      {"app|version", [](const Call& c) { return Json(c.app.context().version); }},
      {"app|identifier", [](const Call& c) { return Json(c.app.context().identifier); }},
      {"app|framework_version", [](const Call&) {
         return Json("WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
                     std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version()));
       }},
      {"app|supports_multiple_windows", [](const Call&) { return Json(true); }},

      // events
      {"event|listen", [](const Call& c) {
         std::string event = text_arg(c, "event");
         if (event.empty()) bad_argument(c, "event", "an event name cannot be empty");
         if (!c.caller) throw ArgumentError{"the calling window is not available"};
         std::uint32_t id = c.app.next_listener_id();
         c.caller->listeners[event].insert(id);
         return Json(id);
       }},
      {"event|unlisten", [](const Call& c) {
         std::string event = text_arg(c, "event");
         Json id = value_arg(c, "id");
         if (!id.is_number_unsigned()) bad_argument(c, "id", "expected a listener id");
         if (c.caller) {
           auto it = c.caller->listeners.find(event);
           if (it != c.caller->listeners.end()) {
             it->second.erase(id.get<std::uint32_t>());
             if (it->second.empty()) c.caller->listeners.erase(it);
           }
         }
         return Json();
       }},
      {"event|emit", [](const Call& c) {
         std::string event = text_arg(c, "event");
         Json payload = value_arg(c, "payload");
         for (AppWindow* w : c.app.windows_in_order()) c.app.emit_value(*w, event, payload);
         return Json();
       }},
      {"event|emit_to", [](const Call& c) {
         Json target = value_arg(c, "target");
         std::string label;
         if (target.is_string()) {
           label = target.get<std::string>();
         } else if (target.is_object() && target.contains("label") && target["label"].is_string()) {
           label = target["label"].get<std::string>();
         } else {
           bad_argument(c, "target", "expected a window label");
         }
         std::string event = text_arg(c, "event");
         if (AppWindow* w = c.app.window(label)) c.app.emit_value(*w, event, value_arg(c, "payload"));
         return Json();
       }},

      // window
      {"window|get_all_windows", [](const Call& c) {
         Json labels = Json::array();
         for (AppWindow* w : c.app.windows_in_order()) labels.push_back(w->label);
         return labels;
       }},
      {"window|title", [](const Call& c) {
         const char* title = gtk_window_get_title(target_window(c).window);
         return Json(title ? title : "");
       }},
      {"window|set_title", [](const Call& c) {
         AppWindow& w = target_window(c);
         gtk_window_set_title(w.window, text_arg(c, "value").c_str());
         return Json();
       }},
      {"window|close", [](const Call& c) {
         c.app.request_close(target_window(c));
         return Json();
       }},
      {"window|destroy", [](const Call& c) {
         c.app.destroy_later(target_window(c));
         return Json();
       }},
      {"window|set_focus", [](const Call& c) {
         gtk_window_present(target_window(c).window);
         return Json();
       }},
      {"window|toggle_maximize", [](const Call& c) {
         AppWindow& w = target_window(c);
         if (gtk_window_is_maximized(w.window)) gtk_window_unmaximize(w.window);
         else gtk_window_maximize(w.window);
         return Json();
       }},
      {"window|theme", [](const Call&) {
         gboolean dark = FALSE;
         gchar* theme = nullptr;
         g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme, nullptr);
         const bool is_dark = dark || (theme && g_str_has_suffix(theme, "-dark"));
         g_free(theme);
         return Json(is_dark ? "dark" : "light");
       }},
      {"window|scale_factor", [](const Call& c) { return Json(scale(target_window(c))); }},
      {"window|inner_size", view_size},
      {"window|outer_size", [](const Call& c) {
         AppWindow& w = target_window(c);
         GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
         GdkRectangle frame{0, 0, 0, 0};
         if (gdk) gdk_window_get_frame_extents(gdk, &frame);
         return size_json(frame.width, frame.height, scale(w));
       }},
      {"window|inner_position", [](const Call& c) {
         AppWindow& w = target_window(c);
         GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.view));
         int x = 0, y = 0;
         if (gdk) gdk_window_get_origin(gdk, &x, &y);
         return point_json(x, y, scale(w));
       }},
      {"window|outer_position", [](const Call& c) {
         AppWindow& w = target_window(c);
         GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
         GdkRectangle frame{0, 0, 0, 0};
         if (gdk) gdk_window_get_frame_extents(gdk, &frame);
         return point_json(frame.x, frame.y, scale(w));
       }},
      {"window|current_monitor", [](const Call& c) {
         GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(target_window(c).window));
         return monitor_json(gdk ? gdk_display_get_monitor_at_window(display(), gdk) : nullptr);
       }},
      {"window|primary_monitor", [](const Call&) { return monitor_json(gdk_display_get_primary_monitor(display())); }},
      {"window|available_monitors", [](const Call&) {
         Json list = Json::array();
         for (int i = 0; i < gdk_display_get_n_monitors(display()); ++i) {
           list.push_back(monitor_json(gdk_display_get_monitor(display(), i)));
         }
         return list;
       }},
      {"window|monitor_from_point", [](const Call& c) {
         Json x = value_arg(c, "x"), y = value_arg(c, "y");
         if (!x.is_number()) bad_argument(c, "x", "expected a number");
         if (!y.is_number()) bad_argument(c, "y", "expected a number");
         return monitor_json(gdk_display_get_monitor_at_point(display(), x.get<int>(), y.get<int>()));
       }},
      {"window|cursor_position", [](const Call&) {
         int x = 0, y = 0;
         GdkSeat* seat = gdk_display_get_default_seat(display());
         if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
         return point_json(x, y, 1);
       }},
      {"window|is_fullscreen", [](const Call& c) { return Json((window_state(target_window(c)) & GDK_WINDOW_STATE_FULLSCREEN) != 0); }},
      {"window|is_minimized", [](const Call& c) { return Json((window_state(target_window(c)) & GDK_WINDOW_STATE_ICONIFIED) != 0); }},
      {"window|is_maximized", [](const Call& c) { return Json(gtk_window_is_maximized(target_window(c).window) != FALSE); }},
      {"window|is_focused", [](const Call& c) { return Json(gtk_window_is_active(target_window(c).window) != FALSE); }},
      {"window|is_decorated", [](const Call& c) { return Json(gtk_window_get_decorated(target_window(c).window) != FALSE); }},
      {"window|is_resizable", [](const Call& c) { return Json(gtk_window_get_resizable(target_window(c).window) != FALSE); }},
      {"window|is_maximizable", [](const Call& c) { return Json(gtk_window_get_resizable(target_window(c).window) != FALSE); }},
      {"window|is_minimizable", [](const Call& c) { target_window(c); return Json(true); }},
      {"window|is_closable", [](const Call& c) { return Json(gtk_window_get_deletable(target_window(c).window) != FALSE); }},
      {"window|is_visible", [](const Call& c) { return Json(gtk_widget_get_visible(GTK_WIDGET(target_window(c).window)) != FALSE); }},
      {"window|is_enabled", [](const Call& c) { return Json(gtk_widget_get_sensitive(GTK_WIDGET(target_window(c).window)) != FALSE); }},
      {"window|is_always_on_top", [](const Call& c) { return Json((window_state(target_window(c)) & GDK_WINDOW_STATE_ABOVE) != 0); }},

      // web view
      {"webview|get_all_webviews", [](const Call& c) {
         Json list = Json::array();
         for (AppWindow* w : c.app.windows_in_order()) list.push_back({{"label", w->label}, {"windowLabel", w->label}});
         return list;
       }},
      {"webview|size", view_size},
      {"webview|position", [](const Call& c) {
         AppWindow& w = target_window(c);
         GtkAllocation a;
         gtk_widget_get_allocation(GTK_WIDGET(w.view), &a);
         return point_json(a.x, a.y, scale(w));
       }},
  };
  return table;
}

bool is_dialog_operation(std::string_view id) { return id.substr(0, 7) == "dialog|"; }

}  // namespace

void handle_operation(GtkApp& app, CommandRequest request) {
  const auto& texts = app.settings().texts;
  const std::string& name = request.name;
  const std::string id = name.substr(std::string_view("plugin:").size());
  auto reply = request.reply;

  if (!app.context().granted_operations.count(id)) {
    reply->error(texts.not_allowed ? texts.not_allowed(name) : "Command " + name + " not allowed by ACL");
    return;
  }
  auto unsupported = [&] {
    reply->error(texts.not_supported ? texts.not_supported(name) : name + " is not supported on this platform");
  };
  AppWindow* caller = request.window_label ? app.window(*request.window_label) : nullptr;
  Call call{app, request, caller};

  try {
    if (is_dialog_operation(id)) {
      if (!app.settings().dialog_plugin) return unsupported();
      if (id == "dialog|message") return dialog_message(app, caller, args_of(call), reply);
      Json options = value_arg(call, "options");
      if (options.is_null()) options = Json::object();
      if (!options.is_object()) bad_argument(call, "options", "expected an object");
      if (id == "dialog|open") return dialog_open(app, caller, options, reply);
      return dialog_save(app, caller, options, reply);
    }
    const auto& table = handlers();
    auto it = table.find(id);
    if (it == table.end()) return unsupported();
    reply->json(json_text(it->second(call)));
  } catch (const ArgumentError& e) {
    reply->error(e.text);
  } catch (const nlohmann::json::exception& e) {
    reply->error("invalid args for command `" + name + "`: " + e.what());
  }
}

}  // namespace orv::platform::gtk
