/*
 * Runs a callback that draws one extra picture from the live machine, then puts the machine back
 * as if the callback had never run. render_transaction does the work in a fixed order: check the
 * arguments and transaction_status, begin on the installed renderer, save the checkpoint, run the
 * callback with guest time frozen, let the renderer keep or drop the picture, and roll back. The
 * checkpoint lives in s_cp, the switches and flags that last between passes in s_m, and the
 * counters in g_render_pass and g_render_stereo_stats. A plan from psx_mod_render_pass_plan marks
 * the next transaction that begins as the first of its generation. The remaining functions install
 * links, read or reset state, and time stages for the trace.
 */
#include "render/pass/render_transaction.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cdrom/cdrom_snapshot.h"
#include "cdrom/spu.h"
#include "core/cpu_state.h"
#include "core/guest_trace.h"
#include "core/interrupts.h"
#include "core/interrupts_delivery.h"
#include "core/kernel_bless.h"
#include "core/memory.h"
#include "core/mod_memory.h"
#include "core/psx_cycles.h"
#include "core/psx_cycles_scale.h"
#include "core/psx_icache.h"
#include "core/psx_links.h"
#include "core/psx_video_timing.h"
#include "core/timers.h"
#include "core/traps.h"
#include "exec/dirty_ram_interp.h"
#include "exec/gte.h"
#include "exec/overlay_loader.h"
#include "exec/precise_slice.h"
#include "gpu/dma_media_jobs.h"
#include "gpu/gpu.h"
#include "gpu/mdec.h"
#include "input/sio.h"
#include "render/pass/render_stereo.h"
#include "widescreen/ws_state.h"

