// The netplay driver tests' fixture: the other player (a bare session of
// the netplay library on loopback) and the driver steps shared by every
// test file that runs a match against it.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "gpu/gpu.h"
#include "input/sio.h"
#include "net/game/netplay_content.h"
#include "net/game/netplay_host_frame.h"
#include "net/game/netplay_session.h"
#include "net/game/netplay_state_link.h"
#include "net/game/psx_netplay.h"
#include "net/game/psx_netplay_internal.h"
#include "net/game/psx_netplay_rb.h"
#include "net/game/psx_netplay_rb_internal.h"
#include "net/game/psx_pad_io.h"
#include "net/znet/rbe_snap_ring.h"
#include "net/znet/znet_session.h"
#include "net/znet/znet_test_util.h"

namespace netplay_driver_test {

using znet_test::ep;

// The other player: a bare session of the library whose pad is fixed.
struct Peer {
  ZNetSession* session = nullptr;
  uint16_t buttons = 0xFFFF;
  uint32_t published = 0;
  // As a rollback player: no lockstep confirmations, its inputs sent as its
  // ticks go, at most `lead` ticks ahead of the driver; `hold` stops it.
  bool rollback = false;
  bool hold = false;
  uint32_t lead = 1;
  static void sample(uint32_t tick, ZNetInputEntry* e, void* user) {
    const Peer* p = static_cast<Peer*>(user);
    std::memset(e, 0, sizeof *e);
    e->tick = tick;
    e->length = 8;
    e->payload[0] = static_cast<uint8_t>(p->buttons);
    e->payload[1] = static_cast<uint8_t>(p->buttons >> 8);
    for (int i = 2; i < 6; ++i) e->payload[i] = 0x80;
    e->payload[6] = 0;
    e->payload[7] = 1;
    e->valid = 1;
  }
  static void publish(uint32_t, const ZNetInputEntry*, uint8_t, void* user) { ++static_cast<Peer*>(user)->published; }

  bool start(uint16_t own, uint16_t host) {
    ZNetSessionConfig c{};
    c.seat_count = 2;
    c.local_slot = 1;
    c.input_delay = 2;
    c.redundancy = 3;
    c.session_id = 1;
    c.magic = 0x5A4E4554u;
    c.occupied_mask = 3;
    ZNetSessionCallbacks cb{sample, publish, nullptr, nullptr, this};
    session = znet_session_create(&c, &cb);
    return session && znet_session_start_lan(session, ep(own).c_str(), ep(host).c_str()) == 0;
  }
  ~Peer() {
    if (session) znet_session_destroy(session);
  }
  // Proves the content identity the driver computed, answers probes with a
  // match, and runs its own ticks in lockstep.
  void step() {
    znet_session_pump(session);
    const char* id = psx_netplay_content_identity();
    if (std::strlen(id) == 64) {
      for (uint32_t p = 0; p < 4; ++p) {
        uint32_t w[2] = {};
        for (int k = 0; k < 2; ++k)
          for (int d = 0; d < 8; ++d) {
            const char ch = id[(2 * p + k) * 8 + d];
            w[k] = w[k] << 4 | static_cast<uint32_t>(ch <= '9' ? ch - '0' : ch - 'a' + 10);
          }
        znet_session_send_rb_sync(session, 0x504D4431u, w[0], w[1], 3, 1, 4, static_cast<uint8_t>(p));
      }
    }
    uint8_t op, arg;
    uint32_t size, value;
    if (znet_session_state_probe_pending(session, &op, &arg, &size, &value)) znet_session_state_probe_reply(session, 1);
    if (!znet_session_is_running(session)) return;
    const uint32_t t = znet_session_sim_tick(session);
    if (rollback) {
      if (hold || t > psx_netplay_sim_tick() + lead) return;
      znet_session_prepare_local_tip(session, t);
      znet_session_advance(session);
      return;
    }
    if (znet_session_try_admit(session, t)) znet_session_advance(session);
  }
};

class NetplayDriver : public ::testing::Test {
 public:
  void TearDown() override { psx_netplay_shutdown(); }

