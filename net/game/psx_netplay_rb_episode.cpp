// Rollback episodes: a seat that finds a misprediction (or the determinism
// self-test) begins an episode as its leader, the other seats follow its
// BEGIN; together they seal the input rows of the span, load the snapshot
// of the load tick, compare baseline digests, replay the span one guest
// frame per admission with the sealed rows, and compare the tip's digests
// (POST). A matched POST commits the episode and the machine plays live
// again from the tip; anything that cannot complete aborts it for every
// seat.
//
// The machine is only changed at safe points: a load is applied at the next
// admission, and the guest resumes at the loaded state by the scheduler's
// non-local jump from the host frame (as rewind's load does). Emulation
// thread only.
//
// This unit holds the steps every seat takes: sending, the seal, the
// baselines, the replay, the load and the resume, the peers' messages
// drained each pump, and the driver's surface. The leader's begin, the
// follower's answer, the tip and the realign have units of their own.
#include "net/game/psx_netplay_rb_episode_state.h"
#include "net/game/netplay_host_link.h"

namespace rb_episode {

uint64_t now_ms() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

Episode s_ep;

// The replay tick whose frame has run and whose frame end is under way (the
// end pumps the wire before it counts the tick); 0 outside such a frame end.
// An episode that ends in between leaves the machine past that tick.
uint32_t s_replay_frame_ran = 0;

// The begin under way replaces every seat's machine with seat 0's (its
// snapshot goes over as a keyframe): a correction no replay reaches any
// more is repaired so, the state every seat then shares being the host's.
bool s_resync_begin = false;
// The begin under way is the last one that can still replay a correction
// before the input rings let its load go: the rewind cooldown does not
// hold it (the alternative is the resync above, which it does not hold
// either).
bool s_cooldown_waived = false;

ZNetSession* session() { return g_rbs.bound && g_rbs.b.session ? *g_rbs.b.session : nullptr; }
int local_slot() { return g_rbs.bound ? g_rbs.b.local_slot : -1; }
uint8_t wire_slot(int slot) { return slot < 0 ? 0 : static_cast<uint8_t>(slot); }
int seats() {
  const int n = g_rbs.bound ? g_rbs.b.seats : 0;
  return n >= 1 ? n : 2;
}
uint32_t phase() { return g_rbs.rb ? znet_rb_get_phase(g_rbs.rb) : 0; }
bool active() { return g_rbs.rb && znet_rb_is_active(g_rbs.rb); }
uint32_t epoch() { return znet_rb_get_epoch_id(g_rbs.rb); }
uint32_t peer_mask() { return znet_rb_expected_peer_mask(g_rbs.rb); }
bool from_peer() { return znet_rb_is_from_peer_notify(g_rbs.rb); }

int sender_seat(int from) {
  const uint32_t mask = peer_mask();
  if (from >= 0 && from < 8 && (mask >> from & 1u)) return from;
  return znet_rb_quorum_sole_seat(mask);
}

// The digest of a CPU block as the frame commits take it: without its pc,
// which a resume point chosen at each seat's own safe point may move.
uint32_t core_digest() {
  if (!g_rbs.bound || !g_rbs.b.cpu) return 0;
  CPUState copy;
  psx_netplay_rb_cpu_for_present_digest(&copy, g_rbs.b.cpu);
  return netplay_core_digest(&copy);
}

void clear_episode_wire_state() {
  const uint32_t keep_counter = s_ep.epoch_counter;
  s_ep.snap_applied = s_ep.needs_advance = s_ep.empty_span_verify_pending = false;
  s_ep.bl_sent = s_ep.bl_ready_sent = s_ep.bl_matched = false;
  std::memset(s_ep.bl, 0, sizeof s_ep.bl);
  s_ep.peer_bl_ok = s_ep.peer_bl_ready = false;
  std::memset(s_ep.peer_bl, 0, sizeof s_ep.peer_bl);
  std::memset(&s_ep.bl_q, 0, sizeof s_ep.bl_q);
  std::memset(&s_ep.post_q, 0, sizeof s_ep.post_q);
  s_ep.handshake_ms = s_ep.last_burst_ms = 0;
  s_ep.ready_timeout_logged = s_ep.rexmit_logged = s_ep.seal_wait_logged = false;
  std::memset(s_ep.post, 0, sizeof s_ep.post);
  s_ep.post_target = 0;
  s_ep.local_post_sent = s_ep.peer_post_ok = false;
  std::memset(s_ep.peer_post, 0, sizeof s_ep.peer_post);
  s_ep.post_ignore_logged_target = 0xFFFFFFFFu;
  s_ep.verify_wait_logged = false;
  s_ep.seal_wait_ms = s_ep.verify_wait_ms = s_ep.replay_progress_ms = s_ep.last_begin_repeat_ms = 0;
  s_ep.last_seal_rexmit_ms = s_ep.last_post_resend_ms = 0;
  s_ep.seal_rexmit_logged = false;
  s_ep.seal_export_logged = s_ep.bl_wait_logged = s_ep.begin_rexmit_logged = false;
  s_ep.arm_wait_logged_tick = 0;
  std::memset(s_ep.peer_progress_tip, 0, sizeof s_ep.peer_progress_tip);
  std::memset(s_ep.peer_replay_tick, 0, sizeof s_ep.peer_replay_tick);
  s_ep.stall_logged = false;
  s_ep.epoch_counter = keep_counter;
  g_rbs.peer_ahead_light_episode = false;
}

// ---- Sending

void send_begin() {
  ZNetSession* s = session();
  if (!s) return;
  // The media bit goes with every copy: a follower that lost the first one
  // must still wait for the keyframe instead of loading its own snapshot.
  const uint8_t flags =
      static_cast<uint8_t>((znet_rb_get_corr_flags(g_rbs.rb) & 1u) | (g_rbs.media_kf_episode ? 4u : 0u));
  const int32_t slot = znet_rb_get_corrected_slot(g_rbs.rb);
  const uint32_t load = znet_rb_get_load_tick(g_rbs.rb);
  znet_session_send_rb_sync(s, epoch(), znet_rb_get_mismatch_tick(g_rbs.rb), load, znet_rb_get_target_tick(g_rbs.rb),
                            wire_slot(slot), 1, flags);
  if (s_ep.load_digest_epoch != epoch()) {
    s_ep.load_digest_epoch = epoch();
    uint32_t mine = 0, peer = 0;
    const ZNetHashConfirm* hc = g_rbs.b.hc;
    s_ep.load_digest_valid =
        hc && znet_hc_local_digest(hc, load, &mine) && (!znet_hc_peer_digest(hc, load, &peer) || mine == peer);
    s_ep.load_digest = mine;
  }
  if (s_ep.load_digest_valid) znet_session_send_rb_frame_commit(s, load, s_ep.load_digest);
}

// A leader's BEGIN again: at once the first time, then at most every 40 ms
// (or when the clock went back), the first re-send logged.
bool begin_rexmit_due() {
  const uint64_t now = now_ms();
  if (s_ep.last_begin_repeat_ms != 0 && now >= s_ep.last_begin_repeat_ms &&
      now - s_ep.last_begin_repeat_ms < kBurstEveryMs)
    return false;
  if (s_ep.last_begin_repeat_ms != 0 && !s_ep.begin_rexmit_logged) {
    s_ep.begin_rexmit_logged = true;
    std::fprintf(stderr, "kestralon: rb BEGIN rexmit epoch=%u load=%u target=%u\n", epoch(),
                 znet_rb_get_load_tick(g_rbs.rb), znet_rb_get_target_tick(g_rbs.rb));
  }
  s_ep.last_begin_repeat_ms = now;
  return true;
}

void export_local_seals() {
  ZNetSession* s = session();
  if (!s || !g_rbs.rb) return;
  const int slot = local_slot() < 0 ? 0 : local_slot();
  ZNetInputFrame rows[24];
  uint32_t sent = 0, valid = 0;
  for (uint32_t first = 0;; ) {
    uint32_t n = 0;
    if (!znet_rb_export_seal_rows_chunk(g_rbs.rb, slot, first, 24, rows, &n) || n == 0) break;
    for (uint32_t i = 0; i < n; ++i) valid += rows[i].valid ? 1u : 0u;
    sent += n;
    znet_session_send_rb_seal_rows(s, epoch(), znet_rb_get_seal_base_tick(g_rbs.rb), znet_rb_get_target_tick(g_rbs.rb),
                                   wire_slot(slot), first, rows, static_cast<int>(n));
    if (n < 24) break;
    first += n;
  }
  if (sent != 0 && !s_ep.seal_export_logged) {
    s_ep.seal_export_logged = true;
    std::fprintf(stderr, "kestralon: rb seal export slot=%d rows=%u valid=%u span=%u\n", slot, sent, valid,
                 znet_rb_get_seal_span(g_rbs.rb));
  }
}

void send_baseline(bool ready) {
  if (ZNetSession* s = session())
    znet_session_send_rb_baseline(s, epoch(), znet_rb_get_load_tick(g_rbs.rb), s_ep.bl[0], ready ? 1u : 0u,
                                  s_ep.bl[1], s_ep.bl[2]);
}

// Eight copies of the baseline, at most every 40 ms.
void send_baseline_burst(bool ready) {
  const uint64_t now = now_ms();
  if (s_ep.last_burst_ms != 0 && now >= s_ep.last_burst_ms && now - s_ep.last_burst_ms < kBurstEveryMs) return;
  s_ep.last_burst_ms = now;
  if (ready && !s_ep.bl_ready_sent)
    std::fprintf(stderr, "kestralon: rb baseline ready-ACK sent load=%u (burst=%d)\n", znet_rb_get_load_tick(g_rbs.rb),
                 kBurst);
  if (!ready && !s_ep.rexmit_logged) {
    std::fprintf(stderr, "kestralon: rb baseline rexmit load=%u dig=%08x ready=%d\n", znet_rb_get_load_tick(g_rbs.rb),
                 s_ep.bl[0], 0);
    s_ep.rexmit_logged = true;
  }
  if (ready) s_ep.bl_ready_sent = true;
  for (int i = 0; i < kBurst; ++i) send_baseline(ready);
}

// The baseline again while the episode runs on: a burst of eight at most
// every 40 ms.
void ready_keepalive(bool ready) {
  const uint64_t now = now_ms();
  if (s_ep.last_burst_ms != 0 && now >= s_ep.last_burst_ms && now - s_ep.last_burst_ms < kBurstEveryMs) return;
  s_ep.last_burst_ms = now;
  for (int i = 0; i < kBurst; ++i) send_baseline(ready);
}

// The frontier a NACK reports: the agreed tick, else the confirmed digests'
// watermark, either only while the snapshot ring still reaches it; else 0.
uint32_t nack_frontier() {
  const ZNetHashConfirm* hc = g_rbs.b.hc;
  const uint32_t resolved = hc ? znet_hc_resolved_through(hc) : 0;
  const bool confirmed = resolved != 0 && znet_hc_confirm_through(hc, resolved);
  const bool ring = g_rbs.snaps && rbe_snap_ring_count(g_rbs.snaps) != 0;
  const uint32_t oldest = ring ? rbe_snap_ring_oldest_tick(g_rbs.snaps) : 0;
  if (g_rbs.agreed_valid && (!ring || g_rbs.agreed_through >= oldest)) return g_rbs.agreed_through;
  if (confirmed && (!ring || resolved >= oldest)) return resolved;
  return 0;
}

void send_follow_nack(bool log) {
  ZNetSession* s = session();
  if (!s) return;
  const uint32_t frontier = nack_frontier();
  znet_session_send_rb_sync(s, s_ep.nack_epoch, s_ep.nack_mismatch, s_ep.nack_load, frontier,
                            static_cast<uint8_t>(s_ep.nack_slot), 0, 0);
  if (log)
    std::fprintf(stderr, "kestralon: rb follow NACK epoch=%u load=%u frontier=%u\n", s_ep.nack_epoch, s_ep.nack_load,
                 frontier);
}

// ---- Replay ticks

bool rb_arm_rows_ready(uint32_t tick) {
  const int n = seats() < 8 ? seats() : 8;
  for (int s = 0; s < n; ++s) {
    if (znet_rb_seat_row_authoritative(g_rbs.rb, s, tick)) continue;
    // Our own seat's row was a placeholder at seal time (the pad had not
    // given that tick yet): take the real row once it exists and send it to
    // the peers, who wait for it too; until then the tick waits.
    if (s != g_rbs.b.local_slot || !znet_rb_resign_slot_range(g_rbs.rb, s, tick, tick) ||
        !znet_rb_seat_row_authoritative(g_rbs.rb, s, tick)) {
      if (s_ep.arm_wait_logged_tick != tick) {
        s_ep.arm_wait_logged_tick = tick;
        std::fprintf(stderr,
                     "kestralon: rb arm wait rows sim=%u slot=%d (seat row not authoritative — waiting for peer "
                     "seals)\n",
                     tick, s);
      }
      return false;
    }
    export_local_seals();
  }
  return true;
}

void arm_replay_tick(uint32_t tick) {
  if (!g_rbs.rb || !g_rbs.bound || !g_rbs.b.apply_frame_slot) return;
  if (g_rbs.b.publish_hist) g_rbs.b.publish_hist(tick);
  const int n = seats() < 8 ? seats() : 8;
  for (int s = 0; s < n; ++s) {
    ZNetInputFrame f{};
    if (!znet_rb_get_sealed_frame(g_rbs.rb, s, tick, &f)) continue;
    g_rbs.b.apply_frame_slot(s, tick, f.buttons, f.stick_x, f.stick_y, f.pad_type, f.stick2_x, f.stick2_y);
  }
  ++g_rbs.replay_ticks;
  ++g_rbs.replay_ticks_total;
  s_ep.needs_advance = true;
  s_ep.replay_progress_ms = now_ms();
  std::fprintf(stderr, "kestralon: rb arm sim=%u (target=%u)\n", tick, znet_rb_get_target_tick(g_rbs.rb));
  log_resim_tick_audit(tick, "arm");
}

void arm_if_ready(uint32_t tick) {
  if (rb_arm_rows_ready(tick))
    arm_replay_tick(tick);
  else
    s_ep.needs_advance = false;
}

// ---- Baseline and replay

void enter_replay() {
  const uint32_t load = znet_rb_get_load_tick(g_rbs.rb);
  const uint32_t target = znet_rb_get_target_tick(g_rbs.rb);
  if (g_rbs.b.hc) znet_hc_prime_after(g_rbs.b.hc, load);
  znet_rb_set_phase(g_rbs.rb, ZNET_RB_REPLAY);
  s_ep.local_post_sent = s_ep.peer_post_ok = false;
  znet_rb_quorum_reset(&s_ep.post_q, peer_mask(), epoch());
  s_ep.replay_progress_ms = now_ms();
  ZNetSession* s = session();
  if (target < load + 1) {
    if (s) znet_session_set_sim_tick(s, load + 1);
    s_ep.needs_advance = false;
    std::fprintf(stderr,
                 "kestralon: rb replay empty span load=target=%u (resume_pending=%d peer_ready=%d follower=%d)\n",
                 load, g_rbs.pending_resume_valid ? 1 : 0, s_ep.peer_bl_ready ? 1 : 0, from_peer() ? 1 : 0);
    if (!g_rbs.pending_resume_valid) {
      verify_at(load);
    } else {
      s_ep.empty_span_verify_pending = true;
      std::fprintf(stderr, "kestralon: rb empty span defer verify (flush_resume will POST)\n");
    }
    return;
  }
  if (s) znet_session_set_sim_tick(s, load + 1);
  arm_if_ready(load + 1);
  std::fprintf(stderr,
               "kestralon: rb replay %u..%u (first_arm=%u resume_pending=%d peer_ready=%d follower=%d "
               "hc_primed_after=%u)\n",
               load + 1, target, s_ep.needs_advance ? load + 1 : 0, g_rbs.pending_resume_valid ? 1 : 0,
               s_ep.peer_bl_ready ? 1 : 0, from_peer() ? 1 : 0, load);
}

uint32_t ready_budget_ms() {
  if (s_ep.rtt_ema_ms <= 3) return 4000;
  const uint64_t b = 10ull * s_ep.rtt_ema_ms;
  return static_cast<uint32_t>(b < 4000 ? 4000 : b > 12000 ? 12000 : b);
}

void rb_bl_publish() {
  if (s_ep.bl_q.epoch != epoch()) return;
  s_ep.peer_bl_ok = znet_rb_quorum_complete(&s_ep.bl_q);
  s_ep.peer_bl_ready = znet_rb_quorum_all_ready(&s_ep.bl_q);
  const uint32_t local[4] = {s_ep.bl[0], s_ep.bl[1], s_ep.bl[2], 0};
  znet_rb_quorum_view(&s_ep.bl_q, s_ep.bl_sent ? local : nullptr, s_ep.peer_bl, nullptr);
}

// The newest ring snapshot at or below t (0: none).
uint32_t ring_at_or_below(uint32_t t) {
  if (!g_rbs.snaps || rbe_snap_ring_count(g_rbs.snaps) == 0) return 0;
  const uint32_t oldest = rbe_snap_ring_oldest_tick(g_rbs.snaps);
  const uint32_t newest = rbe_snap_ring_newest_tick(g_rbs.snaps);
  for (uint32_t k = t < newest ? t : newest; k >= oldest && k > 0; --k)
    if (rbe_snap_ring_has(g_rbs.snaps, k)) return k;
  return 0;
}

bool ring_has(uint32_t t) { return t != 0 && g_rbs.snaps && rbe_snap_ring_has(g_rbs.snaps, t); }

// The number written after `key` in `text` (0: none).
uint32_t number_after(const char* text, const char* key) {
  const char* at = text ? std::strstr(text, key) : nullptr;
  return at ? static_cast<uint32_t>(std::strtoul(at + std::strlen(key), nullptr, 10)) : 0;
}

void lower_fork_cap(uint32_t load, const char* why) {
  if (load == 0 || (g_rbs.bl_fork_cap != 0 && load >= g_rbs.bl_fork_cap)) return;
  g_rbs.bl_fork_cap = load;
  std::fprintf(stderr, "kestralon: rb fork cap \xE2\x80\x94 next load must be < %u (%s)\n", load, why);
}

void maybe_enter_replay() {
  if (phase() != ZNET_RB_BASELINE) return;
  rb_bl_publish();
  if (!s_ep.snap_applied || !s_ep.bl_sent || !s_ep.peer_bl_ok) return;
  if (const uint32_t missing = seal_missing()) {
    // Replay needs every seat's rows of the span.
    const uint64_t now = now_ms();
    if (!s_ep.seal_wait_logged && s_ep.handshake_ms != 0 && now >= s_ep.handshake_ms &&
        now - s_ep.handshake_ms >= 500) {
      s_ep.seal_wait_logged = true;
      char rows[65] = "";
      std::size_t used = 0;
      for (int seat = 0; seat < seats() && seat < 8; ++seat) {
        if (seat == local_slot()) continue;
        char one[24];
        const int k = std::snprintf(one, sizeof one, " slot%d=%u", seat, (missing >> seat & 1u) ? 0u : 1u);
        if (k <= 0 || used + static_cast<std::size_t>(k) > 64) break;
        std::memcpy(rows + used, one, static_cast<std::size_t>(k) + 1);
        used += static_cast<std::size_t>(k);
      }
      std::fprintf(stderr, "kestralon: rb waiting peer seal rows base=%u span=%u%s\n",
                   znet_rb_get_seal_base_tick(g_rbs.rb), znet_rb_get_seal_span(g_rbs.rb), rows);
    }
    return;
  }
  char why[160];
  if (s_ep.peer_bl[0] != s_ep.bl[0]) {
    std::snprintf(why, sizeof why, "baseline core mismatch local=%08x peer=%08x", s_ep.bl[0], s_ep.peer_bl[0]);
    return abort_episode_realign(why);
  }
  if (s_ep.peer_bl[1] != s_ep.bl[1]) {
    std::snprintf(why, sizeof why, "baseline av mismatch local=%08x peer=%08x", s_ep.bl[1], s_ep.peer_bl[1]);
    return abort_episode_realign(why);
  }
  if (s_ep.peer_bl[2] != s_ep.bl[2]) {
    std::snprintf(why, sizeof why, "baseline ext mismatch local=%08x peer=%08x (aux=%08x cd=%08x spad=%08x dma=%08x sio=%08x)",
                  s_ep.bl[2], s_ep.peer_bl[2], netplay_aux_digest(), netplay_cdrom_digest(), netplay_spad_digest(),
                  netplay_dma_digest(), netplay_sio_digest());
    return abort_episode_realign(why);
  }
  s_ep.bl_matched = true;
  g_rbs.episode_load_tick = znet_rb_get_load_tick(g_rbs.rb);
  // A seat not ready yet whose inputs still move on is alive, only slow (a
  // loaded machine): the handshake's budget runs from its last progress.
  const bool expired =
      wait_expired(&s_ep.handshake_ms, znet_rb_quorum_not_ready(&s_ep.bl_q), false, ready_budget_ms());
  const uint64_t now = now_ms();
  const uint64_t waited = now >= s_ep.handshake_ms ? now - s_ep.handshake_ms : 0;
  if (znet_rb_recommend_light_tip(g_rbs.rb)) {
    // A light tip: with a single peer seat neither side waits for the
    // other's ready (both still send theirs, for a peer that does wait).
    const uint32_t mask = peer_mask();
    const bool single = mask != 0 && (mask & (mask - 1)) == 0;
    if (!s_ep.peer_bl_ready && !single) {
      send_baseline_burst(true);
      return;
    }
    const uint32_t load = znet_rb_get_load_tick(g_rbs.rb), target = znet_rb_get_target_tick(g_rbs.rb);
    if (!(s_ep.bl_ready_sent && s_ep.last_burst_ms != 0 && now >= s_ep.last_burst_ms &&
          now - s_ep.last_burst_ms < kBurstEveryMs)) {
      s_ep.last_burst_ms = now;
      if (!s_ep.bl_ready_sent)
        std::fprintf(stderr, "kestralon: rb baseline ready-ACK sent load=%u (burst=%d)\n", load, kBurst);
      s_ep.bl_ready_sent = true;
      for (int i = 0; i < kBurst; ++i) send_baseline(true);
    }
    std::fprintf(stderr,
                 "kestralon: rb light-tip skip wait load=%u target=%u (still emitted ready/GO for asymmetric peer)\n",
                 load, target);
    enter_replay();
    return;
  }
  if (from_peer()) {
    // A follower says it is ready and waits for the leader's ready baseline
    // (its start signal).
    send_baseline_burst(true);
    if (!s_ep.peer_bl_ready) {
      if (expired) {
        if (!s_ep.ready_timeout_logged)
          std::fprintf(stderr, "kestralon: rb ready timeout — abort (no initiator GO) waited=%llums budget=%u\n",
                       static_cast<unsigned long long>(waited), ready_budget_ms());
        s_ep.ready_timeout_logged = true;
        abort_episode_realign("ready timeout (initiator never sent GO)");
      }
      return;
    }
  } else if (s_ep.peer_bl_ready) {
    send_baseline_burst(true);
  } else {
    send_baseline_burst(false);
    if (expired) {
      if (!s_ep.ready_timeout_logged)
        std::fprintf(stderr, "kestralon: rb ready timeout — abort (no peer ready-ACK) waited=%llums budget=%u\n",
                     static_cast<unsigned long long>(waited), ready_budget_ms());
      s_ep.ready_timeout_logged = true;
      abort_episode_realign("ready timeout (peer never ACK'd baseline)");
    }
    return;
  }
  enter_replay();
}

// The local baseline: the digests of the loaded machine, sent once the load
// snapshot is applied.
void maybe_send_baseline() {
  if (phase() != ZNET_RB_BASELINE || !s_ep.snap_applied || s_ep.bl_sent) return;
  CPUState copy;
  psx_netplay_rb_cpu_for_present_digest(&copy, g_rbs.b.cpu);
  NetplayDigestParts parts;
  netplay_core_digest_parts(&copy, &parts);
  s_ep.bl[0] = parts.core;
  s_ep.bl[1] = netplay_av_digest();
  s_ep.bl[2] = netplay_baseline_ext_digest();
  s_ep.bl_sent = true;
  s_ep.last_burst_ms = 0;
  s_ep.handshake_ms = now_ms();
  // A light-tip episode is short: one copy; else a burst of eight.
  const bool light = znet_rb_recommend_light_tip(g_rbs.rb);
  const int burst = light ? 1 : kBurst;
  uint32_t sio[5];
  netplay_sio_digest_parts(sio);
  std::fprintf(stderr,
               "kestralon: rb baseline sent load=%u core=%08x av=%08x ext=%08x cd=%08x (burst=%d light=%u) parts "
               "cpu=%08x clk=%08x tim=%08x ram=%08x dirty=%08x spu=%08x mdec=%08x aux=%08x spad=%08x dma=%08x "
               "sio=%08x sioP=%08x/%08x/%08x/%08x/%08x\n",
               znet_rb_get_load_tick(g_rbs.rb), s_ep.bl[0], s_ep.bl[1], s_ep.bl[2], netplay_cdrom_digest(), burst,
               light ? 1u : 0u, parts.cpu, parts.clk, parts.timers, parts.ram, parts.dirty, netplay_spu_digest(),
               netplay_mdec_digest(), netplay_aux_digest(), netplay_spad_digest(), netplay_dma_digest(),
               netplay_sio_digest(), sio[0], sio[1], sio[2], sio[3], sio[4]);
  s_ep.last_burst_ms = now_ms();
  for (int i = 0; i < burst; ++i) send_baseline(false);
}

void accept_peer_baseline(int seat, uint32_t e, uint32_t load, uint32_t core, uint32_t flags, uint32_t av,
                          uint32_t aux) {
  if (s_ep.bl_q.epoch != e || s_ep.bl_q.expected == 0) znet_rb_quorum_reset(&s_ep.bl_q, peer_mask(), e);
  const bool was_ready = znet_rb_quorum_all_ready(&s_ep.bl_q);
  const uint32_t d[4] = {core, av, aux, 0};
  const bool was_known = (s_ep.bl_q.reported >> seat & 1u) && s_ep.bl_q.digests[seat][0] == core &&
                         ((s_ep.bl_q.ready >> seat & 1u) != 0) == ((flags & 1u) != 0);
  znet_rb_quorum_note(&s_ep.bl_q, seat, e, d, (flags & 1u) != 0);
  rb_bl_publish();
  if (!was_ready && s_ep.peer_bl_ready)
    std::fprintf(stderr, "kestralon: rb peer baseline ready-ACK received load=%u (every seat)\n", load);
  if (!was_known)
    std::fprintf(stderr,
                 "kestralon: rb peer baseline seat=%d epoch=%u load=%u core=%08x av=%08x ext=%08x ready=%u "
                 "(local_applied=%d phase=%u)\n",
                 seat, e, load, core, av, aux, flags & 1u, s_ep.snap_applied ? 1 : 0, phase());
  maybe_send_baseline();
  maybe_enter_replay();
}

void apply_stashed_baselines() {
  for (int seat = 0; seat < 8; ++seat) {
    StashBaseline& b = s_ep.bls[seat];
    if (!b.valid || b.epoch != epoch()) continue;
    b.valid = false;
    std::fprintf(stderr, "kestralon: rb baseline unstash seat=%d epoch=%u dig=%08x ready=%u\n", seat, b.epoch, b.core,
                 b.flags & 1u);
    accept_peer_baseline(seat, b.epoch, b.load, b.core, b.flags, b.av, b.aux);
    if (!active()) return;
  }
}

void enter_awaiting_baseline() {
  znet_rb_set_phase(g_rbs.rb, ZNET_RB_BASELINE);
  s_ep.bl_sent = s_ep.bl_ready_sent = s_ep.snap_applied = false;
  std::memset(s_ep.bl, 0, sizeof s_ep.bl);
  g_rbs.pending_load_tick = znet_rb_get_load_tick(g_rbs.rb);
  g_rbs.pending_load_valid = true;
  g_rbs.live_realign_pending = false;
  g_rbs.pending_resume_valid = false;
  s_ep.empty_span_verify_pending = false;
  s_ep.rexmit_logged = s_ep.ready_timeout_logged = false;
  std::fprintf(stderr, "kestralon: rb episode load_tick=%u (snap pending)\n", g_rbs.pending_load_tick);
  apply_stashed_baselines();
}

void check_seal_complete() {
  if (phase() == ZNET_RB_SEAL && znet_rb_all_peer_seal_rows_complete(g_rbs.rb)) enter_awaiting_baseline();
}

void apply_stashed_rows() {
  for (StashRows& r : s_ep.rows) {
    if (!r.valid) continue;
    r.valid = false;
    if (r.epoch != epoch()) continue;
    std::fprintf(stderr, "kestralon: rb seal_rows unstash epoch=%u slot=%u row_begin=%u n=%u\n", r.epoch, r.slot,
                 r.first, r.n);
    znet_rb_apply_peer_seal_rows(g_rbs.rb, r.epoch, r.base, r.target, r.slot, r.first, r.rows, r.n);
  }
}

// ---- Loads and the resume

// The machine picks up the loaded snapshot; then the pads continue.
void resync_after_load() {
  netplay_snap_ring_resync_after_load();
  netplay_host().on_rb_snap_loaded();
  psx_netplay_on_rb_snap_loaded();
}

// The loaded snapshot of k is not what this replay saved there (an older
// run's): true when it is a rereplay's reload, which must not go on from it.
bool snap_stale(uint32_t k, uint32_t pc, uint32_t snap_pc, uint32_t fin_core, bool rereplay, const char* src) {
  std::fprintf(stderr,
               "kestralon: rb SNAP-STALE tick=%u snap_core=%08x fin_core=%08x pc=0x%08x snap_pc=0x%08x src=%s \u2014 "
               "loaded snap differs from just-simulated state",
               k, core_digest(), fin_core, pc, snap_pc, src);
  if (!rereplay) std::fputs("\n", stderr);
  return rereplay;
}

// A rereplay's reload of k found stale: k leaves the ring and the span runs
// again from the episode's load instead, or the episode ends when that is
// gone (the machine, already replaced, is resumed outside it).
int rereplay_after_stale_snap(uint32_t k) {
  rbe_snap_ring_drop_tick(g_rbs.snaps, k);
  if (g_rbs.auth_snap_through >= k) g_rbs.auth_snap_through = k ? k - 1 : 0;
  const uint32_t load = znet_rb_get_load_tick(g_rbs.rb);
  if (load < k && snap_usable(load)) {
    std::fprintf(stderr, " \u2014 drop poison; fallback load=%u\n", load);
    g_rbs.pending_load_tick = load;
    g_rbs.pending_load_valid = true;
    g_rbs.pending_resume_valid = false;
    s_ep.snap_applied = false;
    return try_apply_pending_load();
  }
  std::fprintf(stderr, " \u2014 drop poison; no fallback (abort)\n");
  s_tip.extend_rereplay = false;
  rb_abort_episode("tip-extend SNAP-STALE: no safe fallback");
  return 0;
}

// The pin takes the ring's snapshot of k (the episode's load, kept there
// while the replays that may reload it last).
void pin_baseline_from_ring(uint32_t k) {
  if (netplay_rb_pin_holds(&g_rbs.pin, k)) return;
  uint64_t size = 0;
  const uint8_t* bytes = g_rbs.snaps ? rbe_snap_ring_peek(g_rbs.snaps, k, &size) : nullptr;
  if (bytes && size != 0) netplay_rb_pin_set(&g_rbs.pin, k, bytes, static_cast<std::size_t>(size));
}

// The loaded machine of tick k, to be resumed at pc: the devices follow the
// restore, and the resume waits (whatever follows, the machine is resumed
// at the loaded state, outside the episode should that end now, never left
// to run on from the frame it interrupted).
void queue_resume_after_load(uint32_t k, uint32_t pc) {
  g_rbs.b.cpu->pc = pc;
  note_good_bb_pc(pc);
  resync_after_load();
  g_rbs.pending_resume_pc = pc;
  g_rbs.pending_resume_valid = true;
  s_ep.snap_applied = true;
  s_ep.applied_tick = k;
}

// Restores tick k from the pin into the CPU block.
bool load_from_pin(uint32_t k, CPUState* cpu) {
  return netplay_rb_pin_holds(&g_rbs.pin, k) &&
         netplay_state().load_buffer(g_rbs.pin.data, g_rbs.pin.size, g_rbs.b.bios_checksum, g_rbs.b.entry_pc, cpu);
}

// The next hop of an ownership chain starts from the verified tip it holds
// (the pin, else the ring's snapshot of it, then pinned). 1 applied, 0
// given up (the episode aborted), -1 the ordinary load goes on.
int skip_snap_continue(uint32_t k, CPUState* cpu) {
  const bool pinned = netplay_rb_pin_holds(&g_rbs.pin, k);
  const bool loaded = pinned ? load_from_pin(k, cpu)
                             : netplay_snap_ring_load(g_rbs.snaps, k, cpu, g_rbs.b.bios_checksum, g_rbs.b.entry_pc) != 0;
  if (!loaded) {
    std::fprintf(stderr, "kestralon: rb ownership skip-snap FAILED load=%u \u2014 fall through\n", k);
    return -1;
  }
  if (!pinned) pin_baseline_from_ring(k);
  uint32_t pc = netplay_rb_fold_pc(cpu->pc);
  if (!netplay_rb_resume_pc_ok(pc)) pc = pick_snap_resume_pc(cpu, 0);
  if (pc == 0) {
    std::fprintf(stderr, "kestralon: rb ownership skip-snap FAILED load=%u \u2014 no safe resume pc\n", k);
    rb_abort_episode("ownership skip-snap: no resume pc");
    return 0;
  }
  queue_resume_after_load(k, pc);
  g_rbs.episode_load_tick = k;
  g_rbs.pending_load_valid = false;
  if (ZNetSession* s = session()) znet_session_set_sim_tick(s, k + 1);
  std::fprintf(stderr,
               "kestralon: rb ownership continue skip-snap load=%u pc=0x%08x (pin restore; sim=%u; resume "
               "deferred)\n",
               k, pc, rb_sim_tick());
  np_frame_commit_rearm_live_dig();
  np_rb_wire_note_load(k);
  maybe_send_baseline();
  return 1;
}

// Applies the pending load: the machine is replaced by the snapshot and
// waits to be resumed at its PC. 1 when applied.
int try_apply_pending_load() {
  if (!g_rbs.pending_load_valid || !g_rbs.snaps || !g_rbs.bound || !g_rbs.b.cpu) return 0;
  const uint32_t k = g_rbs.pending_load_tick;
  const bool realign = g_rbs.live_realign_pending;
  const bool rereplay = s_tip.extend_rereplay && active() && !realign;
  if (rereplay && tip_extend_keep_live(k)) return 1;
  CPUState* cpu = g_rbs.b.cpu;
  if (s_tip.skip_snap) {
    s_tip.skip_snap = false;
    if (!realign && g_rbs.agreed_valid && g_rbs.agreed_through == k)
      if (const int r = skip_snap_continue(k, cpu); r >= 0) return r;
  }
  // A keyframe episode loads the keyframe, once it is installed.
  if (active() && psx_netplay_rb_media_kf_busy()) return 0;
  // (Also the pin when the ring has let the tick go: a chain's verified
  // tip, an episode's load kept past the ring's reach.)
  const bool from_pin = netplay_rb_pin_holds(&g_rbs.pin, k) &&
                        ((active() && g_rbs.media_kf_episode) || realign || rereplay || !rbe_snap_ring_has(g_rbs.snaps, k));
  const bool loaded = from_pin ? load_from_pin(k, cpu)
                               : netplay_snap_ring_load(g_rbs.snaps, k, cpu, g_rbs.b.bios_checksum, g_rbs.b.entry_pc) != 0;
  if (!loaded) {
    std::fprintf(stderr, "kestralon: rb snap load FAILED tick=%u (pin=%d has=%d count=%u newest=%u)\n", k,
                 netplay_rb_pin_holds(&g_rbs.pin, k) ? 1 : 0, rbe_snap_ring_has(g_rbs.snaps, k) ? 1 : 0,
                 rbe_snap_ring_count(g_rbs.snaps), rbe_snap_ring_newest_tick(g_rbs.snaps));
    g_rbs.live_realign_pending = false;
    if (active()) rb_abort_episode("snap load failed");
    g_rbs.pending_load_valid = false;
    return 0;
  }
  // What this replay saved of k, when it ran k last: the loaded machine
  // must be that state.
  const bool audited = s_tip.audit_valid && s_tip.audit_tick == k && s_tip.audit_snap_valid;
  const uint32_t fin_core = s_tip.audit_snap_core;
  g_rbs.pending_load_valid = false;
  g_rbs.live_realign_pending = false;
  s_tip.audit_valid = s_tip.audit_snap_valid = false;
  // The ticks after the load run again: a pin (or a pin still wanted) of a
  // later tick no longer describes its run, and a pinned tick is never
  // snapshotted again.
  if (g_rbs.pin.valid && g_rbs.pin.tick > k) netplay_rb_pin_free(&g_rbs.pin);
  if (s_tip.pin_want > k) s_tip.pin_want = 0;
  const uint32_t loaded_pc = cpu->pc;
  uint32_t pc = netplay_rb_fold_pc(loaded_pc);
  if (k == 0 && netplay_rb_resume_pc_ok(pc) && (pc >> 20) != 0xBFCu) {
    uint32_t alt = pick_snap_resume_pc(cpu, 0);
    if (alt == 0) alt = 0xBFC00000u;
    std::fprintf(stderr, "kestralon: rb snap tick=0 rejected game pc=0x%08x -> 0x%08x\n", pc, alt);
    pc = alt;
  } else if (!netplay_rb_resume_pc_ok(pc)) {
    pc = pick_snap_resume_pc(cpu, 0);
    if (pc == 0) {
      char why[96];
      std::snprintf(why, sizeof why, "loaded snap tick=%u has no safe resume pc (snap=0x%08x)", k, loaded_pc);
      if (realign && !active())
        std::fprintf(stderr, "kestralon: rb realign FAILED \u2014 %s\n", why);
      else
        rb_abort_episode(why);
      return 0;
    }
  }
  if (pc != loaded_pc)
    std::fprintf(stderr, "kestralon: rb snap pc rewrite tick=%u snap=0x%08x -> 0x%08x\n", k, loaded_pc, pc);
  queue_resume_after_load(k, pc);
  if (audited && core_digest() != fin_core && snap_stale(k, pc, loaded_pc, fin_core, rereplay, from_pin ? "pin" : "ring"))
    return rereplay_after_stale_snap(k);
  np_frame_commit_rearm_live_dig();
  np_rb_wire_note_load(k);
  if (rereplay) {
    s_tip.extend_rereplay = false;
    std::fprintf(stderr, "kestralon: rb tip-extend snap applied tick=%u pc=0x%08x (episode pin kept load=%u)\n", k, pc,
                 znet_rb_get_load_tick(g_rbs.rb));
    arm_rereplay_after_load(k);
    return 1;
  }
  if (realign) {
    realign_invalidate_evidence(k, g_rbs.b.hc);
    std::fprintf(stderr, "kestralon: rb realign applied tick=%u pc=0x%08x core=%08x cd=%08x\n", k, pc, core_digest(),
                 netplay_cdrom_digest());
    if (active() && phase() == ZNET_RB_BASELINE && znet_rb_get_load_tick(g_rbs.rb) == k) {
      // The episode waits for this very snapshot: the realign is its load.
      g_rbs.episode_load_tick = k;
      pin_baseline_from_ring(k);
      std::fprintf(stderr, "kestralon: rb realign also episode snap load=%u (handshake)\n", k);
      maybe_send_baseline();
    } else if (!active()) {
      s_ep.live_resume = true;
    }
    return 1;
  }
  g_rbs.episode_load_tick = k;
  pin_baseline_from_ring(k);
  std::fprintf(stderr, "kestralon: rb snap applied tick=%u pc=0x%08x (resume deferred)\n", k, pc);
  if (active() && rb_media_playing()) {
    // The loaded machine plays media: the media range reaches back to the
    // load.
    RbFmvState& f = g_rbs.fmv;
    if (!f.was_in_fmv)
      std::fprintf(stderr, "kestralon: rb FMV rewind-defer ON (depth24/mdec; media_kf=%d)\n",
                   g_rbs.media_kf_episode ? 1 : 0);
    f.was_in_fmv = true;
    if (f.media_lo == 0 || k < f.media_lo) f.media_lo = k;
    if (k > f.media_hi) f.media_hi = k;
    if (!g_rbs.media_kf_episode && k != 0) {
      // Only a keyframe brings every seat into media alike.
      char why[64];
      std::snprintf(why, sizeof why, "episode load into FMV media (load=%u)", k);
      abort_episode_realign(why);
      return 0;
    }
  }
  maybe_send_baseline();
  return 1;
}

// ---- Starting episodes

void begin_common(uint32_t m, uint32_t load, uint32_t target) {
  clear_episode_wire_state();
  g_rbs.pending_load_valid = false;
  g_rbs.pending_resume_valid = false;
  s_ep.nack_pending = false;
  znet_rb_seal_inputs(g_rbs.rb, load, target);
  s_ep.seal_wait_ms = now_ms();
  s_tip.catchup_cap = target;
  s_tip.hop_wait_tip = 0;  // another episode took the place of a waiting hop
  (void)m;
}

void drain_sync() {
  ZNetSession* s = session();
  uint32_t w0, w1, w2, w3;
  uint8_t slot, kind, flags;
  while (znet_session_take_rb_sync(s, &w0, &w1, &w2, &w3, &slot, &kind, &flags)) {
    if (psx_netplay_content_note(w0, w1, w2, w3, slot, kind, flags)) continue;
    if (!g_rbs.rb) continue;
    switch (kind) {
      case 3:
        if (w2 != 0 && (w0 != s_ep.peer_commit_epoch || w2 > s_ep.peer_commit_tick)) {
          s_ep.peer_commit_epoch = w0;
          s_ep.peer_commit_tick = w2;
          apply_peer_resolved(peer_mask(), znet_session_rb_last_take_from(s), w2);
          if (active() && maybe_abandon_tip_extend()) break;
        }
        // A peer commits only after finding its POST equal to ours: its
        // COMMIT of this tip stands for a POST that may have been lost.
        if (active() && phase() == ZNET_RB_VERIFY && w0 == epoch() && w2 == s_ep.post_target &&
            s_ep.local_post_sent) {
          const int seat = sender_seat(znet_session_rb_last_take_from(s));
          const uint32_t d[4] = {s_ep.post[0], s_ep.post[1], 0, 0};
          if (seat >= 0 && !(s_ep.post_q.reported >> seat & 1u)) {
            if (s_ep.post_q.epoch != w0 || s_ep.post_q.expected == 0)
              znet_rb_quorum_reset(&s_ep.post_q, peer_mask(), w0);
            znet_rb_quorum_note(&s_ep.post_q, seat, w0, d, true);
            s_ep.peer_post_ok = znet_rb_quorum_complete(&s_ep.post_q);
            if (s_ep.peer_post_ok) {
              const uint32_t local[4] = {s_ep.post[0], s_ep.post[1], 0, 0};
              znet_rb_quorum_view(&s_ep.post_q, local, s_ep.peer_post, nullptr);
              rb_episode_post_decide();
            }
          }
        }
        break;
      case 2:
        on_peer_abort(w0, w1, w2);
        break;
      case 1:
        begin_follower(BeginMsg{true, w0, w1, w2, w3, static_cast<int32_t>(slot), flags});
        break;
      case 0:
        on_peer_nack(w0, w1, w2, w3);
        break;
      default:
        break;
    }
  }
}

void drain_seal_rows() {
  ZNetSession* s = session();
  uint32_t e, base, target, first;
  uint8_t slot;
  ZNetInputFrame rows[64];
  int n = 0;
  while (znet_session_take_rb_seal_rows(s, &e, &base, &target, &slot, &first, rows, &n)) {
    if (n < 0) n = 0;
    // A peer speaks for its own seat only.
    const int from = sender_seat(znet_session_rb_last_take_from(s));
    if (from < 0 || slot != from) continue;
    if (active() && e == epoch()) {
      znet_rb_apply_peer_seal_rows(g_rbs.rb, e, base, target, slot, first, rows, static_cast<uint32_t>(n));
      check_seal_complete();
      continue;
    }
    int at = 7;
    for (int i = 0; i < 7; ++i)
      if (!s_ep.rows[i].valid) {
        at = i;
        break;
      }
    StashRows& r = s_ep.rows[at];
    r.valid = true;
    r.epoch = e;
    r.base = base;
    r.target = target;
    r.slot = slot;
    r.first = first;
    r.n = static_cast<uint16_t>(n < 24 ? n : 24);
    std::memcpy(r.rows, rows, sizeof(ZNetInputFrame) * r.n);
    if (!s_ep.rows_logged)
      std::fprintf(stderr,
                   "kestralon: rb seal_rows stashed epoch=%u slot=%u row_begin=%u n=%u (episode not active yet)\n", e,
                   slot, first, r.n);
    s_ep.rows_logged = true;
  }
}

// A peer still sends the POST or baseline of an episode this side aborted:
// every copy of the ABORT was lost on the way. It is told again (at most
// every 50 ms) instead of waiting out its timeout.
bool answer_aborted_epoch(uint32_t e) {
  if (e == 0 || e != g_rbs.sent_abort_epoch || (active() && e == epoch())) return false;
  const uint64_t now = now_ms();
  if (g_rbs.sent_abort_answer_ms == 0 || now - g_rbs.sent_abort_answer_ms >= 50) {
    if (g_rbs.sent_abort_answer_ms == 0)
      std::fprintf(stderr, "kestralon: rb ABORT re-sent epoch=%u class=%u (the peer still runs it)\n", e,
                   g_rbs.sent_abort_class);
    g_rbs.sent_abort_answer_ms = now ? now : 1;
    if (ZNetSession* s = session())
      znet_session_send_rb_sync(s, e, g_rbs.sent_abort_class, g_rbs.sent_abort_realign_tick, 0, 0, 2, 0);
  }
  return true;
}

void drain_baselines() {
  ZNetSession* s = session();
  uint32_t e, load, core, flags, av, aux;
  while (znet_session_take_rb_baseline(s, &e, &load, &core, &flags, &av, &aux)) {
    if (answer_aborted_epoch(e)) continue;
    const int seat = sender_seat(znet_session_rb_last_take_from(s));
    if (active() && e == epoch()) {
      if (seat >= 0) accept_peer_baseline(seat, e, load, core, flags, av, aux);
      continue;
    }
    if (seat < 0) continue;
    s_ep.bls[seat] = StashBaseline{true, e, load, core, flags, av, aux};
    if (!s_ep.bls_logged)
      std::fprintf(stderr, "kestralon: rb baseline stashed epoch=%u load=%u dig=%08x (episode not active yet)\n", e,
                   load, core);
    s_ep.bls_logged = true;
  }
}

void drain_posts() {
  ZNetSession* s = session();
  uint32_t e, tick, core, av;
  uint8_t flag;
  while (znet_session_take_rb_post(s, &e, &tick, &core, &av, &flag)) {
    if (answer_aborted_epoch(e)) continue;
    if (e == s_ep.last_commit_epoch && tick == s_ep.last_commit_tip && (!active() || e != epoch())) {
      // A peer still waits for our POST of an episode we committed: its
      // copies were lost. Answer it again.
      znet_session_send_rb_post(s, e, tick, s_ep.last_commit_post[0], s_ep.last_commit_post[1], 1);
      continue;
    }
    if (active() && e == epoch() && phase() == ZNET_RB_TIP_HOLD) {
      // The peer still verifies the tip held here: our POSTs were lost.
      if (tick == znet_rb_get_target_tick(g_rbs.rb))
        znet_session_send_rb_post(s, e, tick, s_tip.hold_post[0], s_tip.hold_post[1], 1);
      continue;
    }
    if (!active() || e != epoch() || phase() < ZNET_RB_REPLAY) continue;
    if (tick != znet_rb_get_target_tick(g_rbs.rb)) {
      if (s_ep.post_ignore_logged_target != znet_rb_get_target_tick(g_rbs.rb))
        std::fprintf(stderr, "kestralon: rb post ignore stale tip=%u (episode tip=%u dig_m=%08x)\n", tick,
                     znet_rb_get_target_tick(g_rbs.rb), s_ep.post[0]);
      s_ep.post_ignore_logged_target = znet_rb_get_target_tick(g_rbs.rb);
      continue;
    }
    if (s_ep.post_q.epoch != e || s_ep.post_q.expected == 0) znet_rb_quorum_reset(&s_ep.post_q, peer_mask(), e);
    const int seat = sender_seat(znet_session_rb_last_take_from(s));
    const uint32_t d[4] = {core, av, 0, 0};
    if (seat >= 0) znet_rb_quorum_note(&s_ep.post_q, seat, e, d, true);
    if (phase() != ZNET_RB_VERIFY) continue;  // kept for the verify at the tip
    s_ep.peer_post_ok = znet_rb_quorum_complete(&s_ep.post_q);
    if (!s_ep.peer_post_ok || !s_ep.local_post_sent) continue;
    const uint32_t local[4] = {s_ep.post[0], s_ep.post[1], 0, 0};
    znet_rb_quorum_view(&s_ep.post_q, local, s_ep.peer_post, nullptr);
    const uint64_t now = now_ms();
    if (s_ep.verify_wait_ms != 0 && s_ep.verify_wait_ms <= now) {
      const uint64_t sample = now - s_ep.verify_wait_ms;
      s_ep.rtt_ema_ms = rb_rtt_ema_update(s_ep.rtt_ema_ms, sample);
    }
    rb_episode_post_decide();
    if (!active()) return;
  }
}

// The shared wait rule: a missing seat whose remote tip grows restarts the
// timer; true when the wait has run out.
bool wait_expired(uint64_t* start, uint32_t missing, bool cap_at_target, uint64_t limit) {
  ZNetSession* s = session();
  const uint64_t now = now_ms();
  if (*start == 0) *start = now;
  const uint32_t target = znet_rb_get_target_tick(g_rbs.rb);
  for (int seat = 0; seat < 8; ++seat) {
    if (!(missing >> seat & 1u)) continue;
    uint32_t tip = 0;
    if (!znet_session_remote_tip(s, seat, &tip)) continue;
    if (tip > s_ep.peer_progress_tip[seat]) {
      const uint32_t old = s_ep.peer_progress_tip[seat];
      s_ep.peer_progress_tip[seat] = tip;
      if (old != 0 && (!cap_at_target || tip <= target)) *start = now;
    }
  }
  return rb_wait_expired(*start, now, limit);
}

uint32_t seal_missing() {
  uint32_t m = 0;
  const uint32_t mask = peer_mask();
  for (int seat = 0; seat < 8; ++seat)
    if ((mask >> seat & 1u) && !znet_rb_peer_seal_rows_complete(g_rbs.rb, seat)) m |= 1u << seat;
  return m;
}

}  // namespace rb_episode

