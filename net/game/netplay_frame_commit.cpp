// Frame commits, in lockstep and rollback alike: every peer digests its
// machine for each tick and sends the core digest; the hash confirmation
// tells when the peers agree through a tick and when they diverged. Every
// 32 ticks the audio-visual and device digests join the record and a live
// digest line is written, so two peers' logs compare line for line; the
// first divergence of a match is reported once with its parts.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cdrom/spu.h"
#include "core/crc32.h"
#include "gpu/gpu.h"
#include "gpu/mdec.h"
#include "net/game/netplay_state_digest.h"
#include "net/game/psx_netplay.h"
#include "net/game/psx_netplay_internal.h"
#include "net/game/psx_netplay_rb.h"

namespace {

struct PartEntry {
  uint32_t tick;
  NetplayDigestParts parts;
  uint32_t av, cd, spu, mdec, aux;
  uint8_t valid;
};
PartEntry s_part_ring[128];
int64_t s_live_dig_last_tick = -1;
bool s_core_diverge_logged = false;

int64_t s_fork_tick = -1;
uint32_t s_fork_first_sim = 0;
uint32_t s_fork_last_attempt_sim = 0;

uint32_t s_last_heal_logged = 0;

// In a rollback match a peer's digest can be of a run of the tick that no
// longer stands: one run on a prediction that proved wrong arrives before
// the episode that repairs it, and one the peer ran before following an
// episode can arrive (late, on a jittery link) after this player re-ran the
// tick, with inputs predicted or not. Such a mismatch is reported as the
// first divergence only once it has lasted kReportPersistTicks with no
// episode, hold or load under way (the peer's digest of its re-run replaces
// the stale one; a lasting one is found by the fork recovery meanwhile).
constexpr uint32_t kReportPersistTicks = 48;
int64_t s_report_tick = -1;
uint32_t s_report_first_sim = 0;

bool spu_parts_trace() {
  static int cached = -1;
  if (cached < 0) {
    const char* v = std::getenv("PSX_RB_SPU_PARTS");
    cached = (v && std::strcmp(v, "1") == 0) ? 1 : 0;
    if (cached) std::fprintf(stderr, "kestralon: rb SPU part digests on (PSX_RB_SPU_PARTS=1 — regs/voices/tail)\n");
  }
  return cached != 0;
}

uint32_t aux_of(uint32_t spu, uint32_t mdec) {
  uint8_t bytes[8];
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<uint8_t>(spu >> (8 * i));
    bytes[4 + i] = static_cast<uint8_t>(mdec >> (8 * i));
  }
  return ~crc32_update(0xFFFFFFFFu, bytes, sizeof bytes);
}

uint32_t sim_now() { return g_np.session ? znet_session_sim_tick(g_np.session) : 0; }

bool report_waits(uint32_t tick) {
  if (!g_np.rollback) return false;
  const uint32_t now = sim_now();
  if (psx_netplay_rb_active() || psx_netplay_rb_tip_holding() || psx_netplay_rb_has_pending_load() ||
      s_report_tick != static_cast<int64_t>(tick)) {
    s_report_tick = tick;
    s_report_first_sim = now;
    return true;
  }
  return now < s_report_first_sim + kReportPersistTicks;
}

}  // namespace

void np_frame_commit_reset() {
  std::memset(s_part_ring, 0, sizeof s_part_ring);
  s_live_dig_last_tick = -1;
  s_core_diverge_logged = false;
  s_fork_tick = -1;
  s_fork_first_sim = 0;
  s_fork_last_attempt_sim = 0;
  s_last_heal_logged = 0;
  s_report_tick = -1;
  s_report_first_sim = 0;
  np_rb_wire_reset();
}

void np_frame_commit_rearm_live_dig() { s_live_dig_last_tick = -1; }