namespace {

// ---- Renderer ------------------------------------------------------------------

uint64_t steady_ticks() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

const RenderPassRendererOps kNoRenderer = {
    [] { return 1; }, [] { return 1; }, [] { return 1; }, [] { return 1; },
    [](int, int, int, int, int, uint32_t, int) { return 0; },
    [](uint32_t, int) { return 0; },
    [](int, int, int, int) { return 0; },
    [](int) { return 0; },
    [](int, int, int, int, int) { return 0; },
    [](int, int, int, int, int) { return 0; },
    [](int, int) { return 0; },
    [](RenderPassGlDiag* d) {
      if (d) {
        *d = RenderPassGlDiag{};
        d->reason = "no_renderer";
      }
    },
    [] { return uint64_t{0}; },
    [] { return 1; },
    [](uint64_t) {},
    [] {},
    steady_ticks,
    [] { return uint64_t{1000000000}; },
    [] {},
    [](uint64_t, uint64_t, const int32_t(*)[3]) { return 0; },
    [](uint64_t, uint64_t, const int32_t(*)[3], int) { return 0; },
    [](int) { return 0; },
    [](int, int) { return 0; },
    [](int) { return 0; },
    [](const char*, int) { return 0; },
    [](const char*, int) { return 0; },
    [](uint32_t, uint32_t, uint32_t*, uint32_t, uint32_t* wanted) {
      // The caller adds wanted to its statistics even when no phase is planned, so it is written
      // here too.
      if (wanted) *wanted = 0;
      return 0u;
    },
    [](int) {},
    [](int, int, void*) { return 0; },
};
const RenderPassRendererOps* s_gl = &kNoRenderer;

// ---- Checkpoint ------------------------------------------------------------------

struct HostNestingState {
  // These are the emulator's own depths and modes, not guest state. An aborted pass leaves its
  // host frames early, so their matching decrements may not run; the values are therefore put back
  // by copy.
  int32_t call_unit_depth;
  int32_t dma_depth;
  int32_t host_store_depth;
  int32_t interp_active;
  int32_t exec_phase;
  int32_t precise_mode;
  uint32_t safe_resume_pc;
  DirtyRamLdDelaySlot ld_delay;
  int32_t native_depth;
  uint32_t native_inprogress;
  void (*flush_hook)();
  PsxModEntryContext mod_entry;
  int32_t host_call_depth;
  PsxRenderPose pose;
  uint32_t span_lo, span_hi;
};

// Everything checkpoint_restore needs to undo a pass, apart from the parts the GPU, mod arena and
// precision modules hold themselves. The guest cycle counter is not in here; render_transaction
// brackets it with the cycle freeze.
struct Checkpoint {
  CPUState cpu;
  uint32_t i_stat, i_mask, since_vblank;
  uint16_t t_counts[3], t_targets[3];
  uint32_t t_modes[3], t_toggles[3], t_fracs[3];
  uint8_t scratchpad[kPsxScratchpadBytes];
  uint8_t* icache = nullptr;
  std::size_t icache_size = 0;
  uint64_t store_count, mmio_count;
  uint32_t last_store_pc, current_function;
  int32_t dispatch_depth, call_bail;
  uint8_t* ram = nullptr;
  // ram_size is what the last save copied and what a restore writes back; ram_capacity is what is
  // allocated. The buffer only grows and is kept between passes, so a pass normally allocates
  // nothing.
  uint32_t ram_size = 0, ram_capacity = 0;
  uint8_t* dma = nullptr;
  uint32_t dma_size = 0, dma_capacity = 0;
  HostNestingState nesting;
};
// There is one checkpoint, so transactions cannot nest. transaction_status returns 6 while
// s_m.open is set, which keeps a callback from starting a second pass that would overwrite this
// one.
Checkpoint s_cp;

void save_nesting(HostNestingState* n) {
  // Zeroing first gives mod_entry a defined value when no mod link is installed, so two snapshots
  // still compare equal in nesting_balanced.
  std::memset(n, 0, sizeof(*n));
  n->call_unit_depth = g_call_unit_depth;
  n->dma_depth = g_dma_exec_depth;
  n->host_store_depth = g_host_store_depth;
  n->interp_active = g_dirty_interp_active;
  n->exec_phase = g_exec_phase.load();
  n->precise_mode = g_precise_mode;
  n->safe_resume_pc = g_dirty_safe_resume_pc;
  dirty_ram_ld_delay_save(&n->ld_delay);
  overlay_loader_native_nesting(&n->native_depth, &n->native_inprogress);
  n->flush_hook = g_overlay_flush_pending_cycles;
  if (g_psx_links.mod && g_psx_links.mod->mod_runtime_function_entry_context_save)
    g_psx_links.mod->mod_runtime_function_entry_context_save(&n->mod_entry);
  n->host_call_depth = psx_snapshot_host_call_depth();
  gte_render_pose_get(&n->pose);
  dirty_ram_span_get(&n->span_lo, &n->span_hi);
}

void restore_nesting(const HostNestingState& n) {
  g_call_unit_depth = n.call_unit_depth;
  g_dma_exec_depth = n.dma_depth;
  g_host_store_depth = n.host_store_depth;
  g_dirty_interp_active = n.interp_active;
  g_exec_phase.store(n.exec_phase);
  g_precise_mode = n.precise_mode;
  g_dirty_safe_resume_pc = n.safe_resume_pc;
  dirty_ram_ld_delay_restore(&n.ld_delay);
  overlay_loader_set_native_nesting(static_cast<uint32_t>(n.native_depth), n.native_inprogress);
  g_overlay_flush_pending_cycles = n.flush_hook;
  if (g_psx_links.mod && g_psx_links.mod->mod_runtime_function_entry_context_restore)
    g_psx_links.mod->mod_runtime_function_entry_context_restore(&n.mod_entry);
  psx_snapshot_host_call_restore(n.host_call_depth);
  gte_render_pose_set(&n.pose);
  dirty_ram_span_set(n.span_lo, n.span_hi);
}

// Owner and completion context are compared apart so that build_abort_detail can name which of the
// two was left changed.
bool mod_owner_differs(const PsxModEntryContext& a, const PsxModEntryContext& b) { return a.plugin != b.plugin; }
bool mod_completion_differs(const PsxModEntryContext& a, const PsxModEntryContext& b) {
  return a.cpu != b.cpu || a.finish != b.finish || a.replacement_depth != b.replacement_depth;
}

// Fields a balanced pass leaves as it found them.
bool nesting_balanced(const HostNestingState& a, const HostNestingState& b) {
  // The safe resume address, pending load slot, in-progress native entry and render pose are left
  // out: a pass may end with other values there, and restore_nesting writes them back without
  // counting an imbalance.
  return a.call_unit_depth == b.call_unit_depth && a.dma_depth == b.dma_depth &&
         a.host_store_depth == b.host_store_depth && a.interp_active == b.interp_active &&
         a.exec_phase == b.exec_phase && a.precise_mode == b.precise_mode && a.native_depth == b.native_depth &&
         a.flush_hook == b.flush_hook && a.span_lo == b.span_lo && a.span_hi == b.span_hi &&
         a.mod_entry.function_entry_depth == b.mod_entry.function_entry_depth &&
         !mod_owner_differs(a.mod_entry, b.mod_entry) && !mod_completion_differs(a.mod_entry, b.mod_entry) &&
         a.host_call_depth == b.host_call_depth;
}

// Returns null on success, otherwise the reason text for the failed attempt. All buffers are grown
// before anything is copied, and the GPU checkpoint comes after the last allocation, so running
// out of memory leaves no GPU checkpoint behind.
const char* checkpoint_save(CPUState* cpu) {
  const uint32_t dma_size = dma_snapshot_bytes();
  const uint32_t ram_size = g_psx_ram_size;
  if (s_cp.ram_capacity < ram_size) {
    // The result goes through a local because realloc leaves the old block valid when it fails;
    // assigning straight to s_cp.ram would lose it.
    auto* grown = static_cast<uint8_t*>(std::realloc(s_cp.ram, ram_size));
    if (!grown) return "checkpoint_ram";
    s_cp.ram = grown;
    s_cp.ram_capacity = ram_size;
  }
  if (s_cp.dma_capacity < dma_size) {
    auto* grown = static_cast<uint8_t*>(std::realloc(s_cp.dma, dma_size));
    if (!grown) return "checkpoint_dma";
    s_cp.dma = grown;
    s_cp.dma_capacity = dma_size;
  }
  const std::size_t icache_size = psx_icache_snapshot_bytes();
  if (s_cp.icache_size < icache_size) {
    auto* grown = static_cast<uint8_t*>(std::realloc(s_cp.icache, icache_size));
    if (!grown) return "checkpoint";
    s_cp.icache = grown;
    s_cp.icache_size = icache_size;
  }
  if (!gpu_pass_checkpoint_save()) return "checkpoint_gpu";
  s_cp.cpu = *cpu;
  s_cp.ram_size = ram_size;
  std::memcpy(s_cp.ram, g_psx_ram, ram_size);
  std::memcpy(s_cp.scratchpad, memory_get_scratchpad_ptr(), kPsxScratchpadBytes);
  s_cp.i_stat = i_stat;
  s_cp.i_mask = i_mask;
  psx_icache_snapshot_write(s_cp.icache);
  s_cp.since_vblank = interrupts_get_cycles_since_vblank();
  timers_get_snapshot(s_cp.t_counts, s_cp.t_modes, s_cp.t_targets, s_cp.t_toggles, s_cp.t_fracs);
  s_cp.dma_size = dma_size;
  dma_snapshot_write(s_cp.dma);
  s_cp.last_store_pc = g_debug_last_store_pc;
  s_cp.current_function = g_debug_current_func_addr;
  s_cp.store_count = g_guest_store_count;
  s_cp.mmio_count = g_mmio_access_count;
  s_cp.dispatch_depth = g_psx_dispatch_depth;
  s_cp.call_bail = g_psx_call_bail;
  save_nesting(&s_cp.nesting);
  return nullptr;
}

// Undoes a pass from s_cp. It reads the checkpoint without changing it, which is what lets a later
// view reuse the machine part of the same save.
void checkpoint_restore(CPUState* cpu) {
  gpu_pass_checkpoint_restore();
  dma_snapshot_read(s_cp.dma, s_cp.dma_size);
  timers_set_snapshot(s_cp.t_counts, s_cp.t_modes, s_cp.t_targets, s_cp.t_toggles, s_cp.t_fracs);
  interrupts_set_cycles_since_vblank(s_cp.since_vblank);
  i_stat = s_cp.i_stat;
  i_mask = s_cp.i_mask;
  std::memcpy(g_psx_ram, s_cp.ram, s_cp.ram_size);
  // The memcpy above writes guest RAM without going through the store path, so the kernel tracking
  // has to be told that the whole range changed.
  psx_kernel_bless_note_range(0, s_cp.ram_size);
  std::memcpy(memory_get_scratchpad_ptr(), s_cp.scratchpad, kPsxScratchpadBytes);
  psx_icache_snapshot_read(s_cp.icache, s_cp.icache_size);
  *cpu = s_cp.cpu;
  // Must follow both the interrupt registers and the CPU copy: the interrupt-pending bit in the
  // CPU's cause register depends on i_stat and i_mask, and the copy has just overwritten it.
  psx_irq_refresh_cause_ip2();
  // Putting the store counter back matters beyond statistics: render_transaction later compares it
  // with s_m.restored.stores to tell whether the game has stored anything since this rollback.
  g_guest_store_count = s_cp.store_count;
  g_mmio_access_count = s_cp.mmio_count;
  g_debug_last_store_pc = s_cp.last_store_pc;
  g_debug_current_func_addr = s_cp.current_function;
  g_psx_dispatch_depth = s_cp.dispatch_depth;
  g_psx_call_bail = s_cp.call_bail;
  restore_nesting(s_cp.nesting);
  // Mod arenas and precise geometry keep their own undo data, so they are rolled back by their
  // modules and not from s_cp.
  render_pass_mod_arenas_rollback();
  gte_precision_checkpoint_rollback();
}

// ---- State hash -------------------------------------------------------------------

constexpr uint64_t kPrime = 0x100000001b3ull;
// Running hash over 64-bit words. The result depends on order, so the two states being compared
// must be fed in the same sequence.
struct Hash {
  uint64_t h = 0x14650fb0739d0383ull;
  void word(uint64_t v) { h = (h ^ v) * kPrime; }
  // Feeds the low n bytes one at a time, lowest first. A 4-byte value therefore makes four rounds,
  // not one.
  void bytes_of(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) word((v >> (8 * i)) & 0xFFu);
  }
  // Takes eight bytes per round and the remainder singly: 20 bytes make two word rounds and four
  // byte rounds. The memcpy avoids an unaligned read, and words are in host byte order, so hashes
  // are for comparison on the same host.
  void block(const uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      word(w);
    }
    for (; i < n; ++i) word(p[i]);
  }
  // Hashes a module through its snapshot writer and a temporary buffer. A snapshot of zero bytes,
  // or one whose buffer cannot be allocated, adds nothing to the hash.
  template <typename Size, typename Write>
  void snapshot(Size (*bytes)(), Write write) {
    const std::size_t n = bytes();
    if (n == 0) return;
    auto* buf = static_cast<uint8_t*>(std::malloc(n));
    if (!buf) return;
    write(buf);
    block(buf, n);
    std::free(buf);
  }
};

