/* A stand-in for a file manager in the window tests: a small window that
   offers files as text/uri-list and drags them, with real pointer events
   (XTest), from itself to a point of the screen, where it drops them.

   drag_source X Y PATH...   prints "dropped" or "cancelled" when the drag ends */
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

static char** uris;
static int target_x, target_y, step;
static GtkWidget* source;

static void on_drag_data_get(GtkWidget* w, GdkDragContext* c, GtkSelectionData* data, guint info, guint time,
                             gpointer u) {
  gtk_selection_data_set_uris(data, uris);
}

static void on_drag_end(GtkWidget* w, GdkDragContext* c, gpointer u) {
  /* drag-failed comes first when the drop was refused */
  printf("dropped\n");
  fflush(stdout);
  gtk_main_quit();
}

static gboolean on_drag_failed(GtkWidget* w, GdkDragContext* c, GtkDragResult result, gpointer u) {
  printf("cancelled %d\n", (int)result);
  fflush(stdout);
  exit(2);
  return FALSE;
}

static Display* xdisplay(void) { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

static void move_to(int x, int y) {
  XTestFakeMotionEvent(xdisplay(), -1, x, y, CurrentTime);
  XFlush(xdisplay());
}

/* Press on the source, cross the drag threshold, travel to the target,
   linger there (the target asks for the data on the first motion), release. */
static gboolean tick(gpointer u) {
  int sx, sy;
  gtk_window_get_position(GTK_WINDOW(source), &sx, &sy);
  sx += 40;
  sy += 40;
  const int travel = 20, linger = 30;
  if (step == 0) {
    move_to(sx, sy);
  } else if (step == 1) {
    XTestFakeButtonEvent(xdisplay(), 1, True, CurrentTime);
    XFlush(xdisplay());
  } else if (step < 2 + travel) {
    int i = step - 1;
    move_to(sx + (target_x - sx) * i / travel, sy + (target_y - sy) * i / travel);
  } else if (step < 2 + travel + linger) {
    move_to(target_x + (step % 2), target_y);
  } else {
    XTestFakeButtonEvent(xdisplay(), 1, False, CurrentTime);
    XFlush(xdisplay());
    return G_SOURCE_REMOVE;
  }
  step++;
  return G_SOURCE_CONTINUE;
}

static gboolean give_up(gpointer u) {
  printf("timeout\n");
  fflush(stdout);
  exit(3);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) {
    fprintf(stderr, "usage: drag_source X Y PATH...\n");
    return 1;
  }
  target_x = atoi(argv[1]);
  target_y = atoi(argv[2]);
  uris = g_new0(char*, argc - 2);
  for (int i = 3; i < argc; i++) uris[i - 3] = g_filename_to_uri(argv[i], NULL, NULL);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 80, 80);
  GdkRectangle screen;
  gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &screen);
  gtk_window_move(GTK_WINDOW(window), screen.x + screen.width - 120, screen.y + screen.height - 120);
  source = window;
  gtk_container_add(GTK_CONTAINER(window), gtk_label_new("files"));
  GtkTargetEntry entry = {"text/uri-list", 0, 0};
  gtk_drag_source_set(window, GDK_BUTTON1_MASK, &entry, 1, GDK_ACTION_COPY);
  g_signal_connect(window, "drag-data-get", G_CALLBACK(on_drag_data_get), NULL);
  g_signal_connect(window, "drag-failed", G_CALLBACK(on_drag_failed), NULL);
  g_signal_connect(window, "drag-end", G_CALLBACK(on_drag_end), NULL);
  gtk_widget_show_all(window);
  g_timeout_add(30, tick, NULL);
  g_timeout_add_seconds(30, give_up, NULL);
  gtk_main();
  return 0;
}
