// Decoding a request's named arguments, for the host's commands and the
// framework's operations alike: by key, then by type. Each decoder returns
// nullopt and fills `out`, or returns the channel's argument error, which
// the caller answers as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/host.h"

namespace orv::platform {

using ArgError = std::optional<std::string>;

// The channel's argument error: names the command and the key.
inline std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

namespace detail {

// The value under `key`, or nullptr when the body has no such key (a body
// that is not a JSON object has no keys).
inline const nlohmann::json* member(const CommandRequest& req, const char* key) {
  if (!req.args || !req.args->is_object()) return nullptr;
  const auto it = req.args->find(key);
  return it == req.args->end() ? nullptr : &*it;
}

// Finds `key`: the error of a raw body or of a missing required key, else
// the value (nullptr for an absent optional key).
inline ArgError find(const CommandRequest& req, const char* key, bool required, const nlohmann::json*& value) {
  if (!req.args) return invalid_args_text(req.name, key, "expected named arguments, got a raw body");
  value = member(req, key);
  if (!value && required) return invalid_args_text(req.name, key, std::string("missing required key ") + key);
  return std::nullopt;
}

}  // namespace detail

inline ArgError decode_text(const CommandRequest& req, const char* key, std::string& out) {
  const nlohmann::json* v = nullptr;
  if (auto e = detail::find(req, key, true, v)) return e;
  if (!v->is_string()) return invalid_args_text(req.name, key, "expected a string");
  out = v->get<std::string>();
  return std::nullopt;
}

// A text, or nullopt for JSON null or an absent key.
inline ArgError decode_optional_text(const CommandRequest& req, const char* key, std::optional<std::string>& out) {
  const nlohmann::json* v = nullptr;
  if (auto e = detail::find(req, key, false, v)) return e;
  out.reset();
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) return invalid_args_text(req.name, key, "expected a string or null");
  out = v->get<std::string>();
  return std::nullopt;
}

inline ArgError decode_bool(const CommandRequest& req, const char* key, bool& out) {
  const nlohmann::json* v = nullptr;
  if (auto e = detail::find(req, key, true, v)) return e;
  if (!v->is_boolean()) return invalid_args_text(req.name, key, "expected a boolean");
  out = v->get<bool>();
  return std::nullopt;
}

// A boolean, or `fallback` for an absent key.
inline ArgError decode_optional_bool(const CommandRequest& req, const char* key, bool& out, bool fallback = false) {
  const nlohmann::json* v = nullptr;
  if (auto e = detail::find(req, key, false, v)) return e;
  out = fallback;
  if (!v) return std::nullopt;
  if (!v->is_boolean()) return invalid_args_text(req.name, key, "expected a boolean");
  out = v->get<bool>();
  return std::nullopt;
}

inline ArgError decode_uint32(const CommandRequest& req, const char* key, std::uint32_t& out) {
  const nlohmann::json* v = nullptr;
  if (auto e = detail::find(req, key, true, v)) return e;
  if (!v->is_number_unsigned() || v->get<std::uint64_t>() > UINT32_MAX) {
    return invalid_args_text(req.name, key, "expected a 32-bit unsigned number");
  }
  out = v->get<std::uint32_t>();
  return std::nullopt;
}

inline ArgError decode_text_list(const CommandRequest& req, const char* key, std::vector<std::string>& out) {
  const nlohmann::json* v = nullptr;
  if (auto e = detail::find(req, key, true, v)) return e;
  if (!v->is_array()) return invalid_args_text(req.name, key, "expected a list of strings");
  out.clear();
  for (const nlohmann::json& item : *v) {
    if (!item.is_string()) return invalid_args_text(req.name, key, "expected a list of strings");
    out.push_back(item.get<std::string>());
  }
  return std::nullopt;
}

// An object, or an empty one for JSON null or an absent key.
inline ArgError decode_optional_object(const CommandRequest& req, const char* key, nlohmann::json& out) {
  const nlohmann::json* v = nullptr;
  if (auto e = detail::find(req, key, false, v)) return e;
  if (!v || v->is_null()) {
    out = nlohmann::json::object();
    return std::nullopt;
  }
  if (!v->is_object()) return invalid_args_text(req.name, key, "expected an object");
  out = *v;
  return std::nullopt;
}

}  // namespace orv::platform
