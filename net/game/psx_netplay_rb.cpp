// The rollback side of the netplay driver: the engine and its host
// callbacks, the snapshot ring with its schedule and safe-point saves, the
// resume-PC choice, FMV windows, and the boundaries of an episode (abort).
//
// The episodes themselves (rewind, replay and verify, following a peer, tip
// hold and extension, the ownership chain) live in the episode unit.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cdrom/cdrom.h"
#include "core/interrupts_delivery.h"
#include "core/memory.h"
#include "core/traps.h"
#include "gpu/gpu.h"
#include "gpu/mdec.h"
#include "input/sio.h"
#include "net/game/netplay_content.h"
#include "net/game/netplay_host_frame.h"
#include "net/game/netplay_session.h"
#include "net/game/netplay_state_digest.h"
#include "net/game/psx_netplay.h"
#include "net/game/psx_netplay_internal.h"
#include "net/game/psx_netplay_rb_internal.h"
#include "net/game/psx_pad_io.h"
#include "net/znet/rbe_snap_ring.h"
#include "net/znet/znet_proto.h"
#include "net/znet/znet_rb.h"
#include "net/znet/znet_session.h"

PsxNetplayRbState g_rbs{};
const bool* const g_psx_netplay_rb_snap_wanted = &g_rbs.pending_save_valid;

void rb_boot_dig0_reset();

namespace {

ZNetSession* session() { return g_rbs.bound && g_rbs.b.session ? *g_rbs.b.session : nullptr; }

bool resimulating() {
  const uint32_t p = g_rbs.rb ? znet_rb_get_phase(g_rbs.rb) : 0;
  return p >= ZNET_RB_BASELINE && p <= ZNET_RB_VERIFY;
}

NetplayRbSnapView snap_view() {
  NetplayRbSnapView v{};
  v.engine = g_rbs.rb != nullptr;
  v.episode_active = g_rbs.rb && znet_rb_is_active(g_rbs.rb);
  v.load_tick = g_rbs.rb ? znet_rb_get_load_tick(g_rbs.rb) : 0;
  v.resimulating = resimulating();
  // A held tip keeps every tick densely (up to 24 above its floor): a late
  // input folded into the hold is replayed from just below it.
  v.tip_holding = g_rbs.rb && znet_rb_is_tip_holding(g_rbs.rb);
  v.auth_through = g_rbs.auth_snap_through;
  v.pin_valid = g_rbs.pin.valid;
  v.pin_tick = g_rbs.pin.tick;
  v.fmv_media = rb_media_playing();
  v.fmv_interval = rb_fmv_snap_interval();
  v.ordinary_cadence = rb_fmv_ordinary_cadence(&g_rbs.fmv, rb_sim_tick());
  // The floor below which the dense window may let snapshots go: the start
  // of a pending rereplay, else the agreed tick while the tip is held.
  v.dense_floor = psx_netplay_rb_tip_hold_rereplay_pending()      ? psx_netplay_rb_tip_hold_rereplay_from()
                  : v.tip_holding && g_rbs.agreed_valid          ? g_rbs.agreed_through
                                                                 : 0;
  v.agreed_valid = g_rbs.agreed_valid;
  v.agreed_lo = g_rbs.agreed_span_lo;
  v.agreed_hi = g_rbs.agreed_through;
  return v;
}

RbFmvInput fmv_input() {
  RbFmvInput in{rb_sim_tick(), rb_media_playing(), g_rbs.bound ? g_rbs.b.hc : nullptr};
  if (g_rbs.fmv.heal_sticky_until != 0) {
    if (ZNetSession* s = session()) {
      ZNetSessionStats st{};
      znet_session_get_stats(s, &st);
      in.remote_ahead = st.remote_lead > 0;
    }
  }
  return in;
}

void fmv_commit_tip_hold(void*) {
  if (g_rbs.rb && znet_rb_is_tip_holding(g_rbs.rb)) {
    std::fprintf(stderr, "kestralon: rb FMV mid TipHold — tip-hold commit through=%u\n",
                 znet_rb_get_target_tick(g_rbs.rb));
    rb_finalize_tip_hold();
  }
}

// While media plays, one line every 32 ticks of what the media devices do.
void fmv_media_log(const RbFmvInput& in) {
  if (!in.media || (in.sim % 32) != 0 || (g_rbs.fmv_media_logged && g_rbs.fmv_media_log_tick == in.sim)) return;
  g_rbs.fmv_media_logged = true;
  g_rbs.fmv_media_log_tick = in.sim;
  CdromDebugSnapshot cd{};
  cdrom_debug_snapshot(&cd);
  std::fprintf(stderr,
               "kestralon: rb FMV media sim=%u depth24=%d mdec=%d xa=%d fmv_pend=%d cd_reading=%d mode=%02x "
               "present_pend=%d\n",
               in.sim, gpu_display_is_depth24() ? 1 : 0, mdec_recently_active(8) ? 1 : 0,
               cdrom_xa_stream_active() ? 1 : 0, cdrom_fmv_stream_pending(), cd.reading ? 1 : 0, cd.mode,
               gpu_vblank_present_pending());
}

void fmv_settle() {
  const RbFmvInput in = fmv_input();
  rb_fmv_step(&g_rbs.fmv, in, fmv_commit_tip_hold, nullptr);
  fmv_media_log(in);
}

bool session_running() {
  ZNetSession* s = session();
  return s && znet_session_sim_tick(s) != 0 && !(g_rbs.pending_save_valid && g_rbs.pending_save_tick == 0);
}

// ---- Engine callbacks

bool host_save_state(void*, uint32_t tick) {
  if (!g_rbs.bound || !g_rbs.b.cpu || !g_rbs.snaps) return false;
  CPUState copy = *g_rbs.b.cpu;
  const uint32_t pc = pick_snap_resume_pc(&copy, 0);
  if (pc == 0) return false;
  copy.pc = pc;
  return netplay_snap_ring_save(g_rbs.snaps, tick, &copy, g_rbs.b.bios_checksum, g_rbs.b.entry_pc);
}

bool host_load_state(void*, uint32_t tick) {
  g_rbs.pending_load_tick = tick;
  g_rbs.pending_load_valid = true;
  return true;
}

int host_advance_sim(void*) { return 0; }

uint32_t host_state_digest(void*, uint32_t) {
  return g_rbs.bound && g_rbs.b.cpu ? netplay_core_digest(g_rbs.b.cpu) : 0;
}

bool host_hash_confirm_through(void*, uint32_t tick) {
  return g_rbs.bound && g_rbs.b.hc && znet_hc_confirm_through(g_rbs.b.hc, tick);
}

// The engine's promote gate (its hooks' user word points at the tick).
bool host_hash_confirm_promote(void* tick) {
  return tick && g_rbs.bound && g_rbs.b.hc && znet_hc_confirm_through(g_rbs.b.hc, *static_cast<const uint32_t*>(tick));
}

}  // namespace

