// The freeze check: one read-only report for a game that seems stuck (the
// CPU's exception and dispatch state, the serial port's interrupt state, the
// interpreter's counters, the recovery sentinels, the clocks) with a
// histogram of the functions entered most recently.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "core/guest_trace.h"
#include "core/interrupts.h"
#include "core/interrupts_delivery.h"
#include "core/psx_cycles.h"
#include "debug/commands/debug_families.h"
#include "debug/debug_json.h"
#include "debug/debug_server.h"
#include "debug/fntrace_rings.h"
#include "exec/dirty_ram_interp.h"
#include "exec/slice_diag.h"
#include "input/sio.h"

namespace {

using ull = unsigned long long;

// One histogram slot. The window is held to 65536 entries, so a count stays far below the 32-bit
// limit.
struct HistEntry {
  uint32_t func;
  uint32_t count;
};

// The 16 most seen functions of the newest `window` entry records: a new
// function takes a free slot, else the first slot seen fewer than twice;
// ordered by count, first seen first among equals.
int entry_histogram(uint32_t window, HistEntry* table, uint32_t* lo, uint32_t* hi, uint64_t* examined) {
  // Only the slots below used hold data. The caller passes an uninitialised table, so nothing may
  // read beyond the returned count.
  int used = 0;
  *lo = *hi = 0;
  *examined = 0;
  const uint64_t total = s_fn_entry_seq;
  // With no ring or no records the outputs stay 0, and the report shows an empty histogram rather
  // than an error.
  if (!s_fn_entry || total == 0) return 0;
  // The comparison keeps the unsigned subtraction from wrapping. With 1000 records and a window of
  // 256 the scan covers 744 to 999; with 100 records it starts at 0 and covers them all.
  const uint64_t first = total > window ? total - window : 0;
  for (uint64_t k = first; k < total; ++k) {
    // Records are addressed by sequence number and the slot is the remainder, so a record is
    // counted once only while the window is no larger than the ring.
    const uint32_t f = s_fn_entry[k % kFnRingSize].func;
    // The first record sets both bounds, because the initial 0 could never be beaten as a minimum.
    // The bounds cover every examined function, including those that end up without a slot.
    if (*examined == 0 || f < *lo) *lo = f;
    if (*examined == 0 || f > *hi) *hi = f;
    ++*examined;
    int at = -1;
    for (int i = 0; i < used; ++i)
      if (table[i].func == f) at = i;
    if (at >= 0) {
      ++table[at].count;
    } else if (used < 16) {
      table[used++] = {f, 1};
    } else {
      // The table is full. With counts 5, 1, 1 and higher ones after, the second slot is replaced
      // and starts again at 1. If every slot has reached 2, the new function is dropped but
      // remains in *examined. Counts are therefore lower bounds, and their sum can be less than
      // recent_total.
      int least = 0;
      for (int i = 1; i < used; ++i)
        if (table[i].count < table[least].count) least = i;
      if (table[least].count < 2) table[least] = {f, 1};
    }
  }
  // The descending order also matters to the reply: if its text fills up, the functions left out
  // are the least frequent.
  std::stable_sort(table, table + used, [](const HistEntry& a, const HistEntry& b) { return a.count > b.count; });
  return used;
}

void handle_freeze_check(int id, const char* request) {
  const int asked = json_get_int(request, "window", 256);
  // Clamping happens while the value is still signed, so -5 becomes 1 instead of a huge unsigned
  // window, and 100000 becomes 65536.
  const uint32_t window = static_cast<uint32_t>(std::clamp(asked, 1, 65536));
  PsxFreezeDiag f{};
  psx_get_freeze_diag(&f);
  int irq_pending = 0, countdown = 0, card_active = 0;
  uint16_t stat = 0, ctrl = 0;
  sio_get_freeze_diag(&irq_pending, &countdown, &stat, &ctrl, &card_active);
  // The call hands back the ring and its next index too, but only the returned total goes into the
  // report.
  const SioIrqEntry* irq_ring = nullptr;
  uint32_t irq_next = 0;
  const uint32_t sio_irq_total = sio_get_irq_ring(&irq_ring, &irq_next);
  HistEntry table[16];
  uint32_t lo = 0, hi = 0;
  uint64_t examined = 0;
  const int used = entry_histogram(window, table, &lo, &hi, &examined);
  // The reply is one JSON object built in pieces. Each piece before the histogram ends with a
  // comma, so a new piece must do the same and must come before the one that opens "hist".
  DebugReplyText out(8192);
  // The interpreter keeps no asynchronous-return resume point, slice entry
  // snapshot or nested-interrupt gate in this run-time: those read 0.
  out.add("{\"id\":%d,\"ok\":true,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"total_checks\":%llu,"
          "\"dispatch_count\":%u,\"in_exception\":%d,\"post_exception_cooldown\":%llu,\"exception_entries\":%llu,"
          "\"exception_reentry_blocks\":%llu,",
          id, g_debug_current_func_addr, g_debug_last_store_pc, ull(f.total_checks), f.dispatch_count,
          f.in_exception, ull(f.cooldown_cycles_left), ull(f.exception_entries), ull(f.reentry_blocks));
  out.add("\"sio_irq_pending\":%d,\"sio_irq_countdown\":%d,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\","
          "\"sio_card_active\":%d,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",",
          irq_pending, countdown, stat, ctrl, card_active, i_stat, i_mask);
  out.add("\"async_rfe_resume_pc\":\"0x%08X\",\"dirty_safe_resume_pc\":\"0x%08X\",\"async_rfe_set\":%llu,"
          "\"async_rfe_fire\":%llu,\"reach_dirty\":%llu,\"reach_traps\":%llu,\"reach_async\":\"0x%08X\",",
          0u, g_dirty_safe_resume_pc, 0ull, ull(g_async_rfe_fire_count), ull(g_sentinel_reach_dirty),
          ull(g_sentinel_reach_traps), g_sentinel_reach_async);
  out.add("\"dirty_ram_blocks\":%llu,\"dirty_ram_insns\":%llu,\"dirty_ram_aborts\":%llu,"
          "\"dirty_ram_guard_yields\":%llu,\"slice_fired\":%llu,\"slice_irq_taken\":%llu,",
          ull(g_dirty_ram_blocks_run), ull(g_dirty_ram_insns_run), ull(g_dirty_ram_aborts),
          ull(g_dirty_ram_guard_yields), ull(g_slice_fired), ull(g_slice_irq_taken));
  out.add("\"slice_block\":\"0x%08X\",\"slice_first_pc\":\"0x%08X\",\"slice_first_insn\":\"0x%08X\","
          "\"slice_committed\":\"0x%08X\",\"slice_istat\":\"0x%08X\",\"slice_imask\":\"0x%08X\","
          "\"slice_sr\":\"0x%08X\",\"slice_entry_deliverable\":%d,",
          0u, 0u, 0u, 0u, 0u, 0u, 0u, 0);
  out.add("\"fn_entry_total\":%llu,\"sio_irq_total\":%u,\"sio_byte_seq\":%u,\"mc_max_state\":%d,\"mc_aborts\":%u,"
          "\"mc_read_done\":%u,\"tx_writes\":%d,\"psx_cycle_count\":%llu,\"frame_count\":%llu,",
          ull(s_fn_entry_seq), sio_irq_total, sio_get_seq(), sio_get_mc_max_state(), sio_get_mc_abort_count(),
          sio_get_mc_read_done(), sio_get_tx_writes(), ull(psx_get_cycle_count()), ull(s_frame_count));
  // The first four values are constants, not readings. "window" is the clamped size, while
  // "recent_total" is what was really examined and is smaller when fewer entries exist.
  out.add("\"paused\":0,\"step_count\":0,\"run_to\":0,\"client_connected\":0,\"window\":%u,"
          "\"recent_func_min\":\"0x%08X\",\"recent_func_max\":\"0x%08X\",\"recent_total\":%llu,",
          window, lo, hi, ull(examined));
  out.add("\"pczero_count\":%llu,\"pczero_addr\":\"0x%08X\",\"pczero_ra\":\"0x%08X\",\"pczero_in_exc\":%u,"
          "\"pczero_async_rfe\":\"0x%08X\",\"pczero_dirty_safe\":\"0x%08X\",",
          ull(g_pczero_count), g_pczero_addr, g_pczero_ra, g_pczero_in_exc, g_pczero_async_rfe,
          g_pczero_dirty_safe);
  out.add("\"nestgate_depth\":%d,\"nestgate_rfepend\":0,\"nestgate_escreason\":0,\"nestgate_iec\":0,\"hist\":[",
          psx_exception_nest_depth());
  // An entry takes at most 36 characters, so one started at 8127 and the closing two end at 8165,
  // within the 8192 given to the reply.
  for (int i = 0; i < used && out.text.size() <= 8127; ++i)
    out.add("%s{\"func\":\"0x%08X\",\"count\":%u}", i ? "," : "", table[i].func, table[i].count);
  out.add("]}");
  // The text goes through "%s" so that it is never interpreted as a format string.
  debug_server_send_fmt("%s", out.text.c_str());
}

}  // namespace

const DebugCommand kFreezeCommands[] = {{"freeze_check", handle_freeze_check}, {nullptr, nullptr}};
