// Sessions over loopback: creation rules, the handshake (wire versions,
// strangers, other sessions, host delay, late READY), input exchange and
// admission, delay changes, desyncs, state transfers and probes, and the
// rollback control queues with their side messages. A session under test
// talks either to another session or to a raw socket that speaks the
// protocol by hand; the session clock is virtual where timers matter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/znet/znet_input_history.h"
#include "net/znet/znet_session_internal.h"
#include "tests/net/znet/znet_test_util.h"

using namespace znet_test;

namespace {

// The tests start real sessions on loopback ports and drive them by hand: encode and send a
// message, pump the session, then read the result through its query and take calls or from the raw
// socket. Received messages take effect in a pump, so each check after a send needs one in
// between. A host gets running through the guest's HELLO and READY, a guest through the host's
// START, and most input, transfer and control tests bring that about first. Some checks look into
// the session's internal rings and queues.
constexpr uint32_t kMagic = ZNET_DEFAULT_MAGIC;
// The raw peers put this id into their messages. Adding to it gives a message of another session,
// which must be ignored.
constexpr uint32_t kSid = 0x1234;

// A host session (seat 0) whose only guest is a raw socket in seat 1.
struct HostAndRaw {
  // The clock moves only when a test moves it, so resend timers and timeouts do not depend on how
  // fast the machine runs.
  Clock clock;
  ToyGame game;
  // The port must stay declared before the raw socket, because members are initialised in this
  // order and the socket takes the port as its target.
  uint16_t port = free_port();
  RawPeer raw{port};
  ZNetSession* s = nullptr;
  uint8_t buf[ZNET_MAX_DATAGRAM];

