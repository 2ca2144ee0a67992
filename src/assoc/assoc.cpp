#include "assoc/assoc.h"

#include <nlohmann/json.hpp>

namespace orv {

std::string assoc_status_json() {
  nlohmann::json exts = nlohmann::json::array();
  for (const AssocType& t : ASSOC_TYPES) {
    exts.push_back({{"ext", std::string(t.ext)}, {"desc", std::string(t.desc)}});
  }
  // nlohmann::json keeps object members sorted by key, and dump() without
  // indentation is compact; non-ASCII stays plain UTF-8.
  const nlohmann::json status{{"supported", false}, {"platform", "linux"}, {"exts", std::move(exts)}};
  return status.dump();
}

std::optional<std::string> assoc_register(const std::vector<std::string>&) {
  return std::string(ASSOC_UNSUPPORTED_TEXT);
}

std::optional<std::string> assoc_unregister() { return std::string(ASSOC_UNSUPPORTED_TEXT); }

std::optional<std::string> assoc_pick_default(const std::string&) { return std::string(ASSOC_UNSUPPORTED_TEXT); }

std::optional<std::string> assoc_open_settings() { return std::string(ASSOC_UNSUPPORTED_TEXT); }

}  // namespace orv
