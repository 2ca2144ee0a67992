#include <gtest/gtest.h>

#include <string>

#include "main/text_codec.h"

namespace orv {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct LossyCase {
  const char* what;
  std::string bytes;
  std::string text;
};

// One U+FFFD per maximal subpart of an ill-formed sequence.
TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  const LossyCase cases[] = {
      {"ascii", "plain.docx", "plain.docx"},
      {"valid CJK and emoji", "報告 \xF0\x9F\x98\x80", "報告 \xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80z", "a" + R + "z"},
      {"byte never valid", "\xFF\xFE", R + R},
      {"overlong two-byte", "\xC0\xAF", R + R},
      {"overlong three-byte", "\xE0\x80\xAF", R + R + R},
      {"surrogate", "\xED\xA0\x80", R + R + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"cut short, then ASCII",
       "\xE5\xA0"
       "A",
       R + "A"},
      {"cut short at end", "x\xF0\x9F\x98", "x" + R},
      {"two broken in a row", "\xE5\xA0\xE5\xA0", R + R},
      {"invalid name byte in a path", "/tmp/bad\xFFname.docx", "/tmp/bad" + R + "name.docx"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.text) << c.what;
}

struct StrictCase {
  std::string bytes;
  std::string error;  // empty: valid
};

TEST(Utf8Check, ReportsWhereTheValidPartEndsAndTheBadLength) {
  const StrictCase cases[] = {
      {"/a/報告.docx", ""},
      {"\xFF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"a\xE5\xA0", "incomplete utf-8 byte sequence from index 1"},
      {"ab\xE5\xA0z", "invalid utf-8 sequence of 2 bytes from index 2"},
      {"\xF0\x9F\x98z", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"ok\xC3", "incomplete utf-8 byte sequence from index 2"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) {
    const auto e = utf8_check(c.bytes);
    if (c.error.empty()) {
      EXPECT_FALSE(e.has_value()) << c.bytes;
    } else {
      ASSERT_TRUE(e.has_value()) << c.bytes;
      EXPECT_EQ(utf8_error_text(*e), c.error);
    }
  }
}

TEST(PercentDecode, DecodesOnlyPercentWithTwoHexDigits) {
  const std::pair<std::string, std::string> cases[] = {
      {"%2Fa%2f%E5%A0%B1", "/a/\xE5\xA0\xB1"},
      {"a+b c", "a+b c"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz%4g", "%zz%4g"},
      {"%%41", "%A"},
      {"%00", std::string("\0", 1)},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

}  // namespace
}  // namespace orv
