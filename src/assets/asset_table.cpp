#include "assets/asset_table.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <brotli/decode.h>
#include <nlohmann/json.hpp>

#include "main/text_codec.h"

namespace orv {

const AssetEntry* find_asset(const AssetTable& table, std::string_view key) {
  const AssetEntry* end = table.entries + table.count;
  const AssetEntry* it =
      std::lower_bound(table.entries, end, key, [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  return it != end && it->key == key ? it : nullptr;
}

std::optional<std::vector<std::uint8_t>> load_asset(const AssetTable& table, std::string_view key) {
  const AssetEntry* entry = find_asset(table, key);
  if (!entry) return std::nullopt;
  std::vector<std::uint8_t> out(entry->original_size);
  std::size_t decoded = out.size();
  const BrotliDecoderResult r = BrotliDecoderDecompress(entry->size, entry->data, &decoded, out.data());
  if (r != BROTLI_DECODER_RESULT_SUCCESS || decoded != out.size()) {
    std::fprintf(stderr, "embedded asset %.*s is corrupt\n", static_cast<int>(key.size()), key.data());
    std::abort();
  }
  return out;
}

namespace {

bool starts_with(const std::vector<std::uint8_t>& content, std::size_t offset, std::string_view sig) {
  return content.size() >= offset + sig.size() && std::memcmp(content.data() + offset, sig.data(), sig.size()) == 0;
}

// Formats recognised by their leading bytes; text formats have none and go
// by extension.
std::optional<std::string_view> sniff_binary(const std::vector<std::uint8_t>& c) {
  using namespace std::string_view_literals;
  if (starts_with(c, 0, "\x89PNG\r\n\x1A\n"sv)) return "image/png";
  if (starts_with(c, 0, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (starts_with(c, 0, "GIF87a"sv) || starts_with(c, 0, "GIF89a"sv)) return "image/gif";
  if (starts_with(c, 0, "RIFF"sv) && starts_with(c, 8, "WEBP"sv)) return "image/webp";
  if (starts_with(c, 0, "\x00\x00\x01\x00"sv)) return "image/x-icon";
  if (starts_with(c, 0, "%PDF-"sv)) return "application/pdf";
  if (starts_with(c, 0, "PK\x03\x04"sv)) return "application/zip";
  if (starts_with(c, 0, "\x1F\x8B"sv)) return "application/gzip";
  if (starts_with(c, 0, "wOFF"sv)) return "font/woff";
  if (starts_with(c, 0, "wOF2"sv)) return "font/woff2";
  if (starts_with(c, 0, "OTTO"sv)) return "font/otf";
  if (starts_with(c, 0, "\x00\x01\x00\x00\x00"sv)) return "font/ttf";
  if (starts_with(c, 0,
                  "\x00"
                  "asm"sv))
    return "application/wasm";
  return std::nullopt;
}

std::string_view type_for_extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return std::tolower(ch); });

  static constexpr std::array<std::pair<std::string_view, std::string_view>, 23> kTypes{{
      {"html", "text/html"},      {"htm", "text/html"},       {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"css", "text/css"},        {"svg", "image/svg+xml"},   {"json", "application/json"}, {"map", "application/json"},
      {"png", "image/png"},       {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
      {"webp", "image/webp"},     {"ico", "image/x-icon"},    {"woff", "font/woff"},        {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},        {"otf", "font/otf"},        {"wasm", "application/wasm"}, {"txt", "text/plain"},
      {"xml", "application/xml"}, {"pdf", "application/pdf"}, {"csv", "text/csv"},
  }};
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

// The path part of a request: after the origin of a full address, or the
// bare path itself.
std::string_view request_path(std::string_view uri) {
  uri = uri.substr(0, uri.find_first_of("?#"));
  const std::size_t scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return uri;
  const std::size_t path_start = uri.find('/', scheme_end + 3);
  return path_start == std::string_view::npos ? std::string_view{} : uri.substr(path_start);
}

// The documents a window was launched with, as its address names them
// (`?launch=a.pdf&launch=b.docx`): their extensions, lower case.
std::vector<std::string> launch_extensions(std::string_view uri) {
  std::vector<std::string> exts;
  const std::size_t q = uri.find('?');
  if (q == std::string_view::npos) return exts;
  std::string_view query = uri.substr(q + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view param = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    constexpr std::string_view KEY = "launch=";
    if (param.substr(0, KEY.size()) != KEY) continue;
    const std::string name = percent_decode(param.substr(KEY.size()));
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.find('/', dot) != std::string::npos) continue;
    std::string ext = name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return std::tolower(ch); });
    if (std::find(exts.begin(), exts.end(), ext) == exts.end()) exts.push_back(std::move(ext));
  }
  return exts;
}

// A file name that goes into an attribute as it is.
bool plain_file_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char ch) {
    return std::isalnum(ch) || ch == '/' || ch == '.' || ch == '-' || ch == '_';
  });
}

