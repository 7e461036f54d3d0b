/*
 * Checks little-endian loads at several offsets and division that rounds up.
 */
#include "util/bytes.h"

#include <gtest/gtest.h>

TEST(UtilBytes, LittleEndianLoadsReadTheLowByteFirst) {
  const unsigned char bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xF8, 0xFF};
  EXPECT_EQ(util::LoadLe16(bytes), 0x0201u);
  EXPECT_EQ(util::LoadLe32(bytes), 0x04030201u);
  EXPECT_EQ(util::LoadLe64(bytes), 0xF807060504030201ull);
  // Unaligned, and with the top bit set: no sign extension.
  EXPECT_EQ(util::LoadLe16(bytes + 7), 0xFFF8u);
  // Bytes 5 to 8 are 06 07 F8 FF, and the last becomes the highest.
  EXPECT_EQ(util::LoadLe32(bytes + 5), 0xFFF80706u);
}

TEST(UtilBytes, DivUpRoundsUpExactlyAtMultiples) {
  EXPECT_EQ(util::DivUp(0, 64), 0u);
  EXPECT_EQ(util::DivUp(1, 64), 1u);
  EXPECT_EQ(util::DivUp(64, 64), 1u);
  EXPECT_EQ(util::DivUp(65, 64), 2u);
  // 2^40 leaves remainder 1 on division by 3, so this rounds up, with a value beyond 32 bits.
  EXPECT_EQ(util::DivUp(uint64_t{1} << 40, 3), ((uint64_t{1} << 40) + 2) / 3);
}