// The seat's session entry of the tick's wire tick, promoted into the input
// history; false when the session has no usable entry or the history keeps
// what it has.
bool host_promote_from_session(int slot, uint32_t tick, ZNetInputFrame* out) {
  if (!g_rbs.bound || !g_rbs.b.hist || slot < 0) return false;
  // A row older than the history is unknown: neither promoted nor invented
  // (either would overwrite the later tick's input in its slot).
  if (znet_ih_passed(g_rbs.b.hist, slot, tick)) return false;
  ZNetSession* s = session();
  if (!s) return false;
  const uint32_t wire = np_sched_wire_for_sim(tick);
  ZNetInputEntry e{};
  const int have = slot == g_rbs.b.local_slot ? znet_session_peek_input(s, slot, wire, &e)
                                              : np_peek_remote_input(s, slot, wire, &e);
  if (!have || !e.valid || e.length < 8) return false;
  PsxNetPad pad{};
  pad.buttons = static_cast<uint16_t>(e.payload[0] | e.payload[1] << 8);
  std::memcpy(pad.axes, &e.payload[2], 4);
  pad.type = e.payload[6] >= 4 ? 0 : e.payload[6];
  pad.valid = 1;
  ZNetInputFrame f{};
  netplay_ih_pad_to_frame(&pad, tick, 0, &f);
  if (!znet_ih_promote(g_rbs.b.hist, slot, &f)) return false;
  if (out) *out = f;
  return true;
}

void host_prefresh_seal_range(int slot, uint32_t first, uint32_t last) {
  for (uint32_t t = first; t <= last && t >= first; ++t) host_promote_from_session(slot, t, nullptr);
}