  // The default makes the session the host in seat 0. Some tests pass a configuration for seat 1,
  // and then the raw socket plays the host and start() does not apply.
  explicit HostAndRaw(ZNetSessionConfig c = config(2, 0)) {
    game.clock = &clock;
    const ZNetSessionCallbacks cb = game.callbacks(true);
    s = znet_session_create(&c, &cb);
    EXPECT_EQ(znet_session_start_lan(s, ep(port).c_str(), ep(raw.port).c_str()), 0);
  }
  ~HostAndRaw() { znet_session_destroy(s); }
  // The encoders write into buf and return the length, so a call can be encoded and sent in one
  // expression. The next encoding overwrites buf, but by then the datagram is out.
  void send(int n) { raw.send(buf, n); }
  // One pump takes in all the datagrams a test has queued, even 33 of them. The clock moves one
  // millisecond after each pump, not before it.
  void pump(int times = 1) {
    for (int i = 0; i < times; ++i) {
      znet_session_pump(s);
      clock.ms += 1;
    }
  }
  // The raw guest says HELLO and READY; the host starts.
  void start(uint8_t seats = 2, uint8_t slot = 1) {
    // The HELLO announces a delay of 2, the same as the default configuration, so starting this
    // way changes no delay.
    send(znet_proto_encode_hello(buf, sizeof(buf), kMagic, kSid, slot, seats, 2));
    send(znet_proto_encode_ready(buf, sizeof(buf), kMagic, kSid, slot));
    pump(3);
  }
  // This empties the raw socket and throws away messages of other types. A second call sees only
  // what arrived since, which is why some tests call it or drain() just to clear old traffic
  // before they count.
  std::vector<ZNetMessage> of_type(uint16_t type) {
    std::vector<ZNetMessage> out;
    for (auto& m : raw.drain())
      if (m.type == type) out.push_back(m);
    return out;
  }
};

TEST(ZnetSession, CreationRulesAndWireSlot) {
  ToyGame g;
  const ZNetSessionCallbacks cb = g.callbacks(false);
  // A slot equal to the number of seats, here 2 of 2, makes an observer, and one beyond that is
  // refused. An observer with a relay slot, a session of one seat and a missing publish callback
  // are refused too.
  ZNetSessionConfig c = config(2, 2);
  ZNetSession* obs = znet_session_create(&c, &cb);
  ASSERT_NE(obs, nullptr);
  EXPECT_TRUE(znet_session_is_observer(obs));
  c = config(2, 3);
  EXPECT_EQ(znet_session_create(&c, &cb), nullptr);
  c = config(2, 2);
  c.relay_slot = 1;
  EXPECT_EQ(znet_session_create(&c, &cb), nullptr);
  c = config(1, 0);
  EXPECT_EQ(znet_session_create(&c, &cb), nullptr);
  ZNetSessionCallbacks no_publish = cb;
  no_publish.publish = nullptr;
  c = config(2, 0);
  EXPECT_EQ(znet_session_create(&c, &no_publish), nullptr);

  // The observer's datagrams carry sender slot 2.
  const uint16_t port = free_port();
  RawPeer raw(port);
  ASSERT_EQ(znet_session_start_lan(obs, ep(port).c_str(), ep(raw.port).c_str()), 0);
  znet_session_pump(obs);
  bool hello = false;
  // The session has heard nothing yet, so its HELLO goes out unprompted. Other messages in the
  // same batch are passed over.
  for (auto& m : raw.drain())
    if (m.type == ZNET_MSG_HELLO) {
      hello = true;
      EXPECT_EQ(m.sender_slot, 2);
      EXPECT_EQ(m.wire_version, 2);
    }
  EXPECT_TRUE(hello);
  znet_session_destroy(obs);
  EXPECT_STREQ(znet_version_string(), "0.1.0");
}

TEST(ZnetSession, TwoSessionsHandshakeAndPlayIdenticalRows) {
  Clock clock;
  ToyGame ga, gb;
  ga.seat = 0;
  gb.seat = 1;
  ga.clock = gb.clock = &clock;
  const uint16_t pa = free_port(), pb = free_port();
  ZNetSessionConfig ca = config(2, 0), cbf = config(2, 1);
  ZNetSessionCallbacks cba = ga.callbacks(true), cbb = gb.callbacks(true);
  ZNetSession* a = znet_session_create(&ca, &cba);
  ZNetSession* b = znet_session_create(&cbf, &cbb);
  ASSERT_EQ(znet_session_start_lan(a, ep(pa).c_str(), ep(pb).c_str()), 0);
  // Only the host is told an address. The guest cannot speak first and depends on the host's
  // datagrams to find its peer.
  ASSERT_EQ(znet_session_start_lan(b, ep(pb).c_str(), nullptr), 0);  // learns its peer
  ASSERT_TRUE(pump_until({a, b}, &clock, 2000, 5,
                         [&] { return znet_session_is_running(a) && znet_session_is_running(b); }));
  uint32_t ta = 0, tb = 0;
  // The two sides advance on their own and one may be ahead for a while. The limit of 20000 rounds
  // turns a deadlock into a failed count of ticks instead of a test that never ends.
  for (int round = 0; round < 20000 && (ta < 300 || tb < 300); ++round) {
    znet_session_pump(a);
    znet_session_pump(b);
    // A successful admission has to be followed by advance, which moves the session's own tick on
    // before the next one is asked for.
    if (ta < 300 && znet_session_try_admit(a, ta)) {
      znet_session_advance(a);
      ++ta;
    }
    if (tb < 300 && znet_session_try_admit(b, tb)) {
      znet_session_advance(b);
      ++tb;
    }
    clock.ms += 1;
  }
  ASSERT_EQ(ta, 300u);
  ASSERT_EQ(tb, 300u);
  ASSERT_EQ(ga.rows.size(), gb.rows.size());
  for (size_t i = 0; i < ga.rows.size(); ++i) {
    ASSERT_EQ(ga.ticks[i], gb.ticks[i]);
    for (int seat = 0; seat < 2; ++seat) {
      ASSERT_EQ(ga.rows[i][seat].length, gb.rows[i][seat].length);
      // Only the bytes within the length are compared, as the rest of a payload has no meaning.
      ASSERT_EQ(0, std::memcmp(ga.rows[i][seat].payload, gb.rows[i][seat].payload, ga.rows[i][seat].length));
    }
  }
  // The first D ticks play neutral entries; later ones the sampled payloads.
  EXPECT_EQ(ga.rows[0][1].length, 0);
  EXPECT_EQ(ga.rows[10][1].length, 8);
  ZNetSessionStats st{};
  znet_session_get_stats(a, &st);
  EXPECT_EQ(st.running, 1u);
  EXPECT_EQ(st.admitted_ticks, 300u);
  EXPECT_STREQ(st.path, "lan");
  // Seat 0 is the session's own seat. Nothing is ever received for it, so its age stays at -1.
  EXPECT_EQ(st.rx_age_ms[0], -1);

  EXPECT_EQ(znet_session_send_bye(b), 0);
  pump_until({a}, &clock, 10, 1, [&] { return znet_session_peer_gone(a, 1) == 1; });
  EXPECT_TRUE(znet_session_peer_disconnected(a, 5000));
  // Seats are bits in this mask: seat 1 is bit 1, which gives 2.
  EXPECT_EQ(znet_session_peer_gone_mask(a), 2u);
  znet_session_destroy(a);
  znet_session_destroy(b);
}

TEST(ZnetSession, WireVersionMismatchNeverLinks) {
  for (uint8_t version : {uint8_t{1}, uint8_t{0}}) {
    HostAndRaw h;
    // A HELLO of another wire version, with a good checksum.
    uint8_t hello[20];
    // A valid HELLO is built first, then byte 13, the version, is changed and the checksum over
    // the first 14 bytes is written again behind them. That makes 18 bytes, and the version is the
    // only thing left to object to.
    znet_proto_encode_hello(hello, sizeof(hello), kMagic, kSid, 1, 2, 2);
    hello[13] = version;
    const uint32_t sum = znet_checksum(hello, 14);
    std::memcpy(hello + 14, &sum, 4);
    testing::internal::CaptureStderr();
    // The repeats are there for the check below that the notice is printed once.
    for (int i = 0; i < 3; ++i) h.raw.send(hello, 18);
    h.send(znet_proto_encode_ready(h.buf, sizeof(h.buf), kMagic, kSid, 1));
    h.pump(20);
    const std::string err = testing::internal::GetCapturedStderr();
    if (version == 1) {
      EXPECT_NE(err.find("zelvar-net: peer slot 1 speaks wire version 1, this build 2 — not linking (update both to "
                         "the same build)\n"),
                std::string::npos)
          << err;
      EXPECT_EQ(znet_session_peer_wire_version_mismatch(h.s), 1);
    } else {
      // Version 0 is not reported as a mismatch: the query keeps its -1 for "none known".
      EXPECT_EQ(znet_session_peer_wire_version_mismatch(h.s), -1);
    }
    // Printed once however often the peer repeats itself; the READY alone
    // may make the host run, but the version never links the guest: a
    // version-1 guest is never taken to state wait_start by its HELLO.
    size_t first = err.find("speaks wire version");
    // For version 0 the notice may be missing altogether, so the search for a second copy only
    // runs when there is a first.
    if (first != std::string::npos) {
      EXPECT_EQ(err.find("speaks wire version", first + 1), std::string::npos);
    }
  }
}

TEST(ZnetSession, GuestNeverRunsWithAnOldVersionHost) {
  // The guest side of a mismatch: only START runs a guest, and a host of
  // another version neither sends a HELLO the guest accepts nor START.
  Clock clock;
  ToyGame g;
  g.clock = &clock;
  const uint16_t port = free_port();
  RawPeer raw(port);
  ZNetSessionConfig c = config(2, 1);
  ZNetSessionCallbacks cb = g.callbacks(true);
  ZNetSession* s = znet_session_create(&c, &cb);
  ASSERT_EQ(znet_session_start_lan(s, ep(port).c_str(), ep(raw.port).c_str()), 0);
  uint8_t hello[20];
  znet_proto_encode_hello(hello, sizeof(hello), kMagic, kSid, 0, 2, 2);
  hello[13] = 1;
  const uint32_t sum = znet_checksum(hello, 14);
  std::memcpy(hello + 14, &sum, 4);
  testing::internal::CaptureStderr();
  // Fifty rounds of 50 ms give the guest 2.5 seconds of session time, with a HELLO in every round,
  // in which it must stay out of the running state.
  for (int i = 0; i < 50; ++i) {
    raw.send(hello, 18);
    znet_session_pump(s);
    clock.ms += 50;
  }
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(znet_session_is_running(s));
  EXPECT_EQ(znet_session_peer_wire_version_mismatch(s), 1);
  ZNetSessionStats st{};
  znet_session_get_stats(s, &st);
  EXPECT_EQ(st.running, 0u);
  znet_session_destroy(s);
}

TEST(ZnetSession, OtherSessionsAndStrangersChangeNothing) {
  HostAndRaw h;
  // Another session id: dropped before anything is counted.
  uint8_t b[64];
  const int n = znet_proto_encode_hello(b, sizeof(b), kMagic, kSid + 1, 1, 2, 2);
  h.raw.send(b, n);
  h.raw.send(b, znet_proto_encode_ready(b, sizeof(b), kMagic, kSid + 1, 1));
  h.pump(5);
  EXPECT_FALSE(znet_session_is_running(h.s));
  ZNetSessionStats st{};
  znet_session_get_stats(h.s, &st);
  // The count must still be 0: a message with the wrong session id leaves no trace even in the
  // statistics.
  EXPECT_EQ(st.accepted_datagrams, 0u);

  h.start();
  ASSERT_TRUE(znet_session_is_running(h.s));
  // A stranger claiming the seated slot 1 from another address: the LAN
  // transport only listens to its peer, so its BYE and inputs are dropped.
  RawPeer stranger(h.port);
  stranger.send(b, znet_proto_encode_bye(b, sizeof(b), kMagic, kSid, 1));
  // Nobody else sends an input for tick 2, so finding one there later could only mean that the
  // stranger's was taken.
  ZNetInputEntry e{};
  e.tick = 2;
  e.length = 1;
  e.payload[0] = 0xEE;
  stranger.send(b, znet_proto_encode_input(b, sizeof(b), kMagic, kSid, 1, 0, 0, &e, 1));
  h.pump(5);
  EXPECT_EQ(znet_session_peer_gone_mask(h.s), 0u);
  EXPECT_EQ(znet_session_peek_input(h.s, 1, 2, nullptr), 0);
}

TEST(ZnetSession, LearningTransportLocksOntoTheFirstPeerThatSpeaksTheSession) {
  Clock clock;
  ToyGame g;
  g.clock = &clock;
  const uint16_t port = free_port();
  ZNetSessionConfig c = config(2, 0);
  ZNetSessionCallbacks cb = g.callbacks(true);
  ZNetSession* s = znet_session_create(&c, &cb);
  ASSERT_EQ(znet_session_start_lan(s, ep(port).c_str(), nullptr), 0);
  RawPeer noise(port), guest(port), stranger(port);
  uint8_t b[64];
  // The noise comes first on purpose. A transport that locked onto whoever sent the first datagram
  // would choose this socket and never hear the guest.
  noise.send(reinterpret_cast<const uint8_t*>("not a datagram"), 14);
  noise.send(b, znet_proto_encode_hello(b, sizeof(b), kMagic, kSid + 9, 1, 2, 2));  // other session
  guest.send(b, znet_proto_encode_hello(b, sizeof(b), kMagic, kSid, 1, 2, 2));
  guest.send(b, znet_proto_encode_ready(b, sizeof(b), kMagic, kSid, 1));
  for (int i = 0; i < 5; ++i) {
    znet_session_pump(s);
    clock.ms += 1;
  }
  EXPECT_TRUE(znet_session_is_running(s));
  EXPECT_FALSE(noise.drain().size() > 0);  // nothing is ever sent to the noise source
  // This BYE has the right session and seat and differs from the guest's only in its source. The
  // guest's own BYE then sets the mask, which shows that the first was ignored for its address.
  stranger.send(b, znet_proto_encode_bye(b, sizeof(b), kMagic, kSid, 1));
  znet_session_pump(s);
  EXPECT_EQ(znet_session_peer_gone_mask(s), 0u);
  guest.send(b, znet_proto_encode_bye(b, sizeof(b), kMagic, kSid, 1));
  znet_session_pump(s);
  EXPECT_EQ(znet_session_peer_gone_mask(s), 2u);
  znet_session_destroy(s);
}

TEST(ZnetSession, UnoccupiedSeatIsReadyAndNeutral) {
  // The mask 0b101 occupies seats 0 and 2 of three. The host must start on the word of seat 2
  // alone, because nobody will ever speak for seat 1.
  HostAndRaw h(config(3, 0, 2, 0b101));
  h.start(3, 2);
  ASSERT_TRUE(znet_session_is_running(h.s));
  ZNetInputEntry e{};
  // Tick 77 was never received or stored. The neutral entry is made up on request and carries the
  // tick that was asked for.
  EXPECT_EQ(znet_session_peek_remote_input(h.s, 1, 77, &e), 1);
  EXPECT_EQ(e.length, 0);
  EXPECT_EQ(e.tick, 77u);
  // The row checksum gives an unoccupied seat two zero bytes.
  ZNetInputEntry row[3]{};
  row[0].length = 1;
  row[0].payload[0] = 5;
  row[2].length = 1;
  row[2].payload[0] = 6;
  // Tick 9 comes as four bytes, low byte first, then 1 0 5 for seat 0, 0 0 for seat 1 and 1 0 6
  // for seat 2.
  const uint8_t expect[] = {9, 0, 0, 0, 1, 0, 5, 0, 0, 1, 0, 6};
  EXPECT_EQ(znet_row_checksum(9, row, 3), znet_checksum(expect, sizeof(expect)));
}

TEST(ZnetSession, GuestTakesTheHostDelayBeforeRunningOnly) {
  Clock clock;
  ToyGame g;
  g.clock = &clock;
  const uint16_t port = free_port();
  RawPeer raw(port);
  ZNetSessionConfig c = config(2, 1, 2);
  ZNetSessionCallbacks cb = g.callbacks(true);
  ZNetSession* s = znet_session_create(&c, &cb);
  ASSERT_EQ(znet_session_start_lan(s, ep(port).c_str(), ep(raw.port).c_str()), 0);
  uint8_t b[64];
  raw.send(b, znet_proto_encode_hello(b, sizeof(b), kMagic, kSid, 0, 2, 4));
  znet_session_pump(s);
  EXPECT_EQ(znet_session_committed_delay(s), 4);
  // With the delay raised from 2 to 4 the first real sample is for tick 4, so ticks 0 to 3 must
  // already hold neutral entries.
  for (uint32_t t = 0; t < 4; ++t) EXPECT_EQ(znet_session_peek_input(s, 1, t, nullptr), 1) << t;
  raw.send(b, znet_proto_encode_start(b, sizeof(b), kMagic, kSid, 0));
  znet_session_pump(s);
  ASSERT_TRUE(znet_session_is_running(s));
  // The tick has to move off 0 first, because a running guest still adopts the host's delay while
  // it stands on tick 0.
  znet_session_set_sim_tick(s, 100);
  testing::internal::CaptureStderr();
  raw.send(b, znet_proto_encode_hello(b, sizeof(b), kMagic, kSid, 0, 2, 6));
  raw.send(b, znet_proto_encode_hello(b, sizeof(b), kMagic, kSid, 0, 2, 6));
  znet_session_pump(s);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(znet_session_committed_delay(s), 4);
  const std::string line = "zelvar-net: HELLO delay mismatch local=4 peer=6 after RUNNING — not adopting\n";
  // Printed once per process: another test may have printed it already.
  EXPECT_TRUE(err.empty() || err == line) << err;
  znet_session_destroy(s);
}

TEST(ZnetSession, LateReadyMakesTheHostResendStart) {
  HostAndRaw h;
  h.start();
  ASSERT_TRUE(znet_session_is_running(h.s));
  // The START of the normal handshake is cleared away, so the one counted below can only be the
  // answer to the late READY.
  h.raw.drain();
  h.send(znet_proto_encode_ready(h.buf, sizeof(h.buf), kMagic, kSid, 1));
  h.pump();
  auto starts = h.of_type(ZNET_MSG_START);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].start_tick, 0u);
}

