// The `orvantile` scheme: the page's files from the asset table, and the
// command channel under /__ipc/.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include <gio/gunixfdlist.h>

#include "gtk_app.h"
#include "shared_bytes.h"

namespace orv::platform::gtk {
namespace {

constexpr std::string_view IPC_PREFIX = "/__ipc/";
constexpr std::string_view KEY_HEADER = "x-orvantile-key";
// The page's bridge takes large answers by message (see web_extension.cpp)…
constexpr std::string_view TAKES_MESSAGES_HEADER = "x-orvantile-large";
// …and sends large bodies that way, naming them in this header.
constexpr std::string_view BODY_BY_MESSAGE_HEADER = "x-orvantile-body";
// Byte answers go by message from a smaller size than the page's bodies
// (512 KiB, bridge.js): while a window starts, each 8 KiB piece of a
// response waits its turn on busy main loops, and a document of a few
// hundred KiB took a quarter of a second to arrive.
constexpr std::size_t LARGE_ANSWER = 64u << 10;
constexpr const char* BYTES_BY_MESSAGE_TYPE = "application/x-orvantile-bytes";
// WebKit hands us the request body in whatever pieces it has. Most bodies
// are a few bytes of JSON: the room starts small and doubles, since every
// byte of it is cleared and, in fresh memory, faulted in before the read.
constexpr std::size_t FIRST_BODY_ROOM = 16u << 10;

template <class T>
GBytes* owned_bytes(T data) {
  auto* owner = new T(std::move(data));
  return g_bytes_new_with_free_func(
      owner->data(), owner->size(), +[](gpointer p) { delete static_cast<T*>(p); }, owner);
}

const char* reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 500:
      return "Internal Server Error";
    default:
      return "Error";
  }
}

// WebKit reads a response 8 KiB at a time, and a GMemoryInputStream answers
// each read a main-loop turn later. While a window starts that loop is busy,
// and the PDF viewer's 1.4 MB module took 68-131 ms to arrive in its 175
// pieces. This stream answers every read at once, so the whole body leaves
// within the call that hands it to WebKit. A read asked for from inside the
// answer to the previous one is answered when that returns: the stack stays
// flat however many pieces there are.
struct WholeStream {
  GInputStream parent;
  GBytes* bytes;
  gsize offset;
  bool answering;
  // the read asked for while the previous one was being answered
  GAsyncReadyCallback next_callback;
  gpointer next_data;
  GObject* next_result;
};
struct WholeStreamClass {
  GInputStreamClass parent_class;
};

// The outcome of one read: how many bytes it gave, or an error.
struct ReadResult {
  GObject parent;
  GObject* source;
  gpointer user_data;
  gssize count;
  GError* error;
};
struct ReadResultClass {
  GObjectClass parent_class;
};

void read_result_iface_init(GAsyncResultIface* iface);
G_DEFINE_TYPE_WITH_CODE(ReadResult, read_result, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_ASYNC_RESULT, read_result_iface_init))

void read_result_finalize(GObject* object) {
  auto* self = reinterpret_cast<ReadResult*>(object);
  if (self->source) g_object_unref(self->source);
  if (self->error) g_error_free(self->error);
  G_OBJECT_CLASS(read_result_parent_class)->finalize(object);
}
void read_result_class_init(ReadResultClass* klass) { G_OBJECT_CLASS(klass)->finalize = read_result_finalize; }
void read_result_init(ReadResult*) {}
void read_result_iface_init(GAsyncResultIface* iface) {
  iface->get_user_data = [](GAsyncResult* r) { return reinterpret_cast<ReadResult*>(r)->user_data; };
  iface->get_source_object = [](GAsyncResult* r) {
    GObject* source = reinterpret_cast<ReadResult*>(r)->source;
    return source ? G_OBJECT(g_object_ref(source)) : nullptr;
  };
  iface->is_tagged = [](GAsyncResult*, gpointer) -> gboolean { return FALSE; };
}

G_DEFINE_TYPE(WholeStream, whole_stream, G_TYPE_INPUT_STREAM)

gssize whole_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  auto* self = reinterpret_cast<WholeStream*>(stream);
  gsize size = 0;
  const auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(self->bytes, &size));
  const gsize n = std::min(count, size - self->offset);
  if (n) std::memcpy(buffer, data + self->offset, n);
  self->offset += n;
  return static_cast<gssize>(n);
}