namespace {

bool host_get_input_row(void*, int slot, uint32_t tick, ZNetInputFrame* out) {
  if (!out || !g_rbs.bound || !g_rbs.b.hist) return false;
  if (znet_ih_passed(g_rbs.b.hist, slot, tick)) return false;
  if (host_promote_from_session(slot, tick, out)) return true;
  if (znet_ih_get(g_rbs.b.hist, slot, tick, out)) return true;
  return znet_ih_invent_idle(g_rbs.b.hist, slot, tick, out);
}

void reset_episode_state() {
  g_rbs.pending_save_valid = false;
  g_rbs.pending_save_replayed = false;
  g_rbs.pending_load_valid = false;
  g_rbs.live_realign_pending = false;
  g_rbs.pending_resume_valid = false;
  g_rbs.auth_snap_through = 0;
  g_rbs.agreed_valid = false;
  g_rbs.agreed_through = g_rbs.agreed_span_lo = 0;
  std::memset(g_rbs.peer_frontier, 0, sizeof g_rbs.peer_frontier);
  g_rbs.peer_resolved_through = 0;
  g_rbs.peer_resolved_wait_t0_ms = g_rbs.peer_resolved_hb_last_ms = 0;
  g_rbs.peer_resolved_gate_expired = g_rbs.past_frontier_sticky = false;
  g_rbs.local_advertised_through = 0;
  g_rbs.post_tip_hold_holdoff_t0_ms = 0;
  g_rbs.tip_hold_until = 0;
  g_rbs.bl_fork_cap = 0;
  g_rbs.peer_nack_floor = 0;
  g_rbs.peer_ahead_force_load = 0;
  g_rbs.abort_from_peer = false;
  g_rbs.abort_wire_class = 1;
  g_rbs.abort_wire_realign_tick = 0;
  g_rbs.sent_abort_epoch = g_rbs.sent_abort_class = g_rbs.sent_abort_realign_tick = 0;
  g_rbs.sent_abort_answer_ms = 0;
  g_rbs.media_kf_episode = g_rbs.media_kf_ready = g_rbs.media_kf_sending = g_rbs.media_kf_host_armed = false;
  g_rbs.media_kf_nosnap_logged = 0xFFFFFFFFu;
  g_rbs.replay_ticks = 0;
  g_rbs.last_good_bb_pc = 0;
  g_rbs.save_ok_logged = g_rbs.save_fail_logged = g_rbs.save_defer_logged = g_rbs.save_drop_logged = false;
  netplay_rb_pin_free(&g_rbs.pin);
  rb_fmv_reset(&g_rbs.fmv);
  g_rbs.fmv_media_logged = false;
  rb_choose_load_log_reset();
  g_rbs.sched.fifo_n = g_rbs.sched.fifo_head = 0;
  rb_episode_reset(false);
  rb_boot_dig0_reset();
}

}  // namespace

// ---- Shared helpers

void rb_fmv_settle_now() { fmv_settle(); }

bool rb_media_playing() {
  return gpu_display_is_depth24() != 0 || mdec_recently_active(8) || cdrom_xa_stream_active() != 0;
}

uint32_t rb_sim_tick() {
  ZNetSession* s = session();
  return s ? znet_session_sim_tick(s) : 0;
}

bool rb_snap_pending(uint32_t tick) { return g_rbs.pending_save_valid && g_rbs.pending_save_tick == tick; }

bool rb_span_rows_kept(uint32_t load, uint32_t target, uint32_t lead) {
  const ZNetInputHistory* h = g_rbs.b.hist;
  if (!h) return true;
  const uint64_t newest = static_cast<uint64_t>(znet_ih_newest_tick(h)) + lead;
  if (newest >= static_cast<uint64_t>(load) + 1 + 128) return false;
  for (int seat = 0; seat < h->seat_count && seat < 8; ++seat)
    for (uint32_t t = load + 1; t <= target && t > load; ++t)
      if (znet_ih_passed(h, seat, t)) return false;
  return true;
}

uint32_t rb_realign_reach_floor(uint32_t lead) {
  // The newest tick any of this seat's input rings holds, in sim ticks (a
  // session ring is kept by wire tick).
  uint64_t newest = g_rbs.b.hist ? znet_ih_newest_tick(g_rbs.b.hist) : 0;
  if (ZNetSession* s = session()) {
    const uint32_t wire = znet_session_newest_input_tick(s);
    const uint32_t off = np_sched_wire_for_sim(0);
    if (wire > off && wire - off > newest) newest = wire - off;
  }
  // A ring of 128 holds newest - 127 .. newest; the ticks after a realign
  // tick k must all be there once the rings have moved `lead` further.
  newest += lead;
  return newest > 128 ? static_cast<uint32_t>(newest - 128) : 0;
}