// ---- Module state -------------------------------------------------------------------

struct Module {
  // Set from just before the callback until the rollback is complete; transaction_status answers 6
  // during that time.
  int open = 0;
  // Set by a successful plan and cleared by the first transaction that gets through begin and so
  // consumes it.
  int open_generation = 0;
  uint32_t plan_period = 0;
  // Goes up with each new plan, and through render_pass_next_plan_serial. A rollback recorded
  // under an older serial no longer lets the renderer reuse its VRAM backup.
  uint64_t plan_serial = 0;
  struct {
    int valid = 0;
    // The plan serial, guest cycle and store count right after the last rollback. If all three
    // still match at the next pass, the game has not moved on.
    uint64_t plan, cycle, stores;
  } restored;
  int verify = -1;  // -1 unread
  // Zero means the environment has not been read yet.
  uint64_t watchdog_limit = 0;
  int netplay_allowed = 0;
  int local_scope = 0;
  // These counters limit how many messages reach stderr in a session; the statistics go on
  // counting past the limit.
  uint32_t fault_messages = 0;
  uint32_t watchdog_messages = 0;
  uint32_t verify_messages = 0;
  int have_average = 0;
  int64_t defer_at_freeze = 0;
  int capture_only = 0;
  int capture_pair = 0;
  int baseline_ready = 0;   // the last eye or view was kept and verified
  int baseline_switch = -1; // PSX_STEREO_BASELINE, -1 unread
};
Module s_m;

// On unless the variable's first character is '0'. The answer is cached until a session reset or
// until a failed verification of a reused baseline turns it off.
int baseline_on() {
  if (s_m.baseline_switch < 0) {
    const char* v = std::getenv("PSX_STEREO_BASELINE");
    s_m.baseline_switch = !v || *v != '0' ? 1 : 0;
  }
  return s_m.baseline_switch;
}

// Off by default, the reverse of baseline_on: the variable must be set and begin with something
// other than '0'. Cached until the session reset.
int verify_on() {
  if (s_m.verify < 0) {
    const char* v = std::getenv("PSX_RENDER_PASS_VERIFY");
    s_m.verify = v && *v && *v != '0' ? 1 : 0;
  }
  return s_m.verify;
}

// The variable can only lower the limit. A value counts only if it is a whole decimal number from
// 1000 to 7999999, so "500" and "20000x" both leave the default of 8000000 guest cycles.
uint64_t watchdog_limit() {
  if (s_m.watchdog_limit == 0) {
    s_m.watchdog_limit = 8000000;
    const char* v = std::getenv("PSX_RENDER_PASS_WATCHDOG");
    if (v && *v) {
      char* end = nullptr;
      const unsigned long long n = std::strtoull(v, &end, 10);
      if (end != v && *end == '\0' && n >= 1000 && n <= 7999999) {
        s_m.watchdog_limit = n;
        std::fprintf(stderr, "kestralon: render pass watchdog lowered to %llu guest cycles (PSX_RENDER_PASS_WATCHDOG)\n",
                     n);
      }
    }
  }
  return s_m.watchdog_limit;
}

// Completes the current attempt with its reason and copies it whole, so last_failure keeps its
// rectangle, cycle and status after the next attempt has cleared the live record.
void copy_failure(const char* reason) {
  g_render_pass.attempt.reason = reason;
  g_render_pass.stats.last_failure = g_render_pass.attempt;
}

void note_fault(const char* text) {
  RenderPassStats& st = g_render_pass.stats;
  ++st.aborted;
  if (s_m.fault_messages < 4) {
    ++s_m.fault_messages;
    const bool detail = st.last_abort_detail[0] != '\0';
    std::fprintf(stderr, "kestralon: render pass rolled back (%s%s%s)\n", text,
                 detail ? "; restored skipped exits: " : "", detail ? st.last_abort_detail : "");
  }
  // Cleared once printed, so the detail of one aborted pass does not show up in the message for a
  // later fault.
  st.last_abort_detail[0] = '\0';
  // vram_leaks grows by the number the renderer reports, not by one per pass, so a single pass
  // reporting eight leaks reaches the limit at once. The disabled flag makes transaction_status
  // return 3 until the session is reset.
  if (st.vram_leaks + st.watchdog + st.device_reads >= 8 && !st.disabled) {
    st.disabled = 1;
    std::fprintf(stderr, "kestralon: render passes disabled for this session after %u faults\n", 8u);
  }
}

