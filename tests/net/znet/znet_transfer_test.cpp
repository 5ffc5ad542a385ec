// The largest state blob through a bad link: 8,388,608 bytes (7,490
// chunks) between two sessions whose datagrams all pass the impairment
// relay at 20% loss with bit flips, duplicates and reordering. The blob
// arrives verified; one byte more is refused.
#include <gtest/gtest.h>

#include <vector>

#include "net/znet/znet_session_internal.h"
#include "tests/net/znet/impair_relay.h"
#include "tests/net/znet/znet_test_util.h"

using namespace znet_test;

namespace {

// Joins sessions a and b on loopback, each given a relay port instead of the other's own, and
// sends one state blob from a to b. Both sessions must be pumped for anything to move, so each
// wait goes through pump_both: until both run, until b holds the blob, and, once b has finished
// its side, until a reports its end.
TEST(ZnetTransfer, LargestBlobThroughALossyRelayArrivesVerified) {
  const uint16_t pa = free_port(), pb = free_port(), ra = free_port(), rb = free_port();
  ImpairConfig imp;
  imp.loss_pct = 20;
  imp.flip_pct = 5;
  imp.dup_pct = 2;
  imp.delay_ms = 2;
  imp.jitter_ms = 2;
  ImpairRelay relay(imp, "127.0.0.1", ra, relay_addr("127.0.0.1", pa), "127.0.0.1", rb,
                    relay_addr("127.0.0.1", pb));
  ASSERT_TRUE(relay.ok());

  ToyGame ga, gb;
  gb.seat = 1;
  ZNetSessionConfig ca = config(2, 0), cbf = config(2, 1);
  ZNetSessionCallbacks cba = ga.callbacks(false), cbb = gb.callbacks(false);
  ZNetSession* a = znet_session_create(&ca, &cba);
  ZNetSession* b = znet_session_create(&cbf, &cbb);
  ASSERT_EQ(znet_session_start_lan(a, ep(pa).c_str(), ep(ra).c_str()), 0);
  ASSERT_EQ(znet_session_start_lan(b, ep(pb).c_str(), ep(rb).c_str()), 0);
  auto pump_both = [&](auto done) {
    // Bounded by pumps, not by time: generous for a loaded machine.
    for (int i = 0; i < 2000000; ++i) {
      znet_session_pump(a);
      znet_session_pump(b);
      if (done()) return true;
      znet_session_wait_recv(b, 1);
    }
    return false;
  };
  ASSERT_TRUE(pump_both([&] { return znet_session_is_running(a) && znet_session_is_running(b); }));

  // One byte longer than the limit, so the refused call still points at as many real bytes as it
  // claims. Each value comes from its index (byte 1 is 187), so chunks joined in the wrong order
  // show up in memcmp.
  std::vector<uint8_t> blob(ZNET_STATE_MAX_SIZE + 1);
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  EXPECT_EQ(znet_session_state_begin(a, 0, 0, blob.data(), ZNET_STATE_MAX_SIZE + 1), -1);
  testing::internal::CaptureStderr();  // the sender's progress lines
  ASSERT_EQ(znet_session_state_begin(a, 0, 3, blob.data(), ZNET_STATE_MAX_SIZE), 0);
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  uint8_t arg = 0;
  const bool arrived =
      pump_both([&] { return znet_session_state_take_ready(b, nullptr, &arg, &data, &size) == 1; });
  const std::string log = testing::internal::GetCapturedStderr();
  // Checked only after the capture has ended, so a timeout does not leave stderr redirected.
  ASSERT_TRUE(arrived);
  ASSERT_EQ(size, ZNET_STATE_MAX_SIZE);
  EXPECT_EQ(arg, 3);
  EXPECT_EQ(0, std::memcmp(data, blob.data(), size));
  // 7489 whole chunks and a short last one; the + 1 is right only because the size is no multiple
  // of the chunk size.
  EXPECT_EQ(b->in[0].size / ZNET_STATE_CHUNK + 1, 7490u);
  znet_session_state_finish(b, 0);
  ASSERT_TRUE(pump_both([&] { return znet_session_state_take_ready(a, nullptr, nullptr, nullptr, nullptr) == 1; }));
  znet_session_state_finish(a, 0);
  EXPECT_NE(log.find("znet_state: xfer_id=1 op=0 "), std::string::npos);
  // Without drops and flips in the count, a pass would say nothing about a bad link.
  const ImpairRelay::Stats st = relay.stats();
  EXPECT_GT(st.dropped, 0u);
  EXPECT_GT(st.flipped, 0u);
  znet_session_destroy(a);
  znet_session_destroy(b);
}

}  // namespace
