// The serial port's snapshot section: its layouts with and without the
// reference models, the older layouts still read, the checks, and a pad
// exchange that goes on after a load exactly where it stood.
#include <vector>

#include "input/sio_test_util.h"

using namespace sio_test;

namespace {

std::vector<uint8_t> section() {
  std::vector<uint8_t> s(sio_snapshot_bytes());
  sio_snapshot_write(s.data());
  return s;
}

class SioSnapshot : public SioTest {
 protected:
  void TearDown() override {
    sio_source_pad_ack = 0;
    sio_source_card = 0;
    pad_mode_model = 0;
    SioTest::TearDown();
  }
};

TEST_F(SioSnapshot, DefaultLayoutAndItsBoundaries) {
  EXPECT_EQ(sio_snapshot_bytes(), 569u);
  uint32_t ends[5];
  sio_snapshot_section_ends(ends);
  EXPECT_EQ(std::vector<uint32_t>(ends, ends + 5), (std::vector<uint32_t>{10, 38, 475, 533, 569}));
  for (uint32_t length : {569u, 565u, 561u, 545u}) EXPECT_EQ(sio_snapshot_shape_ok(length), 1) << length;
  for (uint32_t length : {570u, 568u, 560u, 544u, 0u}) EXPECT_EQ(sio_snapshot_shape_ok(length), 0) << length;
  EXPECT_EQ(sio_replay_snapshot_bytes(), 561u);
}

TEST_F(SioSnapshot, AnExchangeGoesOnAfterALoad) {
  connect_pad(0, SioPadType::digital);
  sio_set_pad_state_slot(0, 0xFFBF);
  select_slot(0);
  exchange(0x01);
  exchange(0x42);
  const std::vector<uint8_t> mid = section();
  const Byte third = exchange(0x00);
  const Byte fourth = exchange(0x00);
  deselect();

  sio_init();
  connect_pad(0, SioPadType::digital);
  sio_set_pad_state_slot(0, 0xFFBF);
  ASSERT_EQ(sio_snapshot_read(mid.data(), static_cast<uint32_t>(mid.size())), 1);
  EXPECT_EQ(section(), mid);
  EXPECT_EQ(sio_trace_seq, sio_irq_pending_byte_seq);
  slot_ = 0;
  EXPECT_EQ(exchange(0x00), third);
  EXPECT_EQ(exchange(0x00), fourth);
}

TEST_F(SioSnapshot, OlderLayoutsAndRefusals) {
  const std::vector<uint8_t> s = section();
  // The oldest layout: no rumble bytes, no tail.
  std::vector<uint8_t> old(s.begin(), s.begin() + 545);
  ASSERT_EQ(sio_snapshot_read(old.data(), 545), 1);
  EXPECT_EQ(std::vector<uint8_t>(pad_rumble_map[0], pad_rumble_map[0] + 6),
            (std::vector<uint8_t>{0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(pad_analog_device[0], 1);

  std::vector<uint8_t> bad = s;
  bad[569 - 2] = 0;  // analog device of port 0
  EXPECT_EQ(sio_snapshot_validate(bad.data(), 569), 0);
  bad = s;
  bad[561 + 2] = 16;  // JogCon motor command
  EXPECT_EQ(sio_snapshot_validate(bad.data(), 569), 0);
  bad = s;
  bad[561 + 4] = 2;  // lock flag
  EXPECT_EQ(sio_snapshot_read(bad.data(), 569), 0);
}

TEST_F(SioSnapshot, ReferenceModelsChangeTheLayout) {
  sio_source_pad_ack = 1;
  EXPECT_EQ(sio_snapshot_bytes(), 587u + 8u);
  EXPECT_EQ(sio_snapshot_shape_ok(569), 0) << "a default section under pad ACK model 1";
  std::vector<uint8_t> s = section();
  EXPECT_EQ(sio_snapshot_validate(s.data(), static_cast<uint32_t>(s.size())), 1);
  // The ACK pulse (the first model field) above 32.
  s[561] = 33;
  EXPECT_EQ(sio_snapshot_validate(s.data(), static_cast<uint32_t>(s.size())), 0);
  sio_source_pad_ack = 0;
  sio_source_card = 1;
  EXPECT_EQ(sio_snapshot_bytes(), 561u + 20u + 4u + 6u);
  pad_mode_model = 1;
  EXPECT_EQ(sio_snapshot_bytes(), 561u + 20u + 4u + 4u + 6u);
  sio_source_card = 0;
  EXPECT_EQ(sio_snapshot_bytes(), 569u) << "the mode model alone adds nothing";
  EXPECT_EQ(sio_snapshot_shape_ok(561), 0) << "but it reads no older layout";
}

}  // namespace