void rb_abort_episode(const char* reason) {
  std::fprintf(stderr, "kestralon: rb episode ABORT — %s\n", reason ? reason : "?");
  std::fflush(stderr);
  const bool active = g_rbs.rb && znet_rb_is_active(g_rbs.rb);
  ZNetSession* s = session();
  if (active && !g_rbs.abort_from_peer && s) {
    for (int i = 0; i < 3; ++i)
      znet_session_send_rb_sync(s, znet_rb_get_epoch_id(g_rbs.rb), g_rbs.abort_wire_class,
                                g_rbs.abort_wire_realign_tick, 0, 0, 2, 0);
    g_rbs.sent_abort_epoch = znet_rb_get_epoch_id(g_rbs.rb);
    g_rbs.sent_abort_class = g_rbs.abort_wire_class;
    g_rbs.sent_abort_realign_tick = g_rbs.abort_wire_realign_tick;
    g_rbs.sent_abort_answer_ms = 0;
  }
  g_rbs.abort_wire_class = 1;
  g_rbs.abort_wire_realign_tick = 0;
  g_rbs.abort_from_peer = false;
  psx_netplay_timesync_on_episode_boundary();
  if (!g_rbs.live_realign_pending) g_rbs.pending_load_valid = false;
  rb_episode_on_abort();
  g_rbs.media_kf_episode = g_rbs.media_kf_ready = g_rbs.media_kf_host_armed = false;
  g_rbs.fmv.heal_kf = false;
  g_rbs.tip_hold_until = 0;
  psx_scheduler_top_level_resume_clear();
  if (active) {
    znet_rb_set_phase(g_rbs.rb, ZNET_RB_ABORT);
    znet_rb_set_phase(g_rbs.rb, ZNET_RB_LIVE);
  }
}

uint32_t pick_snap_resume_pc(const CPUState* cpu, uint32_t hint) {
  NetplayRbResumeCandidates c{};
  c.irq_check_pc = psx_last_irq_check_pc();
  c.sticky = g_rbs.last_good_bb_pc;
  c.irq_resume_pc = psx_compiled_irq_resume_pc();
  c.ra = cpu ? cpu->gpr[31] : 0;
  c.hint = cpu ? hint : 0;
  c.cpu_pc = cpu ? cpu->pc : 0;
  return netplay_rb_pick_resume_pc_from(c, session_running(), g_psx_ram_size);
}

void note_good_bb_pc(uint32_t pc) {
  if (netplay_rb_resume_pc_ok(pc)) g_rbs.last_good_bb_pc = netplay_rb_fold_pc(pc);
}

// ---- Binding and lifecycle

void psx_netplay_rb_bind(const PsxNetplayRbBinding* binding) {
  g_rbs.bound = binding != nullptr;
  g_rbs.b = binding ? *binding : PsxNetplayRbBinding{};
}

void psx_netplay_rb_bind_cpu(CPUState* cpu) {
  if (g_rbs.bound) g_rbs.b.cpu = cpu;
}

void psx_netplay_rb_start() {
  if (!g_rbs.bound || !session()) {
    psx_netplay_rb_shutdown();
    return;
  }
  psx_netplay_rb_shutdown();
  psx_irq_clear_resume_latches();
  netplay_rb_snap_schedule_init(&g_rbs.sched);
  netplay_snap_tele_reset();
  g_rbs.snaps = rbe_snap_ring_create(40);
  if (!g_rbs.snaps) {
    std::fprintf(stderr, "kestralon: rb snap ring create FAILED — rewind disabled\n");
    return;
  }
  ZNetRbConfig cfg{};
  cfg.local_slot = g_rbs.b.local_slot >= 0 ? static_cast<uint32_t>(g_rbs.b.local_slot) : 0;
  const int32_t delay = g_rbs.b.delay ? *g_rbs.b.delay : 2;
  cfg.input_delay = delay > 0 ? static_cast<uint32_t>(delay) : 0;
  cfg.history_window = 0;
  int seats = g_rbs.b.seats;
  cfg.seat_count = static_cast<uint32_t>(seats < 2 ? 2 : seats > 8 ? 8 : seats);
  cfg.tip_runway = 24;
  cfg.tip_seal_slack = 0;
  cfg.light_tip_max_depth = 24;
  ZNetRbHostCallbacks cb{};
  cb.save_state = host_save_state;
  cb.load_state = host_load_state;
  cb.advance_sim = host_advance_sim;
  cb.state_digest = host_state_digest;
  cb.hash_confirm_through = host_hash_confirm_through;
  cb.get_input_row = host_get_input_row;
  cb.hooks.invented_promote_gate = host_hash_confirm_promote;
  g_rbs.rb = znet_rb_create(&cfg, &cb);
  if (!g_rbs.rb) {
    std::fprintf(stderr, "kestralon: rb session create FAILED\n");
    rbe_snap_ring_destroy(g_rbs.snaps);
    g_rbs.snaps = nullptr;
    return;
  }
  reset_episode_state();
  rb_episode_reset(true);
  g_rbs.episode_count = 0;
  std::fprintf(stderr, "kestralon: rb snap ring ready depth=%u snap_interval=%u tip_dense=%u\n",
               rbe_snap_ring_depth(g_rbs.snaps), g_rbs.sched.interval, g_rbs.sched.dense);
  std::fflush(stderr);
}

