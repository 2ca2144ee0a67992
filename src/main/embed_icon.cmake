# cmake -DIN=<raw rgba> -DOUT=<source> -P embed_icon.cmake
# Writes the 32 x 32 RGBA window icon as a C++ array.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hex_len)
if(NOT hex_len EQUAL 8192)
  message(FATAL_ERROR "${IN}: expected 4096 bytes of 32 x 32 RGBA, got ${hex_len} hex digits")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUT}.tmp"
  "// Generated from the 32 x 32 icon; do not edit.\n"
  "#include <cstdint>\n\n"
  "namespace orv {\n"
  "extern const std::uint8_t WINDOW_ICON_RGBA[32 * 32 * 4];\n"
  "const std::uint8_t WINDOW_ICON_RGBA[32 * 32 * 4] = {\n    ${bytes}\n};\n"
  "}  // namespace orv\n")
file(RENAME "${OUT}.tmp" "${OUT}")
