// Test tool: acts as a user at the keyboard and mouse (XTest).
//
//   orv_desktop_input drop|leave X Y FILE...
//     drags files from a window of its own onto a point of the screen, then
//     drops them there or takes them back out; prints "drag-end" when GTK
//     has finished the drag.
//   orv_desktop_input type TEXT
//     types TEXT into whatever has the keyboard focus; "\n" is Return,
//     "\e" is Escape and "\^x" is Ctrl+x.
//   orv_desktop_input clipboard
//     prints the text on the clipboard, as another program pasting it.
//   orv_desktop_input offer TEXT
//     puts TEXT on the clipboard, as another program copying it, and keeps
//     it there until another program copies something (at most 60 s).
//   orv_desktop_input dialog [AFTER] TEXT
//     waits until a dialog (a window transient for another) other than the
//     window AFTER is up, gives it the focus, prints its window id, and
//     types TEXT.
//   orv_desktop_input windows
//     prints one line for each shown top-level window that is not a dialog:
//     its id, a tab, its x, y, width and height, a tab and its title.
//   orv_desktop_input close ID
//     asks window ID to close, as the close button of its title bar does.
//   orv_desktop_input focus ID
//     raises window ID and gives it the keyboard focus, as a window manager
//     does with a window that has just come up.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int SOURCE_X = 1500, SOURCE_Y = 60, SOURCE_SIZE = 160;

struct Plan {
  bool drop = true;
  int x = 0, y = 0;
  std::vector<std::string> uris;
  Display* xtest = nullptr;
  std::vector<std::pair<int, int>> moves;  // pointer path, one step per tick
  std::size_t step = 0;
};

void move_to(Plan& p, int x, int y) {
  XTestFakeMotionEvent(p.xtest, -1, x, y, 0);
  XFlush(p.xtest);
}

void line(Plan& p, int x0, int y0, int x1, int y1, int steps) {
  for (int i = 1; i <= steps; ++i) p.moves.emplace_back(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
}

gboolean tick(gpointer data) {
  auto& p = *static_cast<Plan*>(data);
  if (p.step < p.moves.size()) {
    auto [x, y] = p.moves[p.step++];
    move_to(p, x, y);
    return G_SOURCE_CONTINUE;
  }
  XTestFakeButtonEvent(p.xtest, 1, False, 0);
  XFlush(p.xtest);
  return G_SOURCE_REMOVE;
}

gboolean start(gpointer data) {
  auto& p = *static_cast<Plan*>(data);
  const int cx = SOURCE_X + SOURCE_SIZE / 2, cy = SOURCE_Y + SOURCE_SIZE / 2;
  move_to(p, cx, cy);
  XTestFakeButtonEvent(p.xtest, 1, True, 0);
  XFlush(p.xtest);
  line(p, cx, cy, cx - 40, cy + 10, 4);                  // past the drag threshold
  line(p, cx - 40, cy + 10, p.x, p.y, 20);               // over to the target
  line(p, p.x, p.y, p.x + 30, p.y + 20, 6);              // move about on it
  if (!p.drop) line(p, p.x + 30, p.y + 20, cx, cy, 20);  // and back home
  g_timeout_add(40, tick, &p);
  return G_SOURCE_REMOVE;
}

}  // namespace

void press(Display* d, KeySym sym, bool control = false) {
  KeyCode code = XKeysymToKeycode(d, sym);
  if (!code) {
    std::fprintf(stderr, "no key for %lu\n", sym);
    std::exit(2);
  }
  // A key whose unshifted symbol is another one needs Shift.
  const bool shift = XkbKeycodeToKeysym(d, code, 0, 0) != sym;
  KeyCode shift_code = XKeysymToKeycode(d, XK_Shift_L);
  KeyCode control_code = XKeysymToKeycode(d, XK_Control_L);
  if (control) XTestFakeKeyEvent(d, control_code, True, 0);
  if (shift) XTestFakeKeyEvent(d, shift_code, True, 0);
  XTestFakeKeyEvent(d, code, True, 0);
  XTestFakeKeyEvent(d, code, False, 0);
  if (shift) XTestFakeKeyEvent(d, shift_code, False, 0);
  if (control) XTestFakeKeyEvent(d, control_code, False, 0);
  XFlush(d);
  g_usleep(30 * 1000);
}