TEST(ZnetSession, LivenessBeforeAnythingWasHeard) {
  HostAndRaw h;
  // A peer that has not spoken yet is not a lost peer, not even with a timeout of 0. An age of -1
  // stands for "never heard".
  EXPECT_FALSE(znet_session_peer_disconnected(h.s, 5000));
  EXPECT_FALSE(znet_session_peer_disconnected(h.s, 0));
  EXPECT_EQ(znet_session_peer_rx_age_ms(h.s, 1), -1);
  // A BYE counts even though no handshake took place, and it marks the seat as gone without
  // waiting for the timeout.
  h.send(znet_proto_encode_bye(h.buf, sizeof(h.buf), kMagic, kSid, 1));
  h.pump();
  EXPECT_TRUE(znet_session_peer_disconnected(h.s, 5000));
  EXPECT_TRUE(znet_session_peer_slot_disconnected(h.s, 1, 5000));
  EXPECT_EQ(znet_session_disconnected_peers(h.s, 5000), 2u);
}

// ---- input exchange

TEST(ZnetSessionInput, DelayChangeIsScheduledOnEveryPeer) {
  HostAndRaw h;
  h.start();
  znet_session_set_sim_tick(h.s, 1000);
  h.raw.drain();
  // The request sends its message at once, without a pump. The change is set for tick 1012, twelve
  // ticks ahead of 1000, so that the peers can hear of it before it applies.
  EXPECT_EQ(znet_session_request_delay_change(h.s, 8), 1);
  auto syncs = h.of_type(ZNET_MSG_DELAY_SYNC);
  ASSERT_EQ(syncs.size(), 1u);
  EXPECT_EQ(syncs[0].new_delay, 8);
  EXPECT_EQ(syncs[0].from_tick, 1012u);
  h.clock.ms += 60;
  h.pump();
  EXPECT_EQ(h.of_type(ZNET_MSG_DELAY_SYNC).size(), 1u);  // repeated while pending
  // Eleven advances lead from 1000 to 1011, one tick short of the change, so the old delay must
  // still hold.
  for (uint32_t t = 1000; t < 1011; ++t) znet_session_advance(h.s);
  EXPECT_EQ(znet_session_committed_delay(h.s), 2);
  znet_session_advance(h.s);  // sim 1012
  EXPECT_EQ(znet_session_committed_delay(h.s), 8);
  // Asking for the delay that is already in force returns 0.
  EXPECT_EQ(znet_session_request_delay_change(h.s, 8), 0);
}

