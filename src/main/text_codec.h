// Byte-to-text helpers shared by the launch scan, the hand-over, the save
// command and the asset server: percent-decoding and UTF-8 decoding, both
// the lossy form (U+FFFD per bad sequence) and the strict form with the
// position of the first error.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orv {

// Where strict decoding stopped. `error_len` is the length of the invalid
// sequence (1 to 3 bytes), or nullopt when the input ends inside a sequence
// that was valid so far.
struct Utf8Error {
  std::size_t valid_up_to = 0;
  std::optional<std::size_t> error_len;
};

// Length of the valid UTF-8 sequence at `pos`, or 0 when the bytes there do
// not start one; then `*bad_len` gets the length of the maximal subpart to
// replace and `*truncated` tells whether the input ended inside it.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t pos, std::size_t* bad_len, bool* truncated);

// Replaces every maximal invalid subpart with U+FFFD; valid text passes
// through unchanged.
std::string utf8_lossy(std::string_view bytes);

// nullopt when `bytes` is valid UTF-8.
std::optional<Utf8Error> utf8_check(std::string_view bytes);

// "invalid utf-8 sequence of {n} bytes from index {i}" or
// "incomplete utf-8 byte sequence from index {i}".
std::string utf8_error_text(const Utf8Error& error);

// Each "%" followed by two hexadecimal digits becomes that byte; every other
// byte, a lone "%" and "+" included, passes through.
std::string percent_decode(std::string_view text);

}  // namespace orv