void psx_netplay_rb_shutdown() {
  if (g_rbs.rb) znet_rb_destroy(g_rbs.rb);
  g_rbs.rb = nullptr;
  if (g_rbs.snaps) rbe_snap_ring_destroy(g_rbs.snaps);
  g_rbs.snaps = nullptr;
  reset_episode_state();
  std::memset(g_rbs.media_crc, 0, sizeof g_rbs.media_crc);
  g_rbs.media_crc_head = g_rbs.media_crc_n = 0;
  g_rbs.media_crc_peer_match_through = 0;
  g_rbs.episode_count = 0;
  g_rbs.replay_ticks_total = 0;
}

void psx_netplay_rb_cold_reset() {
  const uint32_t episodes = g_rbs.episode_count;
  reset_episode_state();
  g_rbs.episode_count = episodes;
}

// ---- State queries

int psx_netplay_rb_active() { return g_rbs.rb && znet_rb_is_active(g_rbs.rb) ? 1 : 0; }
int psx_netplay_rb_is_resimulating() {
  const uint32_t p = g_rbs.rb ? znet_rb_get_phase(g_rbs.rb) : 0;
  return p >= 2 && p <= 4 ? 1 : 0;
}
uint32_t psx_netplay_rb_snap_count() { return g_rbs.rb && g_rbs.snaps ? rbe_snap_ring_count(g_rbs.snaps) : 0; }
int psx_netplay_rb_top_level_resume_active() { return psx_scheduler_top_level_resume_active() ? 1 : 0; }
int psx_netplay_rb_has_pending_load() { return g_rbs.pending_load_valid ? 1 : 0; }
int psx_netplay_rb_load_pending() {
  return g_rbs.pending_load_valid || g_rbs.pending_resume_valid || g_rbs.live_realign_pending ? 1 : 0;
}
int psx_netplay_rb_realign_queued() {
  return g_rbs.pending_load_valid && g_rbs.live_realign_pending && !(g_rbs.rb && znet_rb_is_active(g_rbs.rb)) ? 1
                                                                                                             : 0;
}
uint32_t psx_netplay_rb_phase() { return g_rbs.rb ? znet_rb_get_phase(g_rbs.rb) : 0; }
uint32_t psx_netplay_rb_episode_count() { return g_rbs.episode_count; }
uint64_t psx_netplay_rb_replay_ticks_total() { return g_rbs.replay_ticks_total; }

void psx_netplay_rb_drain_sync() {
  ZNetSession* s = session();
  if (!s) return;
  uint32_t w0, w1, w2, w3;
  uint8_t a, kind, b;
  while (znet_session_take_rb_sync(s, &w0, &w1, &w2, &w3, &a, &kind, &b))
    psx_netplay_content_note(w0, w1, w2, w3, a, kind, b);
}


// ---- Snapshots

void psx_netplay_rb_request_snap(uint32_t tick) {
  if (!g_rbs.snaps) return;
  fmv_settle();
  const NetplayRbSnapView v = snap_view();
  if (netplay_rb_snap_schedule_request(&g_rbs.sched, g_rbs.snaps, tick, v, &g_rbs.fmv.dense_through)) {
    // The tick has just run again (a replay, or live after an episode): a
    // snapshot of it from the earlier run no longer describes it, and one
    // loaded before the new one is taken would start the players from
    // different machines (seen as a baseline mismatch at a replay's tip
    // when the next episode began right after the commit).
    rbe_snap_ring_drop_tick(g_rbs.snaps, tick);
    g_rbs.pending_save_tick = tick;
    g_rbs.pending_save_valid = true;
    g_rbs.pending_save_replayed = v.resimulating;
  }
}