using namespace rb_episode;

// ---- Shared with the rest of the rollback unit

uint32_t rb_rtt_ema_update(uint32_t ema, uint64_t sample) {
  if (sample > 2000) return ema;
  if (ema == 0) return static_cast<uint32_t>(sample);
  return static_cast<uint32_t>((sample + 3ull * ema) / 4);
}

bool rb_wait_expired(uint64_t start, uint64_t now, uint64_t limit) {
  return start != 0 && now >= start && now - start >= limit;
}

uint32_t rb_epoch_word(uint32_t counter, int slot) {
  return counter << 3 | (slot < 0 ? 0u : static_cast<uint32_t>(slot) & 7u);
}

uint32_t rb_span_capped_target(uint32_t load, uint32_t target) {
  if (target < load) return load;
  return target - load > kMaxSpan ? load + kMaxSpan : target;
}

void rb_episode_reset(bool run_start) {
  const uint32_t counter = run_start ? 0 : s_ep.epoch_counter;
  const uint32_t last_mismatch = run_start ? 0xFFFFFFFFu : s_ep.last_begin_mismatch;
  const uint32_t rtt = run_start ? 0 : s_ep.rtt_ema_ms;
  s_ep = Episode{};
  s_tip = TipState{};
  clear_hold_state();
  clear_episode_wire_state();
  s_ep.epoch_counter = counter;
  s_ep.last_begin_mismatch = last_mismatch;
  s_ep.rtt_ema_ms = rtt;
  s_ep.last_commit_epoch = s_ep.peer_commit_epoch = s_ep.peer_abort_last_epoch = 0xFFFFFFFFu;
  s_ep.commit_answer_logged_epoch = 0xFFFFFFFFu;
  s_ep.realign_epoch = 0xFFFFFFFFu;
  s_ep.refused_mismatch = 0xFFFFFFFFu;
  s_ep.refuse_logged_sim = 0xFFFFFFFFu;
}

