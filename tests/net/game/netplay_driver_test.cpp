// The netplay driver against a peer of the netplay library on loopback: the
// start (seats, slots, delay, refusals), content agreement, the memory-card
// probe, admission and the pads every seat's input writes into the serial
// port, frame end, and shutdown.
#include <chrono>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "net/game/netplay_driver_fixture.h"

using namespace netplay_driver_test;

namespace {

TEST_F(NetplayDriver, SeatsSlotsAndDelay) {
  const uint16_t a = znet_test::free_port(), b = znet_test::free_port();
  PsxNetplayConfig c = config(a, b);
  c.seats = 4;
  c.slot = 5;
  testing::internal::CaptureStderr();
  ASSERT_EQ(psx_netplay_start(&c), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(psx_netplay_seat_count(), 2);
  EXPECT_EQ(psx_netplay_local_slot(), 1);
  EXPECT_STREQ(psx_netplay_transport_name(), "lan");
  EXPECT_NE(err.find("psx_netplay: started transport=lan slot=1 input_player=0 session=1 delay=2"), std::string::npos)
      << err;
  psx_netplay_shutdown();

  c = config(a, b);
  c.host_spectates = 1;
  c.seats = 4;
  ASSERT_EQ(psx_netplay_start(&c), 0);
  EXPECT_EQ(psx_netplay_seat_count(), 3);
  EXPECT_EQ(psx_netplay_host_spectates(), 1);
  psx_netplay_shutdown();

  c = config(a, b);
  c.mode = 1;
  c.input_delay = 3;
  testing::internal::CaptureStderr();
  ASSERT_EQ(psx_netplay_start(&c), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("kestralon: rb session delay floor 3 → 5 (rollback min)"),
            std::string::npos);
  EXPECT_EQ(psx_netplay_rollback_mode(), 1);
  psx_netplay_shutdown();

  c = config(a, b);
  c.occupied_mask = 0x4;
  testing::internal::CaptureStderr();
  ASSERT_EQ(psx_netplay_start(&c), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("psx_netplay: occupied_mask=0x1 (sparse seats"),
            std::string::npos);
  EXPECT_EQ(psx_netplay_peer_seats(), 0u);
}

TEST_F(NetplayDriver, RefusalsAndShutdown) {
  const uint16_t a = znet_test::free_port(), b = znet_test::free_port();
  EXPECT_EQ(psx_netplay_start(nullptr), -1);
  PsxNetplayConfig c = config(a, b);
  c.enabled = 0;
  EXPECT_EQ(psx_netplay_start(&c), -1);
  c = config(a, b);
  c.spectator = 1;
  c.relay_slot = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_netplay_start(&c), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("spectator without a usable relay slot (1, seats=2)"),
            std::string::npos);
  c = config(a, b);
  std::snprintf(c.content_id, sizeof c.content_id, "%s", std::string(63, 'a').c_str());
  EXPECT_EQ(psx_netplay_start(&c), -5);
  c = config(a, b);
  std::snprintf(c.content_id, sizeof c.content_id, "%s", std::string(64, 'g').c_str());
  EXPECT_EQ(psx_netplay_start(&c), -5);
  // A port held by someone else: the LAN transport fails.
  const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = htons(a);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  c = config(a, b);
  EXPECT_EQ(psx_netplay_start(&c), -3);
  EXPECT_EQ(psx_netplay_active(), 0);
  ::close(holder);

  CPUState cpu{};
  psx_netplay_bind_cpu(&cpu);
  c = config(a, b);
  ASSERT_EQ(psx_netplay_start(&c), 0);
  psx_netplay_shutdown();
  psx_netplay_shutdown();
  EXPECT_EQ(psx_netplay_active(), 0);
  EXPECT_EQ(g_np.cpu, &cpu);
  psx_netplay_bind_cpu(nullptr);
}

// A variable set for one test and put back as it was.
class EnvFor {
 public:
  EnvFor(const char* name, const char* value) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~EnvFor() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The ICE path names its servers (the TURN user name too: it travels in the
// clear in every TURN request; the password never appears) and refuses a
// match without TURN unless STUN-only play is allowed.
TEST_F(NetplayDriver, IcePathNamesItsServersAndWantsTurn) {
  const uint16_t a = znet_test::free_port(), b = znet_test::free_port();
  EnvFor stun("PSX_NET_STUN_HOST", "127.0.0.1"), stun_port("PSX_NET_STUN_PORT", nullptr),
      allow("PSX_NET_ALLOW_STUN_ONLY", nullptr), force("PSX_NET_FORCE_TURN", nullptr);
  PsxNetplayConfig c = config(a, b);
  c.transport = 1;
  {
    EnvFor th("PSX_NET_TURN_HOST", nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_netplay_start(&c), -4);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("psx_netplay: ICE STUN-only (no TURN) stun=127.0.0.1:19302 bind="), std::string::npos) << err;
    EXPECT_EQ(psx_netplay_active(), 0);
  }
  EnvFor th("PSX_NET_TURN_HOST", "127.0.0.1"), tu("PSX_NET_TURN_USER", "1700000000:p1"),
      tp("PSX_NET_TURN_PASS", "not-in-the-log"), tport("PSX_NET_TURN_PORT", "3479");
  testing::internal::CaptureStderr();
  psx_netplay_start(&c);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("psx_netplay: ICE stun=127.0.0.1:19302 turn=127.0.0.1:3479 user=1700000000:p1 bind="),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("not-in-the-log"), std::string::npos) << err;
  psx_netplay_shutdown();
}

// The leave notice is the last thing a player ending its run sends: its
// BYE copies go out spread over time, so that a burst of loss on the link
// cannot take them all (three copies sent in one instant were now and then
// all lost on the lossy link, and the peer then began an episode with a
// player who had gone and waited out its timeout).
TEST_F(NetplayDriver, LeaveNoticeSpreadsItsCopiesOverTime) {
  const uint16_t a = znet_test::free_port();
  uint16_t b = 0;
  const int listener = znet_test::loopback_socket(&b);
  ASSERT_GE(listener, 0);
  // Each copy's arrival is the kernel's receive time, not the moment this
  // reader got to it: a reader held back on a busy machine reads several
  // copies at once.
  const int on = 1;
  ASSERT_EQ(::setsockopt(listener, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on), 0);
  CPUState cpu{};
  psx_netplay_bind_cpu(&cpu);
  PsxNetplayConfig c = config(a, b);
  ASSERT_EQ(psx_netplay_start(&c), 0);
  // The peer's side reads what arrives while the notice is being sent.
  std::vector<uint64_t> arrivals;
  std::thread leaving([] { psx_netplay_leave_notice(); });
  const uint64_t start = znet_os_monotonic_ms();
  while (znet_os_monotonic_ms() - start < 1000) {
    uint8_t buf[1500];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    iovec io{buf, sizeof buf};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(listener, &msg, 0);
    if (n <= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    ZNetMessage m{};
    if (znet_proto_decode(buf, static_cast<size_t>(n), 0x5A4E4554u, &m) != 0 || m.type != ZNET_MSG_BYE) continue;
    for (cmsghdr* h = CMSG_FIRSTHDR(&msg); h; h = CMSG_NXTHDR(&msg, h))
      if (h->cmsg_level == SOL_SOCKET && h->cmsg_type == SCM_TIMESTAMPNS) {
        timespec at{};
        std::memcpy(&at, CMSG_DATA(h), sizeof at);
        arrivals.push_back(static_cast<uint64_t>(at.tv_sec) * 1000u + static_cast<uint64_t>(at.tv_nsec) / 1000000u);
      }
  }
  leaving.join();
  ::close(listener);
  psx_netplay_bind_cpu(nullptr);
  ASSERT_GE(arrivals.size(), static_cast<size_t>(kLeaveNoticeRounds));
  // A burst of loss shorter than the spread leaves a copy outside it.
  EXPECT_GE(arrivals.back() - arrivals.front(), (kLeaveNoticeRounds - 1) * kLeaveNoticeGapMs - 10);
}

TEST_F(NetplayDriver, ContentIdentityIgnoresTheCaseOfTheModPlan) {
  const uint16_t a = znet_test::free_port(), b = znet_test::free_port();
  PsxNetplayConfig c = config(a, b);
  ASSERT_EQ(psx_netplay_start(&c), 0);
  const std::string vanilla = psx_netplay_content_identity();
  EXPECT_EQ(vanilla.size(), 64u);  // the build alone still gives one
  psx_netplay_shutdown();
  std::snprintf(c.content_id, sizeof c.content_id, "%s", std::string(64, 'A').c_str());
  ASSERT_EQ(psx_netplay_start(&c), 0);
  const std::string upper = psx_netplay_content_identity();
  psx_netplay_shutdown();
  std::snprintf(c.content_id, sizeof c.content_id, "%s", std::string(64, 'a').c_str());
  ASSERT_EQ(psx_netplay_start(&c), 0);
  EXPECT_EQ(std::string(psx_netplay_content_identity()), upper);
  EXPECT_NE(upper, vanilla);
}

TEST_F(NetplayDriver, ContentPiecesFromStrangersOrWithADifference) {
  const uint16_t a = znet_test::free_port(), b = znet_test::free_port();
  PsxNetplayConfig c = config(a, b);
  ASSERT_EQ(psx_netplay_start(&c), 0);
  EXPECT_EQ(psx_netplay_content_note(0x504D4431u, 1, 2, 3, 0, 4, 0), 1);  // our own slot: ignored
  EXPECT_EQ(psx_netplay_content_note(0x504D4431u, 1, 2, 3, 5, 4, 0), 1);  // not expected
  EXPECT_EQ(psx_netplay_content_note(0x12345678u, 1, 2, 3, 1, 4, 0), 0);  // not a content piece
  EXPECT_EQ(psx_netplay_content_note(0x504D4431u, 1, 2, 3, 1, 5, 0), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_netplay_content_note(0x504D4431u, 1, 2, 3, 1, 4, 0x82), 1);  // a peer flags a difference
  EXPECT_NE(testing::internal::GetCapturedStderr().find("kestralon: LAN content differs between peers"),
            std::string::npos);
  char text[64];
  unsigned sim;
  int lead;
  psx_netplay_admit_wait_info(text, sizeof text, &sim, &lead);
  EXPECT_STREQ(text, "content_mismatch");
}

TEST_F(NetplayDriver, AdmitsTicksAndAppliesEverySeatsPad) {
  const uint16_t a = znet_test::free_port(), b = znet_test::free_port();
  Peer peer;
  peer.buttons = 0xBFFF;  // Cross held
  ASSERT_TRUE(peer.start(b, a));
  PsxNetplayConfig c = config(a, b);
  ASSERT_EQ(psx_netplay_start(&c), 0);
  const PsxNetPad local{0xFFF7, {0x80, 0x80, 0x80, 0x80}, 0, 1};  // Start held
  const auto twelve_ticks = [](int n) { return n >= 12; };
  const int admitted = run_until(peer, 20000, twelve_ticks, local);
  ASSERT_EQ(admitted, 12) << "sim " << psx_netplay_sim_tick();
  EXPECT_EQ(psx_netplay_sim_tick(), 12u);
  EXPECT_EQ(g_np.card_sync_done, 1u);  // the peer's cards matched
  // Ticks 0 and 1 are the delay's neutral ones; later ticks carry the pads.
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFF7u);
  EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xBFFFu);
  PsxNetPad cached;
  EXPECT_EQ(psx_netplay_sim_pad(0, &cached), 0);  // the cache holds the previous tick
}

// Lockstep with a peer whose inputs stop coming: four failed polls in a row
// past tick 60 latch input starvation (none before tick 60); once the peer's
// inputs run the input delay ahead again, three good polls end it and the
// next admission grants the recovery burst, cut to the catch-up cap. The
// liveness limit is off during the first 48 ticks.
TEST_F(NetplayDriver, LockstepStarvationLatchesPastTick60AndEndsWithTheRecoveryBurst) {
  EnvFor burst("PSX_NET_STARVATION_RECOVERY_BURST", "5"), cap("PSX_NET_CATCHUP_CAP", "3"),
      enter("PSX_NET_STARVATION_ENTER_FRAMES", nullptr), exit("PSX_NET_STARVATION_EXIT_FRAMES", nullptr),
      lead("PSX_NET_STARVATION_EXIT_HR_LEAD", nullptr), live("PSX_NET_LIVENESS_MS", nullptr);
  // The peer only answers messages: no new inputs of its own.
  const auto starve = [](Peer& peer, int rounds) {
    for (int i = 0; i < rounds && !psx_netplay_starvation_latched(); ++i) {
      znet_session_pump(peer.session);
      if (psx_netplay_needs_local_sample()) psx_netplay_stage_local(&kNeutralPad);
      if (psx_netplay_poll_admit()) psx_netplay_finish_frame();
      psx_netplay_wait_recv(1);
    }
  };
  {
    const uint16_t a = znet_test::free_port(), b = znet_test::free_port();
    Peer peer;
    ASSERT_TRUE(peer.start(b, a));
    PsxNetplayConfig c = config(a, b);
    ASSERT_EQ(psx_netplay_start(&c), 0);
    run_until(peer, 20000, [] { return psx_netplay_sim_tick() >= 20; });
    ASSERT_GE(psx_netplay_sim_tick(), 20u);
    EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), 0u);
    starve(peer, 60);
    EXPECT_EQ(psx_netplay_starvation_latched(), 0) << "latched before tick 60";
    psx_netplay_shutdown();
  }
  const uint16_t a = znet_test::free_port(), b = znet_test::free_port();
  Peer peer;
  ASSERT_TRUE(peer.start(b, a));
  PsxNetplayConfig c = config(a, b);
  ASSERT_EQ(psx_netplay_start(&c), 0);
  run_until(peer, 40000, [] { return psx_netplay_sim_tick() >= 64; });
  ASSERT_GE(psx_netplay_sim_tick(), 64u);
  EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), 1500u);
  starve(peer, 200);
  ASSERT_EQ(psx_netplay_starvation_latched(), 1);
  EXPECT_EQ(psx_netplay_catchup_budget(), 0);
  // The peer plays again; the latch holds until its lead is back.
  const uint32_t latched_at = psx_netplay_sim_tick();
  run_until(peer, 20000, [] { return !psx_netplay_starvation_latched() && g_np.admitted == 0 &&
                                     psx_netplay_catchup_budget() > 0; });
  EXPECT_EQ(psx_netplay_starvation_latched(), 0);
  EXPECT_GE(psx_netplay_sim_tick(), latched_at);
  EXPECT_EQ(psx_netplay_catchup_budget(), 3) << "the burst of 5 cut to the cap of 3";
  psx_netplay_catchup_consume_frame();
  EXPECT_EQ(psx_netplay_catchup_budget(), 3) << "4 frames of the burst left, still above the cap";
}

