// Sector parity: the P and Q bytes of the test disc's Mode 1 and Mode 2
// Form 1 sectors (written by tests/fixtures/mkdisc.py, whose parity chdman
// accepts) are what the reader computes.
#include <gtest/gtest.h>

#include "disc/cd_ecc.h"
#include "disc_test_util.h"

using namespace disc_test;

namespace {

TEST(SectorParity, MatchesTheTestDisc) {
  for (const char* name : {"mode1.bin", "disc.bin"}) {
    const Bytes bin = read_bytes(kFixture / name);
    ASSERT_GT(bin.size(), 0u) << name;
    for (size_t at = 0; at + 2352 <= bin.size(); at += 2352) {
      Bytes s(bin.begin() + at, bin.begin() + at + 2352);
      ASSERT_TRUE(PS1::cd_ecc_matches(s.data())) << name << " sector " << at / 2352;
      Bytes wiped = s;
      std::fill(wiped.begin() + 2076, wiped.end(), 0);
      PS1::cd_ecc_generate(wiped.data());
      ASSERT_EQ(wiped, s) << name << " sector " << at / 2352;
    }
    Bytes damaged(bin.begin(), bin.begin() + 2352);
    damaged[100] ^= 1;
    EXPECT_FALSE(PS1::cd_ecc_matches(damaged.data())) << name;
  }
  // A Mode 2 Form 1 sector's parity does not cover its header; Mode 1's does.
  Bytes form1(read_bytes(kFixture / "disc.bin"));
  form1.resize(2352);
  form1[14] ^= 0x01;
  EXPECT_TRUE(PS1::cd_ecc_matches(form1.data()));
  Bytes mode1(read_bytes(kFixture / "mode1.bin"));
  mode1.resize(2352);
  mode1[14] ^= 0x01;
  EXPECT_FALSE(PS1::cd_ecc_matches(mode1.data()));
}

}  // namespace
