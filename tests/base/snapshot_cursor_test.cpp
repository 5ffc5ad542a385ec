/*
 * Checks the cursors that write and read snapshot data in little-endian order. One emitter runs
 * twice, first on a counting writer to learn the size and then on a buffer of that size, and a
 * reader takes the items back in the same order. A failure is sticky in both directions, so a
 * chain of calls can be checked once at its end.
 */
#include "base/snapshot_cursor.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One emitter gives both the size (counting pass) and the bytes.
bool emit(PstWriter& w) {
  return pst_w_u8(w, 0xAB) && pst_w_u16(w, 0x1234) && pst_w_u32(w, 0xDEADBEEF) &&
         pst_w_u64(w, 0x0102030405060708ull) && pst_w_bytes(w, "xyz", 3);
}

TEST(SnapshotCursor, CountingPassMatchesWrittenBytesLittleEndian) {
  PstWriter counter = pst_counter();
  ASSERT_TRUE(emit(counter));
  // 1 + 2 + 4 + 8 + 3 bytes.
  ASSERT_EQ(counter.count, 18u);

  std::vector<uint8_t> buf(counter.count);
  PstWriter w = pst_writer(buf.data(), buf.size());
  ASSERT_TRUE(emit(w));
  EXPECT_EQ(w.count, buf.size());
  const std::vector<uint8_t> expected = {0xAB, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE, 0x08, 0x07,
                                         0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 'x', 'y', 'z'};
  EXPECT_EQ(buf, expected);

  PstReader r = pst_reader(buf.data(), buf.size());
  uint8_t a;
  uint16_t b;
  uint32_t c;
  uint64_t d;
  char s[3];
  ASSERT_TRUE(pst_r_u8(r, &a) && pst_r_u16(r, &b) && pst_r_u32(r, &c) && pst_r_u64(r, &d) &&
              pst_r_bytes(r, s, 3));
  EXPECT_EQ(a, 0xAB);
  EXPECT_EQ(b, 0x1234);
  EXPECT_EQ(c, 0xDEADBEEFu);
  EXPECT_EQ(d, 0x0102030405060708ull);
  EXPECT_EQ(pst_r_remaining(r), 0u);
}

TEST(SnapshotCursor, WritePastEndAbandonsAndWritesNothingFurther) {
  uint8_t buf[6] = {0};
  PstWriter w = pst_writer(buf, sizeof buf);
  EXPECT_TRUE(pst_w_u32(w, 0x11223344));
  // Two of the six bytes are left, too few for four.
  EXPECT_FALSE(pst_w_u32(w, 0x55667788)) << "an item that does not fit whole fails";
  EXPECT_TRUE(w.failed);
  EXPECT_EQ(buf[4], 0) << "no partial item";
  // One byte would still fit, so the refusal comes from the earlier failure.
  EXPECT_FALSE(pst_w_u8(w, 1)) << "a failed writer stays failed";
  EXPECT_EQ(buf[4], 0);
}

TEST(SnapshotCursor, ShortReadFailsAndLeavesOutputUntouched) {
  uint8_t buf[3] = {1, 2, 3};
  PstReader r = pst_reader(buf, sizeof buf);
  // A recognisable value, so that even a partial store would show.
  uint32_t v = 0xCAFEF00D;
  EXPECT_FALSE(pst_r_u32(r, &v));
  EXPECT_EQ(v, 0xCAFEF00Du);
  EXPECT_TRUE(r.failed);
  uint8_t b = 0;
  EXPECT_FALSE(pst_r_u8(r, &b)) << "a failed reader stays failed";
}

}  // namespace