void np_emit_frame_commit(uint32_t t) {
  if (!g_np.cpu || !g_np.session) return;
  const bool resim = psx_netplay_is_resimulating() != 0;
  // A tick run live while a verified tip is held gets its digest as any
  // live tick does: a hold lasts a few hundred milliseconds on each player,
  // over different ticks, and without them neither the hash confirmation nor
  // the players' digest lines would cover those ticks. A held tick run on a
  // guess sends its digest again when the hold's rereplay runs it.
  if (gpu_display_is_depth24() && mdec_recently_active(8) && !(g_np.rollback && resim)) return;
  // The machine of a tick run while a load is being applied is about to be
  // replaced: there is nothing to agree on.
  if (g_np.barrier == NP_LOAD_APPLYING || g_np.barrier == NP_LOAD_READY) return;
  CPUState view;
  psx_netplay_rb_cpu_for_present_digest(&view, g_np.cpu);
  PartEntry& e = s_part_ring[t & 127];
  std::memset(&e, 0, sizeof e);
  e.tick = t;
  netplay_core_digest_parts(&view, &e.parts);
  if (t % 32 == 0) {
    e.av = netplay_av_digest();
    e.cd = netplay_cdrom_digest();
    e.spu = netplay_spu_digest();
    e.mdec = netplay_mdec_digest();
    e.aux = aux_of(e.spu, e.mdec);
    if (t == 0) psx_netplay_rb_boot_dig0_note_local(e.parts.core);
    if (s_live_dig_last_tick != static_cast<int64_t>(t)) {
      s_live_dig_last_tick = t;
      std::fprintf(stderr,
                   "kestralon: rb live dig %s sim=%u core=%08x cpu=%08x clk=%08x tim=%08x ram=%08x dirty=%08x "
                   "mod=%08x av=%08x cd=%08x spu=%08x mdec=%08x aux=%08x\n",
                   "local", t, e.parts.core, e.parts.cpu, e.parts.clk, e.parts.timers, e.parts.ram, e.parts.dirty,
                   e.parts.profile, e.av, e.cd, e.spu, e.mdec, e.aux);
      if (spu_parts_trace()) {
        SpuSnapshotDigests d{};
        spu_snapshot_part_digests(&d);
        std::fprintf(stderr, "kestralon: rb spu parts sim=%u regs=%08x voices=%08x tail=%08x\n", t, d.registers, d.voices,
                     d.rest);
      }
      std::fflush(stderr);
    }
  }
  e.valid = 1;
  znet_hc_note_local(&g_np.hc, t, e.parts.core);
  znet_session_send_rb_frame_commit(g_np.session, t, e.parts.core);
  znet_hc_heal_stale_gap(&g_np.hc);
  np_check_core_diverge();
}

void np_drain_peer_frame_commits() {
  if (!g_np.session) return;
  uint32_t tick = 0, digest = 0;
  while (znet_session_take_rb_frame_commit(g_np.session, &tick, &digest)) {
    const int from = znet_session_rb_last_take_from(g_np.session);
    if (g_np.rollback) psx_netplay_rb_note_peer_frame_commit(from, tick);
    if (g_np.rollback && psx_netplay_rb_ignore_peer_frame_commit(tick, digest)) continue;
    if (tick == 0) psx_netplay_rb_boot_dig0_note_peer(from, digest);
    znet_hc_note_peer_from(&g_np.hc, from, tick, digest);
  }
  if (znet_hc_heal_stale_gap(&g_np.hc)) {
    const uint32_t resolved = znet_hc_resolved_through(&g_np.hc);
    if (resolved != s_last_heal_logged) {
      s_last_heal_logged = resolved;
      std::fprintf(stderr, "kestralon: rb hash_confirm heal stale gap → resolved=%u\n", resolved);
    }
  }
  // A rollback peer's digest of a tick it has since run again can stand in
  // for the run that counts (its re-run's digest lost or overtaken on the
  // link). With no episode, hold or load under way to repair it, the ticks
  // after it digested alike set it aside.
  if (g_np.rollback && !psx_netplay_rb_active() && !psx_netplay_rb_tip_holding() &&
      !psx_netplay_rb_has_pending_load()) {
    if (const uint32_t aside = znet_hc_heal_superseded(&g_np.hc)) {
      s_last_heal_logged = znet_hc_resolved_through(&g_np.hc);
      std::fprintf(stderr, "kestralon: rb hash_confirm set aside tick=%u (later ticks alike) → resolved=%u\n", aside,
                   s_last_heal_logged);
    }
  }
  np_check_core_diverge();
}

