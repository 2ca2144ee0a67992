/*
 * Decodes bytes into text. utf8_sequence_length is the single decoder: utf8_lossy steps through
 * input with it, writing U+FFFD for each rejected run and moving past bad_len bytes, while
 * utf8_check stops at the first rejection and reports its position. percent_decode is independent
 * and does no UTF-8 checking of the bytes it produces.
 */
#include "main/text_codec.h"

#include <cstdint>

namespace orv {
namespace {

// U+FFFD in UTF-8, appended once per rejected run.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool in(std::uint8_t b, std::uint8_t lo, std::uint8_t hi) { return b >= lo && b <= hi; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Precondition: pos < bytes.size(), since at(pos) is not bounds-checked. Both callers loop only
// while that holds.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t pos, std::size_t* bad_len, bool* truncated) {
  const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = at(pos);
  *bad_len = 1;
  *truncated = false;
  if (lead < 0x80) return 1;

  // The range allowed for the second byte depends on the lead byte; it rules
  // out overlong forms, surrogates and code points above U+10FFFF.
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;
  // Examples: E0 80 80 is overlong and fails at its second byte with bad_len 1. ED A0 80 would be
  // a surrogate and is refused by hi = 9F. F4 90 80 80 is above U+10FFFF and is refused by hi =
  // 8F. Leads C0, C1 and F5 to FF reach the final else.
  if (in(lead, 0xC2, 0xDF)) {
    need = 2;
  } else if (lead == 0xE0) {
    need = 3, lo = 0xA0;
  } else if (in(lead, 0xE1, 0xEC) || in(lead, 0xEE, 0xEF)) {
    need = 3;
  } else if (lead == 0xED) {
    need = 3, hi = 0x9F;
  } else if (lead == 0xF0) {
    need = 4, lo = 0x90;
  } else if (in(lead, 0xF1, 0xF3)) {
    need = 4;
  } else if (lead == 0xF4) {
    need = 4, hi = 0x8F;
  } else {
    return 0;  // a continuation byte or a byte that never starts a sequence
  }

  // bad_len = k counts the valid bytes before the failing one. Example: E2 82 41 fails at k=2, so
  // lossy writes one U+FFFD and resumes at 41.
  for (std::size_t k = 1; k < need; ++k) {
    // Example: F0 9F at the end of input gives bad_len 2 and truncated, which utf8_check reports
    // as incomplete.
    if (pos + k >= bytes.size()) {
      *bad_len = k;
      *truncated = true;
      return 0;
    }
    const std::uint8_t b = at(pos + k);
    const bool ok = k == 1 ? in(b, lo, hi) : in(b, 0x80, 0xBF);
    if (!ok) {
      *bad_len = k;
      return 0;
    }
  }
  return need;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t bad = 0;
    bool truncated = false;
    const std::size_t n = utf8_sequence_length(bytes, pos, &bad, &truncated);
    if (n > 0) {
      out.append(bytes.substr(pos, n));
      pos += n;
    } else {
      out.append(kReplacement);
      // bad is always at least 1, so the loop always advances.
      pos += bad;
    }
  }
  return out;
}

std::optional<Utf8Error> utf8_check(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t bad = 0;
    bool truncated = false;
    const std::size_t n = utf8_sequence_length(bytes, pos, &bad, &truncated);
    if (n == 0) {
      Utf8Error e;
      e.valid_up_to = pos;
      // A truncated sequence leaves error_len empty, which utf8_error_text words as "incomplete".
      if (!truncated) e.error_len = bad;
      return e;
    }
    pos += n;
  }
  return std::nullopt;
}

std::string utf8_error_text(const Utf8Error& error) {
  if (error.error_len) {
    return "invalid utf-8 sequence of " + std::to_string(*error.error_len) + " bytes from index " +
           std::to_string(error.valid_up_to);
  }
  return "incomplete utf-8 byte sequence from index " + std::to_string(error.valid_up_to);
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The escape is decoded only when both hex digits exist and are valid; otherwise the "%" is
    // copied and the next characters are read normally.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // Both cases of hex digits are accepted. Example: "%4a" gives 4*16+10 = 74. Any byte
        // value, NUL included, can result.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace orv
