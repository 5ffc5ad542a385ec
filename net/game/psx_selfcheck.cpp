// The rollback self-check: proves on one machine, while the game is played,
// that restoring a snapshot and running the same frames again with the same
// input gives the same machine. Every window takes a raw snapshot at a safe
// point, records a span of frames (pads and state digests), then restores
// the snapshot and replays the span with the recorded pads: optional warm-up
// passes, then three counted passes. Only the second against the third
// (warm) can fail a window; the first against the second (cold) and the
// recording against the first replay (restore drift) are reported. A restore
// resumes the guest by unwinding into the scheduler, so nothing with a
// destructor may live between the host frame and the scheduler here.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cdrom/cdrom.h"
#include "cdrom/spu.h"
#include "core/dirty_ram.h"
#include "core/guest_trace.h"
#include "core/interrupts_delivery.h"
#include "core/kernel_bless.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_idle_skip.h"
#include "core/psx_video_timing.h"
#include "core/traps.h"
#include "exec/dirty_ram_interp.h"
#include "exec/fntrace.h"
#include "exec/overlay_loader.h"
#include "exec/overlay_loader_report.h"
#include "exec/overlay_tier.h"
#include "gpu/gpu.h"
#include "input/psx_net_pad.h"
#include "net/game/netplay_host_frame.h"
#include "net/game/netplay_host_link.h"
#include "net/game/netplay_session.h"
#include "net/game/netplay_snap_ring.h"
#include "net/game/netplay_state_digest.h"
#include "net/game/netplay_state_link.h"
#include "net/game/psx_netplay.h"
#include "net/game/psx_pad_io.h"

