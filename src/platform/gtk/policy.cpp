// The view never leaves our origin: web and mail links go to the desktop's
// default handler, every other address is ignored.
#include <cstdio>
#include <string_view>

#include "gtk_app.h"

namespace orv::platform::gtk {
namespace {

bool has_scheme(std::string_view uri, std::string_view scheme) {
  return uri.size() > scheme.size() && uri[scheme.size()] == ':' &&
         g_ascii_strncasecmp(uri.data(), scheme.data(), scheme.size()) == 0;
}

bool is_external(std::string_view uri) {
  return has_scheme(uri, "http") || has_scheme(uri, "https") || has_scheme(uri, "mailto");
}

bool is_ours(std::string_view uri) {
  const std::string_view origin = ORIGIN;
  return uri == origin ||
         (uri.substr(0, origin.size()) == origin && uri.size() > origin.size() && uri[origin.size()] == '/');
}

// Frames inside our page may hold srcdoc documents. WebKit does not say
// which frame a navigation is for, and about:blank or a blob: document in
// the main frame would drop our page and its bridge: neither is loaded
// anywhere (a new frame keeps the empty document it starts with).
bool is_inner_frame_document(std::string_view uri) { return uri == "about:srcdoc"; }

void open_externally(GtkWindow* parent, const char* uri) {
  GError* error = nullptr;
  if (!gtk_show_uri_on_window(parent, uri, GDK_CURRENT_TIME, &error)) {
    std::fprintf(stderr, "could not open %s: %s\n", uri, error ? error->message : "unknown error");
    if (error) g_error_free(error);
  }
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Nothing is downloaded into the view's own folders.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  auto* navigation =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(navigation);
  const char* uri_text = webkit_uri_request_get_uri(request);
  std::string_view uri = uri_text ? uri_text : "";
  const auto kind = webkit_navigation_action_get_navigation_type(navigation);
  const bool followed = kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED || kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED;
  const bool by_user = followed || webkit_navigation_action_is_user_gesture(navigation);

  // A followed link to a frame document would replace the whole page.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (is_ours(uri) || (is_inner_frame_document(uri) && !followed))) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // Only what the user asked for leaves the program, never an address that
  // a document loads by itself.
  if (is_external(uri) && by_user) {
    AppWindow* w = app->window_of(view);
    open_externally(w ? w->window : nullptr, uri_text);
  }
  return TRUE;
}

}  // namespace

void connect_policy_signals(GtkApp& app, AppWindow& window) {
  g_signal_connect(window.view, "decide-policy", G_CALLBACK(on_decide_policy), &app);
  // New windows come only from the host (open_new_window); never from the page.
  g_signal_connect(window.view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
}

}  // namespace orv::platform::gtk