int type_text(const char* text) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  for (const char* c = text; *c; ++c) {
    if (c[0] == '\\' && c[1] == 'n') {
      press(d, XK_Return);
      ++c;
    } else if (c[0] == '\\' && c[1] == 'e') {
      press(d, XK_Escape);
      ++c;
    } else if (c[0] == '\\' && c[1] == '^' && c[2]) {
      press(d, static_cast<unsigned char>(c[2]), true);
      c += 2;
    } else {
      press(d, static_cast<unsigned char>(*c));  // Latin-1 keysyms are their characters
    }
  }
  XCloseDisplay(d);
  return 0;
}

// The topmost viewable dialog (a top-level window transient for another)
// other than `after`, or 0.
Window find_dialog(Display* d, Window after) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return 0;
  for (unsigned int i = 0; i < count; ++i) {  // bottom to top
    XWindowAttributes attributes;
    Window owner = 0;
    if (children[i] != after && XGetWindowAttributes(d, children[i], &attributes) &&
        attributes.map_state == IsViewable && XGetTransientForHint(d, children[i], &owner)) {
      found = children[i];
    }
  }
  if (children) XFree(children);
  return found;
}

bool viewable(Display* d, Window w) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(d, w, &attributes) && attributes.map_state == IsViewable;
}

std::string title_of(Display* d, Window w) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1 << 16, False,
                         XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &after, &data) == Success &&
      data) {
    title.assign(reinterpret_cast<const char*>(data), count);
    XFree(data);
  }
  return title;
}

int list_windows() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes a;
      Window owner = 0;
      if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable || a.override_redirect ||
          XGetTransientForHint(d, children[i], &owner)) {
        continue;
      }
      const std::string title = title_of(d, children[i]);
      if (title.empty()) continue;  // GTK's own helper windows
      std::printf("%lu\t%d %d %d %d\t%s\n", children[i], a.x, a.y, a.width, a.height, title.c_str());
    }
  }
  if (children) XFree(children);
  XCloseDisplay(d);
  return 0;
}

int close_window(Window w) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XSync(d, False);
  XCloseDisplay(d);
  return 0;
}

int focus_window(Window w) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  XRaiseWindow(d, w);
  XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
  return 0;
}

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }  // a dialog may go at any time

bool wait_until_gone(Window dialog, int ms) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  bool gone = false;
  for (int waited = 0; waited < ms && !gone; waited += 50) {
    gone = !viewable(d, dialog);
    if (!gone) g_usleep(50 * 1000);
  }
  XCloseDisplay(d);
  return gone;
}

// Waits for a dialog and gives it the keyboard focus, as a window manager
// would; prints its window id.
int wait_for_dialog(Window after, Window& dialog_out) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  for (int tries = 0; tries < 400; ++tries) {
    if (Window dialog = find_dialog(d, after)) {
      dialog_out = dialog;
      XRaiseWindow(d, dialog);
      XSetInputFocus(d, dialog, RevertToPointerRoot, CurrentTime);
      XSync(d, False);
      std::printf("%lu\n", dialog);
      std::fflush(stdout);
      XCloseDisplay(d);
      g_usleep(300 * 1000);  // let it settle before the keys come
      return 0;
    }
    g_usleep(50 * 1000);
  }
  std::fprintf(stderr, "no dialog came up\n");
  XCloseDisplay(d);
  return 3;
}

int print_clipboard() {
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  if (!text) return 1;
  std::fputs(text, stdout);
  g_free(text);
  return 0;
}