uint32_t rb_abort_cooldown_ticks(uint32_t cls) {
  switch (cls) {
    case 0:
      return 0;
    case 2:
      return 48;
    case 3:
      return 90;
    default:
      return 24;
  }
}

uint32_t rb_fork_streak_note(uint32_t tick) {
  if (s_ep.fork_streak != 0 && tick == s_ep.fork_streak_tick) {
    ++s_ep.fork_streak;
  } else {
    s_ep.fork_streak_tick = tick;
    s_ep.fork_streak = 1;
  }
  return s_ep.fork_streak;
}

uint32_t rb_fork_streak() { return s_ep.fork_streak; }

void rb_episode_storm_cooldown(uint32_t live, const char* why) { cooldown_raise(live + kRbStormCooldownTicks, why); }

void rb_episode_on_abort() {
  // A machine already replaced by the load snapshot plays on live from the
  // loaded tick: the session's tick follows it and the resume happens
  // outside the episode. (Part way through the replay the machine and the
  // session's tick agree between frames; inside a frame's end see below.)
  ZNetSession* s = session();
  if (s_ep.snap_applied && g_rbs.pending_resume_valid && s) {
    znet_session_set_sim_tick(s, s_ep.applied_tick + 1);
    s_ep.live_resume = true;
  } else {
    g_rbs.pending_resume_valid = false;
  }
  // Ended while a replayed tick's frame end pumped the wire: the machine
  // ran that tick, so live play goes on from the next one (a realign
  // queued after this puts the tick back to its own).
  if (const uint32_t ran = s_replay_frame_ran; ran != 0 && s && rb_sim_tick() + 1 == ran) {
    znet_session_set_sim_tick(s, ran);
    std::fprintf(stderr, "kestralon: rb replay frame sim=%u ran before the episode ended \u2014 live from sim=%u\n",
                 ran - 1, ran);
  }
  s_replay_frame_ran = 0;
  clear_hold_state();
  clear_chain();
  s_tip.pin_want = 0;  // an aborted episode's tip is no tick every seat verified
  clear_episode_wire_state();
}