namespace {

void poll_save(CPUState* cpu, uint32_t pc) {
  if (!g_rbs.pending_save_valid) return;
  const uint32_t tick = g_rbs.pending_save_tick;
  ZNetSession* s = session();
  // Taken at the first safe point after the tick's frame end, as a save
  // state is: the guest resumes there as the live run went on from there.
  // A load since then set the machine back before the tick (a peer's
  // episode followed while the tick was still running): what would be saved
  // is not the tick, and the save would land in this player's replay only.
  if (s && znet_session_sim_tick(s) <= tick) {
    std::fprintf(stderr, "kestralon: rb snap save DROP tick=%u — the machine was set back to sim=%u\n", tick,
                 znet_session_sim_tick(s));
    g_rbs.pending_save_valid = false;
    return;
  }
  // Once the next tick has ended too, the request is stale.
  if (s && znet_session_sim_tick(s) > tick + 1) {
    if (!g_rbs.save_drop_logged)
      std::fprintf(stderr,
                   "kestralon: rb snap save DROP tick=%u — sim advanced to %u before a dispatchable PC (stale defer)\n",
                   tick, znet_session_sim_tick(s));
    g_rbs.save_drop_logged = true;
    g_rbs.pending_save_valid = false;
    return;
  }
  const uint32_t resume = pick_snap_resume_pc(cpu, pc);
  if (resume == 0) {
    if (!g_rbs.save_defer_logged)
      std::fprintf(stderr,
                   "kestralon: rb snap save DEFERRED tick=%u — no dispatchable PC (hint=0x%08x cpu=0x%08x irq=0x%08x "
                   "check=0x%08x)\n",
                   tick, pc, cpu->pc, psx_compiled_irq_resume_pc(), psx_last_irq_check_pc());
    g_rbs.save_defer_logged = true;
    return;
  }
  CPUState copy = *cpu;
  copy.pc = resume;
  if (tick == 0) sio_netplay_canonicalize_session_pads();
  if (!netplay_snap_ring_save(g_rbs.snaps, tick, &copy, g_rbs.b.bios_checksum, g_rbs.b.entry_pc)) {
    if (!g_rbs.save_fail_logged)
      std::fprintf(stderr, "kestralon: rb snap save FAILED tick=%u (ring stays empty until saves succeed)\n", tick);
    g_rbs.save_fail_logged = true;
    return;
  }
  note_good_bb_pc(resume);
  {
    uint64_t size = 0;
    const uint8_t* bytes = rbe_snap_ring_peek(g_rbs.snaps, tick, &size);
    netplay_snap_audit_note(tick, bytes, size, g_rbs.pending_save_replayed, g_rbs.b.local_slot);
  }
  // Only a replayed tick's snapshot stands for the tick's run (the live
  // re-run after the commit takes none up to it). A live tick whose snapshot
  // is saved after a peer's episode was followed in the middle of the next
  // tick is no replay: marking it so skipped this player's snapshots of the
  // ticks re-run after the commit while the leader took them, and a save
  // moves the machine's devices to one instant, so the players' runs of
  // those ticks came out apart (clock and timers).
  if (g_rbs.pending_save_replayed && tick > g_rbs.auth_snap_through) g_rbs.auth_snap_through = tick;
  if (g_rbs.pending_save_replayed) rb_episode_note_replay_snap(tick, &copy);
  if (rb_media_playing()) {
    uint64_t size = 0;
    const uint8_t* bytes = rbe_snap_ring_peek(g_rbs.snaps, tick, &size);
    if (bytes) rb_media_crc_note(tick, static_cast<uint32_t>(size), znet_checksum(bytes, size));
  }
  g_rbs.pending_save_valid = false;
  g_rbs.save_fail_logged = g_rbs.save_defer_logged = false;
  if (!g_rbs.save_ok_logged)
    std::fprintf(stderr, "kestralon: rb snap save ok tick=%u pc=0x%08x interval=%u (count=%u)\n", tick, resume,
                 g_rbs.sched.interval, rbe_snap_ring_count(g_rbs.snaps));
  g_rbs.save_ok_logged = true;
}

}  // namespace

void psx_netplay_rb_poll(CPUState* cpu, uint32_t pc) {
  if (!g_rbs.snaps || !cpu || !g_rbs.bound) return;
  if (g_rbs.b.bios_checksum != 0 && g_rbs.b.entry_pc != 0) poll_save(cpu, pc);
  // A realign queued while the guest ran (a peer's ABORT or NACK taken by
  // the pump in the middle of a frame) is loaded here, and the caller
  // resumes the loaded machine at once: the frame under way belongs to the
  // run given up. (A realign that is also an episode's load waits for the
  // admission: its resume comes only with the replay.)
  if (psx_netplay_rb_realign_queued() && g_rbs.b.bios_checksum != 0 && g_rbs.b.entry_pc != 0)
    rb_apply_pending_load();
}


// ---- Boot digests and frame commits

namespace {

// The tick-0 core digests: both machines must have started alike before a
// rollback match admits its first ticks.
struct BootDig0 {
  bool local_valid, peer_valid, synced;
  uint32_t local, peer;
  uint64_t mismatch_since_ms, last_rexmit_ms;
  uint32_t mismatch_local, mismatch_peer;
  bool wait_logged, mismatch_logged;
} s_dig0{};

uint64_t mono_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// RB_FRAME_COMMIT of tick 0, at most every 100 ms.
void dig0_rexmit(uint32_t local) {
  const uint64_t now = mono_ms();
  if (s_dig0.last_rexmit_ms != 0 && now >= s_dig0.last_rexmit_ms && now - s_dig0.last_rexmit_ms < 100) return;
  s_dig0.last_rexmit_ms = now;
  if (ZNetSession* s = session()) znet_session_send_rb_frame_commit(s, 0, local);
}

}  // namespace

