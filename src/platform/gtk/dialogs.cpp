// The dialog plug-in: open and save dialogs for the page, and the page's
// own alert and confirm. Dialogs are shown without a loop of their
// own; the request is answered when the user responds.
#include <string>

#include "gtk_app.h"

namespace orv::platform::gtk {
namespace {

using Json = nlohmann::json;

// GTK's patterns are case-sensitive; "*.[pP][dD][fF]" finds A.PDF too.
std::string extension_pattern(const std::string& ext) {
  if (ext == "*") return "*";
  std::string pattern = "*.";
  for (char c : ext) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += g_ascii_tolower(c);
      pattern += g_ascii_toupper(c);
      pattern += ']';
    } else if (c == '[' || c == ']' || c == '*' || c == '?') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const Json& filters) {
  if (!filters.is_array()) return;
  for (const Json& f : filters) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    if (f.contains("name") && f["name"].is_string())
      gtk_file_filter_set_name(filter, f["name"].get<std::string>().c_str());
    if (f.contains("extensions") && f["extensions"].is_array()) {
      for (const Json& ext : f["extensions"]) {
        if (ext.is_string()) gtk_file_filter_add_pattern(filter, extension_pattern(ext.get<std::string>()).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

void apply_default_path(GtkFileChooser* chooser, bool save, const Json& default_path) {
  if (!default_path.is_string() || default_path.get<std::string>().empty()) return;
  const std::string path = default_path.get<std::string>();
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  gchar* folder = g_path_get_dirname(path.c_str());
  gchar* name = g_path_get_basename(path.c_str());
  if (std::string(folder) != "." && g_file_test(folder, G_FILE_TEST_IS_DIR))
    gtk_file_chooser_set_current_folder(chooser, folder);
  if (save) {
    gtk_file_chooser_set_current_name(chooser, name);
  } else if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  }
  g_free(folder);
  g_free(name);
}

// Tests drive the dialogs through ORVANTILE_TEST_DIALOG_ANSWERS: one JSON
// line per dialog (a path, a list of paths, or null for a cancel).
bool answer_from_test_setting(GtkApp& app, Reply& reply) {
  auto line = app.next_test_dialog_answer();
  if (!line) return false;
  Json answer = Json::parse(*line, nullptr, false);
  bool valid = !answer.is_discarded() && (answer.is_null() || answer.is_string() || answer.is_array());
  if (valid && answer.is_array()) {
    for (const Json& item : answer) valid = valid && item.is_string();
  }
  if (!valid) {
    reply.error("ORVANTILE_TEST_DIALOG_ANSWERS: not a path, a list of paths or null: " + *line);
  } else {
    reply.json(json_text(answer));
  }
  return true;
}

struct ChooserCall {
  std::shared_ptr<Reply> reply;
  bool multiple = false;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* call = static_cast<ChooserCall*>(data);
  Json answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (call->multiple) {
      answer = Json::array();
      GSList* names = gtk_file_chooser_get_filenames(chooser);
      for (GSList* n = names; n; n = n->next) answer.push_back(static_cast<const char*>(n->data));
      g_slist_free_full(names, g_free);
    } else if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
      answer = name;
      g_free(name);
    }
  }
  call->reply->json(json_text(answer));
  g_object_unref(dialog);
}

void show_chooser(GtkApp& app, AppWindow* window, const Json& options, std::shared_ptr<Reply> reply, bool save) {
  if (answer_from_test_setting(app, *reply)) return;
  auto flag = [&](const char* key) {
    auto it = options.find(key);
    return it != options.end() && it->is_boolean() && it->get<bool>();
  };
  const bool directory = !save && flag("directory");
  const bool multiple = !save && flag("multiple");
  const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title =
      options.contains("title") && options["title"].is_string() ? options["title"].get<std::string>() : "";
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), window ? window->window : nullptr, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!directory) add_filters(chooser, options.value("filters", Json()));
  apply_default_path(chooser, save, options.value("defaultPath", Json()));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(on_chooser_response), new ChooserCall{std::move(reply), multiple},
      +[](gpointer data, GClosure*) { delete static_cast<ChooserCall*>(data); }, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

struct ScriptDialogCall {
  WebKitScriptDialog* dialog;
  bool closed = false;
};

}  // namespace

void dialog_open(GtkApp& app, AppWindow* window, const Json& options, std::shared_ptr<Reply> reply) {
  show_chooser(app, window, options, std::move(reply), false);
}

void dialog_save(GtkApp& app, AppWindow* window, const Json& options, std::shared_ptr<Reply> reply) {
  show_chooser(app, window, options, std::move(reply), true);
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* script_dialog, gpointer self) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(script_dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  auto* app = static_cast<GtkApp*>(self);
  AppWindow* window = app->window_of(view);
  const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  GtkWidget* dialog = gtk_message_dialog_new(
      window ? window->window : nullptr, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
      webkit_script_dialog_get_message(script_dialog));
  gtk_window_set_title(GTK_WINDOW(dialog), app->context().product_name.c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  auto* call = new ScriptDialogCall{webkit_script_dialog_ref(script_dialog)};
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* call = static_cast<ScriptDialogCall*>(data);
        if (webkit_script_dialog_get_dialog_type(call->dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
          webkit_script_dialog_confirm_set_confirmed(call->dialog, response == GTK_RESPONSE_OK);
        }
        webkit_script_dialog_close(call->dialog);
        call->closed = true;
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      call,
      +[](gpointer data, GClosure*) {
        auto* call = static_cast<ScriptDialogCall*>(data);
        if (!call->closed) webkit_script_dialog_close(call->dialog);
        webkit_script_dialog_unref(call->dialog);
        delete call;
      },
      GConnectFlags(0));
  gtk_widget_show(dialog);
  return TRUE;
}

}  // namespace orv::platform::gtk