int offer_clipboard(const char* text) {
  static std::string offered;
  offered = text;
  GtkTargetEntry target{const_cast<gchar*>("UTF8_STRING"), 0, 0};
  GtkTargetEntry plain{const_cast<gchar*>("text/plain;charset=utf-8"), 0, 0};
  GtkTargetEntry targets[] = {target, plain};
  auto get = +[](GtkClipboard*, GtkSelectionData* data, guint, gpointer) {
    gtk_selection_data_set_text(data, offered.c_str(), -1);
  };
  auto clear = +[](GtkClipboard*, gpointer) { gtk_main_quit(); };
  if (!gtk_clipboard_set_with_data(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), targets, 2, get, clear, nullptr))
    return 1;
  g_timeout_add_seconds(
      60,
      +[](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_main();
  return 0;
}

int main(int argc, char** argv) {
  XSetErrorHandler(ignore_x_errors);
  if (argc == 3 && std::strcmp(argv[1], "type") == 0) return type_text(argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "windows") == 0) return list_windows();
  if (argc == 3 && std::strcmp(argv[1], "close") == 0) return close_window(std::strtoul(argv[2], nullptr, 10));
  if (argc == 3 && std::strcmp(argv[1], "focus") == 0) return focus_window(std::strtoul(argv[2], nullptr, 10));
  if (argc == 2 && std::strcmp(argv[1], "clipboard") == 0) {
    gtk_init(&argc, &argv);
    return print_clipboard();
  }
  if (argc == 3 && std::strcmp(argv[1], "offer") == 0) {
    gtk_init(&argc, &argv);
    return offer_clipboard(argv[2]);
  }
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "dialog") == 0) {
    Window dialog = 0;
    const char* text = argv[argc - 1];
    if (int waited = wait_for_dialog(argc == 4 ? std::strtoul(argv[2], nullptr, 10) : 0, dialog)) return waited;
    if (int typed = type_text(text)) return typed;
    // A final Return or Escape closes the dialog; on a busy machine the
    // first press can come before the dialog listens, so press it again.
    const std::size_t n = std::strlen(text);
    const bool closes = n >= 2 && text[n - 2] == '\\' && (text[n - 1] == 'n' || text[n - 1] == 'e');
    for (int attempt = 0; closes && attempt < 3; ++attempt) {
      if (wait_until_gone(dialog, 5000)) return 0;
      type_text(text + n - 2);
    }
    return !closes || wait_until_gone(dialog, 5000) ? 0 : 4;
  }
  gtk_init(&argc, &argv);
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s drop|leave X Y FILE... | type TEXT\n", argv[0]);
    return 2;
  }
  Plan plan;
  plan.drop = std::strcmp(argv[1], "drop") == 0;
  plan.x = std::atoi(argv[2]);
  plan.y = std::atoi(argv[3]);
  for (int i = 4; i < argc; ++i) {
    gchar* absolute = g_canonicalize_filename(argv[i], nullptr);
    gchar* uri = g_filename_to_uri(absolute, nullptr, nullptr);
    plan.uris.emplace_back(uri);
    g_free(uri);
    g_free(absolute);
  }
  plan.xtest = XOpenDisplay(nullptr);
  int ev, er, major, minor;
  if (!plan.xtest || !XTestQueryExtension(plan.xtest, &ev, &er, &major, &minor)) {
    std::fprintf(stderr, "no XTest on this display\n");
    return 2;
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), SOURCE_SIZE, SOURCE_SIZE);
  gtk_window_move(GTK_WINDOW(window), SOURCE_X, SOURCE_Y);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer p) {
                     auto& plan = *static_cast<Plan*>(p);
                     std::vector<gchar*> uris;
                     for (auto& u : plan.uris) uris.push_back(u.data());
                     uris.push_back(nullptr);
                     gtk_selection_data_set_uris(data, uris.data());
                   }),
                   &plan);
  g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) {
                     std::printf("drag-end\n");
                     std::fflush(stdout);
                     g_timeout_add(
                         200,
                         +[](gpointer) -> gboolean {
                           gtk_main_quit();
                           return G_SOURCE_REMOVE;
                         },
                         nullptr);
                   }),
                   nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                     g_timeout_add(300, start, p);
                     return FALSE;
                   }),
                   &plan);
  gtk_widget_show_all(window);
  g_timeout_add_seconds(
      30,
      +[](gpointer) -> gboolean {
        std::fprintf(stderr, "the drag did not end\n");
        std::exit(1);
      },
      nullptr);
  gtk_main();
  return 0;
}