void rb_boot_dig0_reset() { s_dig0 = BootDig0{}; }

void psx_netplay_rb_boot_dig0_note_local(uint32_t digest) {
  s_dig0.local = digest;
  s_dig0.local_valid = true;
}
void psx_netplay_rb_boot_dig0_note_peer(int, uint32_t digest) {
  s_dig0.peer = digest;
  s_dig0.peer_valid = true;
  // A peer sends its tick-0 digest again only while it still waits for
  // ours: every copy we sent may have been lost, and we stopped sending
  // once synced.
  if (s_dig0.synced && s_dig0.local_valid) dig0_rexmit(s_dig0.local);
}

int psx_netplay_rb_boot_dig0_gate() {
  if (s_dig0.synced || !g_rbs.bound || !g_rbs.b.hc || !g_rbs.snaps) return 0;
  uint32_t d = 0;
  if (!s_dig0.local_valid && znet_hc_local_digest(g_rbs.b.hc, 0, &d)) psx_netplay_rb_boot_dig0_note_local(d);
  if (!s_dig0.local_valid) {
    if (!s_dig0.wait_logged) std::fprintf(stderr, "kestralon: rb boot dig0 wait — local dig0 not published\n");
    s_dig0.wait_logged = true;
    return 1;
  }
  if (!s_dig0.peer_valid && znet_hc_peer_digest(g_rbs.b.hc, 0, &d)) psx_netplay_rb_boot_dig0_note_peer(-1, d);
  if (!s_dig0.peer_valid) {
    if (!s_dig0.wait_logged)
      std::fprintf(stderr, "kestralon: rb boot dig0 wait — peer dig0 missing (rexmit local=%08x)\n", s_dig0.local);
    s_dig0.wait_logged = true;
    dig0_rexmit(s_dig0.local);
    return 1;
  }
  if (s_dig0.local == s_dig0.peer) {
    s_dig0.wait_logged = s_dig0.mismatch_logged = false;
    s_dig0.mismatch_since_ms = s_dig0.last_rexmit_ms = 0;
    dig0_rexmit(s_dig0.local);
    s_dig0.synced = true;
    std::fprintf(stderr, "kestralon: rb boot dig0 synced core=%08x\n", s_dig0.local);
    return 0;
  }
  dig0_rexmit(s_dig0.local);
  if (s_dig0.mismatch_since_ms == 0 || s_dig0.mismatch_local != s_dig0.local || s_dig0.mismatch_peer != s_dig0.peer) {
    s_dig0.mismatch_local = s_dig0.local;
    s_dig0.mismatch_peer = s_dig0.peer;
    s_dig0.mismatch_since_ms = mono_ms();
    if (s_dig0.mismatch_since_ms == 0) s_dig0.mismatch_since_ms = 1;
  }
  if (!s_dig0.mismatch_logged)
    std::fprintf(stderr,
                 "kestralon: rb boot dig0 MISMATCH local=%08x peer=%08x (hold; rematch BIOS backend / HLE plan?)\n",
                 s_dig0.local, s_dig0.peer);
  s_dig0.mismatch_logged = true;
  return 1;
}

uint64_t psx_netplay_rb_boot_dig0_mismatch_since_ms() { return s_dig0.synced ? 0 : s_dig0.mismatch_since_ms; }

int psx_netplay_rb_platform_fork_accepted(uint32_t tick) {
  return g_rbs.rb && g_rbs.fmv.platform_accepted_fork != 0 && tick == g_rbs.fmv.platform_accepted_fork ? 1 : 0;
}
int psx_netplay_rb_rewind_suppressed() {
  if (!session()) return g_rbs.fmv.rewind_cooldown_until != 0 ? 1 : 0;
  return rb_fmv_rewind_suppressed(&g_rbs.fmv, rb_sim_tick()) ? 1 : 0;
}
int psx_netplay_rb_baseline_fork_cap() { return static_cast<int>(g_rbs.bl_fork_cap); }
int psx_netplay_rb_fmv_episode_unsafe(uint32_t tick) {
  if (rb_fmv_media_kf_enabled()) return 0;
  return rb_fmv_tick_unsafe(&g_rbs.fmv, tick, rb_media_playing()) ? 1 : 0;
}
void psx_netplay_rb_request_post_fmv_heal_kf() {
  if (!g_rbs.rb) return;
  fmv_settle();
  rb_fmv_request_heal(&g_rbs.fmv, rb_sim_tick(), rb_media_playing(), rb_fmv_media_kf_enabled(), session() != nullptr);
}