TEST(ZnetSessionInput, AcceptanceWindowDuplicatesAndEpochs) {
  HostAndRaw h;
  h.start();
  znet_session_set_sim_tick(h.s, 100);
  // Sends one single-entry bundle from seat 1 and pumps, so each call has taken effect before the
  // next one. The value v tells copies of the same tick apart.
  auto input = [&](uint32_t tick, uint8_t v, uint16_t epoch = 0) {
    ZNetInputEntry e{};
    e.tick = tick;
    e.length = 1;
    e.payload[0] = v;
    h.send(znet_proto_encode_input(h.buf, sizeof(h.buf), kMagic, kSid, 1, epoch, 0, &e, 1));
    h.pump();
  };
  input(500, 1);
  EXPECT_EQ(znet_session_peek_input(h.s, 1, 500, nullptr), 0);  // above high = 113
  // Tick 40 passes since 100 - 64 is 36 and nothing is held yet. Once 45 is stored the same rule
  // turns 41 away, although it is nearer to the current tick than 40 was.
  input(40, 2);  // below sim - 11 but within 64 and above anything held: stored
  EXPECT_EQ(znet_session_peek_input(h.s, 1, 40, nullptr), 1);
  input(45, 3);
  input(41, 4);  // below the highest held: dropped
  EXPECT_EQ(znet_session_peek_input(h.s, 1, 41, nullptr), 0);
  input(100, 5);
  input(100, 6);  // the first copy wins
  ZNetInputEntry e{};
  ASSERT_EQ(znet_session_peek_input(h.s, 1, 100, &e), 1);
  EXPECT_EQ(e.payload[0], 5);
  input(101, 7, /*epoch=*/3);  // another epoch
  EXPECT_EQ(znet_session_peek_input(h.s, 1, 101, nullptr), 0);
  uint32_t tip = 0;
  ASSERT_EQ(znet_session_remote_tip(h.s, 1, &tip), 1);
  // Neither the refused tick 500 nor tick 101 of the other epoch may have moved the tip.
  EXPECT_EQ(tip, 100u);
  EXPECT_GE(znet_session_remote_arrival_age_ms(h.s, 1, 100), 0);
  EXPECT_EQ(znet_session_remote_arrival_age_ms(h.s, 0, 100), -1);
}

TEST(ZnetSessionInput, BundleSpanFollowsTheAcknowledgement) {
  HostAndRaw h;
  h.start();
  znet_session_set_sim_tick(h.s, 100);
  // The entries go straight into the session's ring, 73 of them, which is more than one span of 64
  // ticks. The lower end of what is sent then shows the limit and not the end of the data.
  for (uint32_t t = 30; t <= 102; ++t) {
    ZNetInputEntry e{};
    e.tick = t;
    e.valid = 1;
    znet_ring_store(h.s->local_ring, &e);
  }
  h.raw.drain();
  // Twenty milliseconds of session time pass so that the next pump has inputs due.
  h.clock.ms += 20;
  h.pump();
  // The span may be spread over several messages, so the lowest and highest tick are gathered
  // across all of them.
  uint32_t lo = 0xFFFFFFFFu, hi = 0;
  for (auto& m : h.of_type(ZNET_MSG_INPUT))
    for (uint32_t i = 0; i < m.entry_count; ++i) {
      lo = std::min(lo, m.entries[i].tick);
      hi = std::max(hi, m.entries[i].tick);
    }
  EXPECT_EQ(hi, 102u);
  EXPECT_EQ(lo, 39u);  // the peer acknowledged nothing: 102 - 63
}

TEST(ZnetSessionInput, ZeroDelaySamplesTheTickItAdmits) {
  HostAndRaw h(config(2, 0, 0));
  h.start();
  ZNetInputEntry e{};
  e.tick = 0;
  e.length = 1;
  h.send(znet_proto_encode_input(h.buf, sizeof(h.buf), kMagic, kSid, 1, 0, 0, &e, 1));
  h.pump();
  // With delay 0 no neutral tick is primed, so the admission call itself must take the local
  // sample for tick 0. The stall code shows it got past both inputs, and the peek shows the stored
  // sample.
  EXPECT_EQ(znet_session_try_admit(h.s, 0), 0);  // waits for the peer's confirmation only
  ZNetSessionStats st{};
  znet_session_get_stats(h.s, &st);
  EXPECT_EQ(st.admit_stall_code, ZNET_ADMIT_WAIT_CONFIRM);
  EXPECT_EQ(znet_session_peek_input(h.s, 0, 0, nullptr), 1);
}

TEST(ZnetSessionInput, ConfirmationMismatchIsADesyncUntilHardResync) {
  HostAndRaw h;
  h.start();
  ZNetInputEntry e{};
  e.tick = 0;
  e.length = 0;
  h.send(znet_proto_encode_input(h.buf, sizeof(h.buf), kMagic, kSid, 1, 0, 0, &e, 1));
  // The row for tick 0 is complete, with the peer's entry and the host's own neutral one, so the
  // checksum can be compared and 0xBADBAD does not match.
  h.send(znet_proto_encode_input_confirm(h.buf, sizeof(h.buf), kMagic, kSid, 1, 0, 0, 0xBADBAD));
  h.pump();
  EXPECT_EQ(znet_session_try_admit(h.s, 0), 0);
  ZNetSessionStats st{};
  znet_session_get_stats(h.s, &st);
  EXPECT_EQ(st.admit_stall_code, ZNET_ADMIT_DESYNC);
  EXPECT_STREQ(znet_admit_stall_name(st.admit_stall_code), "desync");
  // The desync is kept: asking again does not clear it or admit the tick.
  EXPECT_EQ(znet_session_try_admit(h.s, 0), 0);
  // The tick starts at 9 so that the 0 expected below must have been written by the call.
  uint32_t tick = 9, local = 0, remote = 0;
  ASSERT_EQ(znet_session_input_desync(h.s, &tick, &local, &remote), 1);
  EXPECT_EQ(tick, 0u);
  EXPECT_EQ(remote, 0xBADBADu);
  znet_session_hard_resync(h.s);
  EXPECT_EQ(znet_session_input_desync(h.s, nullptr, nullptr, nullptr), 0);
  EXPECT_STREQ(znet_admit_stall_name(42), "unknown");
}