// A shared load lands in the middle of the tick admitted for it, and the
// players run that tick at ticks a few apart: the pads the rest of it sees
// must not be each player's own (its held pad, its guess of the peer's), or
// the two resume the same state differently.
TEST_F(NetplayDriver, TheTickALoadLandsInSeesNeutralPadsOnEverySeat) {
  const uint16_t a = znet_test::free_port(), b = znet_test::free_port();
  Peer peer;
  peer.buttons = 0xBFFF;  // Cross held
  ASSERT_TRUE(peer.start(b, a));
  PsxNetplayConfig c = config(a, b);
  ASSERT_EQ(psx_netplay_start(&c), 0);
  const PsxNetPad local{0xFFF7, {0x80, 0x80, 0x80, 0x80}, 0, 1};  // Start held
  const auto twelve_ticks = [](int n) { return n >= 12; };
  ASSERT_EQ(run_until(peer, 20000, twelve_ticks, local), 12);
  ASSERT_EQ(sio_get_pad_buttons_slot(0), 0xFFF7u);
  ASSERT_EQ(sio_get_pad_buttons_slot(1), 0xBFFFu);

  // A load asked of the state library and not applied yet.
  NetplayStateLink link = netplay_state();
  link.pending = [] { return 1; };
  netplay_state_link_install(&link);
  g_np.barrier = NP_LOAD_APPLYING;
  g_np.admitted = 0;
  g_np.tip_produced = 0;
  int admitted = 0;
  for (int i = 0; i < 2000 && !admitted; ++i) {
    peer.step();
    if (psx_netplay_needs_local_sample()) psx_netplay_stage_local(&local);
    admitted = psx_netplay_poll_admit();
    psx_netplay_wait_recv(1);
  }
  ASSERT_EQ(admitted, 1);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFFu);
  EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFFu);

  // Whatever the pads were when the load lands, the rest of the tick runs
  // with neutral ones; outside a load the hook leaves them alone.
  sio_set_pad_state_slot(0, 0xFFF7);
  sio_set_pad_state_slot(1, 0xBFFF);
  psx_netplay_on_savestate_applied();
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFFu);
  EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFFu);
  g_np.barrier = NP_BARRIER_IDLE;
  sio_set_pad_state_slot(0, 0xFFF7);
  psx_netplay_on_savestate_applied();
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFF7u);
  netplay_state_link_install(nullptr);
}

TEST(NetplayPads, Normalising) {
  struct Case {
    PsxNetPad in;
    PsxNetPad want;
  };
  const Case cases[] = {
      {{0xFFFF, {0x68, 0x69, 0x97, 0x98}, 1, 0}, {0xFFFF, {0x68, 0x80, 0x80, 0x98}, 1, 1}},
      {{0xFFFF, {0x70, 0x70, 0x70, 0x70}, 3, 1}, {0xFFFF, {0x80, 0x70, 0x70, 0x70}, 3, 1}},
      {{0x1234, {0x00, 0xFF, 0x10, 0x20}, 7, 0}, {0x1234, {0x80, 0x80, 0x80, 0x80}, 0, 1}},
  };
  for (const Case& c : cases) {
    PsxNetPad p = c.in;
    psx_netplay_normalize_pad(&p);
    EXPECT_EQ(std::memcmp(&p, &c.want, sizeof p), 0) << int(c.in.type);
  }
  psx_netplay_normalize_pad(nullptr);
}

// A NeGcon's twist and pressure bytes reach the port as the NeGcon's own
// values; the next pad that is no NeGcon clears them.
TEST(NetplayPads, WritingIntoThePort) {
  sio_init();
  psx_pad_apply_to_sio(1, PsxNetPad{0xFFF7, {0x70, 0x11, 0x22, 0x33}, 3, 1});
  uint8_t sticks[4], negcon[3];
  sio_get_pad_sticks(1, sticks);
  sio_get_pad_negcon(1, negcon);
  EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFF7u);
  EXPECT_EQ(sticks[0], 0x70);
  EXPECT_EQ(sticks[1], 0x80);
  EXPECT_EQ(negcon[0], 0x22);  // I
  EXPECT_EQ(negcon[1], 0x33);  // II
  EXPECT_EQ(negcon[2], 0x11);  // L
  psx_pad_apply_to_sio(1, PsxNetPad{0xFFFF, {0x10, 0x20, 0x30, 0x40}, 1, 1});
  sio_get_pad_sticks(1, sticks);
  sio_get_pad_negcon(1, negcon);
  EXPECT_EQ(sticks[3], 0x40);
  EXPECT_EQ(negcon[0] | negcon[1] | negcon[2], 0) << "pressure left from the NeGcon";
  psx_pad_apply_to_sio(2, PsxNetPad{0x0000, {}, 0, 1});  // no port 2: ignored
  sio_init();
}

// Which port each session slot drives: the map, else slot - 1 when the host
// only watches, else the slot; ports other than 0 and 1 are driven by none.
TEST(NetplayPads, SlotToPort) {
  const int32_t saved_map[3] = {g_np_port_of_slot[0], g_np_port_of_slot[1], g_np_port_of_slot[2]};
  const int saved_valid = g_np_port_map_valid, saved_spectates = g_np_host_spectates;
  g_np_port_map_valid = 0;
  g_np_host_spectates = 1;
  EXPECT_EQ(np_port_of_slot(0), -1);
  EXPECT_EQ(np_port_of_slot(1), 0);
  EXPECT_EQ(np_port_of_slot(2), 1);
  g_np_host_spectates = 0;
  EXPECT_EQ(np_port_of_slot(0), 0);
  EXPECT_EQ(np_port_of_slot(1), 1);
  g_np_port_map_valid = 1;
  g_np_port_of_slot[0] = -1;
  g_np_port_of_slot[1] = 0;
  g_np_port_of_slot[2] = 5;
  EXPECT_EQ(np_port_of_slot(0), -1);
  EXPECT_EQ(np_port_of_slot(1), 0);
  EXPECT_EQ(np_port_of_slot(2), -1);
  for (int i = 0; i < 3; ++i) g_np_port_of_slot[i] = saved_map[i];
  g_np_port_map_valid = saved_valid;
  g_np_host_spectates = saved_spectates;
}

// A snapshot load puts the port back to the loaded tick, which may have
// Start released while the local player holds it now: held stays held.
TEST_F(NetplayDriver, ASnapshotLoadKeepsTheHeldLocalButtons) {
  sio_init();
  g_np.local_slot = 0;
  g_np.staged_pad = PsxNetPad{0xFFF7, {0x80, 0x80, 0x80, 0x80}, 0, 1};
  g_np.staged_valid = 1;
  sio_set_pad_state_slot(0, 0xBFFF);  // the loaded port: Cross, no Start
  psx_netplay_on_rb_snap_loaded();
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xBFF7u);
  g_np.local_slot = 2;  // no port of its own: nothing written
  sio_set_pad_state_slot(0, 0xFFFF);
  psx_netplay_on_rb_snap_loaded();
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFFu);
  sio_init();
}

TEST(NetplayPads, ShortOrInvalidEntriesGiveTheNeutralAnalogPad) {
  ZNetInputEntry e{};
  e.valid = 1;
  e.length = 6;
  e.payload[0] = 0;
  const PsxNetPad p = np_entry_pad(&e);
  EXPECT_EQ(p.buttons, 0xFFFF);
  EXPECT_EQ(p.type, 1);
  EXPECT_EQ(p.valid, 1);
}

}  // namespace

// A rollback match: the peer's BEGIN asks to follow an episode. One whose
// load tick this player has passed without a snapshot is refused with a
// NACK naming the epoch; one whose load tick lies ahead is deferred (no NACK
// yet) until this player gets there, and so is one whose load tick has just
// ended with its snapshot still to be taken at the next safe point (seen as a
// LAN match's correction refused and never replayed: the players parted).
TEST_F(NetplayDriver, RollbackFollowerRefusesAMissingSnapshotWithANack) {
  Peer peer;
  ASSERT_TRUE(start_rollback(peer, 2));
  ASSERT_EQ(run_until(peer, 20000, [](int n) { return n >= 12; }), 12);
  // Epoch word: counter 1, initiated by seat 1.
  const uint32_t ahead = 1u << 3 | 1u, behind = 2u << 3 | 1u, just_ended = 3u << 3 | 1u;
  // No machine runs here, so the snapshot asked for at the last frame end
  // stays to be taken.
  const uint32_t last = psx_netplay_sim_tick() - 1;
  testing::internal::CaptureStderr();
  znet_session_send_rb_sync(peer.session, ahead, 501, 500, 510, 1, 1, 0);
  znet_session_send_rb_sync(peer.session, just_ended, last + 1, last, last + 4, 1, 1, 0);
  znet_session_send_rb_sync(peer.session, behind, 5, 4, 8, 1, 1, 0);
  bool nack_behind = false, nack_ahead = false, nack_just_ended = false;
  for (int i = 0; i < 2000 && !nack_behind; ++i) {
    znet_session_pump(peer.session);
    psx_netplay_pump();
    psx_netplay_poll_admit();
    uint32_t w0, w1, w2, w3;
    uint8_t slot, kind, flags;
    while (znet_session_take_rb_sync(peer.session, &w0, &w1, &w2, &w3, &slot, &kind, &flags)) {
      if (kind != 0) continue;
      if (w0 == behind && w2 == 4) nack_behind = true;
      if (w0 == ahead) nack_ahead = true;
      if (w0 == just_ended) nack_just_ended = true;
    }
    psx_netplay_wait_recv(1);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(nack_behind);
  EXPECT_FALSE(nack_ahead);
  EXPECT_FALSE(nack_just_ended) << err;
  EXPECT_NE(err.find("kestralon: rb follow DEFER epoch=" + std::to_string(just_ended) + " load=" +
                     std::to_string(last) + " — its snapshot is still to be taken"),
            std::string::npos)
      << err;
  EXPECT_EQ(psx_netplay_rb_active(), 0);  // nothing was joined
}

// An episode whose span lies so far back that the input history (128 ticks a
// seat) no longer holds its rows cannot be replayed as the ticks ran: a
// peer's BEGIN of one is refused with a NACK of its epoch, and this player
// does not begin one from an old snapshot either; a span still held is not
// refused for its rows.
TEST_F(NetplayDriver, RollbackRefusesAnEpisodeWhoseRowsTheHistoryNoLongerHolds) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 180));
  peer.hold = true;  // the tick stays put while the BEGINs are answered

  // The follower: epoch words of seat 1 (counter << 3 | 1).
  const uint32_t gone = 1u << 3 | 1u, kept = 2u << 3 | 1u;
  const uint32_t sim = psx_netplay_sim_tick();
  testing::internal::CaptureStderr();
  znet_session_send_rb_sync(peer.session, gone, 12, 10, 30, 1, 1, 0);
  znet_session_send_rb_sync(peer.session, kept, sim - 10, sim - 12, sim - 4, 1, 1, 0);
  bool nack_gone = false, nack_kept = false;
  for (int i = 0; i < 2000 && !(nack_gone && nack_kept); ++i) {
    znet_session_pump(peer.session);
    psx_netplay_pump();
    uint32_t w0, w1, w2, w3;
    uint8_t slot, kind, flags;
    while (znet_session_take_rb_sync(peer.session, &w0, &w1, &w2, &w3, &slot, &kind, &flags)) {
      if (kind != 0) continue;
      if (w0 == gone && w2 == 10) nack_gone = true;
      if (w0 == kept) nack_kept = true;
    }
    psx_netplay_wait_recv(1);
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(nack_gone);
  EXPECT_NE(err.find("kestralon: rb follow REFUSED epoch=9 load=10 \xE2\x80\x94 input rows beyond the history"),
            std::string::npos)
      << err.substr(0, 3000);
  // The span still held is refused for its missing snapshot (no machine
  // runs here), not for its rows.
  EXPECT_TRUE(nack_kept);
  EXPECT_EQ(err.find("epoch=17 load=" + std::to_string(sim - 12) + " \xE2\x80\x94 input rows"), std::string::npos);
  EXPECT_EQ(psx_netplay_rb_active(), 0);

  // The leader: the only snapshot is of tick 10, long passed.
  ASSERT_TRUE(store_snapshot(10));
  testing::internal::CaptureStderr();
  const int begun = psx_netplay_rb_begin_rewind(20, 1);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(begun, 0);
  EXPECT_NE(err.find("kestralon: rb begin REFUSED mismatch=20 load=10 target=34 \xE2\x80\x94 input rows beyond "
                     "the history (sim="),
            std::string::npos)
      << err.substr(0, 3000);
  EXPECT_EQ(psx_netplay_rb_active(), 0);
}