// Handed to psx_cycle_freeze_begin as the overrun handler. It only records the overrun and
// requests an abort; the unwinding and rollback happen after the callback has returned to
// render_transaction.
void watchdog_overrun() {
  RenderPassRuntime& rp = g_render_pass;
  ++rp.stats.watchdog;
  rp.stats.watchdog_fired = 1;
  if (s_m.watchdog_messages < 4 && rp.pass_cpu) {
    ++s_m.watchdog_messages;
    std::fprintf(stderr, "kestralon: render pass watchdog pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                 rp.pass_cpu->pc, g_debug_current_func_addr, rp.pass_cpu->gpr[31], g_debug_last_store_pc);
  }
  render_pass_request_abort();
}

// The abort detail: every host nesting item the unwound frames left changed.
void build_abort_detail(const HostNestingState& cp, const HostNestingState& now) {
  char* out = g_render_pass.stats.last_abort_detail;
  std::size_t used = 0;
  bool any = false;
  // Appends one formatted item with a comma before all but the first. snprintf returns the length
  // it wanted, not what it wrote, so used is held at 191; later items then find room for the
  // terminator alone and the 192-byte text stays terminated.
  auto item = [&](const char* fmt, ...) {
    char piece[96];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(piece, sizeof(piece), fmt, ap);
    va_end(ap);
    const int n = std::snprintf(out + used, 192 - used, "%s%s", any ? ", " : "", piece);
    if (n > 0) used = std::min<std::size_t>(191, used + static_cast<std::size_t>(n));
    any = true;
  };
  out[0] = '\0';
  // Differences are current minus checkpoint, so two call units left open read as "call unit +2".
  if (now.call_unit_depth != cp.call_unit_depth) item("call unit %+d", now.call_unit_depth - cp.call_unit_depth);
  if (now.native_depth != cp.native_depth) item("shard stack %+d", now.native_depth - cp.native_depth);
  if (now.flush_hook != cp.flush_hook) item("shard cycle hook");
  if (now.dma_depth != cp.dma_depth) item("DMA depth %+d", now.dma_depth - cp.dma_depth);
  if (now.host_store_depth != cp.host_store_depth)
    item("host store depth %+d", now.host_store_depth - cp.host_store_depth);
  if (now.interp_active != cp.interp_active) item("interpreter flag");
  if (now.precise_mode != cp.precise_mode) item("precise flag");
  if (now.exec_phase != cp.exec_phase) item("exec phase %d->%d", now.exec_phase, cp.exec_phase);
  if (now.ld_delay.armed != cp.ld_delay.armed) item("pending load");
  if (now.mod_entry.function_entry_depth != cp.mod_entry.function_entry_depth)
    item("mod entries %+d", now.mod_entry.function_entry_depth - cp.mod_entry.function_entry_depth);
  if (mod_owner_differs(now.mod_entry, cp.mod_entry)) item("mod owner");
  if (mod_completion_differs(now.mod_entry, cp.mod_entry)) item("mod completion context");
  if (now.host_call_depth != cp.host_call_depth)
    item("host adapter depth %u->%u", static_cast<unsigned>(cp.host_call_depth),
         static_cast<unsigned>(now.host_call_depth));
  if (now.span_hi != cp.span_hi) item("guest span");
  if (any) ++g_render_pass.stats.nesting_repairs;
}

// Maps a pass kind to the availability class of transaction_status: plain 0, the two stereo eyes
// 1, local view 2, and the views of a local pair, triple or grid 3.
int class_of(int kind) {
  if (kind == kRenderPassPlain) return 0;
  if (kind == kRenderPassLocalView) return 2;
  if (kind == 0 || kind == 1) return 1;
  return 3;
}

// Moving average with a tenth of weight on the new sample: an old value of 10 and a sample of 20
// give 11. Without a history the first sample is taken as it is, so the average does not climb
// slowly from zero.
double ema(double old_value, double sample, int have) { return have ? 0.9 * old_value + 0.1 * sample : sample; }

}  // namespace

void render_pass_renderer_install(const RenderPassRendererOps* ops) { s_gl = ops ? ops : &kNoRenderer; }

namespace {
const RenderPassSessionLink* s_session = nullptr;
// A session link may leave a query null; that counts as "no".
bool session_says(int (*fn)()) { return fn && fn() != 0; }
}  // namespace

void render_pass_session_link_install(const RenderPassSessionLink* link) { s_session = link; }

namespace {
const RenderPassTraceLink* s_trace = nullptr;
// The stereo eye being traced, 0 or 1, or -1 when there is none. The stage timers do nothing while
// it is -1.
int s_traced_eye = -1;
struct StageTimer {
  int open;
  uint64_t start;
} s_timers[33];

// Example: 1500 ticks at a frequency of 1000000000 are 1.5 microseconds and return 1. A zero
// frequency is treated as 1, and results too large for 32 bits are held at the maximum.
uint32_t ticks_to_us(uint64_t ticks) {
  const uint64_t f = s_gl->perf_frequency() ? s_gl->perf_frequency() : 1;
  const double us = static_cast<double>(ticks) * 1e6 / static_cast<double>(f);
  return us > 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(us);
}
}  // namespace

void render_pass_trace_link_install(const RenderPassTraceLink* link) { s_trace = link; }
// Returns the link only while tracing is switched on, so a non-null result is all a caller has to
// check.
const RenderPassTraceLink* render_pass_trace() {
  return s_trace && s_trace->enabled && s_trace->enabled() ? s_trace : nullptr;
}

void psx_mod_frame_trace_note(const char* text) {
  if (const RenderPassTraceLink* t = render_pass_trace()) {
    t->note(text);
    t->flag(kTraceFlagScene);
  }
}
void psx_mod_frame_trace_stage_begin(int stage) {
  // Stages 0 to 32 match the 33 timers. A second begin for the same stage restarts its timer.
  if (s_traced_eye < 0 || stage < 0 || stage > 32) return;
  s_timers[stage] = {1, s_gl->perf_counter()};
}
void psx_mod_frame_trace_stage_end(int stage) {
  // An end without a begin is ignored. The timer is closed below even if tracing was switched off
  // in between, so a stale start time is never measured.
  if (s_traced_eye < 0 || stage < 0 || stage > 32 || !s_timers[stage].open) return;
  if (const RenderPassTraceLink* t = render_pass_trace())
    t->add(stage, ticks_to_us(s_gl->perf_counter() - s_timers[stage].start));
  s_timers[stage].open = 0;
}
const RenderPassRendererOps* render_pass_renderer() { return s_gl; }
void render_pass_next_plan_serial() { ++s_m.plan_serial; }
void render_pass_clear_baseline() { s_m.baseline_ready = 0; }
void render_pass_set_capture(int capture_only, int capture_pair) {
  s_m.capture_only = capture_only ? 1 : 0;
  s_m.capture_pair = capture_pair ? 1 : 0;
}

