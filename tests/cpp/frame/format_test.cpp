/*
 * Checks that qzThrow fills in its printf-style format and throws the text as a
 * std::runtime_error.
 */
#include "frame/format.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(QzThrow, ThrowsTheFormattedText) {
  try {
    qzThrow("%s: pgen only has 1 column, not %d", "src", 2);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "src: pgen only has 1 column, not 2");
  }
  try {
    // Text that formats to nothing must still throw.
    qzThrow("%s", "");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "");
  }
}