void whole_stream_read_async(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancellable,
                             GAsyncReadyCallback callback, gpointer user_data) {
  auto* self = reinterpret_cast<WholeStream*>(stream);
  auto* result = static_cast<ReadResult*>(g_object_new(read_result_get_type(), nullptr));
  result->source = G_OBJECT(g_object_ref(stream));
  result->user_data = user_data;
  result->count = whole_stream_read(stream, buffer, count, cancellable, &result->error);
  if (self->answering) {
    self->next_callback = callback;
    self->next_data = user_data;
    self->next_result = G_OBJECT(result);
    return;
  }
  // The answer may drop the last reference of its reader to the stream.
  g_object_ref(stream);
  self->answering = true;
  GObject* answer = G_OBJECT(result);
  while (answer) {
    callback(G_OBJECT(stream), G_ASYNC_RESULT(answer), user_data);
    g_object_unref(answer);
    answer = std::exchange(self->next_result, nullptr);
    callback = self->next_callback;
    user_data = self->next_data;
  }
  self->answering = false;
  g_object_unref(stream);
}

gssize whole_stream_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  auto* r = reinterpret_cast<ReadResult*>(result);
  if (r->error) {
    g_propagate_error(error, g_error_copy(r->error));
    return -1;
  }
  return r->count;
}

gboolean whole_stream_close(GInputStream*, GCancellable*, GError**) { return TRUE; }

void whole_stream_finalize(GObject* object) {
  auto* self = reinterpret_cast<WholeStream*>(object);
  g_bytes_unref(self->bytes);
  G_OBJECT_CLASS(whole_stream_parent_class)->finalize(object);
}

void whole_stream_class_init(WholeStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = whole_stream_finalize;
  GInputStreamClass* stream = G_INPUT_STREAM_CLASS(klass);
  stream->read_fn = whole_stream_read;
  stream->read_async = whole_stream_read_async;
  stream->read_finish = whole_stream_read_finish;
  stream->close_fn = whole_stream_close;
}
void whole_stream_init(WholeStream*) {}

// Takes `bytes`.
GInputStream* whole_stream_new(GBytes* bytes) {
  auto* self = static_cast<WholeStream*>(g_object_new(whole_stream_get_type(), nullptr));
  self->bytes = bytes;
  return G_INPUT_STREAM(self);
}

// Answers `request` on the main thread and drops the caller's reference.
// The body goes out as a stream over `body` itself: no copy.
void respond(WebKitURISchemeRequest* request, int status, const char* content_type, GBytes* body) {
  GInputStream* stream = whole_stream_new(g_bytes_ref(body));
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason_phrase(status));
  webkit_uri_scheme_response_set_content_type(response, content_type);
  // These headers replace WebKit's own list, Content-Type included.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
  g_object_unref(request);
}