// A follower's NACK saying it has confirmed past the episode's load (and let
// that snapshot go) ends the episode, keeps this machine live (its snapshot
// was never applied), refuses loads at or below that tick from then on and
// reopens a short episode from the follower's frontier.
TEST_F(NetplayDriver, RollbackPeerAheadNackReopensAShortEpisodeAtItsFrontier) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 80));
  peer.hold = true;
  const uint32_t sim = psx_netplay_sim_tick();
  const uint32_t load = sim - 12, frontier = sim - 6;
  for (uint32_t t : {load, frontier}) ASSERT_TRUE(store_snapshot(t));
  testing::internal::CaptureStderr();
  ASSERT_EQ(psx_netplay_rb_begin_rewind(load + 2, 1), 1) << testing::internal::GetCapturedStderr();
  ASSERT_EQ(znet_rb_get_load_tick(g_rbs.rb), load);
  const uint32_t first = znet_rb_get_epoch_id(g_rbs.rb);
  // The follower repeats its NACK, as a refusing follower does.
  auto nack_until = [&](uint32_t e, uint32_t m, uint32_t l, uint32_t f, auto done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
      if (i % 20 == 0) znet_session_send_rb_sync(peer.session, e, m, l, f, 1, 0, 0);
      znet_session_pump(peer.session);
      psx_netplay_pump();
      psx_netplay_wait_recv(1);
    }
  };
  nack_until(first, load + 2, load, frontier,
             [&] { return psx_netplay_rb_active() && znet_rb_get_epoch_id(g_rbs.rb) != first; });
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(psx_netplay_rb_active()) << err.substr(0, 4000);
  const uint32_t second = znet_rb_get_epoch_id(g_rbs.rb);
  EXPECT_NE(second, first);
  EXPECT_EQ(znet_rb_get_load_tick(g_rbs.rb), frontier);
  EXPECT_LE(znet_rb_get_target_tick(g_rbs.rb), frontier + 4);
  EXPECT_NE(err.find("kestralon: rb peer NACK floor=" + std::to_string(load)), std::string::npos) << err;
  EXPECT_NE(err.find("peer follow NACK load=" + std::to_string(load) + " (peer tip=" + std::to_string(frontier) +
                     " ahead)"),
            std::string::npos);
  EXPECT_NE(err.find("kestralon: rb NACK keep-live peer-ahead load=" + std::to_string(load)), std::string::npos);
  EXPECT_EQ(g_rbs.fmv.rewind_cooldown_until, 0u);

  // Once that episode has ended, the floor stands: a begin that would load
  // the old tick again (here forced, as a reopen does) is refused.
  testing::internal::CaptureStderr();
  rb_abort_episode("test: the reopened episode ends");
  ASSERT_FALSE(psx_netplay_rb_active());
  g_rbs.fmv.rewind_cooldown_until = 0;
  g_rbs.peer_ahead_force_load = load;
  EXPECT_EQ(psx_netplay_rb_begin_rewind(load + 1, 1), 0);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("kestralon: rb begin peer-ahead force load"), std::string::npos) << err;
  EXPECT_NE(err.find("kestralon: rb begin REFUSED mismatch=" + std::to_string(load + 1)), std::string::npos) << err;
  EXPECT_FALSE(psx_netplay_rb_active());
}

// Within 300 ms of a tip-hold commit a begin whose load lies past what the
// engine resolved waits (the peers may not have committed the held tip yet);
// once the hold-off is over the same begin opens its episode at that load.
TEST_F(NetplayDriver, RollbackBeginWaitsOutTheTipHoldHoldOff) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 80));
  peer.hold = true;
  const uint32_t sim = psx_netplay_sim_tick();
  const uint32_t resolved = sim - 12, load = sim - 6;
  for (uint32_t t : {resolved, load}) ASSERT_TRUE(store_snapshot(t));
  const uint64_t now = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now().time_since_epoch())
                                                 .count());
  ASSERT_GT(now, 400u);
  g_rbs.rb->resolved_through = resolved;
  struct Case {
    const char* what;
    uint64_t commit_ms;
    int begun;
  };
  const Case cases[] = {
      {"just after a tip-hold commit", now, 0},
      {"300 ms after a tip-hold commit", now - 300, 1},
  };
  for (const Case& c : cases) {
    g_rbs.post_tip_hold_holdoff_t0_ms = c.commit_ms;
    // A load past the resolved tick (here the peer-ahead reopen's frontier).
    g_rbs.peer_ahead_force_load = load;
    testing::internal::CaptureStderr();
    const int begun = psx_netplay_rb_begin_rewind(load + 2, 1);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(begun, c.begun) << c.what << "\n" << err.substr(0, 3000);
    const std::string deferred = "kestralon: rb begin DEFER mismatch=" + std::to_string(load + 2) + " load=" +
                                 std::to_string(load) + " frontier=" + std::to_string(resolved) +
                                 " \xE2\x80\x94 tip-hold agreed holdoff\n";
    if (c.begun) {
      EXPECT_EQ(err.find(deferred), std::string::npos) << c.what << "\n" << err;
      EXPECT_EQ(znet_rb_get_load_tick(g_rbs.rb), load) << c.what;
    } else {
      EXPECT_NE(err.find(deferred), std::string::npos) << c.what << "\n" << err;
      EXPECT_FALSE(psx_netplay_rb_active()) << c.what;
    }
  }
  g_rbs.post_tip_hold_holdoff_t0_ms = 0;
}

// After the players' snapshots of a load tick were found to differ (the
// fork cap), an episode loads only a snapshot before that tick, and is not
// begun when the ring holds none.
TEST_F(NetplayDriver, RollbackBeginLoadsOnlyBelowTheForkCap) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 80));
  peer.hold = true;
  const uint32_t sim = psx_netplay_sim_tick();
  const uint32_t older = sim - 20, newer = sim - 10;
  for (uint32_t t : {older, newer}) ASSERT_TRUE(store_snapshot(t));
  g_rbs.bl_fork_cap = newer;
  testing::internal::CaptureStderr();
  const int begun = psx_netplay_rb_begin_rewind(newer + 2, 1);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(begun, 1) << err;
  EXPECT_EQ(znet_rb_get_load_tick(g_rbs.rb), older);
  // The choice for the cap answers the cap's own snapshot; the newest one
  // below it is taken instead.
  EXPECT_NE(err.find("kestralon: rb choose_load refuse load=" + std::to_string(newer) + " \xE2\x89\xA5 fork cap " +
                     std::to_string(newer) + " (no provably-safe snap below the mismatched baseline)\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("kestralon: rb begin load " + std::to_string(newer) + " \xE2\x86\x92 " + std::to_string(older) +
                     " (below the fork cap " + std::to_string(newer) + ")"),
            std::string::npos)
      << err;
  testing::internal::CaptureStderr();
  rb_abort_episode("test: ended");
  g_rbs.fmv.rewind_cooldown_until = 0;
  g_rbs.bl_fork_cap = older;
  EXPECT_EQ(psx_netplay_rb_begin_rewind(newer + 2, 1), 0);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("kestralon: rb choose_load refuse load=" + std::to_string(older) + " \xE2\x89\xA5 fork cap " +
                     std::to_string(older)),
            std::string::npos)
      << err;
  EXPECT_FALSE(psx_netplay_rb_active());
}

// A tick that runs again (here live; after an episode, the replay's tip)
// asks for a new snapshot at its frame end: the ring's snapshot of its
// earlier run is gone from then on, so an episode begun before the new one
// is taken loads an older tick instead of a machine the peer never had.
TEST_F(NetplayDriver, RollbackDoesNotLoadASnapshotOfATickRunAgain) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 80));
  // No machine runs here: snapshots are stored by hand, one of an older
  // tick and one of the tick about to run (as if from its earlier run).
  const uint32_t older = psx_netplay_sim_tick() - 10, again = psx_netplay_sim_tick();
  for (uint32_t t : {older, again}) ASSERT_TRUE(store_snapshot(t));
  run_until(peer, 40000, [&] { return psx_netplay_sim_tick() > again; });
  peer.hold = true;
  ASSERT_EQ(psx_netplay_sim_tick(), again + 1);
  EXPECT_FALSE(rbe_snap_ring_has(g_rbs.snaps, again));
  EXPECT_TRUE(rbe_snap_ring_has(g_rbs.snaps, older));
  testing::internal::CaptureStderr();
  const int begun = psx_netplay_rb_begin_rewind(again + 1, 1);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(begun, 1) << err;
  EXPECT_EQ(znet_rb_get_load_tick(g_rbs.rb), older) << err;
}

// A snapshot asked for at a tick's frame end is taken at the next safe
// point; a load in between (a peer's episode followed while the tick still
// ran) sets the machine back before that tick, and the request is dropped
// instead of saving the loaded machine under the tick's number (a save only
// this player's replay would make).
TEST_F(NetplayDriver, RollbackDropsASnapshotRequestWhenTheMachineIsSetBack) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 30));
  const uint32_t last = psx_netplay_sim_tick() - 1;
  ASSERT_TRUE(rb_snap_pending(last));
  znet_session_set_sim_tick(g_np.session, last - 8);  // as a load does
  CPUState cpu{};
  g_rbs.b.bios_checksum = 0x1234u;  // the save states' integrity words
  g_rbs.b.entry_pc = 0x80010000u;
  testing::internal::CaptureStderr();
  psx_netplay_rb_poll(&cpu, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(rb_snap_pending(last));
  EXPECT_FALSE(rbe_snap_ring_has(g_rbs.snaps, last));
  EXPECT_NE(err.find("kestralon: rb snap save DROP tick=" + std::to_string(last) +
                     " — the machine was set back to sim=" + std::to_string(last - 8)),
            std::string::npos)
      << err;
}

// A rollback match predicts late remote inputs unless PSX_RB_PREDICT=0
// says otherwise; a lockstep match never does.
TEST_F(NetplayDriver, RollbackPredictsUnlessSwitchedOff) {
  struct Case {
    int mode;
    const char* env;  // null: unset
    uint32_t predict;
  };
  const Case cases[] = {{1, nullptr, 1}, {1, "1", 1}, {1, "0", 0}, {1, "00", 1}, {1, "", 1}, {0, nullptr, 0},
                        {0, "1", 0}};
  for (const Case& k : cases) {
    const uint16_t a = znet_test::free_port(), b = znet_test::free_port();
    PsxNetplayConfig c = config(a, b);
    c.mode = k.mode;
    if (k.env)
      setenv("PSX_RB_PREDICT", k.env, 1);
    else
      unsetenv("PSX_RB_PREDICT");
    const int started = psx_netplay_start(&c);
    unsetenv("PSX_RB_PREDICT");
    ASSERT_EQ(started, 0);
    EXPECT_EQ(g_np.predict, k.predict) << "mode " << k.mode << " PSX_RB_PREDICT=" << (k.env ? k.env : "(unset)");
    psx_netplay_shutdown();
  }
}

// Rollback admission (the default) runs a tick whose remote input has not
// arrived by holding the seat's last input; when the real input arrives and
// differs, the history takes it and a rewind is asked for (refused here,
// with no machine and no snapshot: it is kept as the deferred rewind).
TEST_F(NetplayDriver, RollbackPredictsALateInputAndRewindsOnItsCorrection) {
  Peer peer;
  ASSERT_TRUE(start_rollback(peer));
  run_until(peer, 20000, [] { return psx_netplay_sim_tick() >= 30; });
  ASSERT_GE(psx_netplay_sim_tick(), 30u);
  // The peer stops: its inputs run out and the driver predicts.
  const uint32_t predicted = hold_until_predicted(peer);
  ASSERT_NE(predicted, 0u) << "the driver ran ahead of the peer's inputs";
  ZNetInputFrame f{};
  ASSERT_TRUE(znet_ih_get(&g_np.hist, 1, predicted, &f));
  EXPECT_EQ(f.invented, 1);
  EXPECT_EQ(f.buttons, 0xFFFF);  // held: nothing pressed
  // The peer goes on with Cross held: the inputs of the predicted ticks
  // arrive late and differ.
  testing::internal::CaptureStderr();
  peer.buttons = 0xBFFF;
  peer.hold = false;
  run_until(peer, 20000, [&] {
    ZNetInputFrame g{};
    return znet_ih_get(&g_np.hist, 1, predicted, &g) && !g.invented;
  });
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(znet_ih_get(&g_np.hist, 1, predicted, &f));
  EXPECT_EQ(f.invented, 0);
  EXPECT_EQ(f.buttons, 0xBFFF);
  EXPECT_NE(err.find("kestralon: rb wire rewind-request sim="), std::string::npos) << err.substr(0, 4000);
  EXPECT_NE(err.find("begin_refused=1"), std::string::npos);
}

// A pause at a tick waits until the tick is sure: the ticks shortly before
// it are admitted with the peer's real input only (no guess), and the tick
// itself only once no correction below it is left to replay. Then the frame
// that ran it, and only that one, takes the pause. A repair that cannot end
// holds the tick 5 s at most, with a line saying so.
TEST_F(NetplayDriver, RollbackPausesAtATickOnlyOnceItIsSure) {
  EXPECT_EQ(psx_netplay_arm_tick_pause(100), -1);  // no match
  for (const bool repaired : {true, false}) {
    SCOPED_TRACE(repaired ? "the correction replayed" : "the correction never replayed");
    Peer peer;
    ASSERT_TRUE(start_rollback_at(peer, 30));
    EXPECT_EQ(psx_netplay_arm_tick_pause(psx_netplay_sim_tick()), 0);  // not ahead
    // A guess that proves wrong, well before the paused tick: its correction
    // stays to be repaired. A snapshot below it lets an episode replay it (a
    // correction no replay reaches ends the match instead), but a rewind
    // cooldown that outlasts the pause holds that back; the replay is then
    // noted by hand, or never comes.
    const uint32_t predicted = hold_until_predicted(peer);
    ASSERT_NE(predicted, 0u);
    const uint32_t pause = predicted + 56;
    ASSERT_EQ(psx_netplay_arm_tick_pause(pause), 1);
    ASSERT_TRUE(store_snapshot((predicted - 1) & ~15u));
    g_rbs.fmv.rewind_cooldown_until = pause + 1000;
    testing::internal::CaptureStderr();
    peer.buttons = 0xBFFF;
    peer.hold = false;
    // Close to the paused tick the peer stops again: no tick is guessed there.
    run_until(peer, 40000, [&] { return psx_netplay_sim_tick() >= pause - 10; });
    ASSERT_EQ(psx_netplay_sim_tick(), pause - 10);
    peer.hold = true;
    run_until(peer, 400, [] { return false; });
    const uint32_t stopped = psx_netplay_sim_tick();
    EXPECT_LT(stopped, pause);
    EXPECT_STREQ(np_sched_admit_stall_tag(), "pause_confirm");
    for (uint32_t t = pause - 32; t <= stopped; ++t) {
      ZNetInputFrame f{};
      EXPECT_FALSE(znet_ih_get(&g_np.hist, 1, t, &f) && f.invented) << "tick " << t << " guessed";
    }
    peer.hold = false;
    run_until(peer, 40000, [&] { return psx_netplay_sim_tick() >= pause; });
    const auto held = std::chrono::steady_clock::now();
    // The correction is still to be replayed: the paused tick is not admitted.
    run_until(peer, 400, [] { return false; });
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(err.find(" reason=cooldown first_t=" + std::to_string(predicted) + " "), std::string::npos)
        << err.substr(0, 4000);
    EXPECT_EQ(psx_netplay_rb_input_unrepaired(), 0);
    EXPECT_EQ(psx_netplay_sim_tick(), pause);
    EXPECT_STREQ(np_sched_admit_stall_tag(), "pause_confirm");
    EXPECT_EQ(psx_netplay_take_tick_pause(), 0);
    // A load below the corrected tick replays it; without one the wait ends.
    if (repaired) np_rb_wire_note_load(predicted - 1);
    testing::internal::CaptureStderr();
    const auto began = std::chrono::steady_clock::now();
    int taken = 0;
    for (int i = 0; i < 40000 && psx_netplay_sim_tick() <= pause + 2; ++i) {
      peer.step();
      if (psx_netplay_needs_local_sample()) psx_netplay_stage_local(&kNeutralPad);
      if (psx_netplay_poll_admit()) {
        const uint32_t t = psx_netplay_sim_tick();
        if (psx_netplay_take_tick_pause()) {
          EXPECT_EQ(t, pause);
          ++taken;
        }
        psx_netplay_finish_frame();
      }
      psx_netplay_wait_recv(1);
    }
    const auto end = std::chrono::steady_clock::now();
    const double since_load = std::chrono::duration<double>(end - began).count();
    const double since_held = std::chrono::duration<double>(end - held).count();
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(taken, 1);
    EXPECT_GT(psx_netplay_sim_tick(), pause + 2);
    const std::string gave_up = "kestralon: netplay pause at tick " + std::to_string(pause) +
                                ": a repair below it did not end within 5000 ms; the tick runs as it stands (its "
                                "picture may not be the match's)";
    if (repaired) {
      EXPECT_EQ(err.find(gave_up), std::string::npos);
      EXPECT_LT(since_load, 4.0);
    } else {
      EXPECT_NE(err.find(gave_up), std::string::npos) << err.substr(0, 4000);
      EXPECT_GE(since_held, 5.0);
    }
    psx_netplay_shutdown();
  }
}