void rb_episode_post_decide() {
  if (!active() || phase() != ZNET_RB_VERIFY || !s_ep.peer_post_ok || !s_ep.local_post_sent) return;
  if (s_ep.peer_post[0] == s_ep.post[0] && s_ep.peer_post[1] == s_ep.post[1])
    return ownership_on_post_match(s_ep.post_target);
  char why[128];
  if (s_ep.peer_post[0] != s_ep.post[0])
    std::snprintf(why, sizeof why, "post core diverge local=%08x peer=%08x", s_ep.post[0], s_ep.peer_post[0]);
  else
    std::snprintf(why, sizeof why, "post av diverge local=%08x peer=%08x", s_ep.post[1], s_ep.peer_post[1]);
  znet_rb_on_post_diverge(g_rbs.rb);
  abort_episode_realign(why);
}

void rb_finalize_tip_hold() { finalize_tip_hold(); }

void rb_episode_abort_realign(const char* why) { abort_episode_realign(why); }

int rb_apply_pending_load() { return try_apply_pending_load(); }

uint32_t rb_pick_realign_tip() {
  if (!g_rbs.rb) return 0;
  RbRealignIn in{};
  in.ring = g_rbs.snaps;
  in.pin = &g_rbs.pin;
  in.baseline_matched = s_ep.bl_matched;
  in.load = znet_rb_get_load_tick(g_rbs.rb);
  in.fork_cap = g_rbs.bl_fork_cap;
  in.agreed_valid = g_rbs.agreed_valid;
  in.agreed = g_rbs.agreed_through;
  // Every seat plays the ticks after the realign tick again from its input
  // rings: a tick whose following inputs this seat's rings (or a peer's,
  // a little further on) no longer hold would leave every seat waiting for
  // them. Such a candidate is passed over, on each seat alike.
  in.reach_floor = rb_realign_reach_floor(kPeerLeadRows);
  bool walked = false;
  const uint32_t k = rb_realign_tip_pick(in, &walked);
  if (walked) std::fprintf(stderr, "kestralon: rb realign tip below fork cap %u \u2192 %u\n", g_rbs.bl_fork_cap, k);
  if (in.reach_floor != 0) {
    RbRealignIn anywhere = in;
    anywhere.reach_floor = 0;
    const uint32_t unbounded = rb_realign_tip_pick(anywhere, nullptr);
    if (unbounded != k)
      std::fprintf(stderr, "kestralon: rb realign tip %u out of input reach (floor=%u) \u2192 %u\n", unbounded,
                   in.reach_floor, k);
  }
  return k;
}