namespace {

// Sizes both the recorded and the reference arrays. psx_selfcheck_init clamps the span to
// 4..kMaxSpan, so an index below the span stays inside them.
constexpr uint32_t kMaxSpan = 120;

// One frame of a window: the pads staged on ports 0..7 and the machine's
// digests at its end.
struct SelfcheckRecord {
  // A port that was not noted in the frame keeps valid 0, and replay_frame leaves that port alone.
  PsxNetPad pads[8];
  NetplayDigestParts parts;
  uint32_t av, aux, cd, spad, dma;
  // sc_diff_parts compares the first four entries, under the names sioR, sioP, sioM and sioT.
  uint32_t sio[5];
};

// A frame of the reference run: its record with the registers, pc, cycle
// count and cycles since vertical blank; the post-load reference also keeps
// the host frame number.
struct Ref {
  SelfcheckRecord r;
  uint32_t gpr[32];
  uint32_t pc;
  uint64_t cycles;
  uint32_t csv;
  uint64_t host_f;
};

// The order counts, since the queries below compare phases with >=. A window runs kArmed, kWindow
// (waiting for a pc to resume at), kRecording, then kLoadPending and kReplaying in turn for each
// warm-up and counted pass, and goes back to kArmed. A phase put in between changes what those
// queries answer.
enum SelfcheckPhase : int { kOff = 0, kArmed, kWindow, kRecording, kLoadPending, kReplaying };

// The masher's buttons: up, down, left, right, triangle, circle, cross,
// square, L1, R1, L2, R2.
constexpr uint16_t sc_mash_bits[12] = {0x0010, 0x0040, 0x0080, 0x0020, 0x1000, 0x2000,
                                       0x4000, 0x8000, 0x0400, 0x0800, 0x0100, 0x0200};

struct Selfcheck {
  SelfcheckPhase phase;
  CPUState* cpu;
  // Handed unchanged to the snapshot save and to each load of it.
  uint32_t bios, entry;
  // interval is the number of frames from the end of one window to the earliest start of the next,
  // span the frames recorded, prime the warm-up passes (0 to 4).
  uint32_t interval, span, prime;
  bool fault;
  bool mash;
  uint32_t mash_rate;
  // Must not be zero, or the shifts in mash_draw would yield zero again; the seed and the draw
  // both replace a zero.
  uint32_t rng;
  // A clear bit is a pressed button, so 0xFFFF means all released.
  uint16_t mash_word;
  uint32_t mash_hold;
  bool mash_stepped;
  uint32_t mash_last_frame;
  uint32_t mash_edges;
  // frame counts the calls of psx_selfcheck_finish_frame and runs on through loads, so next_window
  // and deadline can be compared with it during replays too.
  uint32_t frame, next_window, window, deadline;
  uint32_t snap_frame, snap_csv;
  uint64_t snap_host_f;
  // Owned here: filled by the snapshot save and released with std::free in free_snap. One snapshot
  // serves all passes of a window, so it must live until end_window.
  uint8_t* snap;
  std::size_t snap_len;
  // Filled once per window while recording. Its pads drive each replay, and its digests are
  // compared with the first counted pass.
  SelfcheckRecord rec[kMaxSpan];
  // The run that the next counted pass is compared with: pass 1 fills it, pass 2 compares and then
  // overwrites it, pass 3 compares.
  Ref ref[kMaxSpan];
  PsxNetPad staged[8];
  // 0 until the first counted load, then 1 to 3. do_load raises it, so during a replay it is the
  // number of the pass being run.
  int pass;
  bool warming;
  uint32_t prime_left;
  uint32_t idx;
  // Set by arm_load and dropped by do_load. While it is set, psx_selfcheck_poll leaves the pending
  // load to psx_selfcheck_flush_load.
  bool load_after_present;
  uint32_t warm_mm, warm_first, cold_mm, cold_first, drift, drift_first;
  char drift_parts[128];
  // The machine right after the first counted load, before the guest ran on; the loads of passes 2
  // and 3 are compared with it, which tells a differing start from a difference that arises during
  // the replay.
  Ref post_load;
  bool post_load_valid;
  uint32_t passed, failed;
} s_sc{};

// An unset or empty variable, text without leading digits, or a leading minus gives the default.
// Text after the digits is ignored (600x gives 600), and a value above 32 bits becomes 0xFFFFFFFF.
uint32_t env_u32(const char* name, uint32_t def) {
  const char* v = std::getenv(name);
  if (!v || !*v) return def;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(v, &end, 10);
  if (end == v || v[0] == '-') return def;
  return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}

uint32_t clamp(uint32_t v, uint32_t lo, uint32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Neutral pads: all buttons released, sticks centred, digital, and valid 0 so that a port nobody
// notes is skipped in the replay.
void clear_staged() {
  for (PsxNetPad& p : s_sc.staged) p = PsxNetPad{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 0};
}

void take_digests(SelfcheckRecord* r) {
  CPUState copy = *s_sc.cpu;
  // The digest is taken of a copy with pc zeroed, so a differing pc alone does not count as a
  // mismatch. The live block keeps its pc, which the log lines show separately as raw_pc.
  copy.pc = 0;
  netplay_core_digest_parts(&copy, &r->parts);
  r->av = netplay_av_digest();
  r->aux = netplay_aux_digest();
  r->cd = netplay_cdrom_digest();
  r->spad = netplay_spad_digest();
  r->dma = netplay_dma_digest();
  netplay_sio_digest_parts(r->sio);
}

// The registers, pc and clocks come from the live machine, not from r, so call this at the same
// point at which r's digests were taken.
void fill_ref(Ref* f, const SelfcheckRecord& r) {
  f->r = r;
  std::memcpy(f->gpr, s_sc.cpu->gpr, sizeof f->gpr);
  f->pc = s_sc.cpu->pc;
  f->cycles = psx_cycle_count;
  f->csv = interrupts_get_cycles_since_vblank();
  f->host_f = s_frame_count;
}

// The names of the differing parts, comma separated, in a 128-byte text;
// their number.
int sc_diff_parts(const SelfcheckRecord& a, const SelfcheckRecord& b, char out[128]) {
  const struct {
    const char* name;
    uint32_t x, y;
  } parts[] = {{"cpu", a.parts.cpu, b.parts.cpu},  {"clk", a.parts.clk, b.parts.clk},
               {"tim", a.parts.timers, b.parts.timers}, {"ram", a.parts.ram, b.parts.ram},
               {"dirty", a.parts.dirty, b.parts.dirty}, {"av", a.av, b.av},
               {"aux", a.aux, b.aux},                {"cd", a.cd, b.cd},
               {"spad", a.spad, b.spad},             {"dma", a.dma, b.dma},
               {"sioR", a.sio[0], b.sio[0]},         {"sioP", a.sio[1], b.sio[1]},
               {"sioM", a.sio[2], b.sio[2]},         {"sioT", a.sio[3], b.sio[3]}};
  constexpr std::size_t cap = 128;
  int n = 0;
  std::size_t used = 0;
  out[0] = '\0';
  for (const auto& p : parts) {
    if (p.x == p.y) continue;
    const int w = std::snprintf(out + used, cap - used, "%s%s", n ? "," : "", p.name);
    if (w > 0) used += static_cast<std::size_t>(w);
    // snprintf returns the length it wanted, not what it wrote. Holding used at cap - 1 keeps cap
    // - used from wrapping around. With all fourteen parts differing the text is 60 characters,
    // well within 128.
    if (used >= cap) used = cap - 1;
    ++n;
  }
  return n;
}

// The general registers that differ between two CPU blocks, at most twelve.
void sc_dump_gpr_diff(const CPUState& a, const CPUState& b, const char* label) {
  char text[512];
  std::size_t used = 0;
  text[0] = '\0';
  int n = 0;
  for (int r = 0; r < 32; ++r) {
    if (a.gpr[r] == b.gpr[r]) continue;
    const int w = std::snprintf(text + used, sizeof text - used, "%sr%d=%08x/%08x", n ? " " : "", r, a.gpr[r],
                                b.gpr[r]);
    if (w > 0) used += static_cast<std::size_t>(w);
    if (used >= sizeof text) used = sizeof text - 1;
    // The trailing dots mean at least twelve registers differ. Twelve entries of at most 22
    // characters take 264 of the 512 bytes.
    if (++n == 12) {
      std::fprintf(stderr, "kestralon: selfcheck %s gpr_diff n=%d %s%s\n", label, n, text, " ...");
      return;
    }
  }
  std::fprintf(stderr, "kestralon: selfcheck %s gpr_diff n=%d %s%s\n", label, n, n ? text : "(none)", "");
}

// A CPU block holding a reference's registers (for the register line).
CPUState regs_of(const Ref& f) {
  // Fields other than the registers and pc stay zero, so the result serves for printing and not
  // for resuming.
  CPUState c{};
  std::memcpy(c.gpr, f.gpr, sizeof c.gpr);
  c.pc = f.pc;
  return c;
}

void free_snap() {
  std::free(s_sc.snap);
  s_sc.snap = nullptr;
  s_sc.snap_len = 0;
}

// The shared way out of a window, finished or aborted. It undoes the overlay load freeze set when
// the window opened, and counts the pause from now: with interval 600, a window ending at frame
// 1000 allows the next from frame 1600.
void end_window() {
  overlay_loader_set_load_freeze(0);
  free_snap();
  s_sc.load_after_present = false;
  s_sc.warming = false;
  s_sc.phase = kArmed;
  s_sc.next_window = s_sc.frame + s_sc.interval;
}

// An aborted window counts neither as passed nor as failed.
void abort_window(const char* why) {
  std::fprintf(stderr, "kestralon: selfcheck win#%u aborted (%s)\n", s_sc.window, why);
  std::fflush(stderr);
  end_window();
}

// Called from the frame end, at the end of the recording and after each pass but the last. The
// load itself waits for do_load; armed at frame 500, the window is given up at frame 511 if no
// load came.
void arm_load() {
  s_sc.phase = kLoadPending;
  s_sc.load_after_present = true;
  s_sc.deadline = s_sc.frame + 10;
}

bool pc_ok(uint32_t pc) { return netplay_rb_resume_pc_ok(pc); }

void report() {
  char drift[200];
  if (s_sc.drift)
    std::snprintf(drift, sizeof drift, "restore-drift %u/%u (first idx=%u parts=%s)", s_sc.drift, s_sc.span,
                  s_sc.drift_first, s_sc.drift_parts);
  else
    std::snprintf(drift, sizeof drift, "restore-drift 0/%u", s_sc.span);
  // Only the warm count decides the verdict. The window's own result is added before printing, so
  // the totals in the line include it.
  if (s_sc.warm_mm) {
    ++s_sc.failed;
    std::fprintf(stderr,
                 "kestralon: selfcheck win#%u FAIL warm-resim(#2vs#3) mismatched=%u/%u first_idx=%u; cold(#1vs#2) "
                 "mismatched=%u/%u first_idx=%u; %s (pass=%u fail=%u)",
                 s_sc.window, s_sc.warm_mm, s_sc.span, s_sc.warm_first, s_sc.cold_mm, s_sc.span, s_sc.cold_first,
                 drift, s_sc.passed, s_sc.failed);
  } else {
    ++s_sc.passed;
    std::fprintf(stderr,
                 "kestralon: selfcheck win#%u PASS warm-resim(#2vs#3) %u/%u; cold(#1vs#2) mismatched=%u/%u; %s "
                 "(pass=%u fail=%u)",
                 s_sc.window, s_sc.span, s_sc.span, s_sc.cold_mm, s_sc.span, drift, s_sc.passed, s_sc.failed);
  }
  if (s_sc.mash) std::fprintf(stderr, " mash_edges=%u", s_sc.mash_edges);
  std::fprintf(stderr, "\n");
  std::fflush(stderr);
}

// The machine after the window's snapshot was loaded: clocks, interrupts and
// the frame counters back at the snapshot's, the devices and the host told.
void after_load() {
  psx_cycles_resync_after_restore();
  interrupts_resync_after_restore();
  // This count and the host frame number were noted by psx_selfcheck_poll beside the snapshot and
  // are put back separately from its buffer, so each pass starts from the same values.
  interrupts_set_cycles_since_vblank(s_sc.snap_csv);
  psx_frame_count_set(s_sc.snap_host_f);
  overlay_loader_clear_lazy_miss();
  // CD audio streaming starts over, as after a rollback load: unless the
  // snapshot brought its own ring (clearing it then would part the replay
  // from the recording) or a stream is running.
  if (!g_spu_cd_restored && !cdrom_xa_stream_active() && !cdrom_fmv_stream_pending()) spu_cd_audio_reset();
  // Cleared once it has been read, so that the next load decides about the CD audio afresh.
  g_spu_cd_restored = 0;
  netplay_host().on_rb_snap_loaded();
  gpu_vblank_release_present_flush_guard();
  gpu_vblank_clear_deferred_present();
}

// Loads the window's snapshot and resumes the guest there (does not return
// on success).
void do_load(const char* via) {
  if (!s_sc.cpu) return abort_window("load with null cpu");
  if (!s_sc.snap) return abort_window("no snap blob");
  // Dropped before the load, because a successful load ends in the scheduler and does not come
  // back here.
  s_sc.load_after_present = false;
  uint64_t kb[8] = {};
  psx_kernel_bless_stats(kb);
  // Host-side values that a pass inherits from whatever ran before it, printed before the load
  // changes them. The pass number is the coming one: 0 for a warm-up, otherwise pass + 1, as pass
  // is raised further down.
  std::fprintf(stderr,
               "kestralon: selfcheck win#%u load ambient pre pass=%d via=%s dirty_resume=%08x irq_resume=%08x "
               "irq_chk_pc=%08x irq_chk_cyc=%llu tot_chk=%llu fast_m=%u code_gen=%u stores=%llu irqctx=%llu "
               "ls_sup=%d ls_mode=%d idle_skip=%d ovl=%d txt_div=%u kb_clean=%llu kb_mism=%llu\n",
               s_sc.window, s_sc.warming ? 0 : s_sc.pass + 1, via, g_dirty_safe_resume_pc,
               psx_compiled_irq_resume_pc(), psx_last_irq_check_pc(),
               static_cast<unsigned long long>(psx_last_irq_check_cycle()),
               static_cast<unsigned long long>(psx_interrupt_total_checks()),
               static_cast<unsigned>(psx_interrupt_fast_maintenance()), g_dirty_ram_code_gen,
               static_cast<unsigned long long>(g_guest_store_count), static_cast<unsigned long long>(g_irqctx_seq),
               g_ls_suppress_record, g_ls_mode, g_idle_skip_enabled, static_cast<int>(overlay_loader_registered_count()),
               dirty_ram_text_diverged_pages(), static_cast<unsigned long long>(kb[1]),
               static_cast<unsigned long long>(kb[2]));
  if (!netplay_state().load_buffer(s_sc.snap, s_sc.snap_len, s_sc.bios, s_sc.entry, s_sc.cpu))
    return abort_window("snap load failed");
  after_load();
  s_sc.idx = 0;
  if (s_sc.warming) {
    s_sc.phase = kReplaying;
    std::fprintf(stderr, "kestralon: selfcheck win#%u ambient-prime begin pc=0x%08x span=%u via=%s\n", s_sc.window,
                 s_sc.cpu->pc, s_sc.span, via);
  } else {
    // The tallies belong to the three counted passes together, so they are cleared just before the
    // first and kept for the other two.
    if (s_sc.pass == 0) {
      s_sc.warm_mm = s_sc.warm_first = s_sc.cold_mm = s_sc.cold_first = s_sc.drift = s_sc.drift_first = 0;
      s_sc.drift_parts[0] = '\0';
      s_sc.post_load = Ref{};
      s_sc.post_load_valid = false;
    }
    ++s_sc.pass;
    s_sc.phase = kReplaying;
    SelfcheckRecord now{};
    // Taken before the guest runs again, so a mismatch here comes from the load itself and not
    // from the replayed frames.
    take_digests(&now);
    const int ovl = static_cast<int>(overlay_loader_registered_count());
    const int freeze = overlay_loader_load_frozen();
    if (s_sc.pass == 1) {
      fill_ref(&s_sc.post_load, now);
      s_sc.post_load_valid = true;
      std::fprintf(stderr,
                   "kestralon: selfcheck win#%u replay#1 begin pc=0x%08x span=%u post_load core=%08x ram=%08x "
                   "cpu=%08x clk=%08x cyc=%llu host_f=%llu ovl=%d freeze=%d\n",
                   s_sc.window, s_sc.cpu->pc, s_sc.span, now.parts.core, now.parts.ram, now.parts.cpu, now.parts.clk,
                   static_cast<unsigned long long>(psx_cycle_count), static_cast<unsigned long long>(s_frame_count),
                   ovl, freeze);
    } else if (s_sc.post_load_valid) {
      char parts[128];
      const Ref& p = s_sc.post_load;
      const bool same = sc_diff_parts(p.r, now, parts) == 0;
      std::fprintf(stderr,
                   "kestralon: selfcheck win#%u replay#%d begin pc=0x%08x span=%u post_load %s parts=%s "
                   "core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x clk=%08x/%08x cyc=%llu/%llu host_f=%llu/%llu ovl=%d "
                   "freeze=%d\n",
                   s_sc.window, s_sc.pass, s_sc.cpu->pc, s_sc.span, same ? "MATCH" : "MISMATCH", same ? "-" : parts,
                   p.r.parts.core, now.parts.core, p.r.parts.ram, now.parts.ram, p.r.parts.cpu, now.parts.cpu,
                   p.r.parts.clk, now.parts.clk, static_cast<unsigned long long>(p.cycles),
                   static_cast<unsigned long long>(psx_cycle_count), static_cast<unsigned long long>(p.host_f),
                   static_cast<unsigned long long>(s_frame_count), ovl, freeze);
      const CPUState ref_regs = regs_of(p);
      char label[48];
      // The raw registers are compared as well, so that a difference is printed even when all
      // compared digests agree.
      const bool regs_differ = std::memcmp(p.gpr, s_sc.cpu->gpr, sizeof p.gpr) != 0;
      if (!same) {
        std::snprintf(label, sizeof label, "win#%u post_load", s_sc.window);
        sc_dump_gpr_diff(ref_regs, *s_sc.cpu, label);
      } else if (regs_differ) {
        std::snprintf(label, sizeof label, "win#%u post_load_gpr", s_sc.window);
        sc_dump_gpr_diff(ref_regs, *s_sc.cpu, label);
      }
      if (p.pc != s_sc.cpu->pc)
        std::fprintf(stderr, "kestralon: selfcheck win#%u post_load PC 0x%08x vs 0x%08x\n", s_sc.window, p.pc,
                     s_sc.cpu->pc);
    }
  }
  std::fflush(stderr);
  // Control leaves through the scheduler, so phase, idx and pass must already be set for the first
  // replayed frame. Code placed after this call would not run on success.
  psx_scheduler_resume_at(s_sc.cpu->pc);
}

// Run at the end of each replayed frame: it applies that frame's recorded pads, takes the digests,
// compares them as the pass demands, and after the last frame of the span arms the next load or
// closes the window.
void replay_frame() {
  const uint32_t i = s_sc.idx;
  if (i >= s_sc.span) return;
  for (int port = 0; port < 8; ++port) {
    PsxNetPad pad = s_sc.rec[i].pads[port];
    // The pads go into the serial port before the digests are taken, since the serial port's state
    // is among the compared parts.
    if (!pad.valid) continue;
    if (pad.type > 3) pad.type = 0;
    psx_pad_apply_to_sio(port, pad);
  }
  SelfcheckRecord cur{};
  take_digests(&cur);
  // Makes cur a complete record for fill_ref. sc_diff_parts does not look at the pads.
  for (int port = 0; port < 8; ++port) cur.pads[port] = s_sc.rec[i].pads[port];
  char parts[128];
  char label[48];
  if (s_sc.warming) {
    // A warm-up pass compares nothing. With prime 2, the first pass ends with one left and arms
    // another load; the second ends warming and sets pass to 0, so the load after it starts
    // counted pass 1.
    if (++s_sc.idx < s_sc.span) return;
    if (s_sc.prime_left > 1) {
      --s_sc.prime_left;
      std::fprintf(stderr, "kestralon: selfcheck win#%u ambient-prime pass done (%u left)\n", s_sc.window,
                   s_sc.prime_left);
    } else {
      s_sc.prime_left = 0;
      std::fprintf(stderr, "kestralon: selfcheck win#%u ambient-prime done — starting counted resims\n", s_sc.window);
      s_sc.warming = false;
      s_sc.pass = 0;
    }
    arm_load();
    return;
  }
  Ref& ref = s_sc.ref[i];
  if (s_sc.pass == 1) {
    fill_ref(&ref, cur);
    // The drift count rises only when parts differ, and the test for zero before the increment
    // keeps the index and names of the first drifting frame.
    if (sc_diff_parts(s_sc.rec[i], cur, parts) != 0 && s_sc.drift++ == 0) {
      s_sc.drift_first = i;
      std::snprintf(s_sc.drift_parts, sizeof s_sc.drift_parts, "%s", parts);
    }
  } else if (s_sc.pass == 2) {
    if (sc_diff_parts(ref.r, cur, parts) != 0 && s_sc.cold_mm++ == 0) {
      s_sc.cold_first = i;
      std::fprintf(stderr, "kestralon: selfcheck win#%u COLD idx=%u parts=%s raw_pc=%08x/%08x\n", s_sc.window, i,
                   parts, ref.pc, s_sc.cpu->pc);
      std::snprintf(label, sizeof label, "win#%u cold idx=%u", s_sc.window, i);
      sc_dump_gpr_diff(regs_of(ref), *s_sc.cpu, label);
      interrupts_log_last_vblank_irqctx(label);
    }
    // Pass 2 becomes the reference only after its own comparison with pass 1. Moving this before
    // the comparison would compare the frame with itself, and leaving it out would have pass 3
    // compared with pass 1.
    fill_ref(&ref, cur);
  } else if (s_sc.pass == 3) {
    if (sc_diff_parts(ref.r, cur, parts) != 0) {
      // Each diverging frame gets its own line, while the register dump and the interrupt log are
      // printed for the first alone.
      const bool first = s_sc.warm_mm++ == 0;
      if (first) s_sc.warm_first = i;
      std::fprintf(stderr,
                   "kestralon: selfcheck win#%u DIVERGE idx=%u parts=%s core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x "
                   "clk=%08x/%08x av=%08x/%08x cd=%08x/%08x sioT=%08x/%08x cyc=%llu/%llu d_cyc=%lld csv=%u/%u "
                   "host_f=%llu raw_pc=%08x/%08x\n",
                   s_sc.window, i, parts, ref.r.parts.core, cur.parts.core, ref.r.parts.ram, cur.parts.ram,
                   ref.r.parts.cpu, cur.parts.cpu, ref.r.parts.clk, cur.parts.clk, ref.r.av, cur.av, ref.r.cd, cur.cd,
                   ref.r.sio[3], cur.sio[3], static_cast<unsigned long long>(ref.cycles),
                   static_cast<unsigned long long>(psx_cycle_count),
                   static_cast<long long>(psx_cycle_count) - static_cast<long long>(ref.cycles), ref.csv,
                   interrupts_get_cycles_since_vblank(), static_cast<unsigned long long>(s_frame_count), ref.pc,
                   s_sc.cpu->pc);
      if (first) {
        std::snprintf(label, sizeof label, "win#%u idx=%u", s_sc.window, i);
        sc_dump_gpr_diff(regs_of(ref), *s_sc.cpu, label);
        interrupts_log_last_vblank_irqctx(label);
      }
    }
  }
  if (++s_sc.idx < s_sc.span) return;
  // The test fault flips one bit of pass 1's ram digest in the middle of the span, not of the
  // machine. With span 32, pass 2 reports a cold mismatch at index 16 and then overwrites the
  // entry, so pass 3 does not meet the flipped bit.
  if (s_sc.pass == 1 && s_sc.fault) {
    s_sc.ref[s_sc.span / 2].r.parts.ram ^= 1u;
    std::fprintf(stderr, "kestralon: selfcheck win#%u fault injected idx=%u\n", s_sc.window, s_sc.span / 2);
  }
  if (s_sc.pass < 3) {
    arm_load();
    return;
  }
  report();
  end_window();
}

// One draw of the masher's generator (its result is the new state).
uint32_t mash_draw() {
  uint32_t x = s_sc.rng;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  // The shifts and xors map zero to zero, so a zero state would repeat for good.
  if (x == 0) x = 0xA5A5A5A5u;
  s_sc.rng = x;
  return x;
}

// The masher's step, once per frame: the word held a few frames, then a new
// one (all released, or one to three buttons with Start now and then).
void mash_step() {
  // The override may be asked several times in a frame, and all answers within it must agree.
  // mash_stepped lets the very first step through, when frame and mash_last_frame are both still
  // 0.
  if (s_sc.mash_stepped && s_sc.mash_last_frame == s_sc.frame) return;
  s_sc.mash_stepped = true;
  s_sc.mash_last_frame = s_sc.frame;
  // A word set with hold 2 stays for that frame and the two after it; the third step after it
  // draws a new one.
  if (s_sc.mash_hold > 0) {
    --s_sc.mash_hold;
    return;
  }
  const uint16_t before = s_sc.mash_word;
  const uint32_t r1 = mash_draw();
  const uint32_t r2 = mash_draw();
  const uint32_t k = r2 % 3;
  // The rate is a percentage: at 75, remainders 0 to 74 press buttons and 75 to 99 release
  // everything. At 100 the release branch is not reached.
  if (r1 % 100 >= s_sc.mash_rate) {
    s_sc.mash_word = 0xFFFF;
    s_sc.mash_hold = k;
  } else {
    uint16_t buttons = sc_mash_bits[mash_draw() % 12];
    // k of 0, 1 or 2 asks for one, two or three buttons. The draws may hit the same button, so
    // fewer can end up pressed.
    if (k >= 1) buttons |= sc_mash_bits[mash_draw() % 12];
    if (k == 2) buttons |= sc_mash_bits[mash_draw() % 12];
    if (mash_draw() % 100 < 8) buttons |= 0x0008;
    // Inverted for the active-low pad word: cross with Start is 0x4008, which becomes 0xBFF7.
    s_sc.mash_word = static_cast<uint16_t>(~buttons);
    // A hold of 1 to 3 keeps a press for two to four frames, counting the one in which it is
    // drawn.
    s_sc.mash_hold = mash_draw() % 3 + 1;
  }
  if (s_sc.mash_word != before) ++s_sc.mash_edges;
}

}  // namespace

int psx_selfcheck_enabled() { return s_sc.phase != kOff ? 1 : 0; }
// Starts at kWindow, one phase before the pads are locked, so it already holds while the window
// looks for a place to take its snapshot.
int psx_selfcheck_defer_present() { return s_sc.phase >= kWindow ? 1 : 0; }
int psx_selfcheck_resim_active() { return s_sc.phase >= kRecording ? 1 : 0; }
bool psx_selfcheck_input_locked() { return s_sc.phase >= kRecording; }
// True from the wait for a load onwards, but not while recording, when the pads still come from
// live input or the masher.
int psx_selfcheck_replay_input() { return s_sc.phase >= kLoadPending ? 1 : 0; }

// Leaves the self-check off unless PSX_RB_SELFCHECK is set to text that does not begin with 0.
// Values out of range are clamped, not refused.
void psx_selfcheck_init(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc) {
  const char* on = std::getenv("PSX_RB_SELFCHECK");
  if (!on || !*on || on[0] == '0') return;
  // Resuming after a load unwinds into this scheduler, so without it no replay could start.
  if (!psx_hle_scheduler_enabled()) {
    std::fprintf(stderr, "kestralon: selfcheck disabled — requires the HLE scheduler (rewind longjmp)\n");
    return;
  }
  // Must come before the next line, which overwrites the struct and with it the only pointer to an
  // earlier snapshot.
  free_snap();
  s_sc = Selfcheck{};
  s_sc.cpu = cpu;
  s_sc.bios = bios_checksum;
  s_sc.entry = entry_pc;
  s_sc.interval = clamp(env_u32("PSX_RB_SELFCHECK_INTERVAL", 600), 120, 1000000);
  s_sc.span = clamp(env_u32("PSX_RB_SELFCHECK_SPAN", 32), 4, kMaxSpan);
  s_sc.fault = env_u32("PSX_RB_SELFCHECK_FAULT", 0) != 0;
  s_sc.prime = env_u32("PSX_RB_SELFCHECK_PRIME", 1);
  if (s_sc.prime > 4) s_sc.prime = 4;
  s_sc.mash = env_u32("PSX_RB_SELFCHECK_MASH", 0) != 0;
  s_sc.mash_rate = clamp(env_u32("PSX_RB_SELFCHECK_MASH_RATE", 75), 1, 100);
  uint32_t seed = env_u32("PSX_RB_SELFCHECK_MASH_SEED", 12648430u);
  s_sc.rng = seed ? seed : 1;
  s_sc.mash_word = 0xFFFF;
  s_sc.mash_hold = 0;
  s_sc.mash_stepped = false;
  s_sc.mash_edges = 0;
  s_sc.phase = kArmed;
  // The first window opens at frame 900 at the earliest, whatever the interval.
  s_sc.next_window = 900;
  clear_staged();
  if (g_idle_skip_enabled) {
    g_idle_skip_enabled = 0;
    std::fprintf(stderr, "kestralon: selfcheck — idle_skip forced off\n");
  }
  std::fprintf(stderr, "kestralon: selfcheck enabled interval=%u span=%u fault=%d prime=%u mash=%d rate=%u seed=%u\n",
               s_sc.interval, s_sc.span, s_sc.fault ? 1 : 0, s_sc.prime, s_sc.mash ? 1 : 0, s_sc.mash_rate, s_sc.rng);
  std::fflush(stderr);
}

// Answers while armed, waiting or recording. During loads and replays it returns false without
// drawing, so the generator stands still and the recorded pads apply. When it returns false, word
// is left unwritten.
bool psx_selfcheck_mash_override(uint16_t* word) {
  if (!s_sc.mash || s_sc.phase == kOff || s_sc.phase >= kLoadPending || !word) return false;
  mash_step();
  *word = s_sc.mash_word;
  return true;
}

// A later note for the same port replaces the earlier one. Notes also count in kWindow, because
// the snapshot can fall in the middle of a frame whose pads were noted before it; those pads
// belong to record 0.
void psx_selfcheck_note_pad(int port, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry, int type) {
  if ((s_sc.phase != kWindow && s_sc.phase != kRecording) || port < 0 || port >= 8) return;
  s_sc.staged[port] = PsxNetPad{buttons, {lx, ly, rx, ry}, static_cast<uint8_t>(type < 0 ? 0 : type), 1};
}

void psx_selfcheck_poll(CPUState* cpu, uint32_t pc) {
  if (psx_netplay_active()) return;
  if (s_sc.phase == kLoadPending && !s_sc.load_after_present) return do_load("poll");
  if (s_sc.phase != kWindow || !cpu) return;
  // The candidates in order of preference; the first that can be resumed at wins. If none can, the
  // phase stays kWindow and the next poll tries again until the deadline.
  const uint32_t order[5] = {pc, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc(), cpu->gpr[31], cpu->pc};
  uint32_t chosen = 0;
  for (const uint32_t c : order)
    if (pc_ok(c)) {
      chosen = c;
      break;
    }
  if (chosen == 0) return;
  // The chosen pc goes into a copy, so the snapshot resumes there while the running guest keeps
  // its own pc.
  CPUState copy = *cpu;
  copy.pc = chosen;
  free_snap();
  if (!netplay_state().save_buffer_raw(&copy, s_sc.bios, s_sc.entry, &s_sc.snap, &s_sc.snap_len) || !s_sc.snap)
    return abort_window("snap save failed");
  s_sc.snap_frame = s_sc.frame;
  // Read together with the save, since after_load puts these back as belonging to the snapshot.
  s_sc.snap_csv = interrupts_get_cycles_since_vblank();
  s_sc.snap_host_f = s_frame_count;
  s_sc.phase = kRecording;
  std::fprintf(stderr, "kestralon: selfcheck win#%u snap boundary=%u pc=0x%08x bytes=%zu span=%u csv=%u host_f=%llu%s\n",
               s_sc.window, s_sc.snap_frame, chosen, s_sc.snap_len, s_sc.span, s_sc.snap_csv,
               static_cast<unsigned long long>(s_sc.snap_host_f), chosen != pc ? " (picked)" : "");
  std::fflush(stderr);
}

void psx_selfcheck_flush_load() {
  if (s_sc.phase == kLoadPending && s_sc.load_after_present && !psx_netplay_active()) do_load("present");
}

// Advances the phases once per frame. A nonzero veto merely keeps a new window from opening; one
// already under way goes on.
void psx_selfcheck_finish_frame(int veto) {
  if (s_sc.phase == kOff) return;
  // A netplay match ends the self-check altogether: it drops the snapshot, lifts the overlay
  // freeze, and stays off until psx_selfcheck_init runs again.
  if (psx_netplay_active()) {
    std::fprintf(stderr, "kestralon: selfcheck off (netplay active)\n");
    std::fflush(stderr);
    free_snap();
    overlay_loader_set_load_freeze(0);
    s_sc.phase = kOff;
    return;
  }
  if (s_sc.phase == kReplaying) psx_scheduler_top_level_resume_clear();
  // The old number is kept to index the recording: a snapshot taken while frame was 900 gives
  // before 900 and index 0 at the end of that frame.
  const uint32_t before = s_sc.frame++;
  switch (s_sc.phase) {
    case kArmed:
      // If a condition fails the window is not skipped: next_window stays as it is, and the test
      // is repeated at each frame end until all hold.
      if (s_sc.frame >= s_sc.next_window && !veto && fntrace_is_game_started() && !gpu_display_is_depth24() &&
          !netplay_state().pending()) {
        ++s_sc.window;
        clear_staged();
        // Overlay loading stays frozen from here through the recording and all passes, until
        // end_window.
        overlay_loader_set_load_freeze(1);
        s_sc.phase = kWindow;
        s_sc.deadline = s_sc.frame + 10;
      }
      break;
    case kWindow:
      // Cleared at each frame end, so the first record holds the pads noted in the snapshot's own
      // frame and none from earlier waiting frames.
      clear_staged();
      if (s_sc.frame > s_sc.deadline) abort_window("no BB-edge save opportunity");
      break;
    case kRecording: {
      if (netplay_state().pending()) {
        abort_window("user savestate during record");
        break;
      }
      const uint32_t i = before - s_sc.snap_frame;
      if (i < s_sc.span) {
        std::memcpy(s_sc.rec[i].pads, s_sc.staged, sizeof s_sc.staged);
        take_digests(&s_sc.rec[i]);
      }
      clear_staged();
      // With span 32 the load is armed at index 31. A prime of 0 skips the warm-up, and the first
      // load starts counted pass 1.
      if (i + 1 >= s_sc.span) {
        s_sc.pass = 0;
        s_sc.prime_left = s_sc.prime;
        s_sc.warming = s_sc.prime > 0;
        arm_load();
      }
      break;
    }
    case kLoadPending:
      if (s_sc.frame > s_sc.deadline) abort_window("no BB-edge load opportunity");
      break;
    case kReplaying:
      // A savestate request from the user takes precedence: the window is dropped, and play goes
      // on from the state the replay has reached.
      if (netplay_state().pending()) {
        abort_window("user savestate during replay");
        break;
      }
      replay_frame();
      break;
    default:
      break;
  }
}