// A late input's episode that the follower refuses (its NACK) ends before
// the load is applied: the correction is kept and, once the abort's
// cooldown is over, begins a rewind again instead of leaving this machine on
// the wrong input for good (seen as a LAN match whose players parted).
TEST_F(NetplayDriver, RollbackKeepsACorrectionWhoseEpisodeWasRefused) {
  Peer peer;
  ASSERT_TRUE(start_rollback(peer));
  run_until(peer, 20000, [] { return psx_netplay_sim_tick() >= 60; });
  ASSERT_GE(psx_netplay_sim_tick(), 60u);
  const uint32_t predicted = hold_until_predicted(peer);
  ASSERT_NE(predicted, 0u) << "the driver ran ahead of the peer's inputs";
  // No machine runs here: a snapshot below the predicted tick is stored by
  // hand, so the correction's episode can begin (and one on the 16-tick
  // grid a running machine keeps, so it can begin again after the abort).
  ASSERT_TRUE(store_snapshot(predicted - 1));
  ASSERT_TRUE(store_snapshot((predicted - 1) & ~15u));
  testing::internal::CaptureStderr();
  peer.buttons = 0xBFFF;
  peer.hold = false;
  run_until(peer, 20000, [] { return psx_netplay_rb_active() != 0; });
  ASSERT_TRUE(psx_netplay_rb_active()) << testing::internal::GetCapturedStderr().substr(0, 4000);
  const uint32_t epoch = znet_rb_get_epoch_id(g_rbs.rb);
  const uint32_t mismatch = znet_rb_get_mismatch_tick(g_rbs.rb), load = znet_rb_get_load_tick(g_rbs.rb);
  // The follower refuses it (a NACK, frontier 0), as a follower does.
  for (int i = 0; i < 2000 && psx_netplay_rb_active(); ++i) {
    if (i % 20 == 0) znet_session_send_rb_sync(peer.session, epoch, mismatch, load, 0, 1, 0, 0);
    znet_session_pump(peer.session);
    psx_netplay_pump();
    psx_netplay_wait_recv(1);
  }
  ASSERT_FALSE(psx_netplay_rb_active()) << testing::internal::GetCapturedStderr().substr(0, 4000);
  // Play goes on past the cooldown, and before no replay reaches the
  // correction any more (64 ticks past it) an episode begins again, at it.
  // The ticks are bounded: a machine that dropped the correction runs on
  // (or begins an episode for something else, which the bare peer never
  // follows), and either ends the wait.
  const uint32_t reach = mismatch + 64;
  const int rounds = run_until(peer, 20000, [&](int admitted) {
    return psx_netplay_rb_active() != 0 || psx_netplay_sim_tick() > reach || admitted > 200;
  });
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string tail = err.substr(err.size() > 6000 ? err.size() - 6000 : 0);
  EXPECT_NE(err.find("kestralon: rb episode ABORT — peer follow NACK load=" + std::to_string(load)), std::string::npos)
      << err.substr(0, 4000);
  ASSERT_TRUE(psx_netplay_rb_active()) << "no episode began again by sim " << psx_netplay_sim_tick() << " ("
                                       << rounds << " ticks run)\n"
                                       << tail;
  EXPECT_EQ(znet_rb_get_mismatch_tick(g_rbs.rb), mismatch) << tail;
  EXPECT_LE(znet_rb_get_load_tick(g_rbs.rb), mismatch - 1);
  EXPECT_LE(psx_netplay_sim_tick(), reach);
  EXPECT_NE(err.find("kestralon: rb deferred rewind t=" + std::to_string(mismatch) +
                     " slot=1 (its episode ended before replaying it)"),
            std::string::npos)
      << tail;
}

// A correction the engine cannot take for a long time (here the rewind
// cooldown of an abort that found nothing to realign to, 90 ticks, or
// longer) is kept for as long as an episode can still replay it: a snapshot
// below its tick is held and the input rings still hold every tick after
// that. It begins once the cooldown is over, more than 64 ticks after the
// tick, or, near the end of that reach, with the cooldown waived. When no
// snapshot below it can be loaded any more (here the peer has let them go,
// its NACK floor above them) nothing can replay it: a line says so, and as
// this player is seat 0, whose state a resync would give every seat (the
// wrong one: the peer's real input would be lost for both), the match ends
// instead of playing on without that input. When, near the end of the
// reach, the begin is held back for longer than live play would take to
// leave the reach (here the wait for the peer's RESOLVED, half a second),
// live play waits for it rather than losing the correction.
TEST_F(NetplayDriver, RollbackKeepsADeferredCorrectionWhileAReplayReachesIt) {
  enum Case { kCooldownEnds, kCooldownOutlastsTheReach, kBeginHeldAtTheEnd, kNothingBelowIt };
  for (const Case k : {kCooldownEnds, kCooldownOutlastsTheReach, kBeginHeldAtTheEnd, kNothingBelowIt}) {
    SCOPED_TRACE(k == kCooldownEnds ? "the cooldown ends within reach"
                 : k == kCooldownOutlastsTheReach ? "the cooldown outlasts the reach"
                 : k == kBeginHeldAtTheEnd        ? "the begin is held back at the end of the reach"
                                                  : "no snapshot below it may be loaded");
    Peer peer;
    ASSERT_TRUE(start_rollback_at(peer, 60));
    const uint32_t predicted = hold_until_predicted(peer);
    ASSERT_NE(predicted, 0u) << "the driver ran ahead of the peer's inputs";
    // No machine runs here: the snapshot a running one keeps every 16 ticks
    // below the tick is stored by hand.
    const uint32_t load = (predicted - 1) & ~15u;
    ASSERT_TRUE(store_snapshot(load));
    const uint32_t until = predicted + (k == kCooldownEnds ? 80 : 140);
    g_rbs.fmv.rewind_cooldown_until = until;
    // The peer has announced less resolved than the load: a begin waits up
    // to half a second for its RESOLVED.
    if (k == kBeginHeldAtTheEnd) g_rbs.peer_resolved_through = 1;
    bool held = false;
    testing::internal::CaptureStderr();
    peer.buttons = 0xBFFF;
    peer.hold = false;
    // For the resync, one more such snapshot after the tick, stored once its
    // tick has run (as a machine takes it); then the peer lets everything
    // up to the first one go.
    const uint32_t late = (predicted + 40) & ~15u;
    std::optional<Machine> machine;  // the keyframe's integrity words
    if (k == kNothingBelowIt) {
      machine.emplace();
      run_until(peer, 60000, [&] { return psx_netplay_sim_tick() > late; });
      ASSERT_FALSE(psx_netplay_rb_active());
      ASSERT_TRUE(store_snapshot(late));
      g_rbs.peer_nack_floor = load;
    }
    run_until(peer, 60000, [&] {
      held = held || std::strcmp(np_sched_admit_stall_tag(), "deferred_repair") == 0;
      return psx_netplay_rb_active() != 0 || psx_netplay_rb_input_unrepaired() != 0 ||
             psx_netplay_sim_tick() >= until + 8;
    });
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string tail = err.substr(err.size() > 6000 ? err.size() - 6000 : 0);
    if (k == kNothingBelowIt) {
      EXPECT_LT(psx_netplay_sim_tick(), until) << "the refusal waited for the cooldown";
      EXPECT_NE(err.find("kestralon: rb deferred rewind LOST t=" + std::to_string(predicted) + " slot=1 sim="),
                std::string::npos)
          << tail;
      EXPECT_EQ(psx_netplay_rb_input_unrepaired(), 1) << tail;
      EXPECT_NE(err.find("kestralon: rb deferred rewind t=" + std::to_string(predicted) +
                         " slot=1 \xE2\x80\x94 seat 0 ran a wrong input no replay can repair any more: the match ends "
                         "rather than drop that input"),
                std::string::npos)
          << tail;
      EXPECT_FALSE(psx_netplay_rb_active()) << "no resync episode gives the peer this machine's wrong state";
      EXPECT_FALSE(g_rbs.media_kf_episode);
      psx_netplay_shutdown();
      continue;
    }
    if (!psx_netplay_rb_active()) {
      ADD_FAILURE() << "no episode by sim " << psx_netplay_sim_tick() << "\n" << tail;
      psx_netplay_shutdown();
      continue;
    }
    if (k != kNothingBelowIt) {
      EXPECT_GT(psx_netplay_sim_tick(), predicted + 64);
      EXPECT_NE(err.find("kestralon: rb deferred rewind t=" + std::to_string(predicted) + " slot=1 (completed-tick"),
                std::string::npos)
          << tail;
      EXPECT_EQ(znet_rb_get_mismatch_tick(g_rbs.rb), predicted);
      EXPECT_EQ(znet_rb_get_load_tick(g_rbs.rb), load);
      EXPECT_EQ(err.find("LOST"), std::string::npos) << tail;
    }
    EXPECT_EQ(held, k == kBeginHeldAtTheEnd);
    if (k == kBeginHeldAtTheEnd) {
      EXPECT_NE(err.find("kestralon: rb begin DEFER mismatch=" + std::to_string(predicted) + " load="),
                std::string::npos)
          << tail;
      EXPECT_NE(err.find("kestralon: rb deferred rewind t=" + std::to_string(predicted) +
                         " slot=1 \xE2\x80\x94 16 ticks left before no replay reaches it: live play waits for its "
                         "episode"),
                std::string::npos)
          << tail;
    }
    if (k == kCooldownOutlastsTheReach || k == kBeginHeldAtTheEnd) {
      EXPECT_LT(psx_netplay_sim_tick(), until) << "the begin waited for the cooldown";
      const std::string waived =
          "kestralon: rb deferred rewind t=" + std::to_string(predicted) + " slot=1 \xE2\x80\x94 ";
      const std::size_t at = err.find(waived);
      ASSERT_NE(at, std::string::npos) << tail;
      const std::string line = err.substr(at, err.find('\n', at) - at);
      EXPECT_NE(line.find(" ticks left before no replay reaches it: the rewind cooldown is waived"), std::string::npos)
          << line;
    }
    psx_netplay_shutdown();
  }
}

// With no agreed tick, nothing confirmed by the digests and no peer's
// report, a leader's begin first takes the newest interval snapshot as the
// agreed tick (its bootstrap): a mismatch at 40 with the snapshots of 16 and
// 32 loads 32, where the load choice's own interval fallback gives 16.
TEST_F(NetplayDriver, RollbackLeaderWithoutAnyWatermarkLoadsTheNewestIntervalSnapshot) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 44));
  peer.hold = true;
  ASSERT_FALSE(g_rbs.agreed_valid);
  ASSERT_EQ(g_rbs.peer_resolved_through, 0u);
  ASSERT_EQ(znet_hc_resolved_through(&g_np.hc), 0u);
  ASSERT_EQ(g_rbs.sched.interval, 16u);
  for (const uint32_t t : {16u, 32u}) ASSERT_TRUE(store_snapshot(t));
  testing::internal::CaptureStderr();
  const int begun = psx_netplay_rb_begin_rewind(40, 1);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(begun, 1) << err;
  EXPECT_NE(err.find("kestralon: rb agreed BOOTSTRAP 0\xE2\x86\x92" "32 (hc=0 oldest=16)"), std::string::npos) << err;
  EXPECT_EQ(znet_rb_get_mismatch_tick(g_rbs.rb), 40u);
  EXPECT_EQ(znet_rb_get_load_tick(g_rbs.rb), 32u);
  EXPECT_TRUE(g_rbs.agreed_valid);
  EXPECT_EQ(g_rbs.agreed_through, 32u);
}