  static PsxNetplayConfig config(uint16_t own, uint16_t peer) {
    PsxNetplayConfig c;
    psx_netplay_config_defaults(&c);
    c.enabled = 1;
    psx_netplay_copy_endpoint(c.bind, ep(own).c_str());
    psx_netplay_copy_endpoint(c.peer, ep(peer).c_str());
    return c;
  }

  // A rollback match against `peer` (itself a rollback player) on fresh
  // ports. No machine runs here: the tick-0 digests both players would
  // exchange are noted equal, so the boot gate lets tick 1 in. A negative
  // `input_delay` keeps the configured default.
  static ::testing::AssertionResult start_rollback(Peer& peer, int input_delay = -1) {
    const uint16_t a = znet_test::free_port(), b = znet_test::free_port();
    if (!peer.start(b, a)) return ::testing::AssertionFailure() << "the peer did not start";
    peer.rollback = true;
    PsxNetplayConfig c = config(a, b);
    c.mode = 1;
    if (input_delay >= 0) c.input_delay = static_cast<decltype(c.input_delay)>(input_delay);
    const int started = psx_netplay_start(&c);
    if (started != 0) return ::testing::AssertionFailure() << "psx_netplay_start gave " << started;
    psx_netplay_rb_boot_dig0_note_local(0x5A5A5A5Au);
    psx_netplay_rb_boot_dig0_note_peer(1, 0x5A5A5A5Au);
    return ::testing::AssertionSuccess();
  }

  static constexpr PsxNetPad kNeutralPad{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 1};

  // Only the messages move, no tick runs: the peer's session and the driver
  // are pumped until `done` holds or `limit` rounds have run.
  template <class Done>
  static void pump_until(Peer& peer, int limit, Done done) {
    for (int i = 0; i < limit && !done(); ++i) {
      znet_session_pump(peer.session);
      psx_netplay_pump();
      psx_netplay_wait_recv(1);
    }
  }

  // Steps the peer and the driver (with `local` as this player's pad) until
  // `done` holds or `limit` rounds have run; gives the ticks admitted on the
  // way, which `done` may also take to stop at a count.
  template <class Done>
  static int run_until(Peer& peer, int limit, Done done, const PsxNetPad& local = kNeutralPad) {
    int admitted = 0;
    auto finished = [&] {
      if constexpr (std::is_invocable_v<Done&, int>)
        return static_cast<bool>(done(admitted));
      else
        return static_cast<bool>(done());
    };
    for (int i = 0; i < limit && !finished(); ++i) {
      peer.step();
      if (psx_netplay_needs_local_sample()) psx_netplay_stage_local(&local);
      if (psx_netplay_poll_admit()) {
        ++admitted;
        psx_netplay_finish_frame();
      }
      psx_netplay_wait_recv(1);
    }
    return admitted;
  }

  // start_rollback, then the match run (at most 40,000 rounds) until its
  // simulation reaches `tick`.
  static ::testing::AssertionResult start_rollback_at(Peer& peer, uint32_t tick) {
    if (::testing::AssertionResult started = start_rollback(peer); !started) return started;
    run_until(peer, 40000, [tick] { return psx_netplay_sim_tick() >= tick; });
    if (psx_netplay_sim_tick() < tick)
      return ::testing::AssertionFailure() << "the match stopped at sim tick " << psx_netplay_sim_tick()
                                           << ", short of " << tick;
    return ::testing::AssertionSuccess();
  }

  // Holds the peer and runs on until the driver has predicted one of its
  // inputs and gone a tick past it; gives that tick (0: none predicted).
  static uint32_t hold_until_predicted(Peer& peer) {
    peer.hold = true;
    const uint32_t held_at = znet_session_sim_tick(peer.session);
    uint32_t predicted = 0;
    run_until(peer, 20000, [&] {
      for (uint32_t t = held_at; t < psx_netplay_sim_tick() && !predicted; ++t) {
        ZNetInputFrame g{};
        if (znet_ih_get(&g_np.hist, 1, t, &g) && g.invented) predicted = t;
      }
      return predicted != 0 && psx_netplay_sim_tick() > predicted + 1;
    });
    return predicted;
  }