uint32_t psx_mod_render_pass_plan(uint32_t period, uint32_t offset, uint32_t* phases, uint32_t capacity) {
  // Drops an unused earlier plan first, so a refused or empty plan leaves no open generation
  // behind.
  s_m.open_generation = 0;
  if (!phases || capacity == 0 || period < 1 || period > 8 || offset > 8 || transaction_status(0)) return 0;
  uint32_t wanted = 0;
  const uint32_t count = s_gl->pass_plan(period, offset, phases, capacity, &wanted);
  RenderPassStats& st = g_render_pass.stats;
  st.wanted += wanted;
  if (count == 0) {
    // Counts as a refusal only when the renderer wanted phases and could plan none; wanting none
    // is a normal result.
    if (wanted > 0) ++st.refused;
    return 0;
  }
  s_m.plan_period = period;
  ++st.plans;
  st.planned += count;
  ++s_m.plan_serial;
  s_m.open_generation = 1;
  return count;
}

int psx_mod_set_render_pass_flip(uint32_t flip) {
  if (flip > 1) return 0;
  s_gl->pass_set_flip_shown(static_cast<int>(flip));
  return 1;
}
int render_pass_local_scope() { return s_m.local_scope; }

// Returns 0 when a pass of this class may run now, otherwise the first reason that applies: 3
// disabled after faults, 4 ruled out by the session's mode, 5 fast forward, the renderer's own
// code, or 6 for a bad moment.
int transaction_status(int cls) {
  if (g_render_pass.stats.disabled) return 3;
  const int netplay = psx_link_netplay_active();
  // Local views need netplay, while local pairs, triples and grids are refused under it. Plain
  // passes and stereo eyes run during netplay only after psx_mod_set_render_pass_netplay has
  // allowed them.
  if ((cls == 2 && !netplay) || (cls == 3 && netplay) || ((cls == 0 || cls == 1) && netplay && !s_m.netplay_allowed))
    return 4;
  // A netplay resimulation or a lockstep record or replay must see the game
  // exactly as it ran.
  const PsxNetplayLink* np = g_psx_links.netplay;
  if ((netplay && np && np->psx_netplay_is_resimulating && np->psx_netplay_is_resimulating()) ||
      (g_psx_links.exec && g_psx_links.exec->g_ls_mode && *g_psx_links.exec->g_ls_mode != 0))
    return 4;
  if (s_session && (session_says(s_session->rewind_open) || session_says(s_session->selfcheck_resimulating)))
    return 4;
  if (s_session && session_says(s_session->fast_forward)) return 5;
  int gl = 0;
  switch (cls) {
    case 0: gl = s_gl->pass_unavailable(); break;
    case 1: gl = s_gl->stereo_unavailable(); break;
    case 2: gl = s_gl->local_view_unavailable(); break;
    default: gl = s_gl->local_pair_unavailable(); break;
  }
  if (gl) return gl;
  // These are passing conditions: a transaction already open, guest time frozen, an exception
  // being handled, or a GPU linked-list transfer under way. The same request can succeed later in
  // the frame.
  if (s_m.open || g_psx_guest_time_frozen || psx_get_in_exception() || dma_gpu_linked_list_active()) return 6;
  return 0;
}

unsigned psx_mod_render_pass_status() { return static_cast<unsigned>(transaction_status(0)); }

int psx_mod_set_render_pass_netplay(int on) {
  s_m.netplay_allowed = on ? 1 : 0;
  return 1;
}
int render_pass_netplay_enabled() { return s_m.netplay_allowed; }

// Lets a pass callback run a stretch of guest code. Outside a pass it is refused, because nothing
// would roll the guest's changes back.
int psx_mod_run_guest_span(CPUState* cpu, uint32_t start, uint32_t stop) {
  if (!g_psx_render_pass_active || !cpu) return 0;
  if (dirty_ram_run_span(cpu, start, stop, 1000000)) {
    ++g_render_pass.stats.spans;
    return 1;
  }
  ++g_render_pass.stats.span_failures;
  return 0;
}

RenderPassStats* render_pass_get_stats(RenderPassStats* out) {
  if (!out) return nullptr;
  // Dropped writes are counted in a separate global array and are merged into the statistics only
  // when someone asks for them.
  std::memcpy(g_render_pass.stats.dropped, g_render_pass_dropped_writes, sizeof(g_render_pass.stats.dropped));
  *out = g_render_pass.stats;
  return out;
}

int render_pass_verification_enabled() { return verify_on(); }

void render_pass_reset_session() {
  psx_mod_set_render_projective(0);
  // The separate array has to be cleared along with the statistics, or the next
  // render_pass_get_stats would copy the old counts back in.
  std::memset(g_render_pass_dropped_writes, 0, sizeof(g_render_pass_dropped_writes));
  g_render_pass.stats = RenderPassStats{};
  g_render_pass.attempt = RenderPassAttempt{};
  g_render_pass.device_read_messages = 0;
  s_m.netplay_allowed = 0;
  s_m.open_generation = 0;
  g_render_pass.device_read_fault = 0;
  s_m.restored.valid = 0;
  s_m.fault_messages = 0;
  s_m.watchdog_messages = 0;
  s_m.verify_messages = 0;
  s_m.have_average = 0;
  s_m.baseline_ready = 0;
  // A session reads its switches afresh, all of them: one left from an
  // earlier session (verification, a lowered watchdog) is not this one's.
  s_m.baseline_switch = -1;
  s_m.verify = -1;
  s_m.watchdog_limit = 0;
  s_m.capture_only = s_m.capture_pair = 0;
  if (s_trace) {
    s_trace->configure_from_env();
    s_trace->reset();
  }
  render_stereo_reset_session();
}