// In a rollback match a peer's digest that disagrees with this player's is
// reported as the first divergence only once it has lasted 48 ticks: a tick
// run on a wrong prediction is repaired by an episode before then, and a
// peer's digest of a tick it ran before following an episode can arrive
// (late on a jittery link) after this player re-ran the tick, with inputs
// predicted or not; the peer's digest of its re-run replaces it.
TEST_F(NetplayDriver, RollbackReportsADivergenceOnlyWhenItLasts) {
  for (const char* predict : {"1", "0"}) {
    SCOPED_TRACE(std::string("PSX_RB_PREDICT=") + predict);
    const uint16_t a = znet_test::free_port(), b = znet_test::free_port();
    Peer peer;
    ASSERT_TRUE(peer.start(b, a));
    // With the ticks admitted in lockstep the peer confirms them as a
    // lockstep player does.
    peer.rollback = predict[0] == '1';
    PsxNetplayConfig c = config(a, b);
    c.mode = 1;
    setenv("PSX_RB_PREDICT", predict, 1);
    const int started = psx_netplay_start(&c);
    unsetenv("PSX_RB_PREDICT");
    ASSERT_EQ(started, 0);
    psx_netplay_rb_boot_dig0_note_local(0x5A5A5A5Au);
    psx_netplay_rb_boot_dig0_note_peer(1, 0x5A5A5A5Au);
    const PsxNetPad local{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 1};
    bool sent = false;
    uint32_t seen_at = 0;
    auto run_to = [&](uint32_t until) {
      for (int i = 0; i < 20000 && psx_netplay_sim_tick() < until; ++i) {
        peer.step();
        if (!sent && znet_session_is_running(peer.session)) {
          // No machine runs here: the digests are noted by hand; tick 0's
          // agree (the boot gate), tick 1's differ.
          znet_hc_note_local(&g_np.hc, 0, 0x5A5A5A5Au);
          znet_session_send_rb_frame_commit(peer.session, 0, 0x5A5A5A5Au);
          znet_hc_note_local(&g_np.hc, 1, 0x11111111u);
          znet_session_send_rb_frame_commit(peer.session, 1, 0x22222222u);
          sent = true;
        }
        if (psx_netplay_needs_local_sample()) psx_netplay_stage_local(&local);
        if (psx_netplay_poll_admit()) psx_netplay_finish_frame();
        uint32_t t = 0, l = 0, p = 0;
        if (!seen_at && znet_hc_peek_mismatch(&g_np.hc, &t, &l, &p)) seen_at = psx_netplay_sim_tick() + 1;
        psx_netplay_wait_recv(1);
      }
    };
    testing::internal::CaptureStderr();
    run_to(4);
    ASSERT_NE(seen_at, 0u) << "the digests never disagreed";
    run_to(seen_at + 40);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("FIRST CORE DIVERGE"), std::string::npos) << "reported before it lasted";
    testing::internal::CaptureStderr();
    run_to(seen_at + 60);
    err = testing::internal::GetCapturedStderr();
    const size_t report = err.find("kestralon: rb FIRST CORE DIVERGE sim=1 local=11111111 peer=22222222");
    ASSERT_NE(report, std::string::npos) << err.substr(err.size() > 3000 ? err.size() - 3000 : 0);
    EXPECT_EQ(err.find("FIRST CORE DIVERGE", report + 40), std::string::npos);  // once
    psx_netplay_shutdown();
  }
}

// An episode this player aborted while its peer's copies of the ABORT were
// all lost: the peer goes on sending that episode's POST, and is told again
// (class and all) instead of waiting out its verify timeout; a POST of any
// other episode is not answered so.
TEST_F(NetplayDriver, RollbackAbortIsSentAgainToAPeerStillRunningTheEpisode) {
  const uint16_t a = znet_test::free_port(), b = znet_test::free_port();
  Peer peer;
  ASSERT_TRUE(peer.start(b, a));
  PsxNetplayConfig c = config(a, b);
  c.mode = 1;
  ASSERT_EQ(psx_netplay_start(&c), 0);
  for (int i = 0; i < 2000 && !znet_session_is_running(peer.session); ++i) {
    peer.step();
    psx_netplay_pump();
    psx_netplay_wait_recv(1);
  }
  ASSERT_TRUE(znet_session_is_running(peer.session));
  const uint32_t aborted = 3u << 3 | 0u, other = 4u << 3 | 1u;
  g_rbs.sent_abort_epoch = aborted;  // as the abort leaves it
  g_rbs.sent_abort_class = 2;
  g_rbs.sent_abort_realign_tick = 0;
  g_rbs.sent_abort_answer_ms = 0;
  auto aborts_for = [&](uint32_t posted, int rounds) {
    std::vector<uint32_t> seen;
    for (int i = 0; i < rounds; ++i) {
      znet_session_send_rb_post(peer.session, posted, 40, 0x1234, 0x5678, 1);
      znet_session_pump(peer.session);
      psx_netplay_pump();
      uint32_t w0, w1, w2, w3;
      uint8_t slot, kind, flags;
      znet_session_pump(peer.session);
      while (znet_session_take_rb_sync(peer.session, &w0, &w1, &w2, &w3, &slot, &kind, &flags))
        if (kind == 2) {
          EXPECT_EQ(w0, aborted);
          EXPECT_EQ(w1, 2u);  // the abort's class
          seen.push_back(w0);
        }
      psx_netplay_wait_recv(1);
    }
    return seen.size();
  };
  EXPECT_EQ(aborts_for(other, 30), 0u);
  const auto t0 = std::chrono::steady_clock::now();
  const size_t answers = aborts_for(aborted, 30);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(answers, 1u);
  EXPECT_LE(answers, static_cast<size_t>(ms / 50 + 1));  // at most one every 50 ms
}

// A media keyframe episode (the BEGIN's bit 2): the follower takes it even
// when its own snapshot of the load tick is gone (the host's keyframe
// brings it), and the host (this driver, seat 0) offers its snapshot of the
// load tick: not without one, never without the integrity words or with a
// snapshot its own loader refuses (each aborts the episode), by checksum
// first, the bytes only to a peer whose state differs, and sealed as its
// own keyframe either way.
TEST_F(NetplayDriver, RollbackMediaEpisodeLoadsTheHostsKeyframe) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 60));
  peer.hold = true;
  const uint32_t load = psx_netplay_sim_tick() - 10;
  NetplayStateLink link = netplay_state();
  // The loader here takes what starts with 0xA5 (the fixture's snapshots).
  link.validate_snapshot = accept_fixture_snapshots;
  netplay_state_link_install(&link);

  uint32_t counter = 1;
  // One episode of seat 1 over `load`; the peer answers a keyframe probe
  // with `match` and collects a keyframe sent to it.
  struct Seen {
    bool probe = false, nack = false, was_active = false;
    int active_rounds = 0;
    uint32_t probe_size = 0, probe_crc = 0;
    std::vector<uint8_t> keyframe;
    std::string log;
  };
  auto episode = [&](uint8_t flags, int match, const std::function<bool(const Seen&)>& done) {
    Seen seen;
    const uint32_t e = counter++ << 3 | 1u;
    testing::internal::CaptureStderr();
    znet_session_send_rb_sync(peer.session, e, load + 1, load, load + 4, 1, 1, flags);
    for (int i = 0; i < 3000 && !done(seen); ++i) {
      znet_session_pump(peer.session);
      uint8_t op, arg;
      uint32_t size, value;
      if (znet_session_state_probe_pending(peer.session, &op, &arg, &size, &value)) {
        seen.probe = op == 3;
        seen.probe_size = size;
        seen.probe_crc = value;
        znet_session_state_probe_reply(peer.session, match);
      }
      int from = -1;
      const uint8_t* data = nullptr;
      if (znet_session_state_take_ready_from(peer.session, &from, &op, &arg, &data, &size)) {
        if (op == 3 && data) seen.keyframe.assign(data, data + size);
        znet_session_state_finish_from(peer.session, from, 0);
      }
      uint32_t w0, w1, w2, w3;
      uint8_t slot, kind, fl;
      while (znet_session_take_rb_sync(peer.session, &w0, &w1, &w2, &w3, &slot, &kind, &fl))
        if (kind == 0 && w0 == e) seen.nack = true;
      psx_netplay_pump();
      if (psx_netplay_rb_active()) {
        seen.was_active = true;
        ++seen.active_rounds;
      }
      psx_netplay_wait_recv(1);
    }
    seen.log = testing::internal::GetCapturedStderr();
    return seen;
  };
  const auto ended = [](const Seen& x) { return x.was_active && psx_netplay_rb_active() == 0; };

  // Without the media bit a passed load tick without its snapshot is
  // refused; with it the episode is followed and waits for a keyframe.
  Seen s = episode(0, 1, [](const Seen& x) { return x.nack; });
  EXPECT_TRUE(s.nack);
  EXPECT_EQ(psx_netplay_rb_active(), 0);
  g_rbs.b.bios_checksum = 0;
  s = episode(4, 1, [](const Seen& x) { return x.active_rounds >= 5; });
  EXPECT_FALSE(s.nack) << s.log.substr(0, 3000);
  EXPECT_NE(s.log.find("kestralon: rb follow skip-snap load=" + std::to_string(load)), std::string::npos)
      << s.log.substr(0, 3000);
  EXPECT_NE(s.log.find("media_kf=1"), std::string::npos);
  EXPECT_NE(s.log.find("kestralon: rb MEDIA-KF host — no snap at load=" + std::to_string(load)), std::string::npos);
  EXPECT_EQ(psx_netplay_rb_media_kf_busy() ? 1 : 0, psx_netplay_rb_active());

  // The host's snapshot without the integrity words, then one the loader
  // refuses: the episode ends with its reason and nothing is offered.
  ASSERT_TRUE(store_snapshot(load));
  testing::internal::CaptureStderr();
  for (int i = 0; i < 200 && psx_netplay_rb_active(); ++i) {
    psx_netplay_pump();
    psx_netplay_wait_recv(1);
  }
  s.log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(psx_netplay_rb_active(), 0);
  EXPECT_NE(s.log.find("kestralon: rb MEDIA-KF host — integrity unset (bios=00000000"), std::string::npos) << s.log;
  EXPECT_NE(s.log.find("kestralon: rb episode ABORT — MEDIA-KF integrity unset"), std::string::npos);
  g_rbs.b.bios_checksum = 0x1234u;
  g_rbs.b.entry_pc = 0x80010000u;
  {
    auto* bad = static_cast<uint8_t*>(std::malloc(16));
    std::memset(bad, 0x5A, 16);
    ASSERT_TRUE(rbe_snap_ring_store(g_rbs.snaps, load, bad, 16));
  }
  s = episode(4, 1, ended);
  EXPECT_NE(s.log.find("kestralon: rb MEDIA-KF host — snap reject load=" + std::to_string(load) + " — bad magic"),
            std::string::npos)
      << s.log.substr(0, 3000);
  EXPECT_NE(s.log.find("kestralon: rb episode ABORT — MEDIA-KF snap integrity reject"), std::string::npos);
  EXPECT_FALSE(s.probe);

  // A peer whose state differs gets the bytes; one that matches only the
  // checksum. Either way the host's keyframe is installed.
  ASSERT_TRUE(store_snapshot(load));
  std::vector<uint8_t> snap(16, 0xA5);
  s = episode(4, 0, [](const Seen& x) { return !x.keyframe.empty(); });
  EXPECT_TRUE(s.probe);
  EXPECT_EQ(s.probe_size, 16u);
  EXPECT_EQ(s.probe_crc, znet_checksum(snap.data(), snap.size()));
  EXPECT_EQ(s.keyframe, snap);
  EXPECT_NE(s.log.find("kestralon: rb MEDIA-KF transfer start load=" + std::to_string(load) + " bytes=16"),
            std::string::npos)
      << s.log.substr(0, 3000);
  EXPECT_TRUE(g_rbs.media_kf_ready);
  EXPECT_TRUE(netplay_rb_pin_holds(&g_rbs.pin, load));
  rb_abort_episode("test: next episode");

  const uint32_t matched_before = g_rbs.media_crc_peer_match_through;
  s = episode(4, 1, [](const Seen&) { return g_rbs.media_kf_ready; });
  EXPECT_TRUE(s.probe);
  EXPECT_TRUE(s.keyframe.empty());
  EXPECT_NE(s.log.find("kestralon: rb MEDIA-KF hash match load=" + std::to_string(load) + " — local pin sealed"),
            std::string::npos)
      << s.log.substr(0, 3000);
  EXPECT_EQ(g_rbs.media_crc_peer_match_through, load > matched_before ? load : matched_before);
  rb_abort_episode("test: done");
  netplay_state_link_install(nullptr);
}

