// The port's registers, the byte and acknowledge timing, and interrupt 7.
#include <functional>

#include "core/psx_cycles.h"

#include "sio_test_util.h"

using namespace sio_test;

namespace {

class SioPort : public SioTest {};

TEST_F(SioPort, ADigitalPollIsPacedByteByByteWithInterrupt7OnEachAcknowledge) {
  connect_pad(0, SioPadType::digital);
  sio_set_pad_state_slot(0, 0xFFF6);  // Select and Start pressed
  select_slot(0);
  EXPECT_EQ(sio_peek_stat() & 0x7, 0x5);  // TX ready and finished, nothing received

  sio_write(kData, 0x01, 1);
  EXPECT_EQ(sio_peek_stat() & 0x5, 0) << "TX ready and finished clear while shifting";
  EXPECT_EQ(sio_cycles_to_irq(0x80), 1088u);
  sio_advance(1087);
  EXPECT_EQ(sio_peek_stat() & 0x2, 0) << "no answer before the byte is out";
  sio_advance(1);
  EXPECT_EQ(sio_peek_stat() & 0x87, 0x07) << "answer in, ACK not yet visible";
  EXPECT_EQ(sio_cycles_to_irq(0x80), 170u);
  sio_advance(169);
  EXPECT_EQ(sio_peek_stat() & 0x80, 0);
  EXPECT_EQ(i_stat & 0x80, 0u);
  sio_advance(1);
  EXPECT_EQ(sio_peek_stat() & 0x280, 0x280) << "ACK and interrupt request";
  EXPECT_EQ(i_stat & 0x80, 0x80u);
  EXPECT_EQ(sio_read(kData), 0xFFu);
  ctrl(select_ctrl(0) | 0x10);
  EXPECT_EQ(sio_peek_stat() & 0x280, 0) << "control bit 4 acknowledges";

  // The rest of the poll: 42 00 00 00 -> 41 5A b0 b1; the fourth byte is the
  // last one acknowledged.
  std::vector<uint8_t> rx;
  std::vector<bool> ack;
  for (uint8_t b : {0x42, 0x00, 0x00, 0x00}) {
    const Byte r = exchange(b);
    rx.push_back(r.rx);
    ack.push_back(r.ack && r.irq);
  }
  deselect();
  EXPECT_EQ(hex(rx), "41 5A F6 FF");
  EXPECT_EQ(ack, (std::vector<bool>{true, true, true, false}));
}

TEST_F(SioPort, AnAnalogPollSendsTheSticksWithEightAcknowledges) {
  connect_pad(0, SioPadType::analog);
  sio_set_pad_state_slot(0, 0xBFFF);  // Cross
  sio_set_pad_sticks(0, 0x10, 0x20, 0x30, 0x40);
  const Transfer t = transfer({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(t.text(), "FF 73 5A FF BF 30 40 10 20");
  EXPECT_EQ(t.acks(), 8);
  EXPECT_FALSE(t.ack.back());
}

// The pacing edge cases, each from a fresh port with a digital pad on port 1
// and slot 0 selected.
TEST_F(SioPort, PacingEdgeCases) {
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"an untimed ACK is seen by two status reads and clear from the third",
       [&] {
         sio_write(kData, 0x01, 1);
         sio_advance(1088 + 170);
         EXPECT_EQ(sio_read(kStat) & 0x80, 0x80u);
         EXPECT_EQ(sio_read(kStat) & 0x80, 0x80u);
         EXPECT_EQ(sio_read(kStat) & 0x80, 0u);
       }},
      {"a second byte waits for the first, a third is dropped",
       [&] {
         const uint32_t seq = sio_get_seq();
         SioPaceState before;
         sio_get_pace_state(&before);
         sio_write(kData, 0x01, 1);
         sio_advance(100);
         sio_write(kData, 0x42, 1);  // buffered
         sio_write(kData, 0x99, 1);  // dropped
         SioPaceState p;
         sio_get_pace_state(&p);
         EXPECT_EQ(p.writes_buffered - before.writes_buffered, 1u);
         EXPECT_EQ(p.writes_dropped_busy - before.writes_dropped_busy, 1u);
         sio_advance(988);
         EXPECT_EQ(sio_get_seq() - seq, 1u) << "first byte routed at 1,088";
         EXPECT_EQ(sio_cycles_to_irq(0x80), 170u) << "its ACK comes before the second byte";
         sio_advance(1087);
         EXPECT_EQ(sio_get_seq() - seq, 1u);
         sio_advance(1);
         EXPECT_EQ(sio_get_seq() - seq, 2u) << "second byte took another 1,088 cycles";
         EXPECT_EQ(sio_peek_rx_data(), 0x41) << "the pad answered 0x42, not 0x99";
         sio_advance(100000);
         EXPECT_EQ(sio_get_seq() - seq, 2u) << "the third byte never went out";
       }},
      {"disabling TX cancels a shift: the byte is never routed",
       [&] {
         const uint32_t seq = sio_get_seq();
         sio_write(kData, 0x01, 1);
         sio_advance(500);
         ctrl(0x1002);  // TX enable falls, still selected
         EXPECT_EQ(sio_peek_stat() & 0x5, 0x5);
         EXPECT_EQ(g_sio_timing_active, 0);
         sio_advance(10000);
         EXPECT_EQ(sio_get_seq(), seq);
         EXPECT_EQ(sio_peek_stat() & 0x82, 0);
       }},
      {"control bit 6 resets status, mode, control and baud",
       [&] {
         sio_write(kMode, 0x000D, 2);
         sio_write(kBaud, 0x0088, 2);
         sio_write(kData, 0x01, 1);
         sio_advance(1088 + 170);
         EXPECT_NE(sio_peek_stat(), 5);
         ctrl(0x1043);  // reset with TX enable, select and IRQ enable written along
         EXPECT_EQ(sio_peek_stat(), 5);
         EXPECT_EQ(sio_read(kMode), 0u);
         EXPECT_EQ(sio_read(kCtrl), 0u);
         EXPECT_EQ(sio_read(kBaud), 0u);
         EXPECT_EQ(g_sio_timing_active, 0);
       }},
      {"with the ACK interrupt disabled the ACK shows without an interrupt",
       [&] {
         ctrl(0x0003);
         sio_write(kData, 0x01, 1);
         sio_advance(1088 + 170);
         EXPECT_EQ(sio_peek_stat() & 0x280, 0x080);
         EXPECT_EQ(i_stat & 0x80, 0u);
       }},
      {"a masked port reports no event, even while shifting",
       [&] {
         sio_write(kData, 0x01, 1);
         EXPECT_EQ(sio_cycles_to_irq(0x7F), 0xFFFFFFFFu);
         EXPECT_EQ(sio_cycles_to_irq(0x80), 1088u);
       }},
      {"a shift completion and an ACK due on the same cycle: the byte first, then the ACK",
       [&] {
         // An ACK promised earlier and a byte nobody answers, both due now.
         sio_pending_ack = 1;
         sio_ack_remaining = 1088;
         sio_pending_ack_irq_en = 1;
         ctrl(0x1003 | 0x2000);  // slot 1: no pad there
         const uint32_t seq = sio_get_seq();
         sio_write(kData, 0x01, 1);
         sio_advance(1088);
         EXPECT_EQ(sio_get_seq() - seq, 1u);
         EXPECT_EQ(sio_peek_rx_data(), 0xFF);
         EXPECT_EQ(sio_peek_stat() & 0x282, 0x282) << "byte in, ACK and interrupt in the same call";
         EXPECT_EQ(i_stat & 0x80, 0x80u);
       }},
      {"an interrupt request still pending is not raised again",
       [&] {
         const uint32_t irqs = sio_get_irq_ring(nullptr, nullptr);
         sio_write(kData, 0x01, 1);
         sio_advance(1088 + 170);
         EXPECT_EQ(sio_get_irq_ring(nullptr, nullptr) - irqs, 1u);
         i_stat = 0;
         sio_write(kData, 0x42, 1);  // no control bit 4 in between
         sio_advance(1088 + 170);
         EXPECT_EQ(sio_peek_stat() & 0x80, 0x80) << "the ACK still shows";
         EXPECT_EQ(i_stat & 0x80, 0u);
         EXPECT_EQ(sio_get_irq_ring(nullptr, nullptr) - irqs, 1u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    connect_pad(0, SioPadType::digital);
    select_slot(0);
    c.run();
  }
}

TEST_F(SioPort, AnAcknowledgeStillVisibleFromTheLastByteIsNotTakenForTheNextOne) {
  // A guest polling without the ACK interrupt leaves the ACK bit of b0
  // visible, then enables the interrupt and writes the poll's last byte,
  // which the pad does not acknowledge: no acknowledge and no interrupt may
  // follow it.
  connect_pad(0, SioPadType::digital);
  ctrl(0x0003);
  for (uint8_t b : {0x01, 0x42, 0x00, 0x00}) {
    sio_write(kData, b, 1);
    sio_advance(1088 + 170);
  }
  ASSERT_EQ(sio_peek_stat() & 0x280, 0x080);
  ctrl(0x1003);
  i_stat = 0;
  sio_write(kData, 0x00, 1);
  sio_advance(1088 + 170);
  EXPECT_EQ(sio_peek_rx_data(), 0xFF) << "b1";
  EXPECT_EQ(sio_pending_ack, 0);
  EXPECT_EQ(sio_peek_stat() & 0x280, 0);
  EXPECT_EQ(i_stat & 0x80, 0u);
}

TEST_F(SioPort, TheDelayedInterruptLatchCountsDownOnRegisterAccesses) {
  // Only a restored snapshot arms the latch; each access steps it.
  sio_irq_pending = 1;
  sio_irq_countdown = 3;
  EXPECT_EQ(sio_cycles_to_irq(0x80), 3u);
  sio_read(kMode);
  sio_tick(0);
  EXPECT_EQ(i_stat & 0x80, 0u);
  sio_write(kMode, 0, 2);
  EXPECT_EQ(i_stat & 0x80, 0x80u);
  EXPECT_EQ(sio_peek_stat() & 0x285, 0x285);
  EXPECT_EQ(sio_irq_pending, 0);
  EXPECT_EQ(sio_peek_ack_visible_reads(), 2);
}

TEST_F(SioPort, PresentationIsHeldDuringACardTransferUntilItStalls) {
  EXPECT_EQ(sio_hold_present_for_card(), 0) << "no card activity";
  psx_cycle_count = 1000;
  select_slot(0);
  exchange(0x81);
  exchange(0x52);  // a read in progress
  ASSERT_EQ(sio_card_protocol_active(), 1);
  EXPECT_EQ(sio_hold_present_for_card(), 1);
  psx_cycle_count += 5644799;
  EXPECT_EQ(sio_hold_present_for_card(), 1);
  psx_cycle_count += 1;
  EXPECT_EQ(sio_hold_present_for_card(), 0) << "no byte for 5,644,800 cycles";
  exchange(0x00);
  EXPECT_EQ(sio_hold_present_for_card(), 1) << "a byte moved";
  deselect();
  EXPECT_EQ(sio_hold_present_for_card(), 0);
  psx_cycle_count = 0;
}

TEST_F(SioPort, RegistersOfBothPortsReadBackAsStored) {
  sio_write(0x1F801058, 0x1234, 2);
  sio_write(0x1F80105A, 0xFFFF, 2);
  sio_write(0x1F80105E, 0x00AB, 2);
  EXPECT_EQ(sio_read(0x1F801058), 0x1234u);
  EXPECT_EQ(sio_read(0x1F80105A), 0xFFAFu);
  EXPECT_EQ(sio_read(0x1F80105E), 0x00ABu);
  EXPECT_EQ(sio_read(0x1F801050), 0u) << "the second port's data register";
  EXPECT_EQ(sio_read(0x1F801054), 0u) << "and its status";
  sio_write(kMode, 0x1000D, 2);
  EXPECT_EQ(sio_read(kMode), 0x000Du);
}

TEST_F(SioPort, TheDiagnosticRingsExistOnlyWhileArmed) {
  const SioTraceEntry* trace = nullptr;
  EXPECT_EQ(sio_diag_rings_armed(), 0);
  connect_pad(0, SioPadType::digital);
  const uint32_t seq = sio_get_seq();
  transfer({0x01, 0x42});
  EXPECT_EQ(sio_get_trace(&trace, nullptr) - seq, 2u) << "the sequence runs unarmed";
  EXPECT_EQ(trace, nullptr);

  sio_diag_rings_arm(1);
  const uint32_t irq_seq = sio_get_irq_ring(nullptr, nullptr);
  transfer({0x01, 0x42, 0x00});
  uint32_t next = 0;
  EXPECT_EQ(sio_get_trace(&trace, &next) - seq, 5u);
  ASSERT_NE(trace, nullptr);
  EXPECT_EQ(next, (seq + 5) % kSioTraceEntries) << "a record's slot is its sequence number";
  const SioTraceEntry& e = trace[(seq + 3) % kSioTraceEntries];
  EXPECT_EQ(e.seq, seq + 3);
  EXPECT_EQ(e.tx, 0x42);
  EXPECT_EQ(e.rx, 0x41);
  EXPECT_EQ(e.device_before, SIO_DEVICE_PAD);
  const SioIrqEntry* irqs = nullptr;
  EXPECT_EQ(sio_get_irq_ring(&irqs, nullptr) - irq_seq, 3u);
  ASSERT_NE(irqs, nullptr);
  const SioIrqEntry& first = irqs[irq_seq % kSioIrqEntries];
  EXPECT_EQ(first.seq, irq_seq);
  EXPECT_EQ(first.source, 2) << "pad";
  EXPECT_EQ(first.delay, 170);
  EXPECT_EQ(first.byte_seq, seq + 3) << "the byte count once that byte was routed";
  sio_diag_rings_arm(0);
  EXPECT_EQ(sio_get_trace(&trace, nullptr) - seq, 5u);
  EXPECT_EQ(trace, nullptr);
}

}  // namespace
