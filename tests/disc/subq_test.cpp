// Subchannel Q records from the track table.
#include <gtest/gtest.h>

#include "disc/iso_reader.h"
#include "disc_test_util.h"

using namespace disc_test;

namespace {

std::string q_hex(const uint8_t* q) {
  std::string s;
  char b[4];
  for (int i = 0; i < 12; ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", q[i]);
    s += b;
  }
  return s;
}

TEST(SubchannelQ, Crc) {
  const char* check = "123456789";
  EXPECT_EQ(PS1::subq_crc16(reinterpret_cast<const uint8_t*>(check), 9), 0xCE3C);
}

TEST(SubchannelQ, Records) {
  TempDir dir("subq");
  // A data track at 0 and an audio track whose pregap (INDEX 00) begins at
  // 850 and whose data begins at 1000; the file is sparse.
  Bytes head = raw_sector(0, 2);
  write_bytes(dir / "a.bin", head);
  fs::resize_file(dir / "a.bin", 1100 * 2352);
  write_text(dir / "a.cue",
             "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:11:25\n"
             "INDEX 01 00:13:25\n");
  PS1::ISOReader r;
  ASSERT_TRUE(r.Open((dir / "a.cue").string()));
  const struct {
    uint32_t lba;
    const char* q;
  } cases[] = {
      {0, "41 01 01 00 00 00 00 00 02 00 28 32"},
      {900, "01 02 00 00 01 25 00 00 14 00 F7 29"},  // in the pregap, counting down
      {849, "41 01 01 00 11 24 00 00 13 24"},        // the last sector of track 1
      {1000, "01 02 01 00 00 00 00 00 15 25"},       // the start of track 2
      {1099, "01 02 01 00 01 24 00 00 16 49"},
      {5000, "01 02 01 00 53 25 00 01 08 50"},       // past the last sector: still track 2
  };
  for (const auto& c : cases) {
    uint8_t q[12];
    bool valid = false;
    ASSERT_TRUE(r.ReadSubChannelQ(c.lba, q, &valid)) << c.lba;
    EXPECT_TRUE(valid);
    const std::string got = q_hex(q);
    EXPECT_EQ(got.substr(0, std::strlen(c.q)), c.q) << c.lba;
    EXPECT_EQ((q[10] << 8) | q[11], PS1::subq_crc16(q, 10)) << c.lba;
    uint8_t source[12];
    ASSERT_TRUE(r.ReadSourceSubChannelQ(c.lba, source, &valid));
    EXPECT_EQ(Bytes(q, q + 12), Bytes(source, source + 12)) << c.lba;
  }
  uint8_t q[12];
  bool valid = false;
  EXPECT_FALSE(r.ReadSubChannelQ(0, nullptr, &valid));
  EXPECT_FALSE(r.ReadSubChannelQ(0, q, nullptr));
  r.Close();
  EXPECT_FALSE(r.ReadSubChannelQ(0, q, &valid));
  EXPECT_FALSE(valid);
}

}  // namespace
