// Framework operations the page calls as "plugin:<area>|<operation>". Only
// operations of the configuration's table pass, and each of those is
// carried out here; every other name is refused.
#include <map>
#include <string_view>

#include "gtk_app.h"
#include "platform/args.h"

namespace orv::platform::gtk {
namespace {

using Json = nlohmann::json;

// An operation acts on the window that called it, never on another one.
struct Call {
  GtkApp& app;
  const CommandRequest& request;
  AppWindow* caller;  // nullptr when the calling window is gone
};

// Answers the error itself when there is no calling window.
AppWindow* calling_window(const Call& c) {
  if (!c.caller) c.request.reply->error("the window that sent command " + c.request.name + " is not available");
  return c.caller;
}

void answer_null(const Call& c) { c.request.reply->json("null"); }

void event_listen(const Call& c) {
  std::string event;
  // A failed decode answers its own error; because the reply call returns void, "return
  // reply->error(...)" ends the handler in one statement.
  if (auto e = decode_text(c.request, "event", event)) return c.request.reply->error(*e);
  if (event.empty())
    return c.request.reply->error(invalid_args_text(c.request.name, "event", "an event name cannot be empty"));
  // The event name is checked before the window, so a bad or empty name is reported even when the
  // caller is gone.
  AppWindow* w = calling_window(c);
  if (!w) return;
  // Ids come from the app, not the window, so they are unique across windows. The page gets the id
  // back as a JSON number, for later use with event|unlisten.
  const std::uint32_t id = c.app.next_listener_id();
  // operator[] creates the event's set on its first listener.
  w->listeners[event].insert(id);
  c.request.reply->json(json_text(Json(id)));
}

void event_unlisten(const Call& c) {
  std::string event;
  std::uint32_t id = 0;
  if (auto e = decode_text(c.request, "event", event)) return c.request.reply->error(*e);
  if (auto e = decode_uint32(c.request, "id", id)) return c.request.reply->error(*e);
  // With no calling window, or an unknown event or id, unlisten still answers null: removing what
  // is not there is no error.
  if (c.caller) {
    auto it = c.caller->listeners.find(event);
    if (it != c.caller->listeners.end()) {
      it->second.erase(id);
      // An event whose last listener leaves is removed, so the map never holds empty sets.
      if (it->second.empty()) c.caller->listeners.erase(it);
    }
  }
  answer_null(c);
}

void window_set_title(const Call& c) {
  AppWindow* w = calling_window(c);
  if (!w) return;
  std::string title;
  if (auto e = decode_text(c.request, "value", title)) return c.request.reply->error(*e);
  gtk_window_set_title(w->window, title.c_str());
  answer_null(c);
}

void window_destroy(const Call& c) {
  AppWindow* w = calling_window(c);
  if (!w) return;
  // The answer goes through the request's own reply, not through w, so it is still sent after the
  // window is queued for destruction.
  c.app.destroy_later(*w);
  answer_null(c);
}

void dialog(const Call& c, bool save) {
  // Unlike the window operations, dialogs pass a caller that may be null.
  if (!c.app.settings().dialog_plugin) {
    return c.request.reply->error("the dialog plug-in is not registered");
  }
  Json options;
  if (auto e = decode_optional_object(c.request, "options", options)) return c.request.reply->error(*e);
  if (save) {
    dialog_save(c.app, c.caller, options, c.request.reply);
  } else {
    dialog_open(c.app, c.caller, options, c.request.reply);
  }
}

using Handler = void (*)(const Call&);

const std::map<std::string, Handler, std::less<>>& handlers() {
  // This is built once, on the first call. std::less<> lets find() take the string_view id without
  // building a string.
  static const std::map<std::string, Handler, std::less<>> table = {
      {"event|listen", event_listen},
      {"event|unlisten", event_unlisten},
      {"window|set_title", window_set_title},
      {"window|destroy", window_destroy},
      {"dialog|open", [](const Call& c) { dialog(c, false); }},
      {"dialog|save", [](const Call& c) { dialog(c, true); }},
  };
  return table;
}

}  // namespace

void handle_operation(GtkApp& app, CommandRequest request) {
  const std::string& name = request.name;
  // dispatch sends only names starting with "plugin:" here, so "plugin:window|set_title" gives the
  // id "window|set_title".
  const std::string_view id = std::string_view(name).substr(std::string_view("plugin:").size());
  const auto& table = handlers();
  const auto it = table.find(id);
  // An id that is missing from the grant list or from the table gets the same refusal, so the page
  // cannot tell an unknown operation from a forbidden one.
  if (!app.context().granted_operations.contains(std::string(id)) || it == table.end()) {
    const auto& texts = app.settings().texts;
    request.reply->error(texts.not_allowed ? texts.not_allowed(name) : "Command " + name + " not allowed by ACL");
    return;
  }
  // A request with no label, or whose label names no open window, gets a null caller, and each
  // handler decides what that means.
  AppWindow* caller = request.window_label ? app.window(*request.window_label) : nullptr;
  // Call only refers to app and request, which live only until this call returns, so a handler
  // must not keep it.
  it->second(Call{app, request, caller});
}

}  // namespace orv::platform::gtk