// After media, a heal keyframe episode: asked for while the lockstep after
// the media holds (when ordinary episodes are refused), it only applies the
// keyframe (target = load), says so in its BEGIN (bit 2); the fifth heal
// of one fork in a row is refused as a platform that runs media apart,
// kept live with the desync hold.
TEST_F(NetplayDriver, RollbackHealAfterMediaAppliesTheKeyframeOnlyAndStopsLooping) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 80));
  peer.hold = true;
  const uint32_t sim = psx_netplay_sim_tick();
  for (uint32_t t : {sim - 20, sim - 10}) ASSERT_TRUE(store_snapshot(t));
  RbFmvState& f = g_rbs.fmv;
  f.media_end = f.media_hi = sim - 40;
  f.media_lo = sim - 70;
  f.settle_until = sim - 16;
  f.lockstep_until = sim + 140;  // lockstep after the media, not released
  const uint32_t m = sim - 5;
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_netplay_rb_begin_rewind(m, 1), 0);  // an ordinary episode waits for the lockstep's end
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("kestralon: rb begin REFUSED mismatch=" + std::to_string(m) + " — FMV lockstep"),
            std::string::npos)
      << err;
  EXPECT_EQ(psx_netplay_rb_post_fmv_heal_eligible(), 1);
  for (uint32_t loop = 1; loop <= 3; ++loop) {
    testing::internal::CaptureStderr();
    psx_netplay_rb_request_post_fmv_heal_kf();
    const int begun = psx_netplay_rb_begin_rewind(m, 1);
    err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(begun, 1) << err;
    const uint32_t load = znet_rb_get_load_tick(g_rbs.rb);
    EXPECT_EQ(znet_rb_get_target_tick(g_rbs.rb), load) << "loop " << loop;
    EXPECT_TRUE(g_rbs.media_kf_episode);
    EXPECT_TRUE(f.heal_kf);
    EXPECT_NE(err.find("(apply-only; mismatch=" + std::to_string(m) + " load=" + std::to_string(load) +
                       " loop=" + std::to_string(loop) + ")"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("media_kf=1 heal=1"), std::string::npos) << err;
    bool media_bit = false;
    for (int i = 0; i < 500 && !media_bit; ++i) {
      znet_session_pump(peer.session);
      uint32_t w0, w1, w2, w3;
      uint8_t slot, kind, flags;
      while (znet_session_take_rb_sync(peer.session, &w0, &w1, &w2, &w3, &slot, &kind, &flags))
        if (kind == 1 && w1 == m && w2 == load && w3 == load) media_bit = (flags & 4u) != 0;
      psx_netplay_wait_recv(1);
    }
    EXPECT_TRUE(media_bit) << "loop " << loop;
    testing::internal::CaptureStderr();
    rb_abort_episode("test: next heal");
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(f.heal_kf);
  }
  testing::internal::CaptureStderr();
  psx_netplay_rb_request_post_fmv_heal_kf();
  EXPECT_EQ(psx_netplay_rb_begin_rewind(m, 1), 0);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("kestralon: rb DESYNC — post-FMV heal loop storm fork=" + std::to_string(m) + " (4×)"),
            std::string::npos)
      << err;
  EXPECT_FALSE(psx_netplay_rb_active());
  EXPECT_TRUE(f.platform_nondet);
  EXPECT_TRUE(f.desync_hold);
  EXPECT_FALSE(f.request_heal);
  EXPECT_GE(f.rewind_cooldown_until, sim + 600);

  // The stream's next heal (another fork) ignores a fork cap with no
  // snapshot below it: the keyframe makes the load equal everywhere.
  g_rbs.bl_fork_cap = sim - 20;
  testing::internal::CaptureStderr();
  psx_netplay_rb_request_post_fmv_heal_kf();
  const int begun = psx_netplay_rb_begin_rewind(m + 2, 1);
  err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(begun, 1) << err;
  EXPECT_GE(znet_rb_get_load_tick(g_rbs.rb), sim - 20);
  EXPECT_NE(err.find("kestralon: rb choose_load fork cap " + std::to_string(sim - 20) + " bypass load="),
            std::string::npos)
      << err;
  testing::internal::CaptureStderr();
  rb_abort_episode("test: done");
  testing::internal::GetCapturedStderr();
  g_rbs.bl_fork_cap = 0;

  // A heal still in force with the engine back in live play was committed:
  // the pump ends it, here accepting the fork (the platform's keep tick
  // lies below the live tip).
  ASSERT_TRUE(f.platform_nondet);
  ASSERT_LT(f.platform_keep_tick, sim);
  f.heal_kf = true;
  f.heal_fork_tick = m + 4;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 20 && f.heal_kf; ++i) {
    psx_netplay_pump();
    psx_netplay_wait_recv(1);
  }
  err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(f.heal_kf);
  EXPECT_EQ(f.platform_accepted_fork, m + 4);
  EXPECT_FALSE(f.platform_nondet);
  EXPECT_FALSE(f.desync_hold);
  EXPECT_NE(err.find("(heal Live past platform keep)"), std::string::npos) << err;
  EXPECT_EQ(psx_netplay_rb_platform_fork_accepted(m + 4), 1);
}

// A follower inside the lockstep after media takes its leader's word: a
// BEGIN with the media bit is a keyframe episode, a plain one an ordinary
// episode (refusing it would leave the leader's correction unreplayed and
// part the match) even when this follower wants a heal itself: the host
// offers a keyframe only for an episode it marked.
TEST_F(NetplayDriver, RollbackFollowerInTheMediaLockstepTakesItsLeadersWord) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 60));
  peer.hold = true;
  const uint32_t sim = psx_netplay_sim_tick();
  ASSERT_TRUE(store_snapshot(sim - 10));
  g_rbs.fmv.lockstep_until = sim + 100;  // no media window: only the lockstep
  struct Case {
    uint8_t flags;
    bool heal_wanted, nack, followed;
  } cases[] = {{0, false, false, true}, {4, false, false, true}, {0, true, false, true}};
  uint32_t counter = 1;
  for (const Case& c : cases) {
    const uint32_t e = counter++ << 3 | 1u;
    g_rbs.fmv.request_heal = c.heal_wanted;
    testing::internal::CaptureStderr();
    znet_session_send_rb_sync(peer.session, e, sim - 9, sim - 10, sim - 6, 1, 1, c.flags);
    bool nack = false;
    for (int i = 0; i < 500 && !nack && !psx_netplay_rb_active(); ++i) {
      znet_session_pump(peer.session);
      psx_netplay_pump();
      uint32_t w0, w1, w2, w3;
      uint8_t slot, kind, flags;
      while (znet_session_take_rb_sync(peer.session, &w0, &w1, &w2, &w3, &slot, &kind, &flags))
        if (kind == 0 && w0 == e) nack = true;
      psx_netplay_wait_recv(1);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(nack, c.nack) << err;
    EXPECT_EQ(psx_netplay_rb_active() != 0, c.followed) << err;
    if (c.nack)
      EXPECT_NE(err.find("kestralon: rb follow REFUSED epoch=" + std::to_string(e) + " load=" +
                         std::to_string(sim - 10) + " — FMV lockstep"),
                std::string::npos)
          << err;
    else
      EXPECT_EQ(g_rbs.media_kf_episode, (c.flags & 4u) != 0) << err;
    testing::internal::CaptureStderr();
    rb_abort_episode("test: next");
    testing::internal::GetCapturedStderr();
  }
}

// A rollback match's tick-0 digests: a peer whose machine started otherwise
// holds the gate and starts the mismatch clock (the barrier ends the match
// when it lasts); agreeing digests sync it for the run.
// The admission scheduler's gates: the first tick of a rollback match waits
// for the boot digests (no other tick does), and lockstep's stall is named
// by its strongest cause, media first.
TEST_F(NetplayDriver, RollbackSchedulerGatesAnswerFromTheMatch) {
  const uint16_t a = znet_test::free_port(), b = znet_test::free_port();
  PsxNetplayConfig c = config(a, b);
  c.mode = 1;
  ASSERT_EQ(psx_netplay_start(&c), 0);
  const char* tag = "untouched";
  EXPECT_TRUE(np_sched_pre_admit_hold(1, &tag));
  EXPECT_STREQ(tag, "boot_dig0_wait");
  tag = "untouched";
  for (uint32_t t : {0u, 2u, 3u, 600u}) EXPECT_FALSE(np_sched_pre_admit_hold(t, &tag)) << "tick " << t;
  EXPECT_STREQ(tag, "untouched");
  psx_netplay_rb_boot_dig0_note_local(0x5A5A5A5Au);
  psx_netplay_rb_boot_dig0_note_peer(1, 0x5A5A5A5Au);
  EXPECT_FALSE(np_sched_pre_admit_hold(1, &tag));
  EXPECT_STREQ(tag, "untouched");

  EXPECT_STREQ(np_sched_lockstep_stall_tag(), "fmv_lockstep");
  g_rbs.fmv.desync_hold = true;
  EXPECT_STREQ(np_sched_lockstep_stall_tag(), "fmv_desync_hold");
  gpu_write_gp1(0x08000010u);  // a 24-bit display: media plays
  EXPECT_STREQ(np_sched_lockstep_stall_tag(), "fmv_media");
  gpu_write_gp1(0x08000000u);
  g_rbs.fmv.desync_hold = false;
}

TEST_F(NetplayDriver, RollbackBootDigestsHoldUntilTheyAgree) {
  const uint16_t a = znet_test::free_port(), b = znet_test::free_port();
  Peer peer;
  ASSERT_TRUE(peer.start(b, a));
  PsxNetplayConfig c = config(a, b);
  c.mode = 1;
  ASSERT_EQ(psx_netplay_start(&c), 0);
  psx_netplay_rb_boot_dig0_note_local(0x11111111u);
  for (int i = 0; i < 2000 && psx_netplay_rb_boot_dig0_mismatch_since_ms() == 0; ++i) {
    peer.step();
    if (znet_session_is_running(peer.session)) znet_session_send_rb_frame_commit(peer.session, 0, 0x22222222u);
    psx_netplay_poll_admit();
    psx_netplay_rb_boot_dig0_gate();
    psx_netplay_wait_recv(1);
  }
  EXPECT_NE(psx_netplay_rb_boot_dig0_mismatch_since_ms(), 0u);
  EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 1);
  psx_netplay_rb_boot_dig0_note_peer(1, 0x11111111u);
  EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 0);
  EXPECT_EQ(psx_netplay_rb_boot_dig0_mismatch_since_ms(), 0u);
  psx_netplay_rb_boot_dig0_note_peer(1, 0x33333333u);
  EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 0);  // synced stays for the run

  // Synced, this side no longer sends its digest by itself; a peer still
  // waiting (sending its own again) is answered, as all our copies may
  // have been lost.
  auto drain_peer = [&] {
    uint32_t tick = 0, digest = 0, got = 0;
    znet_session_pump(peer.session);
    while (znet_session_take_rb_frame_commit(peer.session, &tick, &digest))
      if (tick == 0 && digest == 0x11111111u) ++got;
    return got;
  };
  for (int i = 0; i < 150; ++i) {
    psx_netplay_pump();
    drain_peer();
    psx_netplay_wait_recv(1);
  }
  uint32_t answered = 0;
  for (int i = 0; i < 300 && answered == 0; ++i) {
    if (i % 50 == 0) znet_session_send_rb_frame_commit(peer.session, 0, 0x11111111u);
    psx_netplay_pump();
    answered += drain_peer();
    psx_netplay_wait_recv(1);
  }
  EXPECT_GE(answered, 1u);
}

// A peer's ABORT of an episode not running here that names the tick it
// realigned to: this player, far past that tick, goes back to its newest
// snapshot at or below it (below a fork cap when one stands; a fork cap of 1
// leaves nothing to go to), and one that had committed past that tick alone
// takes its agreed tick back down to it.
TEST_F(NetplayDriver, RollbackPeerAbortRealignsToTheNewestSnapshotBelowIt) {
  struct Case {
    const char* what;
    uint32_t back;        // the peer's realign tick: sim - back
    uint32_t fork_back;   // fork cap at sim - fork_back (0: none; 1000: cap 1)
    uint32_t agreed_back; // agreed watermark at sim - agreed_back (0: none)
    uint32_t snap_back;   // the expected snapshot: sim - snap_back (0: refused)
    const char* line;
  };
  const Case cases[] = {
      {"live ahead", 10, 0, 0, 12, "realign live-ahead"},
      {"below the fork cap", 10, 16, 0, 20, "realign live-ahead"},
      {"fork cap 1", 10, 1000, 0, 0, nullptr},
      {"agreed past the tick", 10, 0, 4, 12, "unilateral tip rolled back"},
  };
  uint32_t counter = 1;
  for (const Case& c : cases) {
    Peer peer;
    ASSERT_TRUE(start_rollback(peer));
    run_until(peer, 40000, [] { return psx_netplay_sim_tick() >= 80; });
    ASSERT_GE(psx_netplay_sim_tick(), 80u);
    peer.hold = true;
    const uint32_t sim = psx_netplay_sim_tick();
    for (uint32_t t : {sim - 20, sim - 12}) ASSERT_TRUE(store_snapshot(t));
    g_rbs.bl_fork_cap = c.fork_back == 1000 ? 1 : c.fork_back ? sim - c.fork_back : 0;
    g_rbs.agreed_valid = c.agreed_back != 0;
    g_rbs.agreed_through = c.agreed_back ? sim - c.agreed_back : 0;
    const uint32_t t = sim - c.back;
    const uint32_t e = (counter++) << 3 | 1u;
    testing::internal::CaptureStderr();
    znet_session_send_rb_sync(peer.session, e, 0, t, 0, 1, 2, 0);  // ABORT, class 0
    pump_until(peer, 400, [] { return g_rbs.live_realign_pending; });
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.snap_back == 0) {
      EXPECT_FALSE(g_rbs.live_realign_pending) << c.what << "\n" << err;
      EXPECT_EQ(err.find("realign queued"), std::string::npos) << c.what << "\n" << err;
    } else {
      EXPECT_TRUE(g_rbs.live_realign_pending) << c.what << "\n" << err;
      EXPECT_EQ(g_rbs.pending_load_tick, sim - c.snap_back) << c.what << "\n" << err;
      EXPECT_NE(err.find(c.line), std::string::npos) << c.what << "\n" << err;
      EXPECT_NE(err.find("realign queued tick=" + std::to_string(sim - c.snap_back)), std::string::npos) << err;
      if (c.agreed_back) {
        EXPECT_LE(g_rbs.agreed_through, t) << c.what;
      }
    }
    g_rbs.bl_fork_cap = 0;
    psx_netplay_shutdown();
  }
}


