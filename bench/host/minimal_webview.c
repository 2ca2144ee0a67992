// The floor of any WebKitGTK program: one GtkApplication window of the
// main window's size with one web view, a small HTML string, painted on the
// CPU. bench/host/startup.mjs times it beside the program.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char* PAGE =
    "<!doctype html><html lang=\"zh-Hant\"><head><meta charset=\"utf-8\"><title>minimal</title>"
    "<style>body{margin:0;font:14px sans-serif;background:#f5f6f8;color:#1f2430}"
    "header{height:44px;background:#fff;border-bottom:1px solid #d8dce3}"
    "main{padding:40px}h1{font-size:22px}</style></head>"
    "<body><header></header><main><h1>歡迎使用</h1><p>一個最小的網頁視窗。</p></main></body></html>";

static void activate(GtkApplication* app, gpointer data) {
  (void)data;
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "minimal");
  gtk_window_set_default_size(GTK_WINDOW(window), 1220, 840);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view = webkit_web_view_new_with_settings(settings);
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), PAGE, "about:blank");
  gtk_widget_show_all(window);
}

int main(int argc, char** argv) {
  GtkApplication* app = gtk_application_new("org.example.MinimalWebView", G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app, "activate", G_CALLBACK(activate), NULL);
  int status = g_application_run(G_APPLICATION(app), argc, argv);
  g_object_unref(app);
  return status;
}
