// The dialog plug-in: open and save dialogs for the page, and the page's
// own alert and confirm. Dialogs are shown without a loop of their
// own; the request is answered when the user responds.
#include <string>
#include <vector>

#include "gtk_app.h"

namespace orv::platform::gtk {
namespace {

using Json = nlohmann::json;

// GTK's patterns are case-sensitive; "*.[pP][dD][fF]" finds A.PDF too.
std::string extension_pattern(const std::string& ext) {
  // A bare "*" is kept as is and matches every name.
  if (ext == "*") return "*";
  std::string pattern = "*.";
  for (char c : ext) {
    // Each letter becomes a bracketed lower and upper pair, so "pdf" becomes "*.[pP][dD][fF]".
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

// One type of the dialog's list: its name and extensions.
struct FileType {
  std::string name;
  std::vector<std::string> extensions;
  // Set by add_filters and owned by the chooser; it stays null for folder dialogs and in test
  // answers, so type_of_filter never matches such a type.
  GtkFileFilter* filter = nullptr;
};

std::vector<FileType> file_types(const Json& filters) {
  std::vector<FileType> types;
  // Filters that are not an array give an empty list, and the dialog then offers no types.
  if (!filters.is_array()) return types;
  for (const Json& f : filters) {
    // Entries that are not objects are skipped; an object lacking a name or extensions still
    // becomes a type with those fields empty.
    if (!f.is_object()) continue;
    FileType type;
    if (f.contains("name") && f["name"].is_string()) type.name = f["name"].get<std::string>();
    if (f.contains("extensions") && f["extensions"].is_array()) {
      for (const Json& ext : f["extensions"]) {
        if (ext.is_string()) type.extensions.push_back(ext.get<std::string>());
      }
    }
    types.push_back(std::move(type));
  }
  return types;
}

void add_filters(GtkFileChooser* chooser, std::vector<FileType>& types) {
  for (FileType& type : types) {
    GtkFileFilter* filter = gtk_file_filter_new();
    if (!type.name.empty()) gtk_file_filter_set_name(filter, type.name.c_str());
    for (const std::string& ext : type.extensions) gtk_file_filter_add_pattern(filter, extension_pattern(ext).c_str());
    type.filter = filter;
    // The pointer kept in type.filter is not owned here; it only serves to recognize, by
    // comparison with the chooser's current filter, which type the user picked.
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

std::string lower_ascii(std::string text) {
  for (char& c : text) c = g_ascii_tolower(c);
  return text;
}

// The listed extensions are lowercased before comparing, so callers must pass ext already
// lowercased, or "*".
bool lists(const std::vector<std::string>& extensions, const std::string& ext) {
  for (const std::string& e : extensions) {
    if (lower_ascii(e) == ext) return true;
  }
  return false;
}

// A saved name in the type the user chose: its extension when it has
// another type's of the list (or none of the chosen type's) becomes the
// chosen type's first. "report.docx" with PDF chosen is "report.pdf".
std::string name_in_type(const std::string& name, const FileType& chosen, const std::vector<FileType>& types) {
  // A type with no extensions, or with "*", accepts any name unchanged.
  if (chosen.extensions.empty() || lists(chosen.extensions, "*")) return name;
  const std::size_t slash = name.rfind('/');
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = name.rfind('.');
  // The dot must come after the last slash and not first in the base name: ".bashrc" and
  // "v1.2/notes" count as having no extension.
  const bool has_ext = dot != std::string::npos && dot > start;
  const std::string ext = has_ext ? lower_ascii(name.substr(dot + 1)) : "";
  if (has_ext && lists(chosen.extensions, ext)) return name;
  bool offered = false;
  // Only an extension that some listed type offers is replaced; any other is kept and the new one
  // appended, so "notes.txt" with PDF chosen and no text type becomes "notes.txt.pdf".
  for (const FileType& type : types) offered = offered || (has_ext && lists(type.extensions, ext));
  const std::string stem = offered ? name.substr(0, dot) : name;
  // Reached when the name is empty or ends in '/', which then gets no extension.
  if (stem.size() <= start) return name;  // nothing but an extension
  // The chosen type's first extension is used exactly as listed, without lowercasing.
  return stem + "." + chosen.extensions.front();
}

// Exact, case-sensitive match; with duplicate names the first type wins.
const FileType* type_named(const std::vector<FileType>& types, const std::string& name) {
  for (const FileType& type : types) {
    if (type.name == name) return &type;
  }
  return nullptr;
}

const FileType* type_of_filter(const std::vector<FileType>& types, GtkFileFilter* filter) {
  for (const FileType& type : types) {
    if (filter && type.filter == filter) return &type;
  }
  return nullptr;
}

void apply_default_path(GtkFileChooser* chooser, bool save, const Json& default_path) {
  // A missing, non-string or empty default leaves the chooser's own starting folder.
  if (!default_path.is_string() || default_path.get<std::string>().empty()) return;
  const std::string path = default_path.get<std::string>();
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  gchar* folder = g_path_get_dirname(path.c_str());
  gchar* name = g_path_get_basename(path.c_str());
  // dirname gives "." for a bare name, which sets no folder; a folder that does not exist is
  // skipped as well.
  if (std::string(folder) != "." && g_file_test(folder, G_FILE_TEST_IS_DIR))
    gtk_file_chooser_set_current_folder(chooser, folder);
  // A save dialog prefills the base name even for a file not yet there; an open dialog selects the
  // path only when it exists.
  if (save) {
    gtk_file_chooser_set_current_name(chooser, name);
  } else if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  }
  g_free(folder);
  g_free(name);
}

// Tests drive the dialogs through ORVANTILE_TEST_DIALOG_ANSWERS: one JSON
// line per dialog (a path, a list of paths, or null for a cancel; for a
// save dialog also {"path": …, "type": the name of the type chosen}).
bool answer_from_test_setting(GtkApp& app, Reply& reply, bool save, const std::vector<FileType>& types) {
  auto line = app.next_test_dialog_answer();
  // No setting means no answer, and the real dialog is shown; once the lines run out every dialog
  // is answered "null", as a cancel.
  if (!line) return false;
  // Parsed without exceptions: malformed text yields a discarded value, which the check below
  // turns into an error reply.
  Json answer = Json::parse(*line, nullptr, false);
  if (save && answer.is_object() && answer.contains("path") && answer["path"].is_string() && answer.contains("type") &&
      answer["type"].is_string()) {
    const FileType* chosen = type_named(types, answer["type"].get<std::string>());
    if (!chosen) {
      reply.error("ORVANTILE_TEST_DIALOG_ANSWERS: no such type in the dialog: " + *line);
    } else {
      // The path is converted to the named type just as on_chooser_response converts a real
      // choice.
      reply.json(json_text(name_in_type(answer["path"].get<std::string>(), *chosen, types)));
    }
    return true;
  }
  bool valid = !answer.is_discarded() && (answer.is_null() || answer.is_string() || answer.is_array());
  if (valid && answer.is_array()) {
    // A list is valid only if every item is a string; an empty list passes.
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
  bool save = false;
  bool type_picked = false;  // the user chose a type; left alone, the name's extension decides
  std::vector<FileType> types;
};

// The name in the save dialog follows the type the user picks.
void on_save_type_changed(GObject* object, GParamSpec*, gpointer data) {
  auto* call = static_cast<ChooserCall*>(data);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(object);
  const FileType* chosen = type_of_filter(call->types, gtk_file_chooser_get_filter(chooser));
  // Once any listed type has been picked, type_picked stays true for the rest of the dialog.
  call->type_picked = call->type_picked || chosen;
  // With no listed type chosen the name is not read, and nothing changes.
  gchar* name = chosen ? gtk_file_chooser_get_current_name(chooser) : nullptr;
  if (!name) return;
  const std::string renamed = name_in_type(name, *chosen, call->types);
  if (renamed != name) gtk_file_chooser_set_current_name(chooser, renamed.c_str());
  g_free(name);
}

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* call = static_cast<ChooserCall*>(data);
  Json answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // Several files are returned as chosen, with no extension rewriting.
    if (call->multiple) {
      answer = Json::array();
      GSList* names = gtk_file_chooser_get_filenames(chooser);
      for (GSList* n = names; n; n = n->next) answer.push_back(static_cast<const char*>(n->data));
      g_slist_free_full(names, g_free);
    } else if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
      const FileType* chosen =
          call->type_picked ? type_of_filter(call->types, gtk_file_chooser_get_filter(chooser)) : nullptr;
      answer = chosen ? name_in_type(name, *chosen, call->types) : std::string(name);
      g_free(name);
    }
  }
  // A cancel, or an accept that yields no file name, leaves answer null, so the page receives
  // null.
  call->reply->json(json_text(answer));
  // Drops the reference from gtk_file_chooser_native_new; when the dialog is finalized its
  // "response" handler goes and the destroy notify frees the ChooserCall.
  g_object_unref(dialog);
}

void show_chooser(GtkApp& app, AppWindow* window, const Json& options, std::shared_ptr<Reply> reply, bool save) {
  auto call = std::make_unique<ChooserCall>();
  call->save = save;
  call->types = file_types(options.value("filters", Json()));
  // A test answer replies at once; call has not been released yet, so the unique_ptr frees it.
  if (answer_from_test_setting(app, *reply, save, call->types)) return;
  auto flag = [&](const char* key) {
    auto it = options.find(key);
    return it != options.end() && it->is_boolean() && it->get<bool>();
  };
  // Folder selection and multiple choice apply to open dialogs only.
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
  // A folder dialog gets no file filters.
  if (!directory) add_filters(chooser, call->types);
  apply_default_path(chooser, save, options.value("defaultPath", Json()));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  call->reply = std::move(reply);
  call->multiple = multiple;
  // From here the ChooserCall belongs to the "response" connection; the "notify::filter" handler
  // shares the same pointer without a destroy notify of its own.
  ChooserCall* data = call.release();
  // Only save dialogs follow type changes, since only they have a name to rename.
  if (save) g_signal_connect(dialog, "notify::filter", G_CALLBACK(on_save_type_changed), data);
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(on_chooser_response), data,
      +[](gpointer data, GClosure*) { delete static_cast<ChooserCall*>(data); }, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

struct ScriptDialogCall {
  // Holds the reference taken by webkit_script_dialog_ref, released in the destroy notify.
  WebKitScriptDialog* dialog;
  // Set once the response has closed the WebKit dialog, so the destroy notify does not close it a
  // second time.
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
  // Returning FALSE leaves every other dialog type to WebKit's default handling.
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
  // Returning TRUE below keeps the page waiting until webkit_script_dialog_close runs for this
  // dialog.
  auto* call = new ScriptDialogCall{webkit_script_dialog_ref(script_dialog)};
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* call = static_cast<ScriptDialogCall*>(data);
        if (webkit_script_dialog_get_dialog_type(call->dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
          // Only OK confirms; Cancel, the close button or Escape report false.
          webkit_script_dialog_confirm_set_confirmed(call->dialog, response == GTK_RESPONSE_OK);
        }
        webkit_script_dialog_close(call->dialog);
        call->closed = true;
        // Destroying the widget disposes its handlers, which runs the destroy notify below and
        // frees call.
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      call,
      +[](gpointer data, GClosure*) {
        auto* call = static_cast<ScriptDialogCall*>(data);
        // Covers a dialog that goes without any response, as when destroyed with its parent
        // window, so the page is not left blocked.
        if (!call->closed) webkit_script_dialog_close(call->dialog);
        webkit_script_dialog_unref(call->dialog);
        delete call;
      },
      GConnectFlags(0));
  gtk_widget_show(dialog);
  return TRUE;
}

}  // namespace orv::platform::gtk
