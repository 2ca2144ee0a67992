#include "main/dispatcher.h"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "assoc/assoc.h"
#include "main/file_commands.h"
#include "main/handover.h"
#include "platform/args.h"

namespace orv {
namespace {

using platform::CommandRequest;
using platform::decode_bool;
using platform::decode_optional_bool;
using platform::decode_optional_text;
using platform::decode_text;
using platform::decode_text_list;
using platform::Host;
using Json = nlohmann::json;

// --- Answers.

std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

void answer_null(const CommandRequest& req) { req.reply->json("null"); }

void answer(const CommandRequest& req, const std::optional<std::string>& error) {
  if (error) {
    req.reply->error(*error);
  } else {
    answer_null(req);
  }
}

// The label of the window that sent the request; answers the error itself
// when the channel could not tell it.
std::optional<std::string> calling_window(const CommandRequest& req) {
  if (!req.window_label) {
    req.reply->error("the window that sent command " + req.name + " is not available");
  }
  return req.window_label;
}

// --- The commands.

// Reading and saving run on a worker thread: a large file must not stall
// the windows while it goes to or from the disk.
void cmd_read_file(Host& host, AppState&, CommandRequest& req) {
  std::string path;
  if (auto e = decode_text(req, "path", path)) return req.reply->error(*e);
  host.spawn([path = std::move(path), reply = req.reply]() {
    FileRead result = read_file(path);
    if (result.error) return reply->error(*result.error);
    reply->file_bytes(std::move(*result.bytes));
  });
}

void cmd_write_file(Host& host, AppState&, CommandRequest& req) {
  host.spawn([req = std::move(req)]() { answer(req, write_file(req)); });
}

// With {stamps: true} each path comes with its stamp, as stat_file gives
// it, taken before the page reads the file: one round trip less at start.
void cmd_take_open_files(Host&, AppState& state, CommandRequest& req) {
  const auto label = calling_window(req);
  if (!label) return;
  bool stamps = false;
  // A raw body names nothing: the plain list.
  if (req.args) {
    if (auto e = decode_optional_bool(req, "stamps", stamps)) return req.reply->error(*e);
  }
  const std::vector<std::string> files = take_open_files(state, *label);
  if (!stamps) return req.reply->json(compact(Json(files)));
  Json list = Json::array();
  for (const std::string& path : files) {
    const auto stamp = file_stamp(path);
    list.push_back(
        {{"path", path}, {"stamp", stamp ? Json{{"file", stamp->file}, {"version", stamp->version}} : Json(nullptr)}});
  }
  req.reply->json(compact(list));
}

void cmd_set_window_empty(Host& host, AppState& state, CommandRequest& req) {
  const auto label = calling_window(req);
  if (!label) return;
  bool empty = false;
  if (auto e = decode_bool(req, "empty", empty)) return req.reply->error(*e);
  set_window_empty(state, *label, empty);
  answer_null(req);
  // The page has drawn what it opened: a spare taken for it shows now.
  if (!empty) host.show_waiting_window(*label);
  keep_spare_window(host, state);
}

void cmd_print_window(Host& host, AppState&, CommandRequest& req) {
  const auto label = calling_window(req);
  if (!label) return;
  answer(req, host.print_window(*label));
}

void cmd_open_new_window(Host& host, AppState& state, CommandRequest& req) {
  // Host and AppState live as long as the process; the task owns the request.
  host.spawn([&host, &state, req = std::move(req)]() {
    std::optional<std::string> path;
    if (auto e = decode_optional_text(req, "path", path)) return req.reply->error(*e);
    std::vector<std::string> files;
    if (path) files.push_back(std::move(*path));
    answer(req, open_document_window(host, state, std::move(files)));
  });
}

// The file's identity and the state of its contents, for the page to tell
// a second spelling of an open document and a change made by another program.
void cmd_stat_file(Host&, AppState&, CommandRequest& req) {
  std::string path;
  if (auto e = decode_text(req, "path", path)) return req.reply->error(*e);
  const auto stamp = file_stamp(path);
  req.reply->json(stamp ? compact(Json{{"file", stamp->file}, {"version", stamp->version}}) : "null");
}

void cmd_set_window_files(Host&, AppState& state, CommandRequest& req) {
  const auto label = calling_window(req);
  if (!label) return;
  std::vector<std::string> paths;
  if (auto e = decode_text_list(req, "paths", paths)) return req.reply->error(*e);
  set_window_files(state, *label, std::move(paths));
  answer_null(req);
}

// true: another window shows that file and has been brought up with it.
void cmd_show_open_file(Host& host, AppState& state, CommandRequest& req) {
  const auto label = calling_window(req);
  if (!label) return;
  std::string path;
  if (auto e = decode_text(req, "path", path)) return req.reply->error(*e);
  req.reply->json(show_open_file(host, state, path, *label) ? "true" : "false");
}

void cmd_assoc_status(Host&, AppState&, CommandRequest& req) { req.reply->json(assoc_status_json()); }

void cmd_assoc_register(Host&, AppState&, CommandRequest& req) {
  std::vector<std::string> exts;
  if (auto e = decode_text_list(req, "exts", exts)) return req.reply->error(*e);
  answer(req, assoc_register(exts));
}

void cmd_assoc_unregister(Host&, AppState&, CommandRequest& req) { answer(req, assoc_unregister()); }

void cmd_assoc_pick_default(Host&, AppState&, CommandRequest& req) {
  std::string ext;
  if (auto e = decode_text(req, "ext", ext)) return req.reply->error(*e);
  answer(req, assoc_pick_default(ext));
}

void cmd_assoc_open_settings(Host&, AppState&, CommandRequest& req) { answer(req, assoc_open_settings()); }

using Handler = void (*)(Host&, AppState&, CommandRequest&);

constexpr std::array<std::pair<std::string_view, Handler>, 14> kCommands{{
    {"read_file", cmd_read_file},
    {"write_file", cmd_write_file},
    {"take_open_files", cmd_take_open_files},
    {"set_window_empty", cmd_set_window_empty},
    {"print_window", cmd_print_window},
    {"open_new_window", cmd_open_new_window},
    {"stat_file", cmd_stat_file},
    {"set_window_files", cmd_set_window_files},
    {"show_open_file", cmd_show_open_file},
    {"assoc_status", cmd_assoc_status},
    {"assoc_register", cmd_assoc_register},
    {"assoc_unregister", cmd_assoc_unregister},
    {"assoc_pick_default", cmd_assoc_pick_default},
    {"assoc_open_settings", cmd_assoc_open_settings},
}};

}  // namespace

bool dispatch_command(Host& host, AppState& state, CommandRequest request) {
  for (const auto& [name, handler] : kCommands) {
    if (name == request.name) {  // byte for byte: no case folding, no trimming
      handler(host, state, request);
      return true;
    }
  }
  return false;
}

std::string unknown_command_text(std::string_view name) { return "command " + std::string(name) + " not found"; }

}  // namespace orv