class ChannelReply final : public Reply {
 public:
  explicit ChannelReply(WebKitURISchemeRequest* request) : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}

  // A handler that dropped its request without answering would leave the
  // page's promise pending for ever.
  ~ChannelReply() override {
    if (!answered_) finish(500, "application/json", owned_bytes(json_text("the command was not answered")));
  }

  void json(std::string compact_json) override {
    finish(200, "application/json", owned_bytes(std::move(compact_json)));
  }
  void bytes(Bytes data) override {
    if (by_message && data.size() >= LARGE_ANSWER) {
      finish_by_message(std::move(data));
    } else {
      finish(200, "application/octet-stream", owned_bytes(std::move(data)));
    }
  }
  void file_bytes(MemoryFile data) override {
    if (by_message && data.size() >= LARGE_ANSWER && data.sealed() && data.fd() >= 0) {
      finish_by_message(std::move(data));
    } else {
      finish(200, "application/octet-stream", owned_bytes(std::move(data)));
    }
  }
  void error(std::string text) override { refuse(400, text); }

  void refuse(int status, const std::string& text) { finish(status, "application/json", owned_bytes(json_text(text))); }

  bool by_message = false;  // the page can take large answers as one message

 private:
  // The bytes go to the page as one message; the response names them. The
  // message leaves first on the same connection, so it arrives first.
  void finish_by_message(Bytes data) {
    if (answered_.exchange(true)) return;
    WebKitURISchemeRequest* request = request_;
    GBytes* body = owned_bytes(std::move(data));
    run_on_main([request, body] {
      gsize size = 0;
      const void* data = g_bytes_get_data(body, &size);
      const int fd = webkit_uri_scheme_request_get_web_view(request) ? sealed_memory_file(data, size) : -1;
      if (fd < 0 || !send_memory_file(request, fd, size)) {
        if (fd >= 0) close(fd);
        respond(request, 200, "application/octet-stream", body);
        return;
      }
      close(fd);
      g_bytes_unref(body);
    });
  }

  // A file already in sealed memory goes as it is: nothing is copied here.
  void finish_by_message(MemoryFile data) {
    if (answered_.exchange(true)) return;
    WebKitURISchemeRequest* request = request_;
    auto file = std::make_shared<MemoryFile>(std::move(data));
    run_on_main([request, file] {
      if (!send_memory_file(request, file->fd(), file->size())) {
        respond(request, 200, "application/octet-stream", owned_bytes(std::move(*file)));
      }
    });
  }

  // Sends a copy of `fd` to the page, then answers with the message's id.
  // Main thread. False when there is no page to send it to.
  static bool send_memory_file(WebKitURISchemeRequest* request, int fd, std::size_t size) {
    static std::uint64_t sent = 0;
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    if (!view) return false;
    const std::uint64_t id = ++sent;
    GUnixFDList* fds = g_unix_fd_list_new();
    if (g_unix_fd_list_append(fds, fd, nullptr) < 0) {
      g_object_unref(fds);
      return false;
    }
    GVariant* params = g_variant_new("(tt)", static_cast<guint64>(id), static_cast<guint64>(size));
    webkit_web_view_send_message_to_page(view, webkit_user_message_new_with_fd_list("orvantile:bytes", params, fds),
                                         nullptr, nullptr, nullptr);
    g_object_unref(fds);
    respond(request, 200, BYTES_BY_MESSAGE_TYPE, owned_bytes(std::to_string(id)));
    return true;
  }

  void finish(int status, const char* content_type, GBytes* body) {
    if (answered_.exchange(true)) {
      g_bytes_unref(body);
      return;
    }
    WebKitURISchemeRequest* request = request_;
    run_on_main([request, status, content_type, body] { respond(request, status, content_type, body); });
  }

  WebKitURISchemeRequest* request_;
  std::atomic<bool> answered_{false};
};

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && g_ascii_isxdigit(in[i + 1]) && g_ascii_isxdigit(in[i + 2])) {
      out += static_cast<char>(g_ascii_xdigit_value(in[i + 1]) * 16 + g_ascii_xdigit_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(g_ascii_tolower(c));
  return s;
}

bool is_our_page(const char* uri) { return uri && starts_with(uri, std::string(ORIGIN) + "/"); }

struct PendingCall {
  GtkApp* app = nullptr;
  std::shared_ptr<ChannelReply> reply;
  std::string name;
  std::map<std::string, std::string> headers;
  std::optional<std::string> label;
  bool json_body = false;
  GInputStream* stream = nullptr;
  Bytes body;
  std::size_t length = 0;
  // A body that came as a message: the page's memory file, mapped.
  bool by_message = false;
  RawBody message_body;

  ~PendingCall() {
    if (stream) g_object_unref(stream);
  }
};

void dispatch(PendingCall* call) {
  GtkApp& app = *call->app;
  CommandRequest request;
  request.name = call->name;
  request.headers = std::move(call->headers);
  request.window_label = call->label;
  request.reply = call->reply;
  RawBody body = call->by_message ? std::move(call->message_body) : RawBody(std::move(call->body));
  if (call->json_body) {
    if (body.empty()) {
      request.args = nlohmann::json();
    } else {
      auto args = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
      if (args.is_discarded()) {
        call->reply->error("invalid JSON body for command " + call->name);
        return;
      }
      request.args = std::move(args);
    }
  } else {
    request.raw = std::move(body);
  }

  if (starts_with(call->name, "plugin:")) {
    handle_operation(app, std::move(request));
    return;
  }
  const auto& settings = app.settings();
  bool handled = settings.command && settings.command(app, std::move(request));
  if (!handled) {
    call->reply->error(settings.texts.unknown_command ? settings.texts.unknown_command(call->name)
                                                      : "command " + call->name + " not found");
  }
}

void read_body(std::unique_ptr<PendingCall> call);

void on_body_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
  GError* error = nullptr;
  gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
  if (n < 0) {
    call->reply->refuse(400,
                        std::string("could not read the request body: ") + (error ? error->message : "unknown error"));
    if (error) g_error_free(error);
    return;
  }
  if (n == 0) {
    call->body.resize(call->length);
    dispatch(call.get());
    return;
  }
  call->length += static_cast<std::size_t>(n);
  read_body(std::move(call));
}