TEST(ZnetSessionInput, ARowIsConfirmedWhenItBecomesWholeAndOnlyOnce) {
  HostAndRaw h;
  h.start();
  h.of_type(ZNET_MSG_INPUT_CONFIRM);
  // The host's own tick 0 is primed, but the row is whole only with the peer's entry. A checksum
  // sent now would describe half a row.
  znet_session_confirm_fresh(h.s);
  EXPECT_TRUE(h.of_type(ZNET_MSG_INPUT_CONFIRM).empty());  // the peer's input for tick 0 is missing
  ZNetInputEntry e{};
  e.tick = 0;
  e.length = 1;
  h.send(znet_proto_encode_input(h.buf, sizeof(h.buf), kMagic, kSid, 1, 0, 0, &e, 1));
  h.pump();
  znet_session_confirm_fresh(h.s);  // no admission poll in between
  const auto sent = h.of_type(ZNET_MSG_INPUT_CONFIRM);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].confirm_tick, 0u);
  // The row is already confirmed, so calling again must stay silent.
  znet_session_confirm_fresh(h.s);
  EXPECT_TRUE(h.of_type(ZNET_MSG_INPUT_CONFIRM).empty());
  // The peer's matching confirmation admits the tick.
  h.send(znet_proto_encode_input_confirm(h.buf, sizeof(h.buf), kMagic, kSid, 1, 0, 0, sent[0].confirm_checksum));
  h.pump();
  EXPECT_EQ(znet_session_try_admit(h.s, 0), 1);
}

// ---- state transfer and probes

struct Pair {
  Clock clock;
  ToyGame ga, gb;
  ZNetSession* a = nullptr;  // host
  ZNetSession* b = nullptr;
  // By default the sessions run on real time, which lets the transfer tests pace themselves
  // without moving the clock. The constructor only tries to reach the running state, so a test
  // that needs it has to check it.
  explicit Pair(bool virtual_clock = false) {
    ga.clock = gb.clock = &clock;
    gb.seat = 1;
    const uint16_t pa = free_port(), pb = free_port();
    ZNetSessionConfig ca = config(2, 0), cbf = config(2, 1);
    ZNetSessionCallbacks cba = ga.callbacks(virtual_clock), cbb = gb.callbacks(virtual_clock);
    a = znet_session_create(&ca, &cba);
    b = znet_session_create(&cbf, &cbb);
    znet_session_start_lan(a, ep(pa).c_str(), ep(pb).c_str());
    znet_session_start_lan(b, ep(pb).c_str(), ep(pa).c_str());
    pump_until({a, b}, &clock, 2000, 5, [&] { return znet_session_is_running(a) && znet_session_is_running(b); });
  }
  ~Pair() {
    znet_session_destroy(a);
    znet_session_destroy(b);
  }
};

TEST(ZnetSessionState, BlobArrivesVerifiedAndDirectionIsEnforced) {
  Pair p;
  ASSERT_TRUE(znet_session_is_running(p.a));
  std::vector<uint8_t> blob(300000);
  // The product alone repeats every 256 bytes. The shifted term changes the pattern every 512, so
  // a chunk written to the wrong place does not go unnoticed.
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  EXPECT_EQ(znet_session_state_begin(p.b, 0, 0, blob.data(), 100), -1);  // guests send only uploads
  EXPECT_EQ(znet_session_state_begin(p.a, 5, 0, blob.data(), 100), -1);  // the host never uploads
  EXPECT_EQ(znet_session_state_begin(p.a, 0, 0, blob.data(), 0), -1);
  // One byte above the limit is refused, as is an empty blob above.
  std::vector<uint8_t> big(ZNET_STATE_MAX_SIZE + 1);
  EXPECT_EQ(znet_session_state_begin(p.a, 0, 0, big.data(), static_cast<uint32_t>(big.size())), -1);
  ASSERT_EQ(znet_session_state_begin(p.a, 2, 7, blob.data(), static_cast<uint32_t>(blob.size())), 0);
  EXPECT_EQ(znet_session_try_admit(p.a, 0), 0);
  EXPECT_TRUE(znet_session_state_busy(p.a));
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  uint8_t op = 0, arg = 0;
  // The receiver is handed the blob only when it is complete, and the data pointer is read before
  // finish ends the transfer.
  ASSERT_TRUE(pump_until({p.a, p.b}, &p.clock, 100000, 0,
                         [&] { return znet_session_state_take_ready(p.b, &op, &arg, &data, &size) == 1; }));
  EXPECT_EQ(op, 2);
  EXPECT_EQ(arg, 7);
  ASSERT_EQ(size, blob.size());
  EXPECT_EQ(0, std::memcmp(data, blob.data(), size));
  znet_session_state_finish(p.b, 0);
  // The sender has a ready state of its own and must finish as well; until then it stays busy and
  // could not start anew.
  ASSERT_TRUE(pump_until({p.a, p.b}, &p.clock, 100000, 0, [&] {
    return znet_session_state_take_ready(p.a, nullptr, nullptr, nullptr, nullptr) == 1;
  }));
  znet_session_state_finish(p.a, 0);
  EXPECT_FALSE(znet_session_state_busy(p.a));

  // The guest uploads to the host; its id carries the upload marks.
  ASSERT_EQ(znet_session_state_begin(p.b, 5, 1, blob.data(), 5000), 0);
  // The shift binds tighter than the mask: this reads bit 30, and the next line the six bits 24 to
  // 29.
  EXPECT_EQ(p.b->out.id >> 30 & 1u, 1u);
  EXPECT_EQ(p.b->out.id >> 24 & 0x3Fu, 0u);
  int slot = -1;
  ASSERT_TRUE(pump_until({p.a, p.b}, &p.clock, 100000, 0, [&] {
    // This form also names the sender, which a host with several guests needs to tell uploads
    // apart.
    return znet_session_state_take_ready_from(p.a, &slot, &op, nullptr, &data, &size) == 1;
  }));
  EXPECT_EQ(slot, 1);
  EXPECT_EQ(op, 5);
  EXPECT_EQ(size, 5000u);
  znet_session_state_finish(p.a, 0);
}

TEST(ZnetSessionState, RepeatedBeginAfterFinishIsAnsweredWithTheFullSize) {
  HostAndRaw h(config(2, 1));  // the session is the guest; the raw socket the host
  h.send(znet_proto_encode_start(h.buf, sizeof(h.buf), kMagic, kSid, 0));
  h.pump();
  ASSERT_TRUE(znet_session_is_running(h.s));
  const uint8_t blob[3] = {1, 2, 3};
  const uint32_t hash = znet_checksum(blob, 3);
  h.send(znet_proto_encode_state_begin(h.buf, sizeof(h.buf), kMagic, kSid, 0, 0, 0, 1, 3, hash));
  h.send(znet_proto_encode_state_chunk(h.buf, sizeof(h.buf), kMagic, kSid, 0, 1, 0, blob, 3));
  h.pump();
  ASSERT_EQ(znet_session_state_take_ready(h.s, nullptr, nullptr, nullptr, nullptr), 1);
  znet_session_state_finish(h.s, 0);
  h.raw.drain();
  // This is what a sender does whose last acknowledgement was lost. The reply of 3 bytes tells it
  // that everything has arrived, although the guest has already finished the transfer.
  h.send(znet_proto_encode_state_begin(h.buf, sizeof(h.buf), kMagic, kSid, 0, 0, 0, 1, 3, hash));
  h.pump();
  auto acks = h.of_type(ZNET_MSG_STATE_ACK);
  // back() on an empty vector is undefined, so the test has to stop here if no acknowledgement
  // came.
  ASSERT_FALSE(acks.empty());
  EXPECT_EQ(acks.back().acked_bytes, 3u);
}

