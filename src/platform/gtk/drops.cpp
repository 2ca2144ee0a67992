// Files dragged from other programs onto a web view. The page's DOM drop
// carries no paths, so the layer takes such drags over from WebKit, reads
// the paths natively and reports the drag to the page as events. Drags
// that start inside the page stay WebKit's.
#include "gtk_app.h"

namespace orv::platform::gtk {
namespace {

using Json = nlohmann::json;

constexpr const char* DRAG_ENTER = "orvantile://drag-enter";
constexpr const char* DRAG_OVER = "orvantile://drag-over";
constexpr const char* DRAG_LEAVE = "orvantile://drag-leave";
constexpr const char* DRAG_DROP = "orvantile://drag-drop";

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_uri_list(GdkDragContext* context) {
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list()) return true;
  }
  return false;
}

Json payload(const DropState& drop) { return {{"paths", drop.paths}, {"position", {{"x", drop.x}, {"y", drop.y}}}}; }

// Our drag on this view with this context, or nullptr.
AppWindow* owner(gpointer self, GtkWidget* widget, GdkDragContext* context) {
  AppWindow* w = static_cast<GtkApp*>(self)->window_of(WEBKIT_WEB_VIEW(widget));
  return w && w->drop.active && w->drop.context == context ? w : nullptr;
}

void finish_drop(GtkApp& app, AppWindow& w, GdkDragContext* context, guint time) {
  app.emit_value(w, DRAG_DROP, payload(w.drop));
  gtk_drag_finish(context, TRUE, FALSE, time);
  w.drop = DropState{};
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  AppWindow* w = app->window_of(WEBKIT_WEB_VIEW(widget));
  if (!w) return FALSE;
  DropState& drop = w->drop;
  if (!drop.active || drop.context != context) {
    if (gtk_drag_get_source_widget(context) || !offers_uri_list(context)) return FALSE;
    drop = DropState{};
    drop.active = true;
    drop.context = context;
  }
  drop.leave_scheduled = false;
  drop.x = x;
  drop.y = y;
  if (!drop.data_requested) {
    // The paths arrive in drag-data-received; drag-enter goes out from there.
    drop.data_requested = true;
    gtk_drag_get_data(widget, context, uri_list(), time);
  } else if (drop.have_paths) {
    app->emit_value(*w, DRAG_OVER, payload(drop));
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer self) {
  AppWindow* w = owner(self, widget, context);
  if (!w) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK sends a leave right before every drop; it is a real leave only
  // when no drop follows in the same turn of the main loop.
  w->drop.leave_scheduled = true;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        auto* pending = static_cast<std::pair<GtkApp*, std::string>*>(data);
        AppWindow* w = pending->first->window(pending->second);
        if (w && w->drop.active && w->drop.leave_scheduled && !w->drop.drop_pending) {
          if (w->drop.entered) pending->first->emit_value(*w, DRAG_LEAVE, nullptr);
          w->drop = DropState{};
        }
        return G_SOURCE_REMOVE;
      },
      new std::pair<GtkApp*, std::string>(static_cast<GtkApp*>(self), w->label),
      +[](gpointer data) { delete static_cast<std::pair<GtkApp*, std::string>*>(data); });
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self) {
  AppWindow* w = owner(self, widget, context);
  if (!w) return FALSE;
  DropState& drop = w->drop;
  drop.leave_scheduled = false;
  drop.x = x;
  drop.y = y;
  if (drop.have_paths) {
    finish_drop(*static_cast<GtkApp*>(self), *w, context, time);
  } else {
    drop.drop_pending = true;
    drop.drop_time = time;
    if (!drop.data_requested) {
      drop.data_requested = true;
      gtk_drag_get_data(widget, context, uri_list(), time);
    }
  }
  return TRUE;  // WebKit never sees the drop, so it never opens the file
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer self) {
  AppWindow* w = owner(self, widget, context);
  if (!w) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  auto* app = static_cast<GtkApp*>(self);
  DropState& drop = w->drop;
  drop.paths.clear();
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** u = uris; *u; ++u) {
      if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
        drop.paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  drop.have_paths = true;
  if (!drop.entered) {
    drop.entered = true;
    app->emit_value(*w, DRAG_ENTER, payload(drop));
  }
  if (drop.drop_pending) finish_drop(*app, *w, context, drop.drop_time);
}

}  // namespace

void connect_drop_signals(GtkApp& app, AppWindow& window) {
  // Connected with g_signal_connect, these run before WebKit's own handlers.
  g_signal_connect(window.view, "drag-motion", G_CALLBACK(on_drag_motion), &app);
  g_signal_connect(window.view, "drag-leave", G_CALLBACK(on_drag_leave), &app);
  g_signal_connect(window.view, "drag-drop", G_CALLBACK(on_drag_drop), &app);
  g_signal_connect(window.view, "drag-data-received", G_CALLBACK(on_drag_data_received), &app);
}

}  // namespace orv::platform::gtk