void read_body(std::unique_ptr<PendingCall> call) {
  if (!call->stream) {
    dispatch(call.get());
    return;
  }
  if (call->length == call->body.size()) call->body.resize(std::max(call->body.size() * 2, FIRST_BODY_ROOM));
  PendingCall* raw = call.release();
  g_input_stream_read_async(raw->stream, raw->body.data() + raw->length, raw->body.size() - raw->length,
                            G_PRIORITY_DEFAULT, nullptr, on_body_read, raw);
}

void handle_channel(GtkApp& app, WebKitURISchemeRequest* request, std::string_view encoded_name) {
  auto reply = std::make_shared<ChannelReply>(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!method || std::strcmp(method, "POST") != 0) {
    reply->refuse(405, "the command channel takes POST requests only");
    return;
  }

  auto call = std::make_unique<PendingCall>();
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  SoupMessageHeadersIter it;
  const char* name = nullptr;
  const char* value = nullptr;
  soup_message_headers_iter_init(&it, headers);
  while (soup_message_headers_iter_next(&it, &name, &value)) {
    std::string& slot = call->headers[lower(name)];
    if (!slot.empty()) slot += ", ";
    slot += value;
  }

  // WebKit sends no Origin on our page's own (same-origin) requests; any
  // other origin, a sandboxed frame's "null" among them, is refused. So is
  // a request without the key that only the injected bridge holds, and one
  // from a view that shows anything but our page.
  const std::string refused = "request refused: it does not come from this program's own page";
  auto origin = call->headers.find("origin");
  if (origin != call->headers.end() && origin->second != ORIGIN) {
    reply->refuse(403, refused);
    return;
  }
  auto key = call->headers.find(std::string(KEY_HEADER));
  if (key == call->headers.end() || key->second != app.settings().channel_key) {
    reply->refuse(403, refused);
    return;
  }
  call->headers.erase(key);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  AppWindow* window = view ? app.window_of(view) : nullptr;
  if (!window || !is_our_page(webkit_web_view_get_uri(view))) {
    reply->refuse(403, refused);
    return;
  }

  call->app = &app;
  call->reply = reply;
  call->name = percent_decode(encoded_name);
  call->label = window->label;
  auto type = call->headers.find("content-type");
  if (type != call->headers.end()) {
    std::string media = lower(type->second.substr(0, type->second.find(';')));
    media.erase(media.find_last_not_of(" \t") + 1);
    call->json_body = media == "application/json";
  }
  if (auto fast = call->headers.find(std::string(TAKES_MESSAGES_HEADER)); fast != call->headers.end()) {
    reply->by_message = app.has_web_extension();
    call->headers.erase(fast);
  }
  auto by_message = call->headers.find(std::string(BODY_BY_MESSAGE_HEADER));
  if (by_message == call->headers.end()) {
    call->stream = webkit_uri_scheme_request_get_http_body(request);
    read_body(std::move(call));
    return;
  }
  // The body came as a message of the page. The message leaves the web
  // process before the request, on the same connection, so it is here by
  // now; a request naming a body that never came is answered at once.
  const std::uint64_t id = g_ascii_strtoull(by_message->second.c_str(), nullptr, 10);
  call->headers.erase(by_message);
  auto ready = window->uploads.find(id);
  std::shared_ptr<const MappedMemoryFile> upload = ready == window->uploads.end() ? nullptr : ready->second;
  if (ready != window->uploads.end()) window->uploads.erase(ready);
  if (!upload) {
    call->reply->refuse(400, "could not read the request body");
    return;
  }
  gsize size = 0;
  auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(upload->bytes, &size));
  call->by_message = true;
  call->message_body = RawBody(data, size, upload, upload->fd);
  dispatch(call.get());
}

}  // namespace

void handle_scheme_request(GtkApp& app, WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !(is_our_page(uri) || std::string_view(uri) == ORIGIN)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such address");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string_view p = path ? path : "";
  if (starts_with(p, IPC_PREFIX)) {
    handle_channel(app, request, p.substr(IPC_PREFIX.size()));
    return;
  }
  AssetResponse asset = app.context().serve_asset(uri);
  respond(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), asset.status, asset.content_type.c_str(),
          owned_bytes(std::move(asset.body)));
}

}  // namespace orv::platform::gtk