// A tip held here while the peer has left the episode: its COMMIT of the
// held tip (or a later one), or its BEGIN of the next episode, commits the
// held tip here at once (a COMMIT of our own goes out) instead of holding
// on while the peer plays ahead, and a BEGIN is then taken as the next
// episode rather than dropped by the seat-order tie-break.
TEST_F(NetplayDriver, RollbackHeldTipCommitsWhenThePeerLeftTheEpisode) {
  enum class Leave { Commit, CommitLower, Begin };
  for (Leave how : {Leave::Commit, Leave::CommitLower, Leave::Begin}) {
    Peer peer;
    ASSERT_TRUE(start_rollback(peer));
    run_until(peer, 40000, [] { return psx_netplay_sim_tick() >= 60; });
    ASSERT_GE(psx_netplay_sim_tick(), 60u);
    peer.hold = true;
    const uint32_t sim = psx_netplay_sim_tick();
    // An episode of ours (counter 1, seat 0) held at its verified tip.
    const ZNetRbEpisode d = begin_test_episode(true, sim - 8, sim - 10, sim - 5, 1);
    znet_rb_set_phase(g_rbs.rb, ZNET_RB_TIP_HOLD);
    ASSERT_EQ(psx_netplay_rb_tip_holding(), 1);
    testing::internal::CaptureStderr();
    if (how == Leave::Begin)
      znet_session_send_rb_sync(peer.session, 1u << 3 | 1u, sim - 2, sim - 3, sim, 1, 1, 0);
    else
      znet_session_send_rb_sync(peer.session, d.epoch_id, 0, how == Leave::Commit ? sim - 5 : sim - 6, 0, 0, 3, 0);
    bool commit_sent = false;
    for (int i = 0; i < 400 && !(commit_sent && !psx_netplay_rb_tip_holding()); ++i) {
      znet_session_pump(peer.session);
      psx_netplay_pump();
      uint32_t w0, w1, w2, w3;
      uint8_t slot, kind, flags;
      while (znet_session_take_rb_sync(peer.session, &w0, &w1, &w2, &w3, &slot, &kind, &flags))
        if (kind == 3 && w0 == d.epoch_id && w2 == sim - 5) commit_sent = true;
      psx_netplay_wait_recv(1);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    if (how == Leave::CommitLower) {
      // A peer that committed below our tip did not leave what we hold.
      EXPECT_EQ(psx_netplay_rb_tip_holding(), 1) << err;
      EXPECT_FALSE(commit_sent) << err;
    } else {
      EXPECT_EQ(psx_netplay_rb_tip_holding(), 0) << err;
      EXPECT_TRUE(commit_sent) << err;
      EXPECT_NE(err.find("kestralon: rb episode commit through=" + std::to_string(sim - 5) + " (tip-hold)"),
                std::string::npos)
          << err;
      EXPECT_NE(err.find(how == Leave::Begin ? "tip-hold yield FOLLOW new epoch=" : "tip-hold peer COMMIT"), std::string::npos)
          << err;
      EXPECT_EQ(g_rbs.agreed_through, sim - 5);
    }
    if (how == Leave::Begin) {
      EXPECT_EQ(err.find("tie-break WIN"), std::string::npos) << err;
    }
    psx_netplay_shutdown();
  }
}

// Both seats begin at once: this seat (0) wins while its episode seals, and
// drops the peer's BEGIN; the peer repeats it until it has yielded, which
// prints the win once per pair of epochs and counts the repeats.
TEST_F(NetplayDriver, RollbackTieBreakWinsOncePerPairOfEpochs) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 60));
  peer.hold = true;
  const uint32_t sim = psx_netplay_sim_tick();
  // Our episode (counter 1, seat 0), still sealing.
  const ZNetRbEpisode ours = begin_test_episode(true, sim - 8, sim - 10, sim - 5, 1);
  ASSERT_EQ(znet_rb_get_phase(g_rbs.rb), ZNET_RB_SEAL);
  testing::internal::CaptureStderr();
  auto begin = [&](uint32_t epoch) {
    znet_session_send_rb_sync(peer.session, epoch, sim - 8, sim - 10, sim - 5, 0, 1, 0);
    for (int i = 0; i < 30; ++i) {
      znet_session_pump(peer.session);
      psx_netplay_pump();
      psx_netplay_rb_pump();
      psx_netplay_wait_recv(1);
    }
  };
  const uint32_t theirs = 1u << 3 | 1u, next = 2u << 3 | 1u;
  for (int i = 0; i < 3; ++i) begin(theirs);
  begin(next);
  const std::string err = testing::internal::GetCapturedStderr();
  auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++n;
    return n;
  };
  const std::string win = "kestralon: rb tie-break WIN our epoch=" + std::to_string(ours.epoch_id) + " over peer epoch=";
  EXPECT_EQ(count(win + std::to_string(theirs) + " (slot 0 beats 1)"), 1u) << err;
  EXPECT_EQ(count("kestralon: rb tie-break WIN (suppressed 2 repeats)"), 1u) << err;
  EXPECT_EQ(count(win + std::to_string(next) + " (slot 0 beats 1)"), 1u) << err;
  EXPECT_EQ(psx_netplay_rb_active(), 1);
  EXPECT_EQ(znet_rb_get_epoch_id(g_rbs.rb), ours.epoch_id) << "the winner keeps its own episode";
  psx_netplay_shutdown();
}

// A late copy of the BEGIN of an episode this seat followed and committed
// (its leader, not having seen our COMMIT, still verifies or extends it) is
// answered with our COMMIT of its tip, not with a NACK: the leader takes the
// COMMIT as our POST, where a NACK with our frontier past its load made it
// abort an episode both seats had verified.
TEST_F(NetplayDriver, RollbackAnswersABeginOfACommittedEpisodeWithItsCommit) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 60));
  peer.hold = true;
  const uint32_t sim = psx_netplay_sim_tick();
  const uint32_t load = sim - 10, tip = sim - 5;
  // The peer's episode (counter 1, seat 1), followed here and held at its tip.
  const ZNetRbEpisode d = begin_test_episode(false, sim - 8, load, tip, 0);
  znet_rb_set_phase(g_rbs.rb, ZNET_RB_TIP_HOLD);
  testing::internal::CaptureStderr();
  // The leader's COMMIT commits the held tip here.
  znet_session_send_rb_sync(peer.session, d.epoch_id, 0, tip, 0, 0, 3, 0);
  pump_until(peer, 400, [] { return !psx_netplay_rb_tip_holding(); });
  const bool committed = psx_netplay_rb_tip_holding() == 0 && psx_netplay_rb_active() == 0;
  auto drain = [&](int rounds) {
    uint32_t commits = 0, nacks = 0;
    for (int i = 0; i < rounds; ++i) {
      znet_session_pump(peer.session);
      psx_netplay_pump();
      psx_netplay_rb_pump();
      uint32_t w0, w1, w2, w3;
      uint8_t slot, kind, flags;
      while (znet_session_take_rb_sync(peer.session, &w0, &w1, &w2, &w3, &slot, &kind, &flags)) {
        if (kind == 3 && w0 == d.epoch_id && w2 == tip) ++commits;
        if (kind == 0 && w0 == d.epoch_id) ++nacks;
      }
      psx_netplay_wait_recv(1);
    }
    return std::make_pair(commits, nacks);
  };
  drain(60);  // the commit's own copies
  // Two late copies of its BEGIN, 100 ms apart: each answered once.
  znet_session_send_rb_sync(peer.session, d.epoch_id, d.mismatch_tick, load, tip, 0, 1, 0);
  const auto first = drain(40);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  znet_session_send_rb_sync(peer.session, d.epoch_id, d.mismatch_tick, load, tip, 0, 1, 0);
  const auto second = drain(40);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(committed) << err;
  EXPECT_EQ(first.first, 1u) << err;
  EXPECT_EQ(second.first, 1u) << err;
  EXPECT_EQ(first.second + second.second, 0u) << err;
  EXPECT_EQ(err.find("follow REFUSED"), std::string::npos) << err;
  EXPECT_EQ(psx_netplay_rb_active(), 0) << err;  // not followed again
  psx_netplay_shutdown();
}