TEST(ZnetSessionState, AFailedVerificationIsSentAgain) {
  // The raw host sends a blob whose announced hash does not match the
  // chunks; the guest acknowledges 0 rather than the whole blob, and a
  // correct resend is then taken.
  HostAndRaw h(config(2, 1));
  h.send(znet_proto_encode_start(h.buf, sizeof(h.buf), kMagic, kSid, 0));
  h.pump();
  uint8_t blob[2000];
  for (int i = 0; i < 2000; ++i) blob[i] = static_cast<uint8_t>(i);
  const uint32_t hash = znet_checksum(blob, sizeof(blob));
  h.send(znet_proto_encode_state_begin(h.buf, sizeof(h.buf), kMagic, kSid, 0, 0, 0, 4, 2000, hash));
  // One flipped bit is enough. The chunk is encoded after the change, so its datagram is valid,
  // and only the hash over the whole blob can reveal the damage. The 2000 bytes travel as 1120 and
  // 880.
  uint8_t wrong[1120];
  std::memcpy(wrong, blob, 1120);
  wrong[5] ^= 1;
  h.send(znet_proto_encode_state_chunk(h.buf, sizeof(h.buf), kMagic, kSid, 0, 4, 0, wrong, 1120));
  h.send(znet_proto_encode_state_chunk(h.buf, sizeof(h.buf), kMagic, kSid, 0, 4, 1120, blob + 1120, 880));
  h.pump();
  // The start value 99 is no possible answer here, so a 0 at the end comes from a real
  // acknowledgement, the last one sent.
  uint32_t last = 99;
  for (auto& m : h.of_type(ZNET_MSG_STATE_ACK)) last = m.acked_bytes;
  EXPECT_EQ(last, 0u);
  EXPECT_EQ(znet_session_state_take_ready(h.s, nullptr, nullptr, nullptr, nullptr), 0);
  // Both chunks are sent again under the same id without a new BEGIN, so the failed transfer must
  // have stayed open with its size and hash.
  h.send(znet_proto_encode_state_chunk(h.buf, sizeof(h.buf), kMagic, kSid, 0, 4, 0, blob, 1120));
  h.send(znet_proto_encode_state_chunk(h.buf, sizeof(h.buf), kMagic, kSid, 0, 4, 1120, blob + 1120, 880));
  h.pump();
  const uint8_t* data = nullptr;
  ASSERT_EQ(znet_session_state_take_ready(h.s, nullptr, nullptr, &data, nullptr), 1);
  EXPECT_EQ(0, std::memcmp(data, blob, sizeof(blob)));
}

TEST(ZnetSessionState, ProbesSkipTransfersWhenEveryoneMatches) {
  Pair p;
  ASSERT_EQ(znet_session_state_probe(p.b, 0, 0, 10, 5), -1);  // host only
  ASSERT_EQ(znet_session_state_probe(p.a, 0, 0, 10, 0xABC), 0);
  uint8_t op = 9;
  uint32_t size = 0, hash = 0;
  ASSERT_TRUE(pump_until({p.a, p.b}, &p.clock, 1000, 0,
                         [&] { return znet_session_state_probe_pending(p.b, &op, nullptr, &size, &hash) == 1; }));
  EXPECT_EQ(hash, 0xABCu);
  // The reply 1 says that the receiver holds the same state. The host's query then reports whether
  // all of them said so.
  EXPECT_EQ(znet_session_state_probe_reply(p.b, 1), 0);
  int all = 0;
  ASSERT_TRUE(pump_until({p.a, p.b}, &p.clock, 1000, 0,
                         [&] { return znet_session_state_probe_take_reply(p.a, &all) == 1; }));
  EXPECT_EQ(all, 1);
  znet_session_state_probe_finish(p.a);
  // The receiver stays busy after its reply and is released by the host's finish, which has to
  // reach it through pumps.
  ASSERT_TRUE(pump_until({p.a, p.b}, &p.clock, 1000, 0, [&] { return !znet_session_state_busy(p.b); }));
  EXPECT_FALSE(znet_session_state_busy(p.a));

  // Size 0, operation 1: the receiver's probe ends as soon as it replies.
  ASSERT_EQ(znet_session_state_probe(p.a, 1, 0, 0, 77), 0);
  ASSERT_TRUE(pump_until({p.a, p.b}, &p.clock, 1000, 0, [&] {
    return znet_session_state_probe_pending(p.b, nullptr, nullptr, nullptr, nullptr) == 1;
  }));
  znet_session_state_probe_reply(p.b, 0);
  // No pump and no finish from the host lie in between: here the reply alone ends the probe.
  EXPECT_FALSE(p.b->probe.active);
  znet_session_state_probe_finish(p.a);

  // Finishing with nothing finished cancels every transfer.
  std::vector<uint8_t> blob(50000, 3);
  ASSERT_EQ(znet_session_state_begin(p.a, 0, 0, blob.data(), 50000), 0);
  // The transfer was only just begun, so finish acts as a cancel. No receiver may remain pending,
  // or the host would stay busy for good.
  znet_session_state_finish(p.a, 0);
  EXPECT_EQ(znet_session_state_pending_receivers(p.a), 0u);
  EXPECT_FALSE(znet_session_state_busy(p.a));
}

// ---- rollback control channel and side messages