// Hashes guest-visible state for the comparison before and after a pass. It takes in more than the
// checkpoint saves, so a pass that disturbs an unsaved device shows up as a mismatch.
uint64_t render_pass_state_hash(const CPUState* cpu) {
  Hash h;
  // Packs two 32-bit registers into one word, the even one in the low half, which halves the
  // number of rounds.
  for (int i = 0; i < 32; i += 2) h.word(static_cast<uint64_t>(cpu->gpr[i]) | static_cast<uint64_t>(cpu->gpr[i + 1]) << 32);
  h.bytes_of(cpu->hi, 4);
  h.bytes_of(cpu->lo, 4);
  const uint32_t* banks[3] = {cpu->cop0, cpu->gte_data, cpu->gte_ctrl};
  for (const uint32_t* b : banks)
    for (int i = 0; i < 32; i += 2) h.word(static_cast<uint64_t>(b[i]) | static_cast<uint64_t>(b[i + 1]) << 32);
  h.block(g_psx_ram, g_psx_ram_size);
  h.block(memory_get_scratchpad_ptr(), kPsxScratchpadBytes);
  h.word(render_pass_mod_arenas_hash());
  h.snapshot(psx_icache_snapshot_bytes, psx_icache_snapshot_write);
  h.bytes_of(i_stat, 4);
  h.bytes_of(i_mask, 4);
  h.bytes_of(interrupts_get_cycles_since_vblank(), 4);
  h.word(psx_cycle_count);
  uint32_t frac = 0, gate = 0, ram_gate = 0;
  psx_guest_cycle_scale_snapshot(&frac, &gate, &ram_gate);
  h.word(frac);
  h.word(gate);
  h.word(ram_gate);
  uint16_t counts[3], targets[3];
  uint32_t modes[3], toggles[3], fracs[3];
  timers_get_snapshot(counts, modes, targets, toggles, fracs);
  for (int i = 0; i < 3; ++i) {
    h.word(counts[i]);
    h.word(modes[i]);
    h.word(targets[i]);
    h.word(toggles[i]);
    h.word(fracs[i]);
  }
  // DMA state takes part only once a checkpoint buffer exists, so a hash taken before the first
  // pass is not comparable with a later one. Within a transaction both hashes come after the save
  // and agree on this.
  if (s_cp.dma) h.snapshot(dma_snapshot_bytes, dma_snapshot_write);
  h.word(gpu_pass_state_hash());
  // The checkpoint holds no copy of the CD-ROM, SPU, serial or MDEC state. Hashing them reveals a
  // pass that changed one, since the rollback cannot undo it.
  h.snapshot(cdrom_snapshot_bytes, cdrom_snapshot_write);
  h.snapshot(spu_snapshot_bytes, spu_snapshot_write);
  h.snapshot(sio_snapshot_bytes, sio_snapshot_write);
  h.snapshot(mdec_snapshot_bytes, mdec_snapshot_write);
  return h.h;
}

