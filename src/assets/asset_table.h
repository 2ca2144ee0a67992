// The page's files as the executable carries them: one Brotli stream per
// file, found by its exact key and decompressed per request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/app_context.h"

namespace orv {

struct AssetEntry {
  std::string_view key;       // "/" + the path inside the dist folder
  const std::uint8_t* data;   // one complete Brotli stream
  std::size_t size;           // compressed length
  std::size_t original_size;  // length after decompression
};

// Entries sorted by key (byte order), so a lookup is a binary search.
struct AssetTable {
  const AssetEntry* entries = nullptr;
  std::size_t count = 0;
};

// The entry with exactly this key, or nullptr.
const AssetEntry* find_asset(const AssetTable& table, std::string_view key);

// The decompressed bytes of the entry with this key, or nullopt when there
// is none. A stream that does not decompress to its recorded size is a
// broken build and ends the process.
std::optional<std::vector<std::uint8_t>> load_asset(const AssetTable& table, std::string_view key);

// Answers a web view request: a full address ("orvantile://localhost/x?y")
// or a bare path ("/x"). index.html for an address that names launch
// documents (`?launch=a.pdf`) comes with modulepreload links for the chunks
// of their viewers.
platform::AssetResponse serve_asset(const AssetTable& table, std::string_view uri_or_path);

// The content type for a file: a known binary signature of `content` first,
// then the extension of `path`.
std::string content_type_for(std::string_view path, const std::vector<std::uint8_t>& content);

}  // namespace orv
