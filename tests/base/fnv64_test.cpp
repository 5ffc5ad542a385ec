#include "base/fnv64.h"

#include <gtest/gtest.h>

namespace {

// Values computed by hand from the definition: basis 0x14650FB0739D0383,
// step hash = (hash XOR value) * 0x100000001B3 mod 2^64.
TEST(Fnv64, StepsFollowTheDefinition) {
  EXPECT_EQ(psx_fnv64_bytes(kPsxFnv64Basis, nullptr, 0), kPsxFnv64Basis);
  uint64_t one = (kPsxFnv64Basis ^ 0x61) * 0x100000001B3ull;
  EXPECT_EQ(psx_fnv64_bytes(kPsxFnv64Basis, "a", 1), one);
  const uint32_t word = 0x04030201;
  const uint8_t bytes[4] = {1, 2, 3, 4};
  EXPECT_EQ(psx_fnv64_words_le(kPsxFnv64Basis, &word, 1),
            psx_fnv64_bytes(kPsxFnv64Basis, bytes, 4))
      << "words are folded lowest byte first";
  EXPECT_NE(psx_fnv64_mix(kPsxFnv64Basis, word), psx_fnv64_words_le(kPsxFnv64Basis, &word, 1))
      << "a whole-word fold differs from a byte fold";
}

}  // namespace