// Returns 1 only if the picture was kept. Once the callback has run, the machine is rolled back
// whether the picture is kept, discarded or aborted. Kinds 0 and 1 are stereo eyes, 2 to 5 the
// views of a local set, and the negative kinds the plain pass and the local view.
int render_transaction(CPUState* cpu, const RenderPassRequest* req, RenderPassCallback cb, void* user, int kind) {
  RenderPassRuntime& rp = g_render_pass;
  RenderPassStats& st = rp.stats;
  const int cls = class_of(kind);
  const bool eye_or_view = kind >= 0;

  // 1. The attempt.
  s_traced_eye = -1;
  for (StageTimer& t : s_timers) t.open = 0;
  rp.attempt = RenderPassAttempt{};
  ++st.pass_attempts;
  rp.attempt.attempt = st.pass_attempts;
  rp.attempt.plan = s_m.plan_serial;
  rp.attempt.guest_cycle = psx_cycle_count;
  if (req) {
    rp.attempt.alpha_q16 = req->alpha_q16;
    rp.attempt.struct_size = req->struct_size;
    // The rectangle is read only when the caller's struct is large enough to contain it; a shorter
    // one is still recorded by its size and then refused below.
    if (req->struct_size >= sizeof(RenderPassRequest)) {
      rp.attempt.x = req->x;
      rp.attempt.y = req->y;
      rp.attempt.w = req->w;
      rp.attempt.h = req->h;
    }
  }
  if (kind == kRenderPassLocalView) ++st.local_attempts;

  // 2. Arguments.
  const bool args_ok = req && req->struct_size >= sizeof(RenderPassRequest) && cpu && cb && req->w && req->h &&
                       kind >= -2 && kind <= 5 &&
                       (kind != kRenderPassPlain || (req->alpha_q16 >= 1 && req->alpha_q16 <= 65535));
  if (!args_ok) {
    ++st.argument_refused;
    rp.attempt.status = static_cast<uint32_t>(transaction_status(cls));
    copy_failure("arguments");
    return 0;
  }
  // 3. Availability.
  const int status = transaction_status(cls);
  if (status) {
    ++st.status_refused;
    rp.attempt.status = static_cast<uint32_t>(status);
    copy_failure("status");
    return 0;
  }
  // 4. Pending cycles in, the start.
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
  rp.attempt.guest_cycle = psx_cycle_count;
  const uint64_t t_start = s_gl->perf_counter();
  const uint64_t freq = s_gl->perf_frequency() ? s_gl->perf_frequency() : 1;
  const RenderPassTraceLink* trace = render_pass_trace();
  if (trace && (kind == 0 || kind == 1) && !s_m.capture_only) s_traced_eye = kind;
  // What the renderer drew and uploaded before the traced eye.
  uint64_t prims_before = 0, tex_before = 0, pixels_before = 0;
  if (s_traced_eye >= 0) {
    // These two renderer entries are optional, unlike the others used here, and are tested before
    // each call.
    if (s_gl->scene_prim_counts) s_gl->scene_prim_counts(&prims_before, &tex_before);
    if (s_gl->uploaded_pixels) pixels_before = s_gl->uploaded_pixels();
  }

  // 5. May the renderer reuse its VRAM backup?
  int restored = 0;
  // The first plain pass of a new plan always gets a fresh backup. Otherwise the old one is
  // reusable if plan, guest cycle and store count are all what they were after the last rollback.
  if (!(kind == kRenderPassPlain && s_m.open_generation))
    restored = s_m.restored.valid && s_m.restored.plan == s_m.plan_serial && s_m.restored.cycle == psx_cycle_count &&
               s_m.restored.stores == g_guest_store_count;

  // 6. Begin on the renderer.
  const int x = req->x, y = req->y, w = req->w, h = req->h;
  int began = 0;
  if (kind == kRenderPassPlain)
    began = s_gl->pass_begin(x, y, w, h, s_m.open_generation, s_m.plan_period, restored);
  else if (kind == kRenderPassLocalView)
    began = s_gl->local_view_begin(x, y, w, h);
  else if (kind <= 1)
    began = s_gl->stereo_begin(x, y, w, h, restored);
  else
    began = s_gl->local_pair_begin(x, y, w, h, restored);
  // Local sets start at kind 2, so kind 3 is view 1. For the negative kinds the value stays
  // negative and must not be used as an index; the array accesses below are guarded by
  // eye_or_view.
  const int view = kind >= 2 ? kind - 2 : kind;
  // A begin that succeeded has to be matched by its end even if the pass never runs; this closes
  // it with nothing kept.
  auto end_refused = [&] {
    if (kind == kRenderPassPlain)
      s_gl->pass_end(0, 0);
    else if (kind == kRenderPassLocalView)
      s_gl->local_view_end(0);
    else
      s_gl->stereo_end(view, 0);
  };
  if (!began) {
    s_gl->begin_diag(&rp.attempt.gl);
    ++st.begin_refused;
    rp.attempt.status = static_cast<uint32_t>(rp.attempt.gl.status);
    copy_failure(rp.attempt.gl.reason ? rp.attempt.gl.reason : "gl_begin");
    return 0;
  }
  // 7.
  s_m.open_generation = 0;
  // The renderer's leak count is cumulative; the difference after the callback is what this pass
  // wrote outside its rectangle.
  const uint64_t leaks_at_begin = s_gl->leaks();

  // 8, 9. Checkpoint. A later view of a verified set reuses the machine part
  // of the previous view's checkpoint: the rollback left RAM and CPU as the
  // checkpoint holds them, so only the GPU's is taken again.
  const bool reuse = eye_or_view && s_m.baseline_ready && baseline_on() &&
                     (!s_m.capture_only || s_m.capture_pair) && s_cp.ram &&
                     s_cp.ram_size == g_psx_ram_size && s_cp.dma_size == dma_snapshot_bytes();
  const char* failure = nullptr;
  const uint64_t t_checkpoint = s_gl->perf_counter();
  if (reuse)
    failure = gpu_pass_checkpoint_save() ? nullptr : "checkpoint_gpu";
  else
    failure = checkpoint_save(cpu);
  if (failure) {
    s_gl->begin_diag(&rp.attempt.gl);
    ++st.checkpoint_refused;
    rp.attempt.status = static_cast<uint32_t>(transaction_status(cls));
    end_refused();
    copy_failure(failure);
    return 0;
  }
  // 10, 11. Precise geometry and the projective scope.
  gte_precision_checkpoint_begin();
  if (trace && eye_or_view && !reuse) trace->add(kTraceSnapshotExtract, ticks_to_us(s_gl->perf_counter() - t_checkpoint));
  // Views that are only captured for reading back skip the projective scope.
  const bool projective = eye_or_view && !s_m.capture_only;
  if (projective && !gpu_render_projective_begin()) {
    s_gl->begin_diag(&rp.attempt.gl);
    rp.attempt.status = static_cast<uint32_t>(transaction_status(cls));
    // No guest code has run yet, but the renderer's begin, the GPU checkpoint and the precision
    // scope are all open and have to be closed. Calling stereo_end directly is correct, as
    // projective is true only for kinds from 0 up.
    s_gl->stereo_end(view, 0);
    checkpoint_restore(cpu);
    copy_failure("projective_pgxp");
    return 0;
  }
  // 12.
  if (reuse) {
    ++g_render_stereo_stats.checkpoint_reuses;
  } else {
    ++g_render_stereo_stats.checkpoint_saves;
    g_render_stereo_stats.checkpoint_ram_bytes += g_psx_ram_size;
  }
  // 13.
  const int verify = verify_on();
  const uint64_t pre_hash = verify ? render_pass_state_hash(cpu) : 0;
  // 14-16. Open, freeze guest time under the watchdog.
  const uint64_t t_guest = s_gl->perf_counter();
  const uint64_t cycle_start = psx_cycle_count;
  s_m.open = 1;
  rp.device_read_fault = 0;
  rp.abort_requested = 0;
  st.watchdog_fired = 0;
  if (eye_or_view) {
    g_render_stereo_stats.eye_cycles[view] = cycle_start;
    g_render_stereo_stats.eye_hashes[view] = pre_hash;
  }
  PsxCycleFreezeSave freeze{};
  // From here the watchdog limits the guest cycles the callback may use. The limit is read at each
  // pass, so a session reset takes effect at the next one.
  psx_cycle_freeze_begin(&freeze, watchdog_limit(), watchdog_overrun);
  // 17. Local views draw in the local-view scope.
  if (kind == kRenderPassLocalView || kind >= 2 ||
      (kind == kRenderPassPlain && psx_link_netplay_active() && s_m.netplay_allowed)) {
    s_m.local_scope = 1;
    gpu_ws_set_local_view_scope(1);
  }
  // 18. The pass. An abort raises the call bail-out; guest code returns by
  // status and the callback comes back here.
  rp.abort_armed = 1;
  rp.pass_cpu = cpu;
  const int result = cb(cpu, user, eye_or_view ? req->alpha_q16 : req->alpha_q16);
  rp.abort_armed = 0;
  int kept = 0;
  if (rp.abort_requested) {
    // Pending cycles are booked while the pass's flush hook is still installed, because
    // restore_nesting will replace it. An aborted pass is never kept, whatever the callback
    // returned.
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    HostNestingState now;
    save_nesting(&now);
    build_abort_detail(s_cp.nesting, now);
  } else {
    kept = result != 0;
    if (!result) ++st.discarded;
    if (verify) {
      HostNestingState now;
      save_nesting(&now);
      if (!nesting_balanced(s_cp.nesting, now)) {
        ++st.verify_mismatch;
        std::fprintf(stderr, "kestralon: RENDER PASS VERIFY mismatch (host nesting not balanced after the pass)\n");
        // An unbalanced eye or view is dropped, while a plain pass is only counted and reported,
        // because the rollback restores the nesting in either case.
        if (eye_or_view) kept = 0;
      }
    }
  }
  // 19, 20.
  st.guest_cycles_last = psx_cycle_count - cycle_start;
  // Taken before the rollback, which puts the earlier render pose back.
  if (eye_or_view) gte_render_view_get(g_render_stereo_stats.eye_view[view]);
  const uint64_t t_after_guest = s_gl->perf_counter();
  rp.pass_cpu = nullptr;
  const uint64_t leaks = s_gl->leaks() - leaks_at_begin;
  // A picture built on a device read that cannot be rolled back, or one that drew outside its
  // rectangle, is not kept even if the callback asked for it.
  if (rp.device_read_fault || leaks > 0) kept = 0;
  st.vram_leaks += leaks;
  // 21. The renderer keeps or discards the picture.
  if (kind == kRenderPassPlain) {
    // The renderer takes its picture before the rollback, while the GPU state the pass produced is
    // still in place.
    s_gl->pass_end(kept ? req->alpha_q16 : 0, kept);
  } else if (kind == kRenderPassLocalView) {
    // The renderer has the last word: a failed capture turns a kept view into a dropped one.
    if (!s_gl->local_view_end(kept)) kept = 0;
  } else if (!s_gl->stereo_end(view, kept)) {
    kept = 0;
    g_render_stereo_stats.last_failure = "eye_capture";
  }
  // 22. Rollback.
  const uint64_t t_end = s_gl->perf_counter();
  if (s_m.local_scope) {
    s_m.local_scope = 0;
    gpu_ws_set_local_view_scope(0);
  }
  if (projective) gpu_render_projective_end();
  // The restore runs while guest time is still frozen and s_m.open is still set, so nothing can
  // start another pass on a half-restored machine.
  checkpoint_restore(cpu);
  psx_cycle_freeze_end(&freeze);
  s_m.open = 0;
  // A kept local view is the one outcome after which the renderer is not told that its VRAM backup
  // still holds. The values below are read after the rollback, so they describe the restored
  // machine.
  s_m.restored.valid = kind != kRenderPassLocalView || !kept;
  s_m.restored.plan = s_m.plan_serial;
  s_m.restored.cycle = psx_cycle_count;
  s_m.restored.stores = g_guest_store_count;
  // 23. Timing.
  const uint64_t t_restored = s_gl->perf_counter();
  const double ms = 1000.0 / static_cast<double>(freq);
  // The begin time runs up to the callback, so it includes the checkpoint and, when verification
  // is on, the first state hash.
  st.avg_begin_ms = ema(st.avg_begin_ms, (t_guest - t_start) * ms, s_m.have_average);
  st.avg_guest_ms = ema(st.avg_guest_ms, (t_after_guest - t_guest) * ms, s_m.have_average);
  st.avg_end_ms = ema(st.avg_end_ms, (t_end - t_after_guest) * ms, s_m.have_average);
  st.avg_restore_ms = ema(st.avg_restore_ms, (t_restored - t_end) * ms, s_m.have_average);
  if (trace && s_traced_eye >= 0) {
    // Each eye owns four consecutive trace stages: begin, guest, end and restore. Eye 0 uses
    // offsets 0 to 3 and eye 1 uses 4 to 7.
    const int base = kTraceEyeBeginL + 4 * s_traced_eye;
    trace->add(base, ticks_to_us(t_guest - t_start));
    trace->add(base + 1, ticks_to_us(t_after_guest - t_guest));
    trace->add(base + 2, ticks_to_us(t_end - t_after_guest));
    trace->add(base + 3, ticks_to_us(t_restored - t_end));
    trace->eye_cycles(s_traced_eye, static_cast<uint32_t>(st.guest_cycles_last));
    uint64_t prims = prims_before, tex = tex_before, pixels = pixels_before;
    if (s_gl->scene_prim_counts) s_gl->scene_prim_counts(&prims, &tex);
    if (s_gl->uploaded_pixels) pixels = s_gl->uploaded_pixels();
    if (trace->draw)
      trace->draw(s_traced_eye, static_cast<uint32_t>(prims - prims_before), static_cast<uint32_t>(tex - tex_before));
    trace->gpu(2 * (pixels - pixels_before), static_cast<uint32_t>(leaks));
    if (reuse) trace->flag(kTraceFlagBaselineReused);
    s_traced_eye = -1;
  }
  // 24. Verification.
  if (verify) {
    const uint64_t post_hash = render_pass_state_hash(cpu);
    ++st.verify_checks;
    // VRAM is compared only when the hashes agree, as a differing hash already proves the
    // mismatch.
    if (post_hash != pre_hash || !s_gl->verify_vram()) {
      ++st.verify_mismatch;
      if (eye_or_view) {
        kept = 0;
        g_render_stereo_stats.last_failure = "restore_verify";
      }
      if (s_m.verify_messages < 8) {
        ++s_m.verify_messages;
        std::fprintf(stderr, "kestralon: RENDER PASS VERIFY mismatch (state %016llx -> %016llx)\n",
                     static_cast<unsigned long long>(pre_hash), static_cast<unsigned long long>(post_hash));
      }
      // A mismatch on a reused checkpoint may come from the reuse itself, so reuse stays off until
      // the session reset makes baseline_on read its switch again.
      if (reuse && baseline_on()) {
        s_m.baseline_switch = 0;
        std::fprintf(stderr, "kestralon: pair baseline reuse disabled after a restore-verify mismatch\n");
      }
      s_m.baseline_ready = 0;
    } else {
      // Only a kept and verified eye or view may serve as the baseline for the next one. A plain
      // pass or a local view clears it.
      s_m.baseline_ready = eye_or_view && kept && (!s_m.capture_only || s_m.capture_pair) ? 1 : 0;
    }
  }
  // 25.
  const uint64_t t_done = s_gl->perf_counter();
  st.last_pass_ms = (t_done - t_start) * ms;
  st.avg_pass_ms = ema(st.avg_pass_ms, st.last_pass_ms, s_m.have_average);
  // Set after all the averages have been updated, so that each of them starts from its own first
  // sample.
  s_m.have_average = 1;
  if (kind == kRenderPassPlain) s_gl->note_cost(t_done - t_start);
  // 26. Outcome.
  if (kept) {
    if (kind == kRenderPassLocalView)
      ++st.local_views;
    else
      ++st.passes;
  } else if (leaks > 0) {
    note_fault("VRAM write outside the pass rect");
  } else if (st.watchdog_fired) {
    note_fault("guest-cycle watchdog");
  } else if (rp.device_read_fault) {
    note_fault("read from an uncheckpointed device");
  }
  st.watchdog_fired = 0;
  rp.abort_requested = 0;
  // Presents are serviced last, once the machine is restored and the transaction is closed.
  if (kind == kRenderPassPlain) s_gl->service_presents();
  return kept;
}

int psx_mod_render_pass(CPUState* cpu, const RenderPassRequest* req, RenderPassCallback cb, void* user) {
  return render_transaction(cpu, req, cb, user, kRenderPassPlain);
}
