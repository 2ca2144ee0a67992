/*
 * Checks the association functions on this host: the status answer must equal the expected text
 * and repeat identically, while every change request answers the Windows-only text, whatever
 * extensions it names.
 */
#include <gtest/gtest.h>

#include <string>

#include "assoc/assoc.h"
#include "expected_texts.h"

namespace orv {
namespace {

TEST(AssocStatus, AnswersTheTenTypesByteForByte) {
  EXPECT_EQ(assoc_status_json(), testing::ASSOC_STATUS_JSON);
  EXPECT_EQ(assoc_status_json(), assoc_status_json());  // the same every time
}

TEST(AssocChanges, AlwaysAnswerWindowsOnly) {
  const std::string text = testing::WINDOWS_ONLY_TEXT;
  EXPECT_EQ(assoc_register({}), text);
  EXPECT_EQ(assoc_register({"docx", "unknown"}), text);
  EXPECT_EQ(assoc_unregister(), text);
  EXPECT_EQ(assoc_pick_default("pdf"), text);
  EXPECT_EQ(assoc_open_settings(), text);
}

}  // namespace
}  // namespace orv
