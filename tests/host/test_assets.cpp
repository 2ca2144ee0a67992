/*
 * Tests serving the page's files from a table of brotli-packed entries: which file an address maps
 * to, the type it is served as, the preload links added to index.html for the documents a launch
 * names, exact key lookup, and a round trip of the real embedded table against the dist folder.
 * Small tables are packed here at quality 5 and kept in key order, the order the last test also
 * checks on the embedded table. Serving answers 200 with index.html for anything unknown while the
 * table has one, and 404 once it does not.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <brotli/encode.h>

#include "assets/asset_table.h"
#include "assets/embedded_assets.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Length given explicitly so the zero bytes are kept; it shows the content signature winning over
// the .bin extension.
const std::string kPng("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);

// A small table built the way the packer builds the real one.
class SmallTable {
 public:
  explicit SmallTable(std::map<std::string, std::string> files) {
    for (auto& [key, content] : files) {
      // Room for the worst case plus a margin; size comes back as the packed length and the string
      // is trimmed to it.
      std::string packed(BrotliEncoderMaxCompressedSize(content.size()) + 16, '\0');
      std::size_t size = packed.size();
      EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                                        reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                                        reinterpret_cast<std::uint8_t*>(packed.data())));
      packed.resize(size);
      keys_.push_back(key);
      data_.push_back(std::move(packed));
      // The unpacked size is kept beside each packed body.
      sizes_.push_back(content.size());
    }
    // Entries are made in a second pass, once every string is in place, because they point into
    // data_; keys_ is sorted since std::map gave the files in key order.
    for (std::size_t i = 0; i < keys_.size(); ++i) {  // std::map iterates in key order
      entries_.push_back(
          {keys_[i], reinterpret_cast<const std::uint8_t*>(data_[i].data()), data_[i].size(), sizes_[i]});
    }
  }
  // The table borrows entries_, so the SmallTable has to outlive it.
  AssetTable table() const { return {entries_.data(), entries_.size()}; }

 private:
  std::vector<std::string> keys_, data_;
  std::vector<std::size_t> sizes_;
  std::vector<AssetEntry> entries_;
};

// A nested index, a name with non-ASCII characters and a space, a binary with a signature and a
// font, one for each rule below.
const std::map<std::string, std::string> kFiles{
    {"/index.html", "<!doctype html><title>page</title><script type=module src=./assets/app-1.js></script>"},
    {"/about.html", "<p>about</p>"},
    {"/docs/index.html", "<p>docs</p>"},
    {"/assets/app-1.js", "export const x = 1;"},
    {"/assets/style.css", "body{}"},
    {"/icon.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>"},
    {"/data.json", "{}"},
    {"/報告 1.txt", "chinese name"},
    {"/logo.bin", kPng},
    {"/font.woff2", "wOF2rest"},
};

std::string body_text(const platform::AssetResponse& r) { return std::string(r.body.begin(), r.body.end()); }

TEST(ServeAsset, ChoosesTheFileByTheServingRules) {
  const SmallTable small(kFiles);
  const AssetTable t = small.table();
  struct Case {
    const char* request;
    const char* served;  // key of the file answered
    const char* type;
  };
  // An empty path or the bare origin gives index.html; a name without .html, or with a trailing
  // slash, finds name.html or name/index.html; escapes are decoded before lookup and a doubled
  // slash is collapsed; anything unknown or undecodable falls back to index.html.
  const Case cases[] = {
      {"orvantile://localhost", "/index.html", "text/html"},
      {"orvantile://localhost/", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"orvantile://localhost/?theme=dark&layout=split", "/index.html", "text/html"},
      {"orvantile://localhost/index.html?open=a.pdf#top", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},
      {"/about", "/about.html", "text/html"},
      {"/about/", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"orvantile://localhost/assets/app-1.js", "/assets/app-1.js", "text/javascript"},
      {"/assets/style.css", "/assets/style.css", "text/css"},
      {"/icon.svg", "/icon.svg", "image/svg+xml"},
      {"/data.json", "/data.json", "application/json"},
      {"/assets/%61pp-1.js", "/assets/app-1.js", "text/javascript"},
      {"/%E5%A0%B1%E5%91%8A%201.txt", "/報告 1.txt", "text/plain"},
      {"//assets/app-1.js", "/assets/app-1.js", "text/javascript"},
      {"/logo.bin", "/logo.bin", "image/png"},  // signature before extension
      {"/font.woff2", "/font.woff2", "font/woff2"},
      {"/assets/missing-abc.js", "/index.html", "text/html"},
      {"/no/such/page", "/index.html", "text/html"},
      {"/%FF", "/index.html", "text/html"},
      {"/about.html%3Fx", "/index.html", "text/html"},  // an escaped "?" is part of the name
  };
  for (const auto& c : cases) {
    const auto r = serve_asset(t, c.request);
    EXPECT_EQ(r.status, 200) << c.request;
    EXPECT_EQ(body_text(r), kFiles.at(c.served)) << c.request;  // served unchanged: no nonce, no policy
    EXPECT_EQ(r.content_type, c.type) << c.request;
  }
}

TEST(ServeAsset, IndexForLaunchDocumentsPreloadsTheirViewersChunks) {
  const std::string page = "<html><head><title>page</title></head><body></body></html>";
  // Besides the good lists: a listed file the table lacks, a name holding a quote, and a kind
  // given as a string instead of a list, none of which yields a link.
  const SmallTable small(std::map<std::string, std::string>{
      {"/index.html", page},
      {"/about.html", page},
      {"/assets/pdf-1.js", "1"},
      {"/assets/shared-1.js", "2"},
      {"/assets/docx-1.js", "3"},
      {"/assets/symbols-1.woff2", "4"},
      {"/launch_preloads.json",
       R"({"pdf":["assets/pdf-1.js","assets/shared-1.js","assets/symbols-1.woff2"],"docx":["assets/docx-1.js","assets/shared-1.js"],)"
       R"("xls":["assets/gone-1.js","assets/x\"y.js"],"ods":"assets/pdf-1.js"})"},
  });
  // Scripts get modulepreload links and the .woff2 a font preload, each ending in a newline and in
  // the order the kind's list gives.
  const auto link = [](const char* file) {
    return std::string("<link rel=\"modulepreload\" crossorigin href=\"./") + file + "\">\n";
  };
  const std::string font =
      "<link rel=\"preload\" as=\"font\" type=\"font/woff2\" crossorigin href=\"./assets/symbols-1.woff2\">\n";
  // shared-1.js is linked once even when two launched documents both list it, as the pdf plus docx
  // case shows.
  const std::string pdf = link("assets/pdf-1.js") + link("assets/shared-1.js") + font;
  struct Case {
    const char* request;
    std::string links;  // before </head>
  };
  // The kind comes from the launched name's extension, case ignored, after percent decoding;
  // repeated launches of one kind add nothing more.
  const Case cases[] = {
      {"orvantile://localhost/index.html?launch=a.pdf", pdf},
      {"orvantile://localhost/index.html?launch=%E5%A0%B1%E5%91%8A.PDF#x", pdf},
      {"orvantile://localhost/index.html?launch=a.pdf&launch=b.pdf", pdf},
      {"orvantile://localhost/index.html?launch=a.pdf&launch=b.docx", pdf + link("assets/docx-1.js")},
      {"orvantile://localhost/?layout=split&launch=b.docx", link("assets/docx-1.js") + link("assets/shared-1.js")},
      // none: no launch, none named, no extension, unknown kinds, files the table lacks or cannot name
      {"orvantile://localhost/index.html", ""},
      {"orvantile://localhost/index.html?launch", ""},
      {"orvantile://localhost/index.html?launch=", ""},
      {"orvantile://localhost/index.html?launch=README", ""},
      {"orvantile://localhost/index.html?launch=a.pdf%2Fb", ""},
      {"orvantile://localhost/index.html?launch=a.txt", ""},
      {"orvantile://localhost/index.html?launch=a.xls", ""},
      {"orvantile://localhost/index.html?launch=a.ods", ""},
      {"orvantile://localhost/index.html?open=a.pdf", ""},
      {"orvantile://localhost/index.html?xlaunch=a.pdf", ""},
  };
  // The expected page is the original with the links inserted right before </head>, so with no
  // links it stays unchanged.
  for (const auto& c : cases) {
    std::string expected = page;
    expected.insert(expected.find("</head>"), c.links);
    EXPECT_EQ(body_text(serve_asset(small.table(), c.request)), expected) << c.request;
  }
  // only the page itself
  EXPECT_EQ(body_text(serve_asset(small.table(), "orvantile://localhost/about.html?launch=a.pdf")), page);
}

// Falling back needs an index.html: in a table without one an unknown path is a 404.
TEST(ServeAsset, WithoutAPageAnUnknownPathIsNotFound) {
  const SmallTable small(std::map<std::string, std::string>{{"/a.js", "1"}});
  EXPECT_EQ(serve_asset(small.table(), "/b.js").status, 404);
  EXPECT_EQ(serve_asset(small.table(), "/a.js").status, 200);
}

// Lookup is exact: no added slash, no case folding, no extension guessing; load_asset gives
// nullopt for a miss.
TEST(FindAsset, ExactKeyOnly) {
  const SmallTable small(kFiles);
  const AssetTable t = small.table();
  EXPECT_NE(find_asset(t, "/index.html"), nullptr);
  EXPECT_EQ(find_asset(t, "index.html"), nullptr);
  EXPECT_EQ(find_asset(t, "/INDEX.html"), nullptr);
  EXPECT_EQ(find_asset(t, "/index.htm"), nullptr);
  EXPECT_EQ(find_asset(t, "/zzz"), nullptr);
  EXPECT_EQ(find_asset(t, ""), nullptr);
  EXPECT_FALSE(load_asset(t, "/nope").has_value());
}

// Extensions match without regard to case (a.HTM); no extension, a dot only in a folder name, or
// an unknown extension give application/octet-stream.
TEST(ContentType, SignaturesThenExtensions) {
  const std::pair<std::string, std::string> by_name[] = {
      {"a.html", "text/html"},
      {"a.HTM", "text/html"},
      {"m.mjs", "text/javascript"},
      {"f.woff", "font/woff"},
      {"f.ttf", "font/ttf"},
      {"f.otf", "font/otf"},
      {"w.wasm", "application/wasm"},
      {"p.jpg", "image/jpeg"},
      {"p.gif", "image/gif"},
      {"x.map", "application/json"},
      {"noext", "application/octet-stream"},
      {"dir.v1/noext", "application/octet-stream"},
      {"x.bcmap", "application/octet-stream"},
  };
  for (const auto& [name, type] : by_name) EXPECT_EQ(content_type_for(name, Bytes{'t', 'x', 't'}), type) << name;

  // The content is checked first even under a .js name; strings holding zero bytes are built with
  // an explicit length so the zeros stay.
  const std::pair<std::string, std::string> by_content[] = {
      {kPng, "image/png"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"GIF89a..", "image/gif"},
      {"%PDF-1.7", "application/pdf"},
      {std::string("PK\x03\x04", 4), "application/zip"},
      {"wOFFxxxx", "font/woff"},
      {std::string("\0asm\1\0\0\0", 8), "application/wasm"},
  };
  for (const auto& [content, type] : by_content) {
    EXPECT_EQ(content_type_for("file.js", Bytes(content.begin(), content.end())), type) << type;
  }
}

// Every file of the page the build embedded comes back byte for byte.
TEST(EmbeddedAssets, RoundTripTheDistFolder) {
  const fs::path dist = ORVANTILE_DIST_DIR;
  const AssetTable& table = embedded_assets();
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    ++files;
    // Keys are the path relative to dist, with forward slashes and a leading slash.
    const std::string key = "/" + fs::relative(e.path(), dist).generic_string();
    std::ifstream in(e.path(), std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    const Bytes content(text.begin(), text.end());  // as bytes: char may be signed
    const auto bytes = load_asset(table, key);
    ASSERT_TRUE(bytes.has_value()) << key;
    EXPECT_TRUE(*bytes == content) << key;
  }
  // Equal counts: the table holds nothing the folder lacks.
  EXPECT_EQ(table.count, files);
  EXPECT_TRUE(std::is_sorted(table.entries, table.entries + table.count,
                             [](const AssetEntry& a, const AssetEntry& b) { return a.key < b.key; }));

  // The bare origin is served as exactly the stored index.html, with no links added when nothing
  // is launched.
  const auto page = serve_asset(table, "orvantile://localhost/");
  EXPECT_EQ(page.content_type, "text/html");
  const auto index = load_asset(table, "/index.html");
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(page.body, *index);
}

}  // namespace
}  // namespace orv