  // A snapshot of `tick` stored by hand, as no machine runs here.
  static bool store_snapshot(uint32_t tick) {
    auto* blob = static_cast<uint8_t*>(std::malloc(16));
    std::memset(blob, 0xA5, 16);
    return rbe_snap_ring_store(g_rbs.snaps, tick, blob, 16);
  }
};


// Begins an episode in the engine as the seat's own (leader) or as one it
// follows from the peer's notice, with the epoch each side numbers it by.
inline ZNetRbEpisode begin_test_episode(bool leader, uint32_t mismatch, uint32_t load, uint32_t tip, int32_t slot) {
  ZNetRbEpisode d{};
  d.epoch_id = leader ? 1u << 3 : (1u << 3 | 1u);
  d.mismatch_tick = mismatch;
  d.load_tick = load;
  d.target_tick = tip;
  d.corrected_slot = slot;
  d.locally_begun = leader ? 1 : 0;
  d.from_peer_notify = leader ? 0 : 1;
  znet_rb_begin_episode(g_rbs.rb, &d);
  return d;
}

// The peer's episode (seat 1 corrected) over load..tip, followed here with
// its inputs sealed and the engine put in `phase`: where most follower
// tests start.
inline ZNetRbEpisode follow_test_episode(uint32_t mismatch, uint32_t load, uint32_t tip, uint32_t phase) {
  const ZNetRbEpisode d = begin_test_episode(false, mismatch, load, tip, 1);
  znet_rb_seal_inputs(g_rbs.rb, load, tip);
  znet_rb_set_phase(g_rbs.rb, phase);
  return d;
}

// The first tick from `from` on with no input of this seat's own yet (with
// the legacy input timing: the tick it has not played).
inline uint32_t first_unplayed_tick(uint32_t from) {
  ZNetInputEntry e{};
  uint32_t k = from;
  while (k < from + 64 && znet_session_peek_input(g_np.session, g_np.local_slot, np_sched_wire_for_sim(k), &e)) ++k;
  return k;
}

// The loader's check of a snapshot in these tests: the fixture's snapshots
// (store_snapshot) start with 0xA5.
inline int accept_fixture_snapshots(const uint8_t* bytes, uint64_t size, uint32_t, uint32_t, char* reason,
                                    std::size_t capacity) {
  if (size > 0 && bytes[0] == 0xA5) return 1;
  std::snprintf(reason, capacity, "bad magic");
  return 0;
}

inline constexpr uint32_t kResumePc = 0x80010000u;

// What the peer saw of the driver's episode.
struct Mirror {
  uint8_t begin_flags = 0;
  bool begin_seen = false, probe_seen = false;
  int probe_answer = 1;  // a keyframe probe answered as a match (1) or a miss (0)
  uint32_t post_xor = 0;
};

// The peer's side of an episode the driver leads: it seals its own rows of
// the span, answers a keyframe probe, and sends back the driver's baseline
// and POST as its own (its machine came out the same; with `post_xor` its
// POST differs from the driver's by those bits: its replay ended apart).
inline void mirror_step(Peer& peer, Mirror& m) {
  ZNetSession* s = peer.session;
  znet_session_pump(s);
  uint32_t e = 0, base = 0, target = 0, first = 0;
  uint8_t seat = 0;
  ZNetInputFrame rows[24];
  int n = 24;
  while (znet_session_take_rb_seal_rows(s, &e, &base, &target, &seat, &first, rows, &n)) {
    for (int i = 0; i < n; ++i) {
      ZNetInputFrame own{};
      if (znet_ih_get(&g_np.hist, 1, base + first + static_cast<uint32_t>(i), &own) && own.valid) rows[i] = own;
    }
    znet_session_send_rb_seal_rows(s, e, base, target, 1, first, rows, n);
    n = 24;
  }
  uint32_t load = 0, dig = 0, ready = 0, av = 0, aux = 0;
  while (znet_session_take_rb_baseline(s, &e, &load, &dig, &ready, &av, &aux))
    znet_session_send_rb_baseline(s, e, load, dig, 1, av, aux);
  uint32_t tip = 0;
  uint8_t flag = 0;
  while (znet_session_take_rb_post(s, &e, &tip, &dig, &av, &flag))
    znet_session_send_rb_post(s, e, tip, dig ^ m.post_xor, av, 1);
  uint32_t w0, w1, w2, w3;
  uint8_t slot, kind, flags;
  while (znet_session_take_rb_sync(s, &w0, &w1, &w2, &w3, &slot, &kind, &flags))
    if (kind == 1) {
      m.begin_seen = true;
      m.begin_flags = flags;
    }
  uint8_t op, arg;
  uint32_t size, value;
  if (znet_session_state_probe_pending(s, &op, &arg, &size, &value)) {
    m.probe_seen = true;
    znet_session_state_probe_reply(s, m.probe_answer);
  }
  int from = -1;
  const uint8_t* data = nullptr;
  if (znet_session_state_take_ready_from(s, &from, &op, &arg, &data, &size)) znet_session_state_finish_from(s, from, 0);
}

// No machine runs here: a bound CPU block at a resume point, a loader that
// takes the fixture's snapshots (a load leaves the CPU at the resume
// point), and the integrity words a keyframe needs.
struct Machine {
  CPUState cpu{};
  // Installed while this lives (the state link keeps a pointer to it).
  NetplayStateLink link = netplay_state();
  Machine() {
    link.load_buffer = [](const uint8_t* bytes, std::size_t size, uint32_t, uint32_t, CPUState* c) {
      if (size == 0 || bytes[0] != 0xA5) return 0;
      c->pc = kResumePc;
      return 1;
    };
    link.validate_snapshot = accept_fixture_snapshots;
    // A snapshot of this machine is a fixture snapshot (as store_snapshot
    // makes them).
    link.save_buffer_raw = [](CPUState*, uint32_t, uint32_t, uint8_t** out, std::size_t* length) {
      auto* blob = static_cast<uint8_t*>(std::malloc(16));
      if (!blob) return 0;
      std::memset(blob, 0xA5, 16);
      *out = blob;
      *length = 16;
      return 1;
    };
    link.capture_ring_save = [](RbeSnapRing* ring, uint32_t tick, CPUState*, uint32_t, uint32_t) {
      auto* blob = static_cast<uint8_t*>(std::malloc(16));
      if (!blob) return 0;
      std::memset(blob, 0xA5, 16);
      return rbe_snap_ring_store(ring, tick, blob, 16) ? 1 : 0;
    };
    netplay_state_link_install(&link);
    cpu.pc = kResumePc;
    psx_netplay_bind_cpu(&cpu);
    g_rbs.b.bios_checksum = 0x1234u;
    g_rbs.b.entry_pc = kResumePc;
  }
  ~Machine() {
    psx_netplay_bind_cpu(nullptr);
    netplay_state_link_install(nullptr);
  }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Runs the driver's episode against the mirroring peer until it ends;
  // gives what was printed.
  std::string run_episode(Peer& peer, Mirror& m) {
    testing::internal::CaptureStderr();
    for (int i = 0; i < 4000 && psx_netplay_rb_active(); ++i) {
      mirror_step(peer, m);
      psx_netplay_pump();
      if (psx_netplay_is_resimulating()) psx_netplay_rb_pump();
      if (psx_netplay_poll_admit()) psx_netplay_finish_frame();
      // The loaded machine resumes at once (there is no scheduler here to
      // jump back into).
      if (psx_netplay_rb_active()) g_rbs.pending_resume_valid = false;
      psx_netplay_wait_recv(1);
    }
    return testing::internal::GetCapturedStderr();
  }
};

}  // namespace netplay_driver_test
