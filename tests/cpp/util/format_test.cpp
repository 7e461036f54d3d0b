#include "util/format.h"

#include <gtest/gtest.h>

#include <string>

TEST(StringSnprintf, LengthsAroundTheFirstCapacity) {
  // 99 characters fit the first buffer; 100 and more need the exact regrowth.
  for (size_t len : {0u, 1u, 98u, 99u, 100u, 101u, 250u, 10000u}) {
    const std::string text(len, 'x');
    EXPECT_EQ(string_snprintf("%s", text.c_str()), text) << len;
  }
}

TEST(StringSnprintf, FormatsLikePrintf) {
  EXPECT_EQ(string_snprintf("%.8f", 0.5), "0.50000000");
  EXPECT_EQ(string_snprintf("%u", 4294967295u), "4294967295");
  EXPECT_EQ(string_snprintf("%s: out of data (record %d requested but only %d in file)", "g", 11, 10),
            "g: out of data (record 11 requested but only 10 in file)");
  // Arguments survive a retry: the second attempt re-reads them from the start.
  const std::string long_text(150, 'y');
  EXPECT_EQ(string_snprintf("%d-%s-%d", 7, long_text.c_str(), 9), "7-" + long_text + "-9");
}