// index.html with a modulepreload link, before its </head>, for each chunk
// that the viewers of the launch documents need (launch_preloads.json,
// written by the build), so that they load beside the page's own modules,
// and a font preload for each symbol face that they draw. `crossorigin` as
// Vite writes it for the page's own modules, so that the import finds the
// preloaded module; fonts are always fetched so. Files the table does not
// hold are left out.
void add_launch_preloads(const AssetTable& table, std::string_view uri, std::vector<std::uint8_t>& html) {
  const std::vector<std::string> exts = launch_extensions(uri);
  if (exts.empty()) return;
  const auto listed = load_asset(table, "/launch_preloads.json");
  if (!listed) return;
  const auto preloads = nlohmann::json::parse(listed->begin(), listed->end(), nullptr, false);
  if (!preloads.is_object()) return;
  std::vector<std::string> files;
  for (const std::string& ext : exts) {
    const auto it = preloads.find(ext);
    if (it == preloads.end() || !it->is_array()) continue;
    for (const auto& file : *it) {
      if (!file.is_string()) continue;
      const std::string name = file.get<std::string>();
      if (!plain_file_name(name) || !find_asset(table, "/" + name)) continue;
      if (std::find(files.begin(), files.end(), name) == files.end()) files.push_back(name);
    }
  }
  if (files.empty()) return;
  std::string links;
  for (const std::string& file : files) {
    const bool font = file.size() > 6 && file.compare(file.size() - 6, 6, ".woff2") == 0;
    links += font ? "<link rel=\"preload\" as=\"font\" type=\"font/woff2\" crossorigin href=\"./" + file + "\">\n"
                  : "<link rel=\"modulepreload\" crossorigin href=\"./" + file + "\">\n";
  }
  constexpr std::string_view HEAD_END = "</head>";
  const auto at = std::search(html.begin(), html.end(), HEAD_END.begin(), HEAD_END.end());
  if (at == html.end()) return;
  html.insert(at, links.begin(), links.end());
}

}  // namespace

std::string content_type_for(std::string_view path, const std::vector<std::uint8_t>& content) {
  if (auto binary = sniff_binary(content)) return std::string(*binary);
  return std::string(type_for_extension(path));
}

platform::AssetResponse serve_asset(const AssetTable& table, std::string_view uri_or_path) {
  std::string_view raw = request_path(uri_or_path);
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = utf8_lossy(percent_decode(raw));
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";

  const std::array<std::string, 4> candidates{path, path + ".html", path + "/index.html", "index.html"};
  for (const std::string& candidate : candidates) {
    const std::string key = candidate.front() == '/' ? candidate : "/" + candidate;
    auto bytes = load_asset(table, key);
    if (!bytes) continue;
    platform::AssetResponse response;
    response.status = 200;
    // The file that was found names the type, so a page served for a path
    // without an extension (or an unknown one) is still HTML.
    response.content_type = content_type_for(key, *bytes);
    if (key == "/index.html") add_launch_preloads(table, uri_or_path, *bytes);
    response.body = std::move(*bytes);
    return response;
  }
  platform::AssetResponse missing;
  missing.status = 404;
  missing.content_type = "text/plain";
  return missing;
}

}  // namespace orv
