/*
 * Checks hex output into a caller's buffer and as a string.
 */
#include "base/hex.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(Hex, TwoLowerCaseDigitsPerByteAndATerminator) {
  const uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  // Two digits for each of 4 bytes, plus the terminator.
  char out[9];
  // With no zero bytes beforehand, the terminator must come from hex_encode.
  std::memset(out, 'x', sizeof out);
  psx::hex_encode(bytes, 4, out);
  EXPECT_STREQ(out, "000fa5ff");
  EXPECT_EQ(psx::hex_string(bytes, 4), "000fa5ff");
  EXPECT_EQ(psx::hex_string(bytes, 0), "");
}