// ---- The driver's rollback surface

void psx_netplay_rb_pump() {
  ZNetSession* s = session();
  if (!s) return;
  if (!g_rbs.rb) {
    psx_netplay_rb_drain_sync();
    return;
  }
  rb_media_kf_host_step();
  rb_media_kf_stream_step();
  if (!g_rbs.rb) return;
  uint32_t tick = 0;
  while (znet_session_take_rb_resolved(s, &tick)) {
    uint32_t v = 0;
    apply_peer_resolved(psx_netplay_peer_seats(), znet_session_rb_last_take_from(s), tick, &v);
    // Every peer resolved through the tip this seat posted: they found the
    // POSTs equal, so this seat's copy of theirs was lost.
    if (active() && phase() == ZNET_RB_VERIFY && s_ep.local_post_sent && s_ep.post_target != 0 &&
        v >= s_ep.post_target) {
      std::fprintf(stderr,
                   "kestralon: rb verify accept peer RESOLVED tip=%u (local_post=%u \u2014 POST may have been "
                   "lost)\n",
                   s_ep.post_target, s_ep.local_post_sent ? 1u : 0u);
      enter_tip_hold(s_ep.post_target);
    }
  }
  {
    // (The frame commits heal the hash confirmation's stale gaps as their
    // digests arrive.)
    const uint64_t now = now_ms();
    advance_agreed_watermark_from_hc(now);
    rb_readvertise_resolved(now);
  }
  rb_fmv_settle_now();
  // The boot digests: a disagreement is timed here (the barrier ends the
  // match when it lasts); admission itself is still the lockstep one.
  if (rb_sim_tick() >= 1) psx_netplay_rb_boot_dig0_gate();
  drain_sync();
  drain_seal_rows();
  drain_baselines();
  drain_posts();
  if (s_ep.nack_pending && s_ep.nack_sends < 24) {
    send_follow_nack(false);
    if (++s_ep.nack_sends >= 24) s_ep.nack_pending = false;
  }
  if (active() && phase() != ZNET_RB_TIP_HOLD) follow_waiting_extension();
  const uint32_t p = phase();
  if ((p == ZNET_RB_REPLAY || p == ZNET_RB_VERIFY) && s_tip.extended && !from_peer()) {
    const uint64_t now = now_ms();
    if (now < s_ep.last_begin_repeat_ms || now - s_ep.last_begin_repeat_ms >= kBurstEveryMs) {
      s_ep.last_begin_repeat_ms = now;
      repeat_extended_begin();
      export_local_seals();
    }
  }
  if (p >= ZNET_RB_SEAL && p <= ZNET_RB_VERIFY && znet_rb_inputs_sealed(g_rbs.rb) && !s_ep.peer_post_ok) {
    // Every seat's sealed rows go on until the POSTs agree: a peer that
    // began after the first export, or lost it, waits for them (after an
    // extension the leader cannot run the new ticks without them either).
    const uint64_t now = now_ms();
    if (now < s_ep.last_seal_rexmit_ms || now - s_ep.last_seal_rexmit_ms >= kBurstEveryMs) {
      if (s_ep.last_seal_rexmit_ms != 0 && !s_ep.seal_rexmit_logged) {
        std::fprintf(stderr, "kestralon: rb seal rexmit base=%u span=%u\n", znet_rb_get_seal_base_tick(g_rbs.rb),
                     znet_rb_get_seal_span(g_rbs.rb));
        s_ep.seal_rexmit_logged = true;
      }
      s_ep.last_seal_rexmit_ms = now;
      export_local_seals();
    }
  }
  if (p == ZNET_RB_SEAL) {
    if (!from_peer()) {
      if (begin_rexmit_due()) send_begin();
    }
    if (phase() == ZNET_RB_SEAL && wait_expired(&s_ep.seal_wait_ms, seal_missing(), false, kSealTimeoutMs))
      rb_abort_episode("seal timeout (peer missing snap / NACK lost)");
  } else if (p == ZNET_RB_BASELINE) {
    // The BEGIN goes on until every peer's baseline is in.
    if (!from_peer()) {
      rb_bl_publish();
      if (!s_ep.peer_bl_ok && begin_rexmit_due()) send_begin();
    }
    apply_stashed_baselines();
    if (active()) maybe_send_baseline();
    if (active() && s_ep.bl_sent && !s_ep.peer_bl_ok) {
      if (!s_ep.bl_wait_logged) {
        s_ep.bl_wait_logged = true;
        std::fprintf(stderr, "kestralon: rb waiting peer baseline (local core=%08x)\n", s_ep.bl[0]);
      }
      const uint64_t now = now_ms();
      if (now < s_ep.last_burst_ms || now - s_ep.last_burst_ms >= kBurstEveryMs) {
        s_ep.last_burst_ms = now;
        for (int i = 0; i < kBurst; ++i) send_baseline(s_ep.bl_ready_sent);
      }
    }
    if (active()) maybe_enter_replay();
  } else if (p == ZNET_RB_REPLAY) {
    // The baselines go on (one burst a period) until the POST: a leader's
    // not ready while its peers are not, a follower's ready; and a leader's
    // ready once they are (a peer that lost them all would otherwise wait
    // for its start signal).
    if (s_ep.bl_sent && !s_ep.local_post_sent) {
      if (from_peer())
        send_baseline_burst(true);
      else if (!s_ep.peer_bl_ready)
        send_baseline_burst(false);
      else
        ready_keepalive(true);
    }
    const uint64_t now = now_ms();
    if (!g_rbs.pending_resume_valid && rb_wait_expired(s_ep.replay_progress_ms, now, kReplayStallMs))
      rb_abort_episode("replay stall (no finish_frame after resume)");
  } else if (p == ZNET_RB_VERIFY && s_ep.local_post_sent && !s_ep.peer_post_ok) {
    if (maybe_abandon_tip_extend()) return;
    if (!s_ep.verify_wait_logged)
      std::fprintf(stderr, "kestralon: rb verify wait peer POST core=%08x\n", s_ep.post[0]);
    s_ep.verify_wait_logged = true;
    // Paced as the other re-sends: once a pump (about every millisecond in a
    // wait) filled a slow link's queue.
    const uint64_t now = now_ms();
    if (s_ep.last_post_resend_ms == 0 || now < s_ep.last_post_resend_ms ||
        now - s_ep.last_post_resend_ms >= kBurstEveryMs) {
      s_ep.last_post_resend_ms = now;
      znet_session_send_rb_post(s, epoch(), s_ep.post_target, s_ep.post[0], s_ep.post[1], 1);
    }
    ready_keepalive(true);
    if (wait_expired(&s_ep.verify_wait_ms, znet_rb_quorum_missing(&s_ep.post_q), true, kVerifyTimeoutMs))
      abort_episode_realign("verify timeout (peer POST missing)");
  } else if (p == ZNET_RB_TIP_HOLD) {
    tip_hold_step();
  }
  pin_want_step();
  chain_hop_wait_step();
  if (!active() && !g_rbs.pending_resume_valid) {
    if (s_ep.stash_begin.valid) {
      const BeginMsg b = s_ep.stash_begin;
      s_ep.stash_begin.valid = false;
      if (b.epoch != s_ep.last_commit_epoch) {
        std::fprintf(stderr, "kestralon: rb BEGIN unstash epoch=%u load=%u target=%u\n", b.epoch, b.load, b.target);
        begin_follower(b);
      }
    }
    if (!active() && s_ep.join.valid && rb_sim_tick() > s_ep.join.load && !rb_snap_pending(s_ep.join.load) &&
        own_inputs_cover(s_ep.join)) {
      const BeginMsg b = s_ep.join;
      s_ep.join.valid = false;
      if (b.epoch != s_ep.last_commit_epoch) {
        // (A join waiting for the leader's digest is asked again every pump:
        // its WAIT line said so once.)
        if (s_ep.frontier_wait_epoch != b.epoch)
          std::fprintf(stderr, "kestralon: rb follow JOIN epoch=%u load=%u (sim=%u)\n", b.epoch, b.load, rb_sim_tick());
        s_ep.joining = true;
        begin_follower(b);
        s_ep.joining = false;
      }
    }
  }
}