void np_check_core_diverge() {
  uint32_t tick = 0, local = 0, peer = 0;
  if (!znet_hc_peek_mismatch(&g_np.hc, &tick, &local, &peer)) {
    s_fork_tick = -1;
    return;
  }
  if (psx_netplay_rb_abort_resim_core_mismatch(tick, local, peer)) return;
  if (g_np.rollback && g_np.local_slot == 0 && !psx_netplay_rb_platform_fork_accepted(tick) &&
      !psx_netplay_rb_active() && !psx_netplay_rb_tip_holding() && !psx_netplay_rb_has_pending_load() &&
      !psx_netplay_rb_rewind_suppressed() && !psx_netplay_rb_fmv_episode_unsafe(tick) &&
      !((psx_netplay_rb_fmv_defer_rewind() || psx_netplay_rb_lockstep_no_invent()) &&
        !psx_netplay_rb_fmv_desync_hold() && !psx_netplay_rb_post_fmv_heal_eligible())) {
    const uint32_t now = sim_now();
    if (s_fork_tick != static_cast<int64_t>(tick)) {
      s_fork_tick = tick;
      s_fork_first_sim = now;
    } else if (now > s_fork_first_sim + 15) {
      const uint32_t spacing = psx_netplay_rb_baseline_fork_cap() ? 256u : 32u;
      if (s_fork_last_attempt_sim == 0 || now < s_fork_last_attempt_sim || now - s_fork_last_attempt_sim >= spacing) {
        s_fork_last_attempt_sim = now == 0 ? 1 : now;
        std::fprintf(stderr,
                     "kestralon: rb hc-fork recovery begin t=%u (persisted %u ticks, no pad mispredict — state resync "
                     "episode%s)\n",
                     tick, now - s_fork_first_sim, psx_netplay_rb_baseline_fork_cap() ? "; fork_cap backoff" : "");
        psx_netplay_rb_request_post_fmv_heal_kf();
        psx_netplay_rb_begin_rewind(tick, g_np.seats >= 2 ? 1 : g_np.local_slot);
      }
    }
  }
  if (s_core_diverge_logged || report_waits(tick)) return;
  s_core_diverge_logged = true;
  const PartEntry& e = s_part_ring[tick & 127];
  if (e.valid && e.tick == tick)
    std::fprintf(stderr,
                 "kestralon: rb FIRST CORE DIVERGE sim=%u local=%08x peer=%08x | local parts cpu=%08x clk=%08x "
                 "tim=%08x ram=%08x dirty=%08x av=%08x cd=%08x spu=%08x mdec=%08x aux=%08x (compare peer rb live dig "
                 "at same sim)\n",
                 tick, local, peer, e.parts.cpu, e.parts.clk, e.parts.timers, e.parts.ram, e.parts.dirty, e.av, e.cd,
                 e.spu, e.mdec, e.aux);
  else
    std::fprintf(stderr,
                 "kestralon: rb FIRST CORE DIVERGE sim=%u local=%08x peer=%08x (local parts aged out of ring — see "
                 "prior rb live dig lines)\n",
                 tick, local, peer);
  std::fflush(stderr);
}

void psx_netplay_hc_fork_recovery_restart() {
  s_fork_first_sim = sim_now();
  s_fork_last_attempt_sim = sim_now();
  std::fprintf(stderr, "kestralon: rb hc-fork recovery restart (sim=%u — fresh persist)\n", sim_now());
}

void psx_netplay_hc_fork_recovery_clear() { s_fork_tick = -1; }

uint32_t psx_netplay_resolved_through() { return np_active() ? znet_hc_resolved_through(&g_np.hc) : 0; }

int psx_netplay_hash_confirm_through(uint32_t tick) {
  return (np_active() && znet_hc_confirm_through(&g_np.hc, tick)) ? 1 : 0;
}
