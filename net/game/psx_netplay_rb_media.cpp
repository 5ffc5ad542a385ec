// Media keyframes in the rollback pump. Snapshots taken while media plays
// are not trusted to come out alike on every machine, so an episode over
// media loads one machine's snapshot everywhere: the host (seat 0) offers
// its snapshot of the load tick by checksum, and sends the bytes to the
// peers that do not hold the same; each receiver checks them with the whole
// loader before installing them (psx_netplay_rb_load.cpp). When a fork
// after media does not heal, the host keeps a keyframe stream going every
// 16 ticks until the cores rematch or the fork is accepted.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/game/netplay_state_link.h"
#include "net/game/psx_netplay_internal.h"
#include "net/game/psx_netplay_rb_internal.h"
#include "net/znet/rbe_snap_ring.h"
#include "net/znet/znet_proto.h"
#include "net/znet/znet_rb.h"
#include "net/znet/znet_session.h"

namespace {

ZNetSession* session() { return g_rbs.bound && g_rbs.b.session ? *g_rbs.b.session : nullptr; }
int local_slot() { return g_rbs.bound ? g_rbs.b.local_slot : -1; }
int seats() {
  const int n = g_rbs.bound ? g_rbs.b.seats : 0;
  return n > 0 ? n : 2;
}

}  // namespace

bool psx_netplay_rb_media_kf_busy() { return g_rbs.media_kf_episode && !g_rbs.media_kf_ready; }

int psx_netplay_rb_media_kf_waiting() {
  return g_rbs.rb && znet_rb_is_active(g_rbs.rb) && psx_netplay_rb_media_kf_busy() ? 1 : 0;
}

void psx_netplay_rb_media_kf_pump() { rb_media_kf_host_step(); }

bool rb_media_kf_seal_local(uint32_t tick) {
  if (!g_rbs.snaps) return false;
  uint64_t have = 0;
  const uint8_t* own = rbe_snap_ring_peek(g_rbs.snaps, tick, &have);
  if (!own || have == 0) return false;
  // The install replaces the ring's buffer it would read from: copy first.
  auto* copy = static_cast<uint8_t*>(std::malloc(have));
  if (!copy) return false;
  std::memcpy(copy, own, have);
  const bool ok = rb_install_media_kf_bytes(tick, copy, have);
  std::free(copy);
  return ok;
}

void rb_media_kf_host_step() {
  ZNetSession* s = session();
  if (!s || !g_rbs.rb || !g_rbs.snaps || !znet_rb_is_active(g_rbs.rb)) return;
  if (!g_rbs.media_kf_episode || g_rbs.media_kf_ready || local_slot() != 0) return;
  // Offered once every peer's seal rows are in, i.e. every peer has begun
  // the episode: a peer that has not (its BEGIN lost and re-sent) would
  // answer the probe as a miss and drop the bytes, having no episode to
  // install them in.
  if (znet_rb_get_phase(g_rbs.rb) < ZNET_RB_BASELINE) return;
  if (znet_session_state_busy(s) && !g_rbs.media_kf_sending) return;
  const uint32_t l = znet_rb_get_load_tick(g_rbs.rb);
  uint64_t size = 0;
  const uint8_t* bytes = rbe_snap_ring_peek(g_rbs.snaps, l, &size);
  if (!bytes || size == 0) {
    if (g_rbs.media_kf_nosnap_logged != l)
      std::fprintf(stderr, "kestralon: rb MEDIA-KF host — no snap at load=%u\n", l);
    g_rbs.media_kf_nosnap_logged = l;
    return;
  }
  if (g_rbs.b.bios_checksum == 0 || g_rbs.b.entry_pc == 0) {
    std::fprintf(stderr, "kestralon: rb MEDIA-KF host — integrity unset (bios=%08x entry=%08x)\n",
                 g_rbs.b.bios_checksum, g_rbs.b.entry_pc);
    rb_abort_episode("MEDIA-KF integrity unset");
    return;
  }
  if (!g_rbs.media_kf_host_armed) {
    // What we offer is checked as a receiver will check it: a snapshot our
    // own loader refuses is never sent.
    char reason[256] = "";
    if (!netplay_state().validate_snapshot(bytes, size, g_rbs.b.bios_checksum, g_rbs.b.entry_pc, reason,
                                           sizeof reason)) {
      std::fprintf(stderr, "kestralon: rb MEDIA-KF host — snap reject load=%u — %s\n", l,
                   reason[0] ? reason : "unknown");
      rb_abort_episode("MEDIA-KF snap integrity reject");
      return;
    }
    if (size > 0xFFFFFFFFu) return;
    const uint32_t crc = znet_checksum(bytes, size);
    if (znet_session_state_probe(s, NP_OP_MEDIA_KF, 0, static_cast<uint32_t>(size), crc) == 0) {
      g_rbs.media_kf_host_armed = true;
      std::fprintf(stderr, "kestralon: rb MEDIA-KF probe load=%u bytes=%zu crc=%08x\n", l,
                   static_cast<std::size_t>(size), crc);
      std::fflush(stderr);
    }
    return;
  }
  if (g_rbs.media_kf_sending) return;
  int all = 0;
  if (!znet_session_state_probe_take_reply(s, &all)) return;
  znet_session_state_probe_finish(s);
  if (!all) {
    // The transfer copies the bytes before the local seal replaces the
    // ring's buffer.
    if (znet_session_state_begin(s, NP_OP_MEDIA_KF, 0, bytes, static_cast<uint32_t>(size)) == 0) {
      g_rbs.media_kf_sending = true;
      rb_media_kf_seal_local(l);
      std::fprintf(stderr, "kestralon: rb MEDIA-KF transfer start load=%u bytes=%zu\n", l,
                   static_cast<std::size_t>(size));
    } else {
      std::fprintf(stderr, "kestralon: rb MEDIA-KF begin FAILED load=%u\n", l);
      g_rbs.media_kf_host_armed = false;
    }
  } else if (rb_media_kf_seal_local(l)) {
    if (l > g_rbs.media_crc_peer_match_through) g_rbs.media_crc_peer_match_through = l;
    std::fprintf(stderr, "kestralon: rb MEDIA-KF hash match load=%u — local pin sealed\n", l);
  }
  std::fflush(stderr);
}