CPUState* psx_netplay_rb_cpu_for_present_digest(CPUState* destination, const CPUState* cpu) {
  if (!destination || !cpu) return destination;
  std::memcpy(destination, cpu, sizeof *destination);
  destination->pc = 0;
  return destination;
}

// ---- FMV windows (only with a rollback engine: a lockstep match has none)

int psx_netplay_rb_fmv_defer_rewind() {
  if (!g_rbs.rb) return 0;
  fmv_settle();
  return rb_fmv_defer_rewind(&g_rbs.fmv, fmv_input(), rb_fmv_media_kf_enabled()) ? 1 : 0;
}
int psx_netplay_rb_lockstep_no_invent() {
  if (!g_rbs.rb) return 0;
  fmv_settle();
  return rb_fmv_no_invent(&g_rbs.fmv, fmv_input()) ? 1 : 0;
}
int psx_netplay_rb_fmv_desync_hold() {
  if (!g_rbs.rb) return 0;
  fmv_settle();
  return g_rbs.fmv.desync_hold ? 1 : 0;
}
int psx_netplay_rb_take_promote_sweep() {
  if (!g_rbs.rb || !g_rbs.fmv.promote_sweep) return 0;
  g_rbs.fmv.promote_sweep = false;
  return 1;
}
int psx_netplay_rb_fmv_unlock_grace_active() {
  return g_rbs.rb && g_rbs.fmv.lockstep_released && rb_sim_tick() < g_rbs.fmv.lockstep_until ? 1 : 0;
}
int psx_netplay_rb_post_fmv_heal_eligible() {
  if (!g_rbs.rb) return 0;
  fmv_settle();
  return rb_fmv_heal_eligible(&g_rbs.fmv, rb_sim_tick(), rb_media_playing(), rb_fmv_media_kf_enabled(),
                              session() != nullptr)
             ? 1
             : 0;
}
int psx_netplay_rb_post_fmv_heal_sticky() {
  return g_rbs.rb && g_rbs.fmv.heal_sticky_until != 0 && rb_sim_tick() < g_rbs.fmv.heal_sticky_until ? 1 : 0;
}
int psx_netplay_rb_fmv_settle_active() {
  if (!g_rbs.rb) return 0;
  fmv_settle();
  return rb_fmv_settle_active(&g_rbs.fmv, rb_sim_tick()) ? 1 : 0;
}
void psx_netplay_rb_clear_fmv_desync_hold(const char* reason) {
  rb_fmv_clear_desync_hold(&g_rbs.fmv, reason ? reason : "FMV DESYNC invent-hold cleared");
}

// ---- The host frame's and the core's rollback queries

unsigned long long psx_netplay_rb_take_replay_ticks() {
  const unsigned long long n = g_rbs.replay_ticks;
  g_rbs.replay_ticks = 0;
  return n;
}
int psx_netplay_rb_tip_holding() { return g_rbs.rb && znet_rb_is_tip_holding(g_rbs.rb) ? 1 : 0; }
int psx_netplay_rb_fmv_media_active() { return g_rbs.rb && rb_media_playing() ? 1 : 0; }
unsigned psx_netplay_rb_episode_target() { return g_rbs.rb ? znet_rb_get_target_tick(g_rbs.rb) : 0; }

int psx_netplay_rb_recover_null_pc(CPUState* cpu, uint32_t* out_pc) {
  // Only rollback's own restores are recovered here (a match without the
  // engine, and a run without a match, end the run as before).
  if (!g_rbs.rb || !psx_netplay_rb_top_level_resume_active() || !out_pc) return 0;
  const uint32_t ra = cpu ? cpu->gpr[31] : 0;
  const uint32_t sticky = g_rbs.last_good_bb_pc;
  const uint32_t order[4] = {ra, sticky, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc()};
  for (const uint32_t pc : order) {
    if (!netplay_rb_resume_pc_ok(pc)) continue;
    *out_pc = pc;
    std::fprintf(stderr, "kestralon: rb recover null-pc → 0x%08x (ra=0x%08x sticky=0x%08x)\n", pc, ra, sticky);
    if (psx_is_dispatchable(pc)) g_rbs.last_good_bb_pc = netplay_rb_fold_pc(pc);
    return 1;
  }
  std::fprintf(stderr, "kestralon: rb recover null-pc FAILED ra=0x%08x sticky=0x%08x\n", ra, sticky);
  psx_scheduler_top_level_resume_clear();
  return 0;
}

unsigned psx_netplay_rb_sticky_bb_pc() { return g_rbs.last_good_bb_pc; }

void psx_netplay_rb_set_integrity(uint32_t bios_checksum, uint32_t entry_pc) {
  if (!g_rbs.bound) return;
  g_rbs.b.bios_checksum = bios_checksum;
  g_rbs.b.entry_pc = entry_pc;
}