// A late input folded into the running episode, on the leader (a rewind
// request while its episode verifies) and on the follower (the leader's
// BEGIN of the running epoch): a mismatch past the tip raises the target
// and replays on from the old tip without a reload; one at or before the
// tip runs the span again from a reload; one before the load or of
// another seat is not folded.
TEST_F(NetplayDriver, RollbackFoldsALateInputIntoTheRunningEpisode) {
  struct Case {
    bool leader;
    int32_t delta_m;  // mismatch relative to the tip
    int slot;
    bool folded, rereplay;
  };
  const Case cases[] = {
      {true, +3, 1, true, false},   {true, -2, 1, true, true},  {true, -12, 1, false, false},
      {true, +3, 0, false, false},  {false, +3, 1, true, false}, {false, -2, 1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "leader=" << c.leader << " dm=" << c.delta_m << " slot=" << c.slot);
    Peer peer;
    ASSERT_TRUE(start_rollback(peer));
    run_until(peer, 40000, [] { return psx_netplay_sim_tick() >= 60; });
    ASSERT_GE(psx_netplay_sim_tick(), 60u);
    peer.hold = true;
    const uint32_t sim = psx_netplay_sim_tick();
    const uint32_t load = sim - 10, tip = sim - 5;
    const ZNetRbEpisode d = begin_test_episode(c.leader, sim - 8, load, tip, 1);
    znet_rb_seal_inputs(g_rbs.rb, load, tip);
    znet_rb_set_phase(g_rbs.rb, ZNET_RB_VERIFY);
    const uint32_t m = tip + c.delta_m;
    testing::internal::CaptureStderr();
    int folded = 0;
    if (c.leader) {
      folded = psx_netplay_rb_begin_rewind(m, c.slot);
    } else {
      const uint32_t t2 = c.delta_m > 0 ? m : tip;
      znet_session_send_rb_sync(peer.session, d.epoch_id, m, load, t2, 1, 1, c.rereplay ? 2 : 0);
      for (int i = 0; i < 200 && znet_rb_get_phase(g_rbs.rb) == ZNET_RB_VERIFY; ++i) {
        znet_session_pump(peer.session);
        psx_netplay_pump();
        psx_netplay_rb_pump();  // (the host frame's, during an episode)
        psx_netplay_wait_recv(1);
      }
      folded = znet_rb_get_phase(g_rbs.rb) != ZNET_RB_VERIFY;
    }
    // What the leader told its follower: the BEGIN of the running epoch
    // with the new target (flag 2 for a rereplay), then again with the
    // current target (a lost one would leave the follower on the old tip).
    bool sent = false;
    uint8_t sent_flags = 0;
    uint32_t sent_target = 0, sends = 0, last_target = 0;
    for (int i = 0; i < 300 && sends < 3; ++i) {
      znet_session_pump(peer.session);
      psx_netplay_pump();
      if (znet_rb_get_phase(g_rbs.rb) != ZNET_RB_VERIFY) psx_netplay_rb_pump();
      uint32_t w0, w1, w2, w3;
      uint8_t slot, kind, flags;
      while (znet_session_take_rb_sync(peer.session, &w0, &w1, &w2, &w3, &slot, &kind, &flags))
        if (kind == 1 && w0 == d.epoch_id) {
          if (!sent) {
            sent_flags = flags;
            sent_target = w3;
          }
          sent = true;
          ++sends;
          last_target = w3;
        }
      psx_netplay_wait_recv(1);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(folded != 0, c.folded) << err;
    EXPECT_EQ(psx_netplay_rb_active(), 1) << err;
    if (!c.folded) {
      EXPECT_EQ(znet_rb_get_target_tick(g_rbs.rb), tip) << err;
      EXPECT_EQ(znet_rb_get_phase(g_rbs.rb), static_cast<uint32_t>(ZNET_RB_VERIFY)) << err;
      EXPECT_FALSE(sent) << err;
      psx_netplay_shutdown();
      continue;
    }
    EXPECT_EQ(znet_rb_get_phase(g_rbs.rb), static_cast<uint32_t>(ZNET_RB_REPLAY)) << err;
    // The leader's new tip covers the mismatch and its own sim tick; the
    // follower takes the leader's.
    const uint32_t want = c.leader ? std::max(m, sim) : c.delta_m > 0 ? m : tip;
    EXPECT_EQ(znet_rb_get_target_tick(g_rbs.rb), want) << err;
    if (c.leader) {
      EXPECT_TRUE(sent) << err;
      EXPECT_EQ(sent_target, want) << err;
      EXPECT_EQ((sent_flags & 2u) != 0, c.rereplay) << err;
      EXPECT_GE(sends, 2u) << err;
      EXPECT_EQ(last_target, want) << err;
    }
    if (c.rereplay) {
      // The span runs again from a reload (no ring snapshot here: the load).
      EXPECT_EQ(psx_netplay_rb_has_pending_load(), 1) << err;
      EXPECT_NE(err.find("rb tip-extend rereplay load=" + std::to_string(load)), std::string::npos) << err;
    } else {
      // Replay goes on after the old tip, nothing reloaded.
      EXPECT_EQ(psx_netplay_rb_has_pending_load(), 0) << err;
      EXPECT_EQ(psx_netplay_sim_tick(), tip + 1) << err;
      EXPECT_NE(err.find("Verify\u2192Replay"), std::string::npos) << err;
    }
    psx_netplay_shutdown();
  }
}

// A follower already replaying takes its leader's rereplay of ticks from M
// on as nothing to redo while its own replay has not run M yet (the rows of
// M are resigned and read when the tick is armed): the leader runs the span
// again from its load, the follower goes on where it stands, and both end
// on the same tip. Once the replay has passed M - 1 the follower reloads too.
TEST_F(NetplayDriver, RollbackFollowerReplaysAgainOnlyWhatItAlreadyRan) {
  struct Case {
    int32_t delta_m;  // the rereplay's first tick, relative to the replay's next tick
    bool reload;
  };
  for (const Case& c : {Case{+3, false}, Case{+1, false}, Case{0, true}, Case{-4, true}}) {
    SCOPED_TRACE(testing::Message() << "dm=" << c.delta_m);
    Peer peer;
    ASSERT_TRUE(start_rollback_at(peer, 60));
    peer.hold = true;
    const uint32_t sim = psx_netplay_sim_tick();
    const uint32_t load = sim - 12, tip = sim - 7, target = tip + 6;
    const ZNetRbEpisode d = follow_test_episode(load + 2, load, tip, ZNET_RB_VERIFY);
    testing::internal::CaptureStderr();
    // The leader's raise: replay goes on from tip + 1 without a reload.
    znet_session_send_rb_sync(peer.session, d.epoch_id, tip + 1, load, target, 1, 1, 0);
    for (int i = 0; i < 200 && znet_rb_get_phase(g_rbs.rb) == ZNET_RB_VERIFY; ++i) {
      znet_session_pump(peer.session);
      psx_netplay_pump();
      psx_netplay_rb_pump();
      psx_netplay_wait_recv(1);
    }
    const uint32_t next = psx_netplay_sim_tick();
    const bool replaying = znet_rb_get_phase(g_rbs.rb) == ZNET_RB_REPLAY;
    // Then its rereplay of the same target from m.
    const uint32_t m = next + c.delta_m;
    znet_session_send_rb_sync(peer.session, d.epoch_id, m, load, target, 1, 1, 2);
    for (int i = 0; i < 60 && !psx_netplay_rb_has_pending_load(); ++i) {
      znet_session_pump(peer.session);
      psx_netplay_pump();
      psx_netplay_rb_pump();
      psx_netplay_wait_recv(1);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(replaying) << err;
    EXPECT_EQ(next, tip + 1) << err;
    EXPECT_NE(err.find("FOLLOW rereplay epoch=9 " + std::to_string(target) + "\u2192" + std::to_string(target) +
                       " prefer_plus=" + std::to_string(m)),
              std::string::npos)
        << err;
    EXPECT_EQ(znet_rb_get_phase(g_rbs.rb), static_cast<uint32_t>(ZNET_RB_REPLAY)) << err;
    EXPECT_EQ(znet_rb_get_target_tick(g_rbs.rb), target) << err;
    EXPECT_EQ(psx_netplay_rb_has_pending_load() != 0, c.reload) << err;
    if (c.reload) {
      // No ring snapshot here: the span runs again from the episode's load.
      EXPECT_NE(err.find("rb tip-extend rereplay load=" + std::to_string(load)), std::string::npos) << err;
    } else {
      EXPECT_NE(err.find("continue replay at sim=" + std::to_string(next)), std::string::npos) << err;
      EXPECT_EQ(psx_netplay_sim_tick(), next) << err;
    }
    psx_netplay_shutdown();
  }
}

// While the tip is held, late inputs extend the held episode and their
// rereplay is deferred: three of them leave one rereplay from the held tip
// with the earliest mismatch, and the hold's horizon follows the last
// target. A commit of the hold then clamps to where that rereplay starts.
TEST_F(NetplayDriver, RollbackCoalescesLateInputsDuringATipHold) {
  Peer peer;
  ASSERT_TRUE(start_rollback_at(peer, 60));
  peer.hold = true;
  const uint32_t sim = psx_netplay_sim_tick();
  const uint32_t load = sim - 10, tip = sim - 5;
  begin_test_episode(true, sim - 8, load, tip, 1);
  znet_rb_seal_inputs(g_rbs.rb, load, tip);
  znet_rb_set_phase(g_rbs.rb, ZNET_RB_TIP_HOLD);
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_netplay_rb_begin_rewind(tip + 2, 1), 1);
  EXPECT_EQ(psx_netplay_rb_begin_rewind(sim + 3, 1), 1);
  // Inside the new target, with no seat named: folded, nothing to redo.
  EXPECT_EQ(psx_netplay_rb_begin_rewind(sim + 1, -1), 1);
  const uint32_t runway = znet_rb_get_tip_runway(g_rbs.rb);
  const uint32_t until = g_rbs.tip_hold_until;
  const uint32_t target = znet_rb_get_target_tick(g_rbs.rb);
  const bool holding = psx_netplay_rb_tip_holding() != 0;
  const bool pending = psx_netplay_rb_has_pending_load() != 0;
  // The peer moves on to its next episode: the held tip commits.
  znet_session_send_rb_sync(peer.session, 1u << 3 | 1u, sim, sim - 1, sim + 2, 1, 1, 0);
  pump_until(peer, 200, [] { return !psx_netplay_rb_tip_holding(); });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(holding) << err;
  EXPECT_FALSE(pending) << err;  // deferred, not run during the hold
  EXPECT_EQ(target, sim + 3) << err;
  EXPECT_EQ(until, sim + 3 + runway) << err;
  EXPECT_EQ(err.find("rereplay load="), std::string::npos) << err;
  for (const std::string& want :
       {"rereplay DEFER epoch=8 mismatch=" + std::to_string(tip + 2) + " from=" + std::to_string(tip),
        "rereplay DEFER epoch=8 mismatch=" + std::to_string(sim + 3) + " from=" + std::to_string(tip),
        "tip-hold commit clamp " + std::to_string(sim + 3) + "\u2192" + std::to_string(tip),
        "rb episode commit through=" + std::to_string(tip) + " (tip-hold)"})
    EXPECT_NE(err.find(want), std::string::npos) << want << "\n" << err;
  EXPECT_EQ(psx_netplay_rb_tip_holding(), 0) << err;
  psx_netplay_shutdown();
}

// During a replay the leader raises the target through inputs every seat
// already confirmed (at most 24 ticks from the seal base) and tells its
// follower; a follower's step leaves its span to its leader.
TEST_F(NetplayDriver, RollbackOwnershipStepRaisesTheReplayThroughConfirmedInputs) {
  for (bool leader : {true, false}) {
    SCOPED_TRACE(leader ? "leader" : "follower");
    Peer peer;
    ASSERT_TRUE(start_rollback(peer));
    run_until(peer, 40000, [] { return psx_netplay_sim_tick() >= 60; });
    ASSERT_GE(psx_netplay_sim_tick(), 60u);
    peer.hold = true;
    const uint32_t sim = psx_netplay_sim_tick();
    const uint32_t load = sim - 30;
    const ZNetRbEpisode d = begin_test_episode(leader, load + 1, load, load + 2, 1);
    znet_rb_seal_inputs(g_rbs.rb, load, load + 2);
    znet_rb_set_phase(g_rbs.rb, ZNET_RB_REPLAY);
    znet_session_set_sim_tick(g_np.session, load + 2);
    const uint32_t frontier = psx_netplay_rb_confirmed_frontier(load + 3);
    ASSERT_GT(frontier, load + 23);  // every input up to the live tick is confirmed
    testing::internal::CaptureStderr();
    psx_netplay_rb_ownership_step();
    bool sent = false;
    uint32_t sent_target = 0;
    for (int i = 0; i < 50; ++i) {
      znet_session_pump(peer.session);
      psx_netplay_pump();
      uint32_t w0, w1, w2, w3;
      uint8_t slot, kind, flags;
      while (znet_session_take_rb_sync(peer.session, &w0, &w1, &w2, &w3, &slot, &kind, &flags))
        if (kind == 1 && w0 == d.epoch_id) {
          sent = true;
          sent_target = w3;
        }
      psx_netplay_wait_recv(1);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(znet_rb_get_phase(g_rbs.rb), static_cast<uint32_t>(ZNET_RB_REPLAY)) << err;
    if (leader) {
      EXPECT_EQ(znet_rb_get_target_tick(g_rbs.rb), load + 23) << err;
      EXPECT_TRUE(sent) << err;
      EXPECT_EQ(sent_target, load + 23) << err;
      EXPECT_NE(err.find("rb ownership extend sim=" + std::to_string(load + 2) + " target " +
                         std::to_string(load + 2) + "\u2192" + std::to_string(load + 23)),
                std::string::npos)
          << err;
      EXPECT_EQ(psx_netplay_rb_has_pending_load(), 0) << err;
    } else {
      EXPECT_EQ(znet_rb_get_target_tick(g_rbs.rb), load + 2) << err;
      EXPECT_FALSE(sent) << err;
    }
    psx_netplay_shutdown();
  }
}

// A peer that already committed the running episode at or before its tip
// left it: a late input is not folded into it during the handshake (a
// fresh episode is the caller's), and a COMMIT past the tip does not stop
// the fold.
TEST_F(NetplayDriver, RollbackDoesNotExtendAnEpisodeThePeerCommitted) {
  for (int32_t commit_delta : {0, -2, +1}) {
    SCOPED_TRACE(commit_delta);
    Peer peer;
    ASSERT_TRUE(start_rollback(peer));
    run_until(peer, 40000, [] { return psx_netplay_sim_tick() >= 60; });
    ASSERT_GE(psx_netplay_sim_tick(), 60u);
    peer.hold = true;
    const uint32_t sim = psx_netplay_sim_tick();
    const uint32_t load = sim - 10, tip = sim - 5;
    const ZNetRbEpisode d = begin_test_episode(true, sim - 8, load, tip, 1);
    znet_rb_seal_inputs(g_rbs.rb, load, tip);
    znet_rb_set_phase(g_rbs.rb, ZNET_RB_BASELINE);
    testing::internal::CaptureStderr();
    znet_session_send_rb_sync(peer.session, d.epoch_id, 0, tip + commit_delta, 0, 0, 3, 0);
    for (int i = 0; i < 60; ++i) {
      znet_session_pump(peer.session);
      psx_netplay_pump();
      psx_netplay_rb_pump();
      psx_netplay_wait_recv(1);
    }
    const int folded = psx_netplay_rb_tip_extend(tip + 3, 1);
    const std::string err = testing::internal::GetCapturedStderr();
    if (commit_delta <= 0) {
      EXPECT_EQ(folded, 0) << err;
      EXPECT_EQ(znet_rb_get_target_tick(g_rbs.rb), tip) << err;
      EXPECT_NE(err.find("tip-extend REFUSED mismatch=" + std::to_string(tip + 3) + " \u2014 peer COMMIT epoch=8 tick=" +
                         std::to_string(tip + commit_delta)),
                std::string::npos)
          << err;
    } else {
      EXPECT_EQ(folded, 1) << err;
      EXPECT_EQ(znet_rb_get_target_tick(g_rbs.rb), std::max(tip + 3, sim)) << err;
    }
    psx_netplay_shutdown();
  }
}

// A late input raised the verified tip this leader had posted, and its
// follower, having found the POSTs equal, committed that tip meanwhile. The
// leader's snapshot of the tip is of the verified run (the replay went on
// from it without a reload): it commits the episode at the tip as well and
// goes back there alone, with no abort, so the follower keeps its run. With
// the tip's snapshot gone, it ends the extension as before: the abort that
// realigns both below it.
TEST_F(NetplayDriver, RollbackLeaderCommitsAtTheTipItsFollowerCommittedBelowAnExtension) {
  for (bool kept : {true, false}) {
    SCOPED_TRACE(kept ? "the tip's snapshot kept" : "the tip's snapshot gone");
    Peer peer;
    ASSERT_TRUE(start_rollback_at(peer, 60));
    peer.hold = true;
    const uint32_t sim = psx_netplay_sim_tick();
    // A span of 24 ticks: the replay is not raised through the inputs
    // confirmed past the tip on its way there.
    const uint32_t tip = sim - 10, load = tip - 23;
    ASSERT_TRUE(store_snapshot(load));
    const ZNetRbEpisode d = begin_test_episode(true, load + 1, load, tip, 1);
    znet_rb_seal_inputs(g_rbs.rb, load, tip);
    znet_rb_set_phase(g_rbs.rb, ZNET_RB_REPLAY);
    znet_session_set_sim_tick(g_np.session, tip);
    testing::internal::CaptureStderr();
    ASSERT_EQ(psx_netplay_rb_try_admit(), 1);
    psx_netplay_rb_finish_frame();  // the tip's frame end: the POST goes out
    ASSERT_EQ(znet_rb_get_phase(g_rbs.rb), static_cast<uint32_t>(ZNET_RB_VERIFY));
    g_rbs.pending_save_valid = false;  // the safe point after it (by hand)
    if (kept) ASSERT_TRUE(store_snapshot(tip));
    ASSERT_EQ(psx_netplay_rb_begin_rewind(tip + 2, 1), 1);  // the late input past the tip
    ASSERT_EQ(znet_rb_get_phase(g_rbs.rb), static_cast<uint32_t>(ZNET_RB_REPLAY));
    ASSERT_GT(znet_rb_get_target_tick(g_rbs.rb), tip);
    znet_session_send_rb_sync(peer.session, d.epoch_id, 0, tip, 0, 0, 3, 0);
    uint32_t aborts = 0, commits = 0, abort_realign = 0;
    for (int i = 0; i < 200; ++i) {
      znet_session_pump(peer.session);
      psx_netplay_pump();
      psx_netplay_rb_pump();
      znet_session_pump(peer.session);
      uint32_t w0, w1, w2, w3;
      uint8_t slot, kind, f;
      while (znet_session_take_rb_sync(peer.session, &w0, &w1, &w2, &w3, &slot, &kind, &f)) {
        if (kind == 2 && w0 == d.epoch_id) {
          ++aborts;
          abort_realign = w2;
        }
        if (kind == 3 && w0 == d.epoch_id && w2 == tip) ++commits;
      }
      psx_netplay_wait_recv(1);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(psx_netplay_rb_active(), 0) << err;
    EXPECT_TRUE(g_rbs.live_realign_pending) << err;
    if (kept) {
      EXPECT_EQ(aborts, 0u) << err;
      EXPECT_GE(commits, 1u) << err;
      EXPECT_EQ(err.find("rb episode ABORT"), std::string::npos) << err;
      EXPECT_NE(err.find("kestralon: rb commit epoch=8 load=" + std::to_string(load) + " tip=" + std::to_string(tip)),
                std::string::npos)
          << err;
      EXPECT_NE(err.find("kestralon: rb tip-extend COMMIT at the peer's tip=" + std::to_string(tip)), std::string::npos)
          << err;
      EXPECT_EQ(psx_netplay_rb_episode_count(), 1u) << err;
      EXPECT_EQ(g_rbs.pending_load_tick, tip) << err;
      EXPECT_EQ(g_rbs.agreed_through, tip) << err;
    } else {
      EXPECT_GE(aborts, 1u) << err;
      EXPECT_EQ(abort_realign, load) << err;
      EXPECT_NE(err.find("rb episode ABORT \u2014 tip-extend abandon (peer committed below extension)"),
                std::string::npos)
          << err;
      EXPECT_EQ(g_rbs.pending_load_tick, load) << err;
    }
    psx_netplay_shutdown();
  }
}

// A follower joining late takes a span its leader extended past the 24
// ticks an episode begins with, up to the engine's seal window of 64.
TEST_F(NetplayDriver, RollbackFollowerTakesAnExtendedSpanUpToTheSealWindow) {
  for (uint32_t span : {40u, 63u, 64u}) {
    SCOPED_TRACE(span);
    Peer peer;
    ASSERT_TRUE(start_rollback(peer));
    run_until(peer, 40000, [] { return psx_netplay_sim_tick() >= 60; });
    ASSERT_GE(psx_netplay_sim_tick(), 60u);
    peer.hold = true;
    const uint32_t load = psx_netplay_sim_tick() + 5;  // ahead: the join is deferred
    testing::internal::CaptureStderr();
    znet_session_send_rb_sync(peer.session, 1u << 3 | 1u, load + 1, load, load + span, 1, 1, 0);
    pump_until(peer, 60, [] { return false; });
    const std::string err = testing::internal::GetCapturedStderr();
    const bool refused = err.find("span beyond the seal window") != std::string::npos;
    EXPECT_EQ(refused, span >= 64) << err;
    EXPECT_EQ(err.find("rb follow DEFER epoch=9 load=" + std::to_string(load)) != std::string::npos, span < 64)
        << err;
    psx_netplay_shutdown();
  }
}