void rb_media_kf_stream_step() {
  RbFmvState& f = g_rbs.fmv;
  // A heal episode is over once the engine is back in live play: an abort
  // clears the heal, so one still in force was committed, at the agreed
  // tick.
  if (f.heal_kf && g_rbs.rb && !znet_rb_is_active(g_rbs.rb) && !g_rbs.pending_resume_valid)
    rb_media_heal_on_live(g_rbs.agreed_valid ? g_rbs.agreed_through : rb_sim_tick(), f.heal_fork_tick);
  if (!(f.platform_nondet || f.desync_hold) || !rb_fmv_media_kf_enabled()) return;
  ZNetSession* s = session();
  if (!s || !g_rbs.rb || znet_rb_is_active(g_rbs.rb) || znet_session_state_busy(s) || local_slot() != 0) return;
  const uint32_t sim = rb_sim_tick();
  if (f.platform_kf_next_sim != 0 && sim < f.platform_kf_next_sim) return;
  ZNetHashConfirm* hc = g_rbs.b.hc;
  uint32_t fork = 0, local = 0, peer = 0;
  const bool mismatched = !hc || znet_hc_peek_mismatch(hc, &fork, &local, &peer);
  if (!mismatched) {
    f.platform_kf_next_sim = sim + kRbPlatformKfStreamIv;
    return;
  }
  if (fork == 0) fork = sim ? sim : 1;
  if (f.platform_accepted_fork != 0 && fork == f.platform_accepted_fork) {
    f.platform_kf_next_sim = sim + kRbPlatformKfStreamIv;
    return;
  }
  const uint32_t mm = fork;
  if ((f.heal_fork_tick != 0 && fork == f.heal_fork_tick) ||
      (f.platform_keep_tick != 0 && fork == f.platform_keep_tick + 1)) {
    if (fork < sim) {
      std::fprintf(stderr, "kestralon: rb §115 KF stream ride host tip fork=%u→%u sim=%u (stale tip+1)\n", fork, sim, sim);
      fork = sim;
    }
    if (++f.platform_kf_stream_count > 6) {
      const uint32_t keep = f.platform_keep_tick < sim && sim > 0 ? sim - 1 : f.platform_keep_tick;
      std::fprintf(stderr, "kestralon: rb §115 KF stream CAP fork=%u count=%u sim=%u — accept platform tip+1\n", fork,
                   f.platform_kf_stream_count, sim);
      rb_fmv_platform_accept(&f, hc, keep, mm, "KF stream limit at stale tip+1");
      psx_netplay_hc_fork_recovery_clear();
      return;
    }
  } else {
    f.platform_kf_stream_count = 0;
  }
  f.platform_kf_next_sim = sim + kRbPlatformKfStreamIv;
  rb_fmv_request_heal(&f, sim, rb_media_playing(), true, true);
  std::fprintf(stderr, "kestralon: rb §114 KF stream begin fork=%u stream_mm=%u sim=%u (platform nondet; stream=%u)\n", fork,
               mm, sim, f.platform_kf_stream_count);
  std::fflush(stderr);
  psx_netplay_rb_begin_rewind(fork, seats() > 1 ? 1 : 0);
}

void rb_media_heal_end(uint32_t tip, uint32_t last_mismatch, bool held) {
  RbFmvState& f = g_rbs.fmv;
  if (!f.heal_kf) return;
  f.heal_kf = false;
  f.core_match_streak = 0;
  const uint32_t fork = last_mismatch != 0 && last_mismatch != 0xFFFFFFFFu ? last_mismatch : f.heal_fork_tick;
  if (f.platform_nondet && f.platform_keep_tick != 0 && f.platform_keep_tick < tip) {
    rb_fmv_platform_accept(&f, g_rbs.b.hc, tip, fork,
                           held ? "heal tip-hold past platform keep" : "heal Live past platform keep");
    psx_netplay_hc_fork_recovery_clear();
  } else {
    rb_fmv_platform_enter(&f, tip, fork, rb_sim_tick(), held ? "post-FMV heal KF tip-hold" : "post-FMV heal KF Live");
  }
}

void rb_media_heal_on_live(uint32_t tip, uint32_t last_mismatch) { rb_media_heal_end(tip, last_mismatch, false); }