TEST(ZnetSessionRb, QueueLimitsDuplicatesAndReplacement) {
  HostAndRaw h;
  h.start();
  auto rb_sync = [&](uint32_t w0) {
    const int n = znet_proto_encode_rb_sync(h.buf, sizeof(h.buf), kMagic, kSid, 1, w0, 2, 3, 4, 5, 1, 6);
    h.send(n);
  };
  testing::internal::CaptureStderr();
  // The first word differs in each, so none counts as a duplicate. The queue holds 32, and the
  // take below returns word 0, which shows that the newcomer was dropped and not the oldest.
  for (uint32_t i = 0; i < 33; ++i) rb_sync(i);
  h.pump();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(znet_session_rb_ctrl_dropped(h.s), 1u);
  EXPECT_NE(err.find("zelvar_net: RB_SYNC dropped -- episode-control queue full (32 entries, 1 dropped this "
                     "session); the host is not draining rb_* messages between pumps\n"),
            std::string::npos)
      << err;
  uint32_t w0 = 99;
  ASSERT_EQ(znet_session_take_rb_sync(h.s, &w0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(w0, 0u);
  EXPECT_EQ(znet_session_rb_last_take_from(h.s), 1);
  while (znet_session_take_rb_sync(h.s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
  }
  // The same message twice is queued once; after taking it, again.
  rb_sync(500);
  rb_sync(500);
  h.pump();
  EXPECT_EQ(h.s->q_sync.count, 1);
  // A message is a duplicate only while its twin is still waiting. Once taken, the same content is
  // queued again.
  znet_session_take_rb_sync(h.s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  rb_sync(500);
  h.pump();
  EXPECT_EQ(h.s->q_sync.count, 1);

  // A baseline received twice keeps the later digests in one entry.
  h.send(znet_proto_encode_rb_baseline(h.buf, sizeof(h.buf), kMagic, kSid, 1, 16, 40, 1, 1, 1, 1));
  // The first two numbers, 16 and 40, match the baseline before it, and the digests differ. The
  // entry is overwritten in place, so a take gives the digests 2 and 4 and a second take finds
  // nothing.
  h.send(znet_proto_encode_rb_baseline(h.buf, sizeof(h.buf), kMagic, kSid, 1, 16, 40, 2, 1, 3, 4));
  h.pump();
  uint32_t digest = 0, aux = 0;
  ASSERT_EQ(znet_session_take_rb_baseline(h.s, nullptr, nullptr, &digest, nullptr, nullptr, &aux), 1);
  EXPECT_EQ(digest, 2u);
  EXPECT_EQ(aux, 4u);
  EXPECT_EQ(znet_session_take_rb_baseline(h.s, nullptr, nullptr, &digest, nullptr, nullptr, &aux), 0);

  // Seal rows: a newer epoch evicts the oldest of a full queue, an older one is dropped.
  ZNetSealRow row{};
  for (uint32_t i = 0; i < 32; ++i)
    h.send(znet_proto_encode_rb_seal_rows(h.buf, sizeof(h.buf), kMagic, kSid, 1, 10, 100, 110, 1, i, &row, 1));
  h.pump();
  // Epoch 11 comes upon 32 waiting rows of epoch 10. The count stays at 32 because index 0 made
  // room for it.
  h.send(znet_proto_encode_rb_seal_rows(h.buf, sizeof(h.buf), kMagic, kSid, 1, 11, 100, 110, 1, 0, &row, 1));
  h.pump();
  EXPECT_EQ(h.s->q_seal.count, 32);
  uint32_t first = 99, epoch_id = 0;
  // Earlier drops are already in this counter, so the check compares with its value before the row
  // of epoch 9.
  const uint32_t dropped = znet_session_rb_ctrl_dropped(h.s);
  h.send(znet_proto_encode_rb_seal_rows(h.buf, sizeof(h.buf), kMagic, kSid, 1, 9, 100, 110, 1, 0, &row, 1));
  h.pump();
  EXPECT_EQ(znet_session_rb_ctrl_dropped(h.s), dropped + 1);
  ZNetInputFrame frames[24];
  int count = 0;
  ASSERT_EQ(znet_session_take_rb_seal_rows(h.s, &epoch_id, nullptr, nullptr, nullptr, &first, frames, &count), 1);
  EXPECT_EQ(first, 1u);  // index 0 of epoch 10 was evicted
  // The row that was sent is all zero, so the tick 1 comes from the first index in the message.
  EXPECT_EQ(frames[0].tick, 1u);

  // Resolved: one entry per sender, raised only to later ticks.
  for (uint32_t t : {100u, 90u}) h.send(znet_proto_encode_rb_resolved(h.buf, sizeof(h.buf), kMagic, kSid, 1, t));
  h.pump();
  uint32_t tick = 0;
  ASSERT_EQ(znet_session_take_rb_resolved(h.s, &tick), 1);
  EXPECT_EQ(tick, 100u);
  EXPECT_EQ(znet_session_take_rb_resolved(h.s, &tick), 0);

  // Frame commits overwrite the oldest silently.
  for (uint32_t t = 0; t < 257; ++t) {
    h.send(znet_proto_encode_rb_frame_commit(h.buf, sizeof(h.buf), kMagic, kSid, 1, t, t));
    // Pumping after every 32 keeps the datagrams from piling up in the socket, where some could be
    // lost before the queue under test sees them.
    if (t % 32 == 31) h.pump();
  }
  h.pump();
  ASSERT_EQ(znet_session_take_rb_frame_commit(h.s, &tick, nullptr), 1);
  // Of the ticks 0 to 256 only tick 0 is missing, so the queue holds 256 commits.
  EXPECT_EQ(tick, 1u);

  // A rollback control message of another epoch is dropped.
  int n = znet_proto_encode_rb_post(h.buf, sizeof(h.buf), kMagic, kSid, 1, 5, 6, 7, 8, 1);
  // Tagging adds the epoch to a message already encoded and returns the new length, which must be
  // the one sent. The untagged copy after it counts as epoch 0, the current one.
  n = znet_proto_tag_rb_epoch(h.buf, n, sizeof(h.buf), 3);
  h.send(n);
  h.send(znet_proto_encode_rb_post(h.buf, sizeof(h.buf), kMagic, kSid, 1, 5, 6, 7, 8, 1));
  h.pump();
  ASSERT_EQ(znet_session_take_rb_post(h.s, nullptr, &tick, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(znet_session_rb_last_take_from(h.s), 1);
  EXPECT_EQ(znet_session_take_rb_post(h.s, nullptr, &tick, nullptr, nullptr, nullptr), 0);

  // A hard resync empties the queues and starts a new epoch: sent
  // rollback control carries it in the trailer.
  znet_session_hard_resync(h.s);
  EXPECT_EQ(znet_session_rb_last_take_from(h.s), -1);
  h.raw.drain();
  EXPECT_EQ(znet_session_send_rb_resolved(h.s, 5), 0);
  auto res = h.of_type(ZNET_MSG_RB_RESOLVED);
  ASSERT_EQ(res.size(), 1u);
  // The first resync moves the epoch from 0 to 1.
  EXPECT_EQ(res[0].epoch, 1);
}

TEST(ZnetSessionRb, SideMessages) {
  HostAndRaw h;
  h.start();
  h.send(znet_proto_encode_modset(h.buf, sizeof(h.buf), kMagic, kSid, 1, "0123456789"));
  h.pump();
  char small[10];
  // Ten characters and the closing zero need 11 bytes. The text is not cut to fit, and the second
  // take shows that it is not kept for a larger buffer either.
  EXPECT_EQ(znet_session_take_modset(h.s, small, sizeof(small)), 0);  // needs 11: discarded
  EXPECT_EQ(znet_session_take_modset(h.s, small, sizeof(small)), 0);
  h.send(znet_proto_encode_modset(h.buf, sizeof(h.buf), kMagic, kSid, 1, "first"));
  h.send(znet_proto_encode_modset(h.buf, sizeof(h.buf), kMagic, kSid, 1, "second"));
  // Both texts arrive before anything is taken. There is room for one, and the later text replaces
  // the earlier.
  h.pump();
  char text[64];
  ASSERT_EQ(znet_session_take_modset(h.s, text, sizeof(text)), 1);
  EXPECT_STREQ(text, "second");

  h.send(znet_proto_encode_modset_ack(h.buf, sizeof(h.buf), kMagic, kSid, 1, 3, "fine"));
  h.pump();
  uint8_t result = 0;
  // Unlike the set itself, the text of an acknowledgement is cut: a capacity of 3 leaves "fi" and
  // the closing zero.
  ASSERT_EQ(znet_session_take_modset_ack(h.s, &result, text, 3), 1);
  EXPECT_EQ(result, 3);
  EXPECT_STREQ(text, "fi");

  h.send(znet_proto_encode_sio_multi_xfer(h.buf, sizeof(h.buf), kMagic, kSid, 1, 1, 2, 3, 4));
  h.pump();
  uint8_t a = 0;
  uint32_t b = 0;
  uint16_t c = 0, d = 0;
  ASSERT_EQ(znet_session_poll_sio_multi_xfer(h.s, &a, &b, &c, &d), 1);
  EXPECT_EQ(a + b + c + d, 10u);
  h.raw.drain();
  EXPECT_EQ(znet_session_send_sio_multi_xfer(h.s, 1, 1, 1, 1), 0);
  // One call sends two copies, so a single lost datagram does no harm.
  EXPECT_EQ(h.of_type(ZNET_MSG_SIO_MULTI_XFER).size(), 2u);
}

TEST(ZnetSessionRb, ProfileNegotiationChoosesTheCommonLevel) {
  Clock clock;
  ToyGame ga, gb;
  ga.clock = gb.clock = &clock;
  gb.seat = 1;
  const uint16_t pa = free_port(), pb = free_port();
  ZNetSessionConfig ca = config(2, 0), cbf = config(2, 1);
  ZNetSessionCallbacks cba = ga.callbacks(true), cbb = gb.callbacks(true);
  ZNetSession* a = znet_session_create(&ca, &cba);
  ZNetSession* b = znet_session_create(&cbf, &cbb);
  // The third word is a mask of levels. 0b1011 and 0b0111 share bits 0 and 1, and the higher one,
  // level 1, is chosen. The third offer lacks bit 0 and is refused.
  ZNetProfileOffer oa{{1, 2, 0b1011, 7}}, ob{{1, 2, 0b0111, 7}}, bad{{1, 2, 0b1010, 7}};
  EXPECT_EQ(znet_session_profiles_begin(a, 5, &bad), -1);
  // The offers are made before the sessions start, so the negotiation runs alongside the
  // handshake.
  ASSERT_EQ(znet_session_profiles_begin(a, 5, &oa), 0);
  ASSERT_EQ(znet_session_profiles_begin(b, 5, &ob), 0);
  znet_session_start_lan(a, ep(pa).c_str(), ep(pb).c_str());
  znet_session_start_lan(b, ep(pb).c_str(), ep(pa).c_str());
  EXPECT_EQ(znet_session_profiles_begin(a, 6, &oa), -1);  // already active
  ASSERT_TRUE(pump_until({a, b}, &clock, 5000, 5, [&] {
    return znet_session_profiles_status(a, nullptr, nullptr) == 1 &&
           znet_session_profiles_status(b, nullptr, nullptr) == 1;
  }));
  uint32_t la = 0, lb = 0, da = 0, db = 0;
  znet_session_profiles_status(a, &la, &da);
  znet_session_profiles_status(b, &lb, &db);
  EXPECT_EQ(la, 1u);
  EXPECT_EQ(lb, 1u);
  // Both sides must reach the same digest, each from its own offer and the one it received.
  EXPECT_EQ(da, db);
  ZNetProfileOffer peer{};
  ASSERT_EQ(znet_session_profiles_peer(a, 1, &peer), 1);
  // The peer's offer is kept as it was sent, not reduced to the common levels.
  EXPECT_EQ(peer.words[2], 0b0111u);
  znet_session_destroy(a);
  znet_session_destroy(b);
}

}  // namespace

namespace {

// A larger delay takes the next sample to sim + new delay: the local ticks
// between the old and the new lead would get no sample at all, and lockstep
// admission would wait for them ("wait_local_input") forever. They hold the
// latest sample instead.
TEST(ZnetSessionInput, ARaisedDelayLeavesNoLocalTickWithoutASample) {
  HostAndRaw h;
  h.start();
  znet_session_set_sim_tick(h.s, 1000);
  ASSERT_EQ(znet_session_request_delay_change(h.s, 8), 1);  // from tick 1012
  for (uint32_t t = 1000; t < 1012; ++t) {
    // The return value is ignored because the raw peer sends no inputs. The call still takes the
    // local sample, the last one for tick 1013 at tick 1011.
    znet_session_try_admit(h.s, t);  // samples t + 2; waits for the raw peer
    znet_session_advance(h.s);
  }
  ASSERT_EQ(znet_session_committed_delay(h.s), 8);
  ZNetInputEntry last{};
  ASSERT_EQ(znet_session_peek_input(h.s, 0, 1013, &last), 1);
  // With delay 8 the next sample at tick 1012 is for 1020, so 1014 to 1019 are the ticks that
  // would be left empty.
  for (uint32_t t = 1014; t < 1020; ++t) {
    ZNetInputEntry e{};
    ASSERT_EQ(znet_session_peek_input(h.s, 0, t, &e), 1) << t;
    EXPECT_EQ(e.length, last.length);
    EXPECT_EQ(std::memcmp(e.payload, last.payload, last.length), 0) << t;
  }
  znet_session_set_sim_tick(h.s, 1014);
  EXPECT_EQ(znet_session_try_admit(h.s, 1014), 0);
  ZNetSessionStats st{};
  znet_session_get_stats(h.s, &st);
  // The wait is for the remote input, which shows that the local one was found at the first filled
  // tick.
  EXPECT_EQ(st.admit_stall_code, ZNET_ADMIT_WAIT_REMOTE);
}

// The host's delay adopted on the first running tick: the guest's ticks
// below the new delay get their neutral entries as before running, or the
// ticks between the two delays would never be sampled and admission would
// wait for them forever.
TEST(ZnetSession, AHostDelayAdoptedAtTickZeroPrimesTheNewTicks) {
  HostAndRaw g(config(2, 1, 2));  // a guest in seat 1, the raw peer its host
  g.send(znet_proto_encode_hello(g.buf, sizeof(g.buf), kMagic, kSid, 0, 2, 2));
  g.send(znet_proto_encode_start(g.buf, sizeof(g.buf), kMagic, kSid, 0));
  g.pump();
  ASSERT_TRUE(znet_session_is_running(g.s));
  // The session is running, but its tick is still 0, so the new delay of 4 is taken. The first
  // HELLO had announced the same 2 as the configuration.
  g.send(znet_proto_encode_hello(g.buf, sizeof(g.buf), kMagic, kSid, 0, 2, 4));
  g.pump();
  EXPECT_EQ(znet_session_committed_delay(g.s), 4);
  for (uint32_t t = 0; t < 4; ++t) EXPECT_EQ(znet_session_peek_input(g.s, 1, t, nullptr), 1) << t;
  // Tick 2 is the first one between the old delay and the new. Stalling on the remote input there
  // means that the local entry exists.
  znet_session_set_sim_tick(g.s, 2);
  EXPECT_EQ(znet_session_try_admit(g.s, 2), 0);
  ZNetSessionStats st{};
  znet_session_get_stats(g.s, &st);
  EXPECT_EQ(st.admit_stall_code, ZNET_ADMIT_WAIT_REMOTE);
}

}  // namespace