int psx_netplay_rb_try_admit() {
  if (!g_rbs.rb || !session()) return 0;
  if (g_rbs.pending_load_valid && !active()) {
    try_apply_pending_load();
    return 0;
  }
  const uint32_t p = phase();
  if (!active() || g_rbs.pending_resume_valid || p == ZNET_RB_SEAL) return 0;
  if (p == ZNET_RB_BASELINE) {
    if (g_rbs.pending_load_valid) try_apply_pending_load();
    if (!active()) return 0;
    maybe_send_baseline();
    maybe_enter_replay();
    return phase() == ZNET_RB_REPLAY && s_ep.needs_advance && !g_rbs.pending_resume_valid ? 1 : 0;
  }
  if (p != ZNET_RB_REPLAY) return 0;
  if (g_rbs.pending_load_valid && !s_ep.snap_applied) {
    try_apply_pending_load();
    return s_ep.needs_advance && !g_rbs.pending_resume_valid ? 1 : 0;
  }
  if (s_ep.needs_advance) return 1;
  const uint32_t sim = rb_sim_tick();
  if (sim > znet_rb_get_target_tick(g_rbs.rb)) {
    if (!s_ep.stall_logged)
      std::fprintf(stderr, "kestralon: rb try_admit stall sim=%u > target=%u (phase=Replay)\n", sim,
                   znet_rb_get_target_tick(g_rbs.rb));
    s_ep.stall_logged = true;
    return 0;
  }
  if (!rb_arm_rows_ready(sim)) return 0;
  arm_replay_tick(sim);
  return 1;
}

