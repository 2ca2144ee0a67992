// Loaded by WebKit into each web process of the program: carries large byte
// bodies between the host and our page as one message each way. The
// channel's own responses reach the page in 8 KiB pieces, one message
// each, which makes a large document slow to arrive.
//
//   host -> page  "orvantile:bytes"   (t id, t size) + a memory file: handed to the bridge's __bytes(id, Uint8Array)
//   page -> host  "orvantile:upload"  (t id, t size) + a memory file: sent by the function the bridge takes at start
//
// The bytes themselves travel in sealed memory files (shared_bytes.h).
// Only the main frame of a page of our origin takes part.
//
// It also keeps the page off the network: every request of every frame
// that is not for our own origin, a data: or a blob: address is cancelled
// before it leaves, whatever asked for it (a document's pictures, fonts and
// styles, or a script's fetch).
#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "shared_bytes.h"

namespace {

constexpr const char* OUR_PAGES = "orvantile://localhost/";
constexpr const char* SEND_FUNCTION = "__orvantile_send_bytes";
constexpr const char* MAIN_FRAME_KEY = "orvantile-main-frame";
#ifdef MADV_POPULATE_WRITE
constexpr int POPULATE_WRITE = MADV_POPULATE_WRITE;
#else
constexpr int POPULATE_WRITE = 23;  // Linux 5.14
#endif

bool is_ours(const char* uri) { return uri && g_str_has_prefix(uri, OUR_PAGES); }

bool has_scheme(const char* uri, const char* scheme) {
  const std::size_t n = std::strlen(scheme);
  return g_ascii_strncasecmp(uri, scheme, n) == 0 && uri[n] == ':';
}

// Documents of frames are the navigation policy's; this is the last word
// on every request, documents included.
gboolean on_send_request(WebKitWebPage*, WebKitURIRequest* request, WebKitURIResponse*, gpointer) {
  const char* uri = webkit_uri_request_get_uri(request);
  return !(is_ours(uri) || (uri && (has_scheme(uri, "data") || has_scheme(uri, "blob"))));
}

gboolean send_bytes(double id, JSCValue* bytes, gpointer page) {
  if (!jsc_value_is_typed_array(bytes) || id < 0) return FALSE;
  gsize length = 0;
  const void* data = jsc_value_typed_array_get_data(bytes, &length);
  length = jsc_value_typed_array_get_size(bytes);
  const int fd = orv::platform::gtk::sealed_memory_file(data, length);
  if (fd < 0) return FALSE;
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);
  GVariant* params = g_variant_new("(tt)", static_cast<guint64>(id), static_cast<guint64>(length));
  webkit_web_page_send_message_to_view(WEBKIT_WEB_PAGE(page),
                                       webkit_user_message_new_with_fd_list("orvantile:upload", params, fds), nullptr,
                                       nullptr, nullptr);
  g_object_unref(fds);
  return TRUE;
}

void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  g_object_set_data_full(G_OBJECT(page), MAIN_FRAME_KEY, g_object_ref(frame), g_object_unref);
  if (!is_ours(webkit_frame_get_uri(frame))) return;
  JSCContext* js = webkit_frame_get_js_context(frame);
  JSCValue* fn = jsc_value_new_function(js, SEND_FUNCTION, G_CALLBACK(send_bytes), page, nullptr, G_TYPE_BOOLEAN, 2,
                                        G_TYPE_DOUBLE, JSC_TYPE_VALUE);
  jsc_context_set_value(js, SEND_FUNCTION, fn);
  g_object_unref(fn);
  g_object_unref(js);
}

// Fresh memory costs a fault for each page it is first written to, which on
// some machines takes longer than the copy itself: a large array gets huge
// pages where the system gives them, and all of its pages at once.
void prepare_for_writing(void* data, std::size_t size) {
  constexpr std::size_t LARGE = 2u << 20;
  if (!data || size < LARGE) return;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  if (end <= start) return;
  // Advice only: a system without it leaves the memory as it was.
  madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  madvise(reinterpret_cast<void*>(start), end - start, POPULATE_WRITE);
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), "orvantile:bytes") != 0) return FALSE;
  auto* frame = static_cast<WebKitFrame*>(g_object_get_data(G_OBJECT(page), MAIN_FRAME_KEY));
  GVariant* params = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!frame || !is_ours(webkit_frame_get_uri(frame)) || !params || !fds ||
      !g_variant_is_of_type(params, G_VARIANT_TYPE("(tt)")) || g_unix_fd_list_get_length(fds) != 1) {
    return TRUE;
  }
  guint64 id = 0, length = 0;
  g_variant_get(params, "(tt)", &id, &length);
  const int fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (fd < 0) return TRUE;

  JSCContext* js = webkit_frame_get_js_context(frame);
  // A buffer over memory of our own would make WebKit give up the cage it
  // keeps typed arrays in, for the whole process: copy once, read()
  // straight from the memory file into the page's array.
  JSCValue* bytes = jsc_value_new_typed_array(js, JSC_TYPED_ARRAY_UINT8, length);
  gsize room = 0;
  void* into = bytes && jsc_value_is_typed_array(bytes) ? jsc_value_typed_array_get_data(bytes, &room) : nullptr;
  bool filled = false;
  if (bytes && jsc_value_is_typed_array(bytes) && jsc_value_typed_array_get_size(bytes) == length) {
    prepare_for_writing(into, length);
    filled = orv::platform::gtk::read_sealed_memory_file(fd, into, length);
  } else {
    close(fd);
  }
  if (!filled) {
    // The answer is lost (no memory for it, or a file not as announced):
    // the page's call fails rather than waiting for ever.
    if (bytes) g_object_unref(bytes);
    bytes = jsc_value_new_null(js);
  }
  JSCValue* bridge = jsc_context_get_value(js, "__ORVANTILE_BRIDGE__");
  if (jsc_value_is_object(bridge)) {
    JSCValue* result = jsc_value_object_invoke_method(bridge, "__bytes", G_TYPE_DOUBLE, static_cast<double>(id),
                                                      JSC_TYPE_VALUE, bytes, G_TYPE_NONE);
    if (result) g_object_unref(result);
  }
  g_object_unref(bridge);
  g_object_unref(bytes);
  g_object_unref(js);
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