uint32_t psx_netplay_rb_replay_load_below(uint32_t tick, uint32_t* ticks_left) {
  if (ticks_left) *ticks_left = 0;
  if (!g_rbs.rb || !session() || tick < 2) return 0;
  // An episode replays the ticks after its load from the input rings, and a
  // peer a little ahead seals its rows from its own: the load must lie
  // where the rings still hold every tick after it.
  const uint32_t floor = rb_realign_reach_floor(kPeerLeadRows);
  for (uint32_t k = tick - 1; k > 0 && k >= floor && k > g_rbs.peer_nack_floor; --k)
    if (snap_usable(k)) {
      if (ticks_left) *ticks_left = k - floor;
      return k;
    }
  return 0;
}

void psx_netplay_rb_replay_frame_end_begins() {
  s_replay_frame_ran = 0;
  if (g_rbs.rb && session() && active() && phase() == ZNET_RB_REPLAY && s_ep.needs_advance &&
      !g_rbs.pending_resume_valid)
    s_replay_frame_ran = rb_sim_tick() + 1;
}

void psx_netplay_rb_finish_frame() {
  s_replay_frame_ran = 0;
  if (!g_rbs.rb || !s_ep.needs_advance || phase() != ZNET_RB_REPLAY) return;
  psx_scheduler_top_level_resume_clear();
  ZNetSession* s = session();
  const uint32_t tick = rb_sim_tick();
  s_ep.replay_progress_ms = now_ms();
  std::fprintf(stderr, "kestralon: rb finish_frame sim=%u target=%u\n", tick, znet_rb_get_target_tick(g_rbs.rb));
  psx_netplay_rb_request_snap(tick);
  if (s) znet_session_set_sim_tick(s, tick + 1);
  s_ep.needs_advance = false;
  log_resim_tick_audit(tick, "fin");
  psx_netplay_rb_ownership_step();
  const uint32_t target = znet_rb_get_target_tick(g_rbs.rb);
  if (tick >= target) {
    verify_at(tick);
    return;
  }
  if (phase() == ZNET_RB_REPLAY && tick + 1 <= target) arm_if_ready(tick + 1);
}

// During a replay, raises the target through inputs every seat already
// confirmed past it (up to 24 ticks from the seal base and the catch-up
// cap): the replay runs them instead of leaving them to live play.
void psx_netplay_rb_ownership_step() {
  // (A follower's span moves with its leader's extensions.)
  ZNetSession* s = session();
  if (!s || !g_rbs.rb || phase() != ZNET_RB_REPLAY || from_peer()) return;
  const uint32_t n = rb_sim_tick();
  const uint32_t tc = znet_rb_get_target_tick(g_rbs.rb);
  const uint32_t f = psx_netplay_rb_confirmed_frontier(n + 1);
  if (f <= n || f <= tc) return;
  uint32_t end = f;
  const uint32_t base_cap = znet_rb_get_seal_base_tick(g_rbs.rb) + (kMaxSpan - 1);
  if (end > base_cap) end = base_cap;
  if (s_tip.catchup_cap != 0 && end > s_tip.catchup_cap) end = s_tip.catchup_cap;
  if (end <= tc) return;
  const int me = local_slot();
  int seat;
  if (seats() > 1) {
    seat = me == 0 || me < 0 ? 1 : 0;
    host_prefresh_seal_range(seat, tc + 1, end);
    if (me >= 0 && me != seat) host_prefresh_seal_range(me, tc + 1, end);
  } else {
    if (me < 0) return;
    seat = me;
    host_prefresh_seal_range(seat, tc + 1, end);
  }
  if (!znet_rb_can_extend_target(g_rbs.rb, end)) {
    std::fprintf(stderr,
                 "kestralon: rb ownership extend blocked sim=%u target=%u want=%u frontier=%u (chunk Verify will "
                 "chain)\n",
                 n, tc, end, f);
    return;
  }
  std::fprintf(stderr, "kestralon: rb ownership extend sim=%u target %u\u2192%u frontier=%u\n", n, tc, end, f);
  tip_extend(end, seat);
}

// A seat missing from the POSTs that commits ever later ticks of the span is
// replaying it, only slower (a loaded machine): the verify wait runs from
// its last such tick, as from a remote tip that grows. (Its remote tip does
// not move while it replays.)
void psx_netplay_rb_note_peer_frame_commit(int seat, uint32_t tick) {
  if (seat < 0 || seat >= 8 || !g_rbs.rb || !active() || phase() != ZNET_RB_VERIFY || !s_ep.local_post_sent ||
      s_ep.peer_post_ok || !(peer_mask() >> seat & 1u))
    return;
  if (s_ep.post_q.epoch == epoch() && (s_ep.post_q.reported >> seat & 1u)) return;  // its POST is in
  if (tick <= znet_rb_get_load_tick(g_rbs.rb) || tick > s_ep.post_target || tick <= s_ep.peer_replay_tick[seat])
    return;
  const bool restart = s_ep.peer_replay_tick[seat] != 0;
  s_ep.peer_replay_tick[seat] = tick;
  if (restart) s_ep.verify_wait_ms = now_ms();
}

int psx_netplay_rb_ignore_peer_frame_commit(uint32_t tick, uint32_t digest) {
  const uint32_t primed = s_tip.extend_prime_tick;
  if (primed == 0 || !g_rbs.bound || !g_rbs.b.hc || !active()) return 0;
  const uint32_t p = phase();
  if ((p != ZNET_RB_REPLAY && p != ZNET_RB_VERIFY) || tick <= primed) return 0;
  uint32_t local = 0;
  return !znet_hc_local_digest(g_rbs.b.hc, tick, &local) || local != digest ? 1 : 0;
}

// A replayed tick's digest differs from the peer's: the replay ran apart
// from the peer's and its POST would only find that out later (or, with
// equal tips, not at all). The peer's digest counts only when it can be
// the peer's run of the same sealed rows: the hash confirmation is primed
// at the load when the replay starts, so an earlier live digest of the
// span is gone; one still on the way from the peer's live run (on a guess
// of our inputs, sent before its load) is overtaken by its replay's digest
// of the tick, so the difference must stand a while (two round trips and
// 250 ms) before it counts; and once the peer's POST agreed with ours the
// episode's tips are equal and the POST decides.
int psx_netplay_rb_abort_resim_core_mismatch(uint32_t tick, uint32_t local, uint32_t peer) {
  if (!g_rbs.bound || !active()) return 0;
  const uint32_t p = phase();
  if (p != ZNET_RB_REPLAY && p != ZNET_RB_VERIFY) return 0;
  if (tick < znet_rb_get_load_tick(g_rbs.rb) || psx_netplay_rb_ignore_peer_frame_commit(tick, peer)) return 0;
  if (p == ZNET_RB_VERIFY && s_ep.peer_post_ok && s_ep.peer_post[0] == s_ep.post[0]) return 0;
  const uint64_t now = now_ms();
  if (s_ep.resim_suspect_epoch != epoch() || s_ep.resim_suspect_tick != tick || s_ep.resim_suspect_peer != peer ||
      s_ep.resim_suspect_ms == 0) {
    s_ep.resim_suspect_epoch = epoch();
    s_ep.resim_suspect_tick = tick;
    s_ep.resim_suspect_peer = peer;
    s_ep.resim_suspect_ms = now ? now : 1;
    return 0;
  }
  if (!rb_wait_expired(s_ep.resim_suspect_ms, now, 250 + 2ull * s_ep.rtt_ema_ms)) return 0;
  s_ep.resim_suspect_ms = 0;
  char why[128];
  std::snprintf(why, sizeof why, "resim core diverge sim=%u local=%08x peer=%08x", tick, local, peer);
  std::fprintf(stderr, "kestralon: rb ABORT \xE2\x80\x94 %s (no false POST commit)\n", why);
  if (g_rbs.b.cpu) {
    CPUState copy;
    psx_netplay_rb_cpu_for_present_digest(&copy, g_rbs.b.cpu);
    log_cpu_digest_split(&copy, "abort");
    NetplayDigestParts d{};
    netplay_core_digest_parts(&copy, &d);
    uint32_t sio[5];
    netplay_sio_digest_parts(sio);
    std::fprintf(stderr,
                 "kestralon: rb abort-parts sim=%u cpu=%08x clk=%08x tim=%08x ram=%08x dirty=%08x spad=%08x dma=%08x "
                 "sio=%08x sioP=%08x/%08x/%08x/%08x/%08x aux=%08x cd=%08x av=%08x\n",
                 tick, d.cpu, d.clk, d.timers, d.ram, d.dirty, netplay_spad_digest(), netplay_dma_digest(),
                 netplay_sio_digest(), sio[0], sio[1], sio[2], sio[3], sio[4], netplay_aux_digest(),
                 netplay_cdrom_digest(), netplay_av_digest());
  }
  znet_rb_on_post_diverge(g_rbs.rb);
  abort_episode_realign(why);
  return 1;
}

int psx_netplay_rb_tip_extend(uint32_t m, int slot) { return tip_extend(m, slot) ? 1 : 0; }

void rb_episode_note_replay_snap(uint32_t tick, const CPUState* saved) {
  if (!saved || !s_tip.audit_valid || s_tip.audit_tick != tick) return;
  CPUState copy;
  psx_netplay_rb_cpu_for_present_digest(&copy, saved);
  s_tip.audit_snap_core = netplay_core_digest(&copy);
  s_tip.audit_snap_valid = true;
}

unsigned psx_netplay_rb_tip_runway() { return g_rbs.rb ? znet_rb_get_tip_runway(g_rbs.rb) : 0; }

void psx_netplay_rb_tip_hold_block_quiet(int on) { s_tip.block_quiet = on != 0; }

unsigned psx_netplay_rb_tip_hold_invent_slack() {
  return g_rbs.rb && !s_tip.rereplay_pending ? znet_rb_get_tip_seal_slack(g_rbs.rb) : 0;
}

int psx_netplay_rb_tip_hold_rereplay_pending() { return s_tip.rereplay_pending ? 1 : 0; }

unsigned psx_netplay_rb_tip_hold_rereplay_from() { return s_tip.rereplay_pending ? s_tip.rereplay_from : 0; }

void psx_netplay_rb_poll_replay_stall() {
  if (phase() == ZNET_RB_REPLAY && !g_rbs.pending_resume_valid &&
      rb_wait_expired(s_ep.replay_progress_ms, now_ms(), kReplayStallMs))
    rb_abort_episode("replay stall (no finish_frame after resume)");
}

void psx_netplay_rb_flush_resume() {
  if (!g_rbs.pending_resume_valid || !g_rbs.bound || !g_rbs.b.cpu) return;
  if (active()) {
    if (phase() != ZNET_RB_REPLAY) return;
  } else if (!s_ep.live_resume || !psx_netplay_live_realign_admit()) {
    return;
  }
  uint32_t pc = g_rbs.pending_resume_pc;
  if (!netplay_rb_resume_pc_ok(pc)) {
    const uint32_t alt = pick_snap_resume_pc(g_rbs.b.cpu, 0);
    std::fprintf(stderr, "kestralon: rb flush_resume unsafe pc=0x%08x alt=0x%08x\n", pc, alt);
    if (alt == 0) {
      g_rbs.pending_resume_valid = false;
      s_ep.empty_span_verify_pending = false;
      s_ep.live_resume = false;
      rb_abort_episode("flush_resume: no safe resume pc");
      return;
    }
    pc = alt;
  }
  if (s_ep.empty_span_verify_pending && phase() == ZNET_RB_REPLAY) {
    s_ep.empty_span_verify_pending = false;
    std::fprintf(stderr, "kestralon: rb flush_resume empty-span verify tip=%u pc=0x%08x\n",
                 znet_rb_get_target_tick(g_rbs.rb), pc);
    verify_at(znet_rb_get_target_tick(g_rbs.rb));
  }
  g_rbs.pending_resume_valid = false;
  s_ep.live_resume = false;
  s_ep.replay_progress_ms = now_ms();
  pc = netplay_rb_fold_pc(pc);
  if (netplay_rb_resume_pc_ok(pc)) g_rbs.last_good_bb_pc = pc;
  g_rbs.b.cpu->pc = pc;
  {
    // What the media and the drive were doing at the resume: a replay that
    // parts the players in a cutscene shows there first.
    CdromDebugSnapshot cd{};
    cdrom_debug_snapshot(&cd);
    const int depth24 = gpu_display_is_depth24() != 0 ? 1 : 0;
    const int mdec_recent = mdec_recently_active(8) ? 1 : 0;
    const int xa = cdrom_xa_stream_active() != 0 ? 1 : 0;
    const int media = rb_media_playing() ? 1 : 0;
    std::fprintf(stderr,
                 "kestralon: rb flush_resume pc=0x%08x depth24=%d mdec_recent=%d media=%d cd_reading=%d read_delay=%d "
                 "xa=%d fmv_pending=%d i_stat=%08x sr=%08x\n",
                 pc, depth24, mdec_recent, media, cd.reading ? 1 : 0, cd.read_delay, xa,
                 cdrom_fmv_stream_pending() != 0 ? 1 : 0, cd.i_stat, g_rbs.b.cpu->cop0[12]);
    if (depth24 || mdec_recent || xa || cd.reading) psx_netplay_cd_bisect_arm(rb_sim_tick(), 0);
  }
  // What the interrupted frame left pending goes with it: a deferred
  // present of its picture, cycles not yet charged.
  gpu_vblank_clear_deferred_present();
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  std::fflush(stderr);
  psx_scheduler_resume_at(pc);
  std::fprintf(stderr, "kestralon: rb flush_resume RETURNED (resume failed)\n");
  rb_abort_episode("flush_resume returned (longjmp failed)");
}

uint32_t psx_netplay_rb_confirmed_frontier(uint32_t start) {
  uint32_t last = start == 0 ? 0 : start - 1;
  if (!g_rbs.bound || !g_rbs.b.hist) return last;
  ZNetSession* s = session();
  const int n = seats() < 8 ? seats() : 8;
  for (uint32_t t = start; t - start < 128; ++t) {
    for (int seat = 0; seat < n; ++seat) {
      bool ok = false;
      if (s) {
        ZNetInputEntry e{};
        const uint32_t wire = np_sched_wire_for_sim(t);
        const int have = seat == local_slot() ? znet_session_peek_input(s, seat, wire, &e)
                                              : np_peek_remote_input(s, seat, wire, &e);
        ok = have && e.valid && e.length >= 8;
      }
      if (!ok) {
        ZNetInputFrame f{};
        ok = znet_ih_get(g_rbs.b.hist, seat, t, &f) && f.valid && !f.invented;
      }
      if (!ok) return last;
    }
    last = t;
  }
  return last;
}

unsigned psx_netplay_rb_confirmed_remaining() {
  ZNetSession* s = session();
  if (!s || !g_rbs.rb || !active()) return 0;
  const uint32_t n = rb_sim_tick();
  if (n == 0xFFFFFFFFu) return 0;
  const uint32_t f = psx_netplay_rb_confirmed_frontier(n + 1);
  uint32_t r = f > n ? f - n : 0;
  const uint32_t target = znet_rb_get_target_tick(g_rbs.rb);
  if (n >= target) return 0;
  if (r > target - n) r = target - n;
  return r;
}

int psx_netplay_rb_rtt_estimate_ms() { return static_cast<int>(s_ep.rtt_ema_ms); }
