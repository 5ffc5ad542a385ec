// The interpreter's fast path (decoded pages, in-line steps) and its repeat
// of loops that only wait: the same machine, cycle for cycle, as the general
// step running every instruction and every pass.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "base/env_switch.h"
#include "base/fnv64.h"
#include "core/dirty_ram.h"
#include "core/guest_trace.h"
#include "core/interrupts_delivery.h"
#include "core/psx_icache.h"
#include "core/psx_links.h"
#include "core/psx_icache.h"
#include "exec/counting_shape.h"
#include "exec/dirty_ram_fast.h"
#include "exec/dirty_ram_interp.h"
#include "exec/overlay_loader.h"
#include "exec/overlay_loader_internal.h"
#include "exec/overlay_loader_report.h"
#include "exec/overlay_tier.h"
#include "cdrom/cdrom_snapshot.h"
#include "core/interrupts.h"
#include "cdrom/spu.h"
#include "gpu/dma_media_jobs.h"
#include "gpu/dma_source.h"
#include "gpu/gpu.h"
#include "gpu/mdec.h"
#include "input/sio.h"
#include "input/sio_internal.h"
#include "exec_fixture.h"
#include "headless_driver.h"

// The instruction count at the interpreter's last branch pump.
extern uint64_t s_last_dirty_irq_pump_insns;
extern uint32_t s_interp_entry_poll;

namespace exec_test {
namespace {

using namespace enc;

// Switches the fast path (and the loop repeat, the quiet run's own branch
// pumps and its blocks run back to back) on or off for what follows.
void use_switches(bool fast, bool repeat, bool chain = true, bool blocks = true) {
  setenv("PSX_INTERP_FAST", fast ? "1" : "0", 1);
  setenv("PSX_INTERP_REPEAT", repeat ? "1" : "0", 1);
  setenv("PSX_INTERP_CHAIN", chain ? "1" : "0", 1);
  setenv("PSX_INTERP_BLOCKS", blocks ? "1" : "0", 1);
  psx::env_cache_reset_for_tests();
  dirty_ram_fast_reset_for_tests();
}

void restore_switches() {
  unsetenv("PSX_INTERP_FAST");
  unsetenv("PSX_INTERP_REPEAT");
  unsetenv("PSX_INTERP_CHAIN");
  unsetenv("PSX_INTERP_BLOCKS");
  psx::env_cache_reset_for_tests();
  dirty_ram_fast_reset_for_tests();
}

// The state service seen by the interrupt check, counting its polls (the
// check's periodic polls call it; it forwards to the installed one).
const PsxStateLink* s_state = nullptr;
uint64_t s_state_polls = 0;
uint64_t s_state_poll_places = kPsxFnv64Basis;  // the cycle and address of each
int counted_pending() { return s_state->savestate_pending(); }
// Host code switching the debug link's store checks on and off at each of
// these polls (see AStoreHookSwitchedByHostCodeBetweenStores): the stores
// made while they are live, and those the general way noted meanwhile.
bool s_switch_store_checks = false;
int s_store_checks = 0;
uint64_t s_stores_at_switch = 0, s_stores_live = 0, s_noted_live = 0;
void switch_store_checks() {
  if (s_store_checks) s_stores_live += g_guest_store_count - s_stores_at_switch;
  s_store_checks ^= 1;
  s_stores_at_switch = g_guest_store_count;
}
void counted_poll(CPUState* cpu, uint32_t pc) {
  if (s_switch_store_checks) switch_store_checks();
  ++s_state_polls;
  s_state_poll_places = psx_fnv64_mix(psx_fnv64_mix(s_state_poll_places, psx_get_cycle_count()), pc);
  s_state->savestate_poll(cpu, pc);
}
void counted_rewind(CPUState* cpu, uint32_t pc) { s_state->psx_rewind_poll(cpu, pc); }
void counted_boot(CPUState* cpu) { s_state->boot_state_trigger_capture(cpu); }
const PsxStateLink kCountedState = {counted_pending, counted_poll, counted_rewind, counted_boot};


inline uint32_t rtype(uint32_t fn, uint32_t rd, uint32_t rs, uint32_t rt, uint32_t sa = 0) {
  return r(fn, rs, rt, rd, sa);
}
inline uint32_t bne(uint32_t rs, uint32_t rt, int32_t off) { return i(5, rs, rt, static_cast<uint32_t>(off)); }
inline uint32_t blez(uint32_t rs, int32_t off) { return i(6, rs, 0, static_cast<uint32_t>(off)); }
inline uint32_t bgtz(uint32_t rs, int32_t off) { return i(7, rs, 0, static_cast<uint32_t>(off)); }
inline uint32_t bltz(uint32_t rs, int32_t off) { return i(1, rs, 0, static_cast<uint32_t>(off)); }
inline uint32_t bgez(uint32_t rs, int32_t off) { return i(1, rs, 1, static_cast<uint32_t>(off)); }
inline uint32_t sb(uint32_t rt, uint32_t rs, int32_t off) { return i(40, rs, rt, static_cast<uint32_t>(off)); }
inline uint32_t sh(uint32_t rt, uint32_t rs, int32_t off) { return i(41, rs, rt, static_cast<uint32_t>(off)); }
inline uint32_t lb(uint32_t rt, uint32_t rs, int32_t off) { return i(32, rs, rt, static_cast<uint32_t>(off)); }
inline uint32_t lbu(uint32_t rt, uint32_t rs, int32_t off) { return i(36, rs, rt, static_cast<uint32_t>(off)); }
inline uint32_t lhu(uint32_t rt, uint32_t rs, int32_t off) { return i(37, rs, rt, static_cast<uint32_t>(off)); }
inline uint32_t lwl(uint32_t rt, uint32_t rs, int32_t off) { return i(34, rs, rt, static_cast<uint32_t>(off)); }
inline uint32_t lwr(uint32_t rt, uint32_t rs, int32_t off) { return i(38, rs, rt, static_cast<uint32_t>(off)); }
inline uint32_t swl(uint32_t rt, uint32_t rs, int32_t off) { return i(42, rs, rt, static_cast<uint32_t>(off)); }
inline uint32_t swr(uint32_t rt, uint32_t rs, int32_t off) { return i(46, rs, rt, static_cast<uint32_t>(off)); }
inline uint32_t slti(uint32_t rt, uint32_t rs, int32_t imm) { return i(10, rs, rt, static_cast<uint32_t>(imm)); }
inline uint32_t addi(uint32_t rt, uint32_t rs, int32_t imm) { return i(8, rs, rt, static_cast<uint32_t>(imm)); }
inline uint32_t xori(uint32_t rt, uint32_t rs, uint32_t imm) { return i(14, rs, rt, imm); }
inline uint32_t andi(uint32_t rt, uint32_t rs, uint32_t imm) { return i(12, rs, rt, imm); }
inline uint32_t mult(uint32_t rs, uint32_t rt) { return r(0x18, rs, rt, 0); }
inline uint32_t multu(uint32_t rs, uint32_t rt) { return r(0x19, rs, rt, 0); }
inline uint32_t mfhi(uint32_t rd) { return r(0x10, 0, 0, rd); }
inline uint32_t mflo(uint32_t rd) { return r(0x12, 0, 0, rd); }
inline uint32_t mthi(uint32_t rs) { return r(0x11, rs, 0, 0); }
inline uint32_t mtlo(uint32_t rs) { return r(0x13, rs, 0, 0); }

// Data the programs read and write: a page of dirty RAM after the code.
constexpr uint32_t kData = kCode + 0x2000;

struct Program {
  const char* name;
  std::vector<uint32_t> words;  // at kCode; the run stops at the word after the last
  std::vector<uint32_t> after = {};  // words after that one (code the run may see but not reach)
  // Non-zero: the program runs again from kCode with the run stopping at
  // kCode + restop (its blocks known from the first run).
  uint32_t restop = 0;
  // Cycles a DMA transfer holds the bus against the CPU's reads meanwhile.
  uint32_t bus_hold = 0;
};

// What the guest and the host's bookkeeping can see after a run.
struct Seen {
  CPUState cpu;
  uint64_t cycles = 0;
  uint64_t insns = 0;
  uint64_t ram = 0;
  // The executed-code and dispatch bitmaps over the code's three pages (the
  // code, the page after it, the data).
  std::vector<uint32_t> exec_words, dispatch_words;
  uint32_t exec_pages = 0;
  uint32_t last_store_pc = 0;
  uint64_t stores = 0;  // the guest stores counted by the memory unit
  // The interrupt checks the run made (their counters, by path) and where
  // the branch pump last stood, as instructions before the end.
  uint64_t fast_maintenance = 0;
  PsxCheckPathDiag paths{};
  PsxDeliveryDiag decisions{};
  uint64_t since_last_pump = 0;
  uint64_t polls = 0;  // the check's periodic polls
  uint64_t poll_places = 0;  // where they were made (cycle, address)
  uint64_t debug_polls = 0;  // the dispatcher's polls of the debug server
  uint64_t io_accesses = 0;  // the I/O register accesses counted
  uint64_t deadline = 0;     // the clock's next service
};

class FastPath : public ExecFixture {
 protected:
  // Called after the machine is set up for a run, before the program runs.
  void (*before_run)() = nullptr;
  // Off: the run keeps the interrupt-check cadence before_run left.
  bool resync_cadence = true;

  void a_waiting_loop_that_divides(const Program& p);

  void TearDown() override {
    restore_switches();
    ExecFixture::TearDown();
  }

  Seen run(const Program& p, bool fast, bool chain = true, bool repeat = true, bool blocks = true) {
    TearDown();
    use_switches(fast, repeat, chain, blocks);
    SetUp();
    if (before_run) before_run();
    // The dispatcher's entry poll (every 64th entry) counts across the
    // process: both runs start at the same phase, as after a restore.
    if (resync_cadence) dirty_ram_irq_ambient_resync_after_restore();
    put(kData, {0x11223344u, 0x8899AABBu, 0xFFFFFFF0u, 0x00000005u});
    put(kCode, std::initializer_list<uint32_t>{});
    uint32_t a = kCode;
    for (uint32_t w : p.words) {
      psx_write_word(a, w);
      a += 4;
    }
    psx_write_word(a, nop());
    for (uint32_t k = 0; k < p.after.size(); ++k) psx_write_word(a + 4 + 4 * k, p.after[k]);
    cpu.gpr[16] = kData;
    g_dma_cpu_read_wait = p.bus_hold;
    const uint64_t insns = g_dirty_ram_insns_run;
    const uint64_t maintenance = psx_interrupt_fast_maintenance();
    PsxCheckPathDiag paths{};
    PsxDeliveryDiag decisions{};
    psx_interrupt_check_path_diag(&paths);
    psx_interrupt_delivery_diag(&decisions);
    s_state = g_psx_links.state;
    s_state_polls = 0;
    s_state_poll_places = kPsxFnv64Basis;
    g_psx_links.state = &kCountedState;
    const uint64_t debug_polls = g_dirty_ram_debug_polls;
    const uint64_t stores = g_guest_store_count;
    const uint64_t io_accesses = g_mmio_access_count;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, a), 1) << p.name;
    if (p.restop) { EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, kCode + p.restop), 1) << p.name; }
    g_psx_links.state = s_state;
    g_dma_cpu_read_wait = 0;
    Seen s;
    s.polls = s_state_polls;
    s.poll_places = s_state_poll_places;
    s.debug_polls = g_dirty_ram_debug_polls - debug_polls;
    s.stores = g_guest_store_count - stores;
    s.io_accesses = g_mmio_access_count - io_accesses;
    s.deadline = psx_next_service_cycle;
    s.fast_maintenance = psx_interrupt_fast_maintenance() - maintenance;
    psx_interrupt_check_path_diag(&s.paths);
    psx_interrupt_delivery_diag(&s.decisions);
    s.paths.entries -= paths.entries;
    s.paths.fast_sr -= paths.fast_sr;
    s.paths.fast_none -= paths.fast_none;
    s.paths.total_checks -= paths.total_checks;
    s.paths.evaluations -= paths.evaluations;
    s.paths.deliveries -= paths.deliveries;
    s.decisions.skipped_none -= decisions.skipped_none;
    s.decisions.skipped_sr -= decisions.skipped_sr;
    s.since_last_pump = g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns;
    s.cpu = cpu;
    s.cycles = psx_get_cycle_count();
    s.insns = g_dirty_ram_insns_run - insns;
    s.ram = psx_fnv64_bytes(kPsxFnv64Basis, memory_get_ram_ptr() + (kData & 0x1FFFFFFFu), 64);
    // (And the code's page, where some programs keep their data.)
    s.ram = psx_fnv64_bytes(s.ram, memory_get_ram_ptr() + (kCode & 0x1FFFFFFFu), 4096);
    const uint32_t w0 = (kCode & 0x1FFFFFFFu) >> 7, words = 3 * 32;
    s.exec_words.assign(g_dirty_ram_exec_pc_bitmap + w0, g_dirty_ram_exec_pc_bitmap + w0 + words);
    s.dispatch_words.assign(g_dirty_ram_dispatch_pc_bitmap + w0, g_dirty_ram_dispatch_pc_bitmap + w0 + words);
    for (const auto& plane : g_dirty_ram_dispatch_seg_bitmap)
      s.dispatch_words.insert(s.dispatch_words.end(), plane + w0, plane + w0 + words);
    s.exec_pages = g_dirty_ram_exec_page_bitmap[(kCode & 0x1FFFFFFFu) >> 17];
    s.last_store_pc = g_debug_last_store_pc;
    return s;
  }
};

// Every field of the CPU state but the six accessors.
void expect_same_cpu(const CPUState& a, const CPUState& b, const char* name) {
  EXPECT_EQ(0, std::memcmp(a.gpr, b.gpr, sizeof a.gpr)) << name;
  EXPECT_EQ(a.pc, b.pc) << name;
  EXPECT_EQ(a.hi, b.hi) << name;
  EXPECT_EQ(a.lo, b.lo) << name;
  EXPECT_EQ(0, std::memcmp(a.cop0, b.cop0, sizeof a.cop0)) << name;
  EXPECT_EQ(a.muldiv_ready_cycle, b.muldiv_ready_cycle) << name;
  EXPECT_EQ(0, std::memcmp(a.load_stall, b.load_stall, sizeof a.load_stall)) << name;
  EXPECT_EQ(a.stall_check_reg, b.stall_check_reg) << name;
  EXPECT_EQ(a.last_load_reg, b.last_load_reg) << name;
  EXPECT_EQ(a.load_reg, b.load_reg) << name;
  EXPECT_EQ(a.load_latency, b.load_latency) << name;
  EXPECT_EQ(a.pending_load_reg, b.pending_load_reg) << name;
  EXPECT_EQ(a.pending_load_value, b.pending_load_value) << name;
  EXPECT_EQ(a.pending_load_armed, b.pending_load_armed) << name;
}

// A loop whose block loads through r17, which points at the data for 38
// passes and at `to` for the last two: the block leaves at its load (after
// the word before it) for the general step to read `to` or raise the
// address error there.
//
// `load` is the loading word (through r17 into r10); with `second` the
// block loads a word of the data first (its shadow ended before the other
// load), so the block leaves at its second load. `after` is the word two
// after `load`: a store through r17 in place of the load makes a block with
// a store that leaves at it.
Program leaving_at_load(const char* name, uint32_t to, uint32_t load = lw(10, 17, 0), bool second = false,
                        uint32_t after = rtype(0x21, 12, 12, 10)) {
  const uint32_t delta = to - kData;
  std::vector<uint32_t> w = {lui(19, delta >> 16), ori(19, 19, delta & 0xFFFFu), addiu(17, 16, 0), addiu(8, 0, 4),
                             // 0x10: the loop, an arithmetic block and the load's block
                             addiu(9, 9, 1), beq(0, 0, 1), addiu(24, 24, 1)};
  if (second) w.insert(w.end(), {lw(26, 16, 4), addiu(25, 25, 2), rtype(0x21, 27, 27, 26)});
  w.insert(w.end(), {addiu(25, 25, 1), load, addiu(11, 11, 1), after, addiu(8, 8, -1),
                     xori(21, 8, 2), i(11, 21, 21, 1), rtype(0x23, 22, 0, 21), rtype(0x24, 22, 22, 19),
                     rtype(0x21, 17, 17, 22), bne(8, 0, second ? -17 : -14), nop(), addiu(23, 12, 1)});
  return {name, w, {}};
}

Program leaving_at_store(const char* name, uint32_t to) {
  return leaving_at_load(name, to, sw(12, 17, 0), false, rtype(0x21, 12, 12, 11));
}

// A loop whose second block stores twice and then loads (as a function's
// prologue saves registers and reads its first argument), through r17 at the
// second store (`at_store`) or at the load: r17 points at the data but for
// the pass with r8 = 2, where it points at `to`; the block is left there.
// With `load_last` the load is the word before the loop's branch (its
// shadow outlasting the block).
Program stores_before_load(const char* name, uint32_t to, bool at_store, bool load_last = false) {
  const uint32_t delta = to - kData;
  std::vector<uint32_t> w = {lui(19, delta >> 16), ori(19, 19, delta & 0xFFFFu), addiu(17, 16, 0), addiu(8, 0, 6),
                             // 0x10: the loop; r17 set for the pass
                             addiu(8, 8, -1), xori(21, 8, 2), i(11, 21, 21, 1), rtype(0x23, 22, 0, 21),
                             rtype(0x24, 22, 22, 19), rtype(0x21, 17, 16, 22), beq(0, 0, 1), nop(),
                             // 0x30: the block that stores, then loads
                             addiu(9, 9, 1), sw(9, 16, 8), addiu(10, 10, 2), at_store ? sw(10, 17, 0) : sw(10, 16, 12),
                             addiu(11, 11, 1)};
  const uint32_t load = at_store ? lw(12, 16, 8) : lw(12, 17, 0);
  if (load_last) {
    w.insert(w.end(), {addiu(13, 13, 1), load, bne(8, 0, -16), rtype(0x21, 14, 14, 13)});
  } else {
    w.insert(w.end(), {load, addiu(13, 13, 1), rtype(0x21, 14, 14, 12), bne(8, 0, -17), nop()});
  }
  w.push_back(rtype(0x21, 2, 14, 12));
  return {name, w, {}};
}

// A loop whose block holds the multiply/divide unit and stores through r17
// in its transfer's slot; r17 moves from the data to `to` in the last
// passes, where the block is left at its transfer.
Program leaving_at_slot_store(const char* name, uint32_t to) {
  const uint32_t delta = to - kData;
  return {name,
          {lui(19, delta >> 16), ori(19, 19, delta & 0xFFFFu), addiu(17, 16, 0), addiu(8, 0, 4),
           // 0x10: the loop's block
           mult(8, 19), addiu(11, 11, 1), mflo(12), addiu(8, 8, -1), xori(21, 8, 2), i(11, 21, 21, 1),
           rtype(0x23, 22, 0, 21), rtype(0x24, 22, 22, 19), rtype(0x21, 17, 17, 22), bne(8, 0, -10), sw(12, 17, 0),
           addiu(23, 12, 1)},
          {}};
}

// A loop of two blocks: the first loads r10 just before its transfer (the
// load's shadow outlasting it by four issue steps), the second -- `next`,
// then the loop's branch and `slot` -- begins in that shadow. r17 holds the
// data's address but for the pass with r8 = 2, where it holds `to`; `pad`
// words before the loop move where the dispatcher's debug poll falls
// within a pass.
Program shadow_into_next(const char* name, const std::vector<uint32_t>& next, uint32_t slot, uint32_t pad = 0,
                         uint32_t passes = 700, uint32_t to = kData) {
  static std::deque<std::string> names;
  names.push_back(std::string(name) + (pad ? ", " + std::to_string(pad) + " words before the loop" : std::string()));
  const uint32_t delta = to - kData;
  std::vector<uint32_t> w = {lui(19, delta >> 16), ori(19, 19, delta & 0xFFFFu), addiu(8, 0, static_cast<int32_t>(passes))};
  for (uint32_t k = 0; k < pad; ++k) w.push_back(addiu(2, 2, 1));
  const int32_t loop = static_cast<int32_t>(w.size());
  // The first block: r17 set for this pass, then the load.
  w.insert(w.end(), {addiu(8, 8, -1), xori(21, 8, 2), i(11, 21, 21, 1), rtype(0x23, 22, 0, 21),
                     rtype(0x24, 22, 22, 19), rtype(0x21, 17, 16, 22), lw(10, 16, 4), beq(0, 0, 1), addiu(13, 13, 1)});
  w.insert(w.end(), next.begin(), next.end());
  w.push_back(bne(8, 0, loop - static_cast<int32_t>(w.size()) - 1));
  w.push_back(slot);
  w.push_back(rtype(0x21, 2, 14, 10));
  return {names.back().c_str(), w, {}};
}

// w padded with filler words (addiu $2, $2, 1) up to byte offset `at` of
// the code, then `more` placed there.
std::vector<uint32_t> placed_at(std::vector<uint32_t> w, uint32_t at, const std::vector<uint32_t>& more) {
  while (w.size() < at / 4) w.push_back(addiu(2, 2, 1));
  w.insert(w.end(), more.begin(), more.end());
  return w;
}

// A loop on the code page that calls a routine on the next page and then
// stores into that page's data (beside the routine's code): every store
// clears the page's executed-code bits, and the routine's words run (and
// are marked) again in the next pass.
Program stores_beside_code_on_another_page() {
  std::vector<uint32_t> w = {addiu(8, 0, 6), lui(9, (kCode + 0x1800) >> 16), ori(9, 9, (kCode + 0x1800) & 0xFFFFu),
                             // 0x0C: the loop
                             j(kCode + 0x1000), nop(),
                             // 0x14: back from the routine
                             sw(8, 9, 0), sh(8, 9, 6), sb(8, 9, 9), addiu(8, 8, -1), bne(8, 0, -7), nop(),
                             // 0x2C: to the stop address (after the routine)
                             j(kCode + 0x1014), nop()};
  // 0x1000: the routine
  return {"stores into another page that ran code, its words run again after each",
          placed_at(w, 0x1000, {addiu(2, 2, 1), addiu(3, 3, 2), xori(5, 3, 0x33), j(kCode + 0x14), addiu(4, 4, 1)}),
          {}};
}

// A loop whose block loads two words back to back, one through r17, which
// points at the data but for one of the last passes, where it points at `to`
// (for the first load, or with `second` for the second one): the block
// leaves at its first load then, both addresses being checked there.
Program pair_leaving(const char* name, uint32_t to, bool second) {
  const uint32_t delta = to - kData;
  return {name,
          {lui(19, delta >> 16), ori(19, 19, delta & 0xFFFFu), addiu(17, 16, 0), addiu(8, 0, 6),
           // 0x10: the loop
           addiu(8, 8, -1), xori(21, 8, 1), i(11, 21, 21, 1), rtype(0x23, 22, 0, 21), rtype(0x24, 22, 22, 19),
           rtype(0x21, 17, 16, 22), second ? lw(10, 16, 0) : lw(10, 17, 0), second ? lhu(11, 17, 0) : lhu(11, 16, 6),
           rtype(0x21, 12, 12, 10), rtype(0x21, 13, 13, 11), bne(8, 0, -11), addiu(14, 14, 1),
           rtype(0x21, 2, 12, 13)},
          {}};
}

// A loop whose block loads `n` words back to back (into r2..r7, r10, r11),
// the one at `through` through r17, which points at the data but for one of
// the last passes, where it points at `to`: the block leaves at its first
// load then, every address being checked there.
Program chain_leaving(const char* name, uint32_t n, uint32_t through, uint32_t to) {
  static const uint32_t dests[] = {2, 3, 4, 5, 6, 7, 10, 11};
  const uint32_t delta = to - kData;
  std::vector<uint32_t> w = {lui(19, delta >> 16), ori(19, 19, delta & 0xFFFFu), addiu(17, 16, 0), addiu(8, 0, 6),
                             // 0x10: the loop
                             addiu(8, 8, -1), xori(21, 8, 1), i(11, 21, 21, 1), rtype(0x23, 22, 0, 21),
                             rtype(0x24, 22, 22, 19), rtype(0x21, 17, 16, 22)};
  for (uint32_t k = 0; k < n; ++k) w.push_back(lw(dests[k], k == through ? 17 : 16, static_cast<int32_t>(4 * (k & 3))));
  w.insert(w.end(), {addiu(14, 14, 1), rtype(0x21, 12, 12, dests[n - 1]), rtype(0x21, 13, 13, 2)});
  w.push_back(bne(8, 0, 3 - static_cast<int32_t>(w.size())));
  w.insert(w.end(), {addiu(15, 15, 1), rtype(0x21, 2, 12, 13)});
  return {name, w, {}};
}

// A function's epilogue in a loop of `passes` passes: the loop's head saves
// a return address (r20, made out of alignment in the pass with r8 = 2 when
// `bad` is set) and r8 on a stack, the next block loads six words back to
// back from it ($31 first) and returns through $31 to the loop's last block.
Program epilogue_loop(const char* name, bool bad, uint32_t passes = 40) {
  std::vector<uint32_t> w = {addiu(29, 16, 0x400), addiu(8, 0, static_cast<int32_t>(passes)),
                             lui(20, (kCode + 0x60) >> 16), ori(20, 20, (kCode + 0x60) & 0xFFFFu),
                             // 0x10: the loop's head
                             addiu(8, 8, -1), xori(21, 8, 2), i(11, 21, 21, 1), rtype(0x21, 22, 20, bad ? 21 : 0),
                             sw(22, 29, 36), sw(8, 29, 32), beq(0, 0, 1), nop(),
                             // 0x30: the epilogue
                             lw(31, 29, 36), lw(4, 29, 32), lw(5, 29, 28), lw(6, 29, 24), lw(7, 29, 20), lw(9, 29, 16),
                             jr(31), addiu(10, 10, 1)};
  // 0x60: back from it
  w = placed_at(w, 0x60, {addiu(11, 11, 1), bne(8, 0, -(0x64 - 0x10) / 4 - 1 + 0), rtype(0x21, 12, 4, 11)});
  w.push_back(rtype(0x21, 2, 12, 10));
  return {name, w, {}};
}

// An insertion sort of twelve half-words kept on its own code page (as
// compiled code keeps its data beside its loops), stopped after `passes`
// passes of its outer loop: the filling loop, every move and every
// insertion store into the page the loop runs on and clear its
// executed-code bits, and the loop's words are marked again as they run.
Program insertion_sort_on_its_own_page(uint32_t passes) {
  static std::deque<std::string> names;
  names.push_back("an insertion sort over data on its own code page, stopped after " + std::to_string(passes) +
                  " passes");
  const uint32_t array = kCode + 0x800;
  return {names.back().c_str(),
          {lui(1, array >> 16), ori(1, 1, array & 0xFFFFu), addiu(2, 0, 12), addiu(3, 1, 0), addiu(4, 0, 77),
           // 0x14: the array filled
           rtype(0, 5, 0, 4, 2), rtype(0x21, 4, 4, 5), addiu(4, 4, 7), andi(4, 4, 0x3FF), sh(4, 3, 0),
           addiu(2, 2, -1), bne(2, 0, -7), addiu(3, 3, 2),
           // 0x34: a[i] inserted into a[0..i-1] for i = 1..passes
           addiu(12, 0, 0), addiu(13, 0, static_cast<int32_t>(passes)), addiu(11, 1, 2),
           // 0x40: the outer loop
           lhu(10, 11, 0), beq(0, 0, 5), addiu(3, 11, 0),
           // 0x4C: a word moved up
           sh(5, 3, 0), addiu(3, 7, -2), beq(1, 3, 12), nop(),
           // 0x5C: the inner loop's test
           lhu(5, 3, -2), nop(), rtype(0x2B, 8, 10, 5), bne(8, 0, -8), addiu(7, 3, 0),
           // 0x70: inserted
           addiu(12, 12, 1), sh(10, 7, 0), bne(12, 13, -15), addiu(11, 11, 2), beq(0, 0, 6), nop(),
           // 0x88: inserted at the start
           addiu(7, 1, 0), addiu(12, 12, 1), sh(10, 7, 0), bne(12, 13, -22), addiu(11, 11, 2),
           // 0x9C: the end
           lhu(14, 1, 0), nop(), addiu(15, 14, 1)},
          {}};
}

// A loop on the code page that calls a routine on the next page and, back
// from it, rewrites one of the routine's words (two instructions in turn)
// and stores beside its own code: the routine's page is dropped and decoded
// again at each pass, the loop's own page keeps what it measured.
Program stores_into_another_pages_code() {
  std::vector<uint32_t> w = {addiu(8, 0, 6), lui(9, (kCode + 0x1000) >> 16), ori(9, 9, (kCode + 0x1000) & 0xFFFFu),
                             lui(20, 0x2442), ori(20, 20, 0x0064), lui(21, 0x2442), ori(21, 21, 0x0001),
                             rtype(0x26, 21, 20, 21),
                             // 0x20: the loop
                             j(kCode + 0x1000), nop(),
                             // 0x28: back from the routine
                             sw(20, 9, 4), rtype(0x26, 20, 20, 21), sh(8, 9, -0x800), addiu(8, 8, -1), bne(8, 0, -7),
                             nop(),
                             // 0x40: to the stop address (after the routine)
                             j(kCode + 0x1014), nop()};
  // 0x1000: the routine; its second word is rewritten after each call
  return {"a store into another page's code, stores beside the loop's own code",
          placed_at(w, 0x1000, {addiu(3, 3, 2), addiu(2, 2, 1), xori(5, 3, 0x33), j(kCode + 0x28), addiu(4, 4, 1)}),
          {}};
}

// Where the JR that closes jr_loop's loop goes in the pass with r8 = 1.
enum class JrLast { kHead, kUnaligned, kStop, kOtherPage, kOtherSegment, kLow };

// A loop of `passes` passes closed by JR through r15 (the loop's head) from
// a block of its own: the head's block counts down, sets r15 and leaves for
// the exit (JR to the stop address through r13) after the last pass; the
// second block -- `body`, then JR r15 and `slot` -- jumps back. In the pass
// with r8 = 1, r15 is the head plus r19, which `last` sets: 0, 2 (the
// address error at the JR), the stop address, a routine on the next page
// (which goes back to the head through r14), the head through the user
// segment (the same page), a word in the low 64 KiB. `pad` words before
// the loop move where the dispatcher's debug poll falls within a pass.
// `head_more` ends the head's block before its branch.
Program jr_loop(const char* name, const std::vector<uint32_t>& body, uint32_t slot, JrLast last,
                uint32_t passes = 4500, uint32_t pad = 0, const std::vector<uint32_t>& head_more = {}) {
  static std::deque<std::string> names;
  names.push_back(std::string(name) + (pad ? ", " + std::to_string(pad) + " words before the loop" : std::string()));
  std::vector<uint32_t> w(7, nop());
  w[6] = addiu(8, 0, static_cast<int32_t>(passes));
  for (uint32_t k = 0; k < pad; ++k) w.push_back(addiu(2, 2, 1));
  const uint32_t head = kCode + 4 * static_cast<uint32_t>(w.size());
  w.insert(w.end(), {addiu(8, 8, -1), xori(21, 8, 1), i(11, 21, 21, 1), rtype(0x23, 22, 0, 21),
                     rtype(0x24, 22, 22, 19), rtype(0x21, 15, 14, 22)});
  w.insert(w.end(), head_more.begin(), head_more.end());
  const size_t exit_branch = w.size();
  w.insert(w.end(), {nop(), addiu(9, 9, 1)});
  w.insert(w.end(), body.begin(), body.end());
  w.insert(w.end(), {jr(15), slot});
  w[exit_branch] = beq(8, 0, static_cast<int32_t>(w.size() - exit_branch - 1));
  w.insert(w.end(), {jr(13), nop()});
  if (last == JrLast::kOtherPage) w = placed_at(w, 0x1000, {addiu(2, 2, 1), jr(14), addiu(3, 3, 1)});
  const uint32_t stop = kCode + 4 * static_cast<uint32_t>(w.size());
  uint32_t skew = 0;
  switch (last) {
    case JrLast::kHead: break;
    case JrLast::kUnaligned: skew = 2; break;
    case JrLast::kStop: skew = stop - head; break;
    case JrLast::kOtherPage: skew = kCode + 0x1000 - head; break;
    case JrLast::kOtherSegment: skew = 0u - 0x80000000u; break;
    case JrLast::kLow: skew = 0x80008000u - head; break;
  }
  const uint32_t set[] = {lui(14, head >> 16), ori(14, 14, head & 0xFFFFu), lui(13, stop >> 16),
                          ori(13, 13, stop & 0xFFFFu), lui(19, skew >> 16), ori(19, 19, skew & 0xFFFFu)};
  std::copy(std::begin(set), std::end(set), w.begin());
  return {names.back().c_str(), w, {}};
}

inline uint32_t jal(uint32_t target) { return (3u << 26) | ((target >> 2) & 0x3FFFFFFu); }

// Where jal_loop's call goes.
enum class JalTo { kSamePage, kNextPage, kSelf };

// A loop of `passes` passes that calls a routine with JAL from a block of
// its own: the head's block counts down and leaves for the exit (JAL to the
// stop address) after the last pass; the call's block -- `body`, then JAL
// and `slot` -- calls the routine (on the code page at 0x800, or on the
// next page; back from it, a block of two words calls it again; with kSelf a routine that calls itself down r23 levels,
// keeping its return address on a stack at the data's end), which returns
// with JR $31 (skipping the word after the call's slot when the slot moved
// $31 by 4); back from it the loop goes to its head. `pad` words before the
// loop move where the dispatcher's debug poll falls within a pass.
Program jal_loop(const char* name, const std::vector<uint32_t>& body, uint32_t slot, JalTo to,
                 uint32_t passes = 300, uint32_t pad = 0) {
  static std::deque<std::string> names;
  names.push_back(std::string(name) + (pad ? ", " + std::to_string(pad) + " words before the loop" : std::string()));
  const uint32_t routine = to == JalTo::kNextPage ? 0x1000 : 0x800;
  std::vector<uint32_t> w = {addiu(8, 0, static_cast<int32_t>(passes)), addiu(29, 16, 0x400)};
  for (uint32_t k = 0; k < pad; ++k) w.push_back(addiu(2, 2, 1));
  const int32_t head = static_cast<int32_t>(w.size());
  w.insert(w.end(), {addiu(8, 8, -1), xori(21, 8, 3), andi(23, 8, 3)});
  const size_t exit_branch = w.size();
  w.insert(w.end(), {nop(), addiu(9, 9, 1)});
  w.insert(w.end(), body.begin(), body.end());
  // (A second call from another place: the return address differs.)
  w.insert(w.end(), {jal(kCode + routine), slot, addiu(5, 5, 1), rtype(0x21, 6, 6, 2), addiu(7, 7, 1),
                     jal(kCode + routine), rtype(0x21, 7, 7, 3)});
  w.push_back(beq(0, 0, head - static_cast<int32_t>(w.size()) - 1));
  w.push_back(nop());
  w[exit_branch] = beq(8, 0, static_cast<int32_t>(w.size() - exit_branch - 1));
  const size_t exit_call = w.size();
  w.insert(w.end(), {nop(), nop()});
  std::vector<uint32_t> r = {addiu(2, 2, 1), xori(3, 2, 7), jr(31), addiu(4, 4, 1)};
  if (to == JalTo::kSelf)
    r = {// r23 levels down: the return address kept, r23 less one, the call, back up
         beq(23, 0, 8), addiu(2, 2, 1), addiu(29, 29, -8), sw(31, 29, 0), addiu(23, 23, -1),
         jal(kCode + routine), xori(3, 2, 7), lw(31, 29, 0), addiu(29, 29, 8), jr(31), addiu(4, 4, 1)};
  w = placed_at(w, routine, r);
  w[exit_call] = jal(kCode + 4 * static_cast<uint32_t>(w.size()));
  return {names.back().c_str(), w, {}};
}

const std::vector<Program>& programs() {
  static const std::vector<Program> p = [] {
    std::vector<Program> all = {
      {"register and immediate arithmetic",
       {addiu(8, 0, -5), lui(9, 0x7FFF), ori(9, 9, 0xFFFF), add(10, 9, 8), addi(11, 9, 1),
        rtype(0x23, 12, 8, 9), rtype(0x22, 13, 9, 8), rtype(0x24, 14, 9, 8), rtype(0x25, 15, 8, 0),
        rtype(0x26, 17, 9, 8), rtype(0x27, 18, 9, 0), rtype(0x2A, 19, 8, 9), rtype(0x2B, 20, 8, 9),
        slti(21, 8, -4), i(11, 8, 22, 3), xori(23, 9, 0x5555), andi(24, 8, 0xF0F0),
        rtype(0, 25, 0, 8, 4), rtype(2, 2, 0, 8, 28), rtype(3, 3, 0, 8, 2), rtype(4, 4, 9, 8),
        rtype(6, 5, 9, 8), rtype(7, 6, 9, 8)}},
      {"load delays: use in the slot, overwrite in the slot, chained loads",
       {lw(8, 16, 0), addiu(9, 8, 0), addiu(10, 8, 0), lw(11, 16, 4), addiu(11, 0, 5),
        lw(12, 16, 0), lw(13, 16, 4), rtype(0x21, 14, 12, 13), lh(15, 16, 2), lhu(17, 16, 6),
        lb(18, 16, 7), lbu(19, 16, 7), addiu(20, 19, 1)}},
      {"unaligned loads and stores",
       {lwl(8, 16, 5), lwr(8, 16, 2), lwr(9, 16, 1), lwl(9, 16, 6), swl(8, 16, 9), swr(9, 16, 14),
        sb(8, 16, 17), sh(9, 16, 20), sw(8, 16, 24), lw(10, 16, 8), nop()}},
      {"multiply, divide and the HI/LO stalls",
       {addiu(8, 0, -300), addiu(9, 0, 7777), mult(8, 9), mflo(10), mfhi(11), multu(8, 9),
        nop(), mflo(12), div(9, 8), mfhi(13), mflo(14), divu(8, 0), mflo(15), mthi(9), mfhi(17)}},
      {"conditional branches taken and not taken, J and JR",
       {addiu(8, 0, 3), addiu(9, 9, 1), addiu(8, 8, -1), bgtz(8, -3), addiu(10, 10, 2),
        blez(8, 2), nop(), addiu(11, 0, 1), bltz(8, 2), addiu(12, 0, 1), bgez(8, 2), addiu(13, 0, 1),
        addiu(14, 0, 1), lui(15, kCode >> 16), ori(15, 15, (kCode & 0xFFFFu) + 0x4C), jr(15),
        addiu(17, 0, 9), addiu(18, 0, 1), j(kCode + 0x58), addiu(19, 0, 4), addiu(20, 0, 1),
        addiu(21, 0, 2)}},
      {"a loop whose store lands in the delay slot, a load from the stored word",
       {addiu(8, 0, 4), addiu(9, 16, 0), addiu(8, 8, -1), sw(8, 9, 32), bne(8, 0, -3),
        addiu(9, 9, 4), lw(10, 16, 32), lw(11, 16, 44), nop(), rtype(0x21, 12, 10, 11)}},
      {"a long arithmetic loop (batches opened and closed on the way)",
       {addiu(8, 0, 300), lui(9, 0x04C1), ori(9, 9, 0x1DB7), rtype(0, 10, 0, 10, 1),
        rtype(0x26, 10, 10, 9), rtype(2, 11, 0, 10, 3), rtype(0x21, 12, 12, 11), addiu(8, 8, -1),
        bne(8, 0, -6), xori(13, 12, 0x5A5A), rtype(0x2B, 14, 13, 12)}},
      {"a loop that stores beside its own code (its page's records are dropped and taken back)",
       {addiu(8, 0, 5), lui(9, kCode >> 16), ori(9, 9, (kCode & 0xFFFFu) + 0x800), addiu(10, 10, 3),
        rtype(0, 11, 0, 10, 2), sw(10, 9, 0), rtype(0x21, 12, 12, 11), addiu(8, 8, -1), bne(8, 0, -6),
        addiu(9, 9, 4), lw(13, 9, -4), nop(), rtype(0x21, 14, 13, 12)}},
      {"load shadows ended by the arithmetic and branches after them",
       {addiu(8, 0, 6), lw(9, 16, 0), addiu(10, 10, 1), bne(8, 0, 2), addiu(8, 8, -1),
        rtype(0x21, 11, 11, 9), lhu(12, 16, 4), rtype(0x21, 13, 13, 12), beq(0, 0, 2), nop(),
        addiu(14, 14, 1), bgtz(8, -10), rtype(0x26, 15, 15, 10)}},
      {"a tight loop of 40,000 passes (past the check's periodic polls, deadlines and debug polls)",
       {lui(8, 0), ori(8, 8, 40000), addiu(9, 9, 1), xori(12, 9, 0x55), bne(8, 9, -3), rtype(0x21, 10, 10, 9),
        addiu(11, 10, 1)}},
      {"an address error in a branch delay slot",
       {addiu(8, 0, 1), beq(0, 0, 4), lw(9, 16, 2), addiu(10, 0, 1), addiu(11, 0, 1)}},
      {"load shadows consumed by runs and transfers (the loaded register touched inside or not)",
       {addiu(8, 0, 5), lw(9, 16, 0), addiu(10, 10, 1), addiu(11, 11, 2), xori(12, 12, 0x33),
        rtype(0, 13, 0, 12, 2), rtype(0x21, 14, 14, 9), addiu(15, 15, 1), addiu(8, 8, -1), bne(8, 0, -9),
        addiu(17, 17, 1), lhu(18, 16, 4), nop(), nop(), addiu(2, 2, 1), addiu(3, 3, 2), addiu(4, 4, 3),
        addiu(5, 5, 4), addiu(6, 6, 5), addiu(7, 7, 6), addiu(2, 2, 7), addiu(3, 3, 8), beq(0, 0, 2),
        rtype(0x21, 19, 19, 18), addiu(20, 0, 1), addiu(21, 21, 1), lw(22, 16, 8), nop(), nop(),
        bgtz(22, 2), addiu(23, 22, 1), addiu(24, 0, 1), lw(25, 16, 12), nop(), nop(), bgtz(8, 2),
        nop(), addiu(25, 25, 1), addiu(24, 24, 1)}},
      {"arithmetic into register 0 (its issue step only), also in a load's delay",
       {lui(8, 0x7FFF), ori(8, 8, 0xFFFF), addiu(9, 0, 1), add(0, 8, 9), rtype(0x21, 0, 8, 9), addiu(0, 8, 7),
        addi(0, 8, 1), rtype(0, 0, 0, 8, 3), rtype(0x2A, 0, 9, 8), lw(10, 16, 0), rtype(0x21, 0, 10, 10),
        rtype(0x21, 11, 10, 0), lw(12, 16, 4), addiu(0, 12, 1), rtype(0x21, 13, 12, 12), addiu(13, 13, 1)}},
      {"nested loops: the loop watch moves between them",
       {addiu(8, 0, 60), addiu(9, 0, 3), addiu(10, 10, 1), addiu(9, 9, -1), bne(9, 0, -3),
        xori(11, 10, 5), addiu(8, 8, -1), bne(8, 0, -7), rtype(0x21, 12, 12, 10), addiu(13, 12, 1)}},
      // The run from 0xFF4 goes on into the next page; the loop closes
      // back across the page end.
      {"a loop across a page end",
       placed_at({j(kCode + 0xFF0), nop()}, 0xFF0,
                 {addiu(8, 0, 5), addiu(9, 9, 1), xori(10, 9, 0x77), addiu(8, 8, -1), bne(8, 0, -4),
                  rtype(0x21, 11, 11, 9), lw(12, 16, 0), addiu(13, 12, 0), addiu(14, 14, 1)})},
      // A block of four words at 0xFF0 closes its loop from the next page,
      // a block without a transfer runs into the page end.
      {"blocks at a page end, the loop closed from the next page",
       placed_at({addiu(8, 0, 7), j(kCode + 0xFF0), nop()}, 0xFF0,
                 {addiu(9, 9, 3), xori(10, 9, 0x11), rtype(0, 11, 0, 10, 2), addiu(8, 8, -1), bne(8, 0, -5),
                  rtype(0x21, 12, 12, 11), addiu(13, 12, 1)})},
      {"a store into the running loop's block (the next pass runs the new word)",
       {lui(8, kCode >> 16), ori(8, 8, kCode & 0xFFFFu), lui(9, 0x2442), ori(9, 9, 0x0064), addiu(10, 0, 6),
        // 0x14: the loop; its first word is replaced by addiu $2, $2, 100 in the first pass
        addiu(2, 2, 1), addiu(3, 3, 2), sw(9, 8, 0x14), addiu(10, 10, -1), xori(4, 3, 0x7), bne(10, 0, -6),
        addiu(5, 5, 1), rtype(0x21, 6, 2, 3)}},
      {"a self-modifying loop whose rewritten word runs in the next block",
       {lui(8, kCode >> 16), ori(8, 8, kCode & 0xFFFFu), lui(9, 0x2442), ori(9, 9, 0x0064),
        // 0x10: the word that is replaced after its first run
        addiu(2, 2, 1), sw(9, 8, 0x10), addiu(10, 10, 1), slti(11, 10, 3), bne(11, 0, -5), nop()}},
      // The block that holds the stop address (and goes on past it) is
      // never taken at once.
      {"the caller's stop address inside a block",
       {addiu(8, 0, 9), addiu(9, 9, 1), xori(10, 9, 3), addiu(8, 8, -1), bne(8, 0, -4), nop(), addiu(11, 0, 1),
        addiu(12, 11, 2)},
       {addiu(13, 0, 1), addiu(14, 0, 2), beq(0, 0, -4), addiu(15, 0, 3)}},
      // Run again with the stop address inside a known block, then at the
      // target of a transfer the blocks would otherwise go on at.
      {"the caller's stop address inside a block known from an earlier run",
       {addiu(13, 0, 2), addiu(8, 0, 4), addiu(9, 9, 1), addiu(8, 8, -1), bne(8, 0, -3), nop(),
        // 0x18: the outer loop's block, taken at once from its second pass
        addiu(11, 11, 1), addiu(12, 12, 1), addiu(13, 13, -1), bne(13, 0, -9), nop()},
       {},
       0x1C},
      {"the caller's stop address at a transfer's target, the block there known",
       {addiu(8, 0, 4), addiu(9, 9, 1), addiu(8, 8, -1), bne(8, 0, -3), nop(), addiu(10, 0, 3),
        addiu(11, 11, 1), addiu(12, 12, 1), addiu(10, 10, -1), bne(10, 0, -4), nop()},
       {},
       0x14},
      {"a load whose delay ends in a loop's branch slot",
       {addiu(8, 0, 6), addiu(10, 10, 1), addiu(8, 8, -1), lw(9, 16, 0), bne(8, 0, -4), rtype(0x21, 11, 11, 9),
        addiu(12, 11, 1)}},
      // The loop runs into a vertical blank with the interrupt enabled in
      // I_MASK but not in the status register: the check has a request
      // pending from then on and no pump may be counted in place.
      {"an interrupt request pending from the middle of a long loop",
       {lui(1, 0x1F80), addiu(2, 0, 1), sw(2, 1, 0x1074), lui(8, 3), addiu(9, 9, 1), xori(12, 9, 0x55),
        bne(8, 9, -3), rtype(0x21, 10, 10, 9), lw(13, 1, 0x1070), nop(), addiu(14, 13, 0)}},
      // Polls of the interrupt controller that count their turns up to a
      // limit, as a wait for a serial device's acknowledge does (the turn's
      // only load, its register state never the same twice), over several
      // vertical blanks: the deadlines fall on every instruction of a turn.
      // Then a pure wait on I_STAT with its load in a branch's slot, I_MASK
      // polled by the uncached segment, loads back to back, and a poll
      // under a DMA bus hold.
      {"an interrupt-status poll that counts its turns up to a limit",
       {lui(7, 0x1F80), lui(2, 3), addiu(4, 0, 0), beq(0, 0, 3), nop(),
        // 0x14: the turn
        bne(5, 0, 6), nop(), lw(3, 7, 0x1070), addiu(4, 4, 1), andi(3, 3, 0x80), beq(3, 0, -6),
        rtype(0x2A, 5, 2, 4), addiu(6, 4, 1)}},
      {"polls of I_STAT and I_MASK after a RAM load, back to back, in slots and uncached, then a wait",
       {lui(1, 0x1F80), lui(7, 0xBF80), lui(8, 1), addiu(8, 8, -1), lw(15, 16, 0), lw(3, 7, 0x1074),
        lw(9, 1, 0x1070), bne(8, 0, -5), lw(10, 1, 0x1074), rtype(0x21, 11, 3, 9), addiu(12, 0, -2),
        sw(12, 1, 0x1070),
        // 0x30: the wait for the next vertical blank
        lw(13, 7, 0x1070), nop(), andi(13, 13, 1), beq(13, 0, -4), lw(14, 1, 0x1070), rtype(0x21, 15, 14, 10)}},
      {"an interrupt-status poll under a DMA bus hold",
       {lui(7, 0x1F80), addiu(8, 0, 20000), lw(3, 7, 0x1070), addiu(8, 8, -1), andi(3, 3, 0x80),
        bne(8, 0, -4), rtype(0x21, 9, 9, 3), addiu(10, 9, 1)},
       {}, 0, 3},
      // Blocks that hold a RAM load: the loaded value in place from the
      // second instruction after the load, its register's shadow ended by
      // a use, in the transfer or its slot, or consumed to its end.
      {"a load in a loop's block, its value used by the instruction after next",
       {addiu(8, 0, 40), lw(10, 16, 0), addiu(11, 11, 1), rtype(0x21, 12, 12, 10), addiu(8, 8, -1), bne(8, 0, -5),
        nop(), addiu(13, 12, 1)}},
      {"a load whose shadow ends in the loop's branch slot",
       {addiu(8, 0, 40), addiu(9, 9, 1), lh(10, 16, 2), addiu(11, 11, 1), addiu(13, 13, 1), addiu(8, 8, -1),
        bne(8, 0, -6), rtype(0x21, 12, 12, 10), addiu(14, 12, 1)}},
      {"a load whose shadow is consumed to its end, another whose shadow outlasts the block",
       {addiu(8, 0, 40), lhu(10, 16, 6), nop(), nop(), nop(), nop(), nop(), addiu(8, 8, -1), bne(8, 0, -8), nop(),
        // 0x30: a block whose load's shadow outlasts it, ended in the next one
        rtype(0x21, 12, 12, 10), addiu(8, 0, 40), lw(13, 16, 4), nop(), addiu(8, 8, -1), beq(0, 0, 1), nop(),
        rtype(0x21, 14, 14, 13), bne(8, 0, -7), nop(), rtype(0x21, 15, 15, 13)}},
      {"a loop over words until a zero one, branching on the loaded word",
       {addiu(17, 16, 0), lw(10, 17, 0), addiu(17, 17, 4), bne(10, 0, -3), rtype(0x21, 12, 12, 10),
        addiu(13, 12, 1)}},
      {"a load whose register the next instruction uses or overwrites, two loads in a block",
       {addiu(8, 0, 40), lw(10, 16, 0), rtype(0x21, 14, 14, 10), addiu(8, 8, -1), addiu(10, 10, 3),
        bne(8, 0, -5), nop(),
        addiu(8, 0, 40), lw(10, 16, 4), addiu(10, 0, 7), rtype(0x21, 12, 12, 10), addiu(8, 8, -1), bne(8, 0, -5),
        nop(), addiu(8, 0, 40), lw(10, 16, 0), nop(), lw(11, 16, 4), nop(), rtype(0x21, 12, 10, 11),
        addiu(8, 8, -1), bne(8, 0, -7), nop(), addiu(13, 12, 1)}},
      // Run again with the stop address inside the load block after the
      // inner loop (known from the first run's second outer pass), which
      // the engine reaches from the inner loop's last pass.
      {"the caller's stop address inside a known load block",
       {addiu(14, 0, 2), addiu(8, 0, 20), addiu(9, 9, 1), addiu(8, 8, -1), bne(8, 0, -3), nop(),
        // 0x18: the load block, closing the outer loop
        lw(10, 16, 0), addiu(11, 11, 1), rtype(0x21, 12, 12, 10), addiu(14, 14, -1), bne(14, 0, -10), nop(),
        addiu(13, 12, 1)},
       {},
       0x20},
      leaving_at_load("a block's load reaching the scratchpad in the last passes", 0x1F800000u),
      leaving_at_load("a block's load reaching an I/O register in the last passes", 0x1F801070u),
      leaving_at_load("a block's load reaching an unmapped address in the last passes", 0x1F000000u),
      leaving_at_load("a block's load out of alignment in the last passes", kData + 2),
      stores_beside_code_on_another_page(),
      // Blocks that hold stores: run in the blocks engine while they reach
      // plain RAM on a page that has not run code, left at the store for the
      // general loop otherwise.
      {"stores of each width in a loop's block, the loop stored over and over",
       {addiu(8, 0, 40), addiu(17, 16, 0),
        // 0x08: the loop's block: arithmetic, three stores, arithmetic, the branch
        addiu(9, 9, 3), sw(9, 17, 0x20), xori(10, 9, 0x5A5A), sh(10, 17, 0x26), sb(9, 17, 0x2B), addiu(8, 8, -1),
        bne(8, 0, -7), addiu(11, 11, 1), lw(12, 16, 0x20), lhu(13, 16, 0x26), lbu(14, 16, 0x2B),
        rtype(0x21, 15, 12, 13)}},
      leaving_at_store("a block's store reaching the scratchpad in the last passes", 0x1F800000u),
      leaving_at_store("a block's store reaching an I/O register in the last passes", 0x1F801074u),
      leaving_at_store("a block's store reaching an unmapped address in the last passes", 0x1F000000u),
      leaving_at_store("a block's store out of alignment in the last passes", kData + 2),
      leaving_at_store("a block's store reaching its own page in the last passes", kCode + 0x800),
      leaving_at_store("a block's store reaching the ROM in the last passes", 0xBFC00000u),
      leaving_at_load("a load and a store in a block, the store reaching I/O in the last passes", 0x1F801074u,
                      lw(10, 16, 0), false, sw(10, 17, 0)),
      {"a store into the next word of its own block (the new word runs at once)",
       {lui(8, kCode >> 16), ori(8, 8, kCode & 0xFFFFu), lui(9, 0x2442), ori(9, 9, 0x0064), addiu(10, 0, 3),
        // 0x14: the loop; the store replaces the word after it by addiu $2, $2, 100
        addiu(3, 3, 1), sw(9, 8, 0x1C), addiu(2, 2, 1), addiu(10, 10, -1), bne(10, 0, -5), nop(),
        rtype(0x21, 6, 2, 3)}},
      {"stores off plain RAM: scratchpad, I/O, unmapped, beyond RAM, ROM, KSEG2",
       {lui(1, 0x1F80), addiu(2, 0, 0x5A), addiu(8, 0, 3),
        // 0x0C: the loop, plain RAM stores between the others
        sw(2, 1, 0), sh(2, 1, 6), sb(2, 1, 9), sw(2, 16, 0x20), sw(0, 1, 0x1074), lui(3, 0x1F00), sw(2, 3, 0),
        lui(4, 0x0090), sw(2, 4, 0), lui(5, 0xBFC0), sh(2, 5, 2), lui(6, 0xFFFF), sb(2, 6, 1), sh(2, 16, 0x26),
        addiu(2, 2, 1), addiu(8, 8, -1), bne(8, 0, -18), nop(), lw(7, 1, 0), nop(), addiu(9, 7, 1)}},
      {"a word store out of alignment after a loop of stores",
       {addiu(8, 0, 3), addiu(9, 9, 1), sw(9, 16, 0x20), addiu(8, 8, -1), bne(8, 0, -4), nop(), sw(9, 16, 0x22),
        addiu(10, 0, 1)}},
      {"a half-word store out of alignment",
       {addiu(9, 0, 7), sh(9, 16, 0x24), sh(9, 16, 0x27), addiu(10, 0, 1)}},
      {"stores with the cache isolated, then plain again",
       {(0x10u << 26) | (8u << 16) | (12u << 11), nop(), lui(9, 1), rtype(0x25, 9, 9, 8), addiu(2, 0, 0x77),
        mtc0(9, 12), nop(), sw(2, 16, 0x20), sh(2, 16, 0x24), sb(2, 16, 0x28), mtc0(8, 12), nop(),
        sw(2, 16, 0x2C), lw(3, 16, 0x20), lw(4, 16, 0x2C), nop(), rtype(0x21, 5, 3, 4)}},
      leaving_at_load("a block's second load reaching the scratchpad in the last passes", 0x1F800000u,
                      lw(10, 17, 0), true),
      leaving_at_load("a block's second load reaching an I/O register in the last passes", 0x1F801070u,
                      lhu(10, 17, 0), true),
      leaving_at_load("a block's byte load reaching an I/O register in the last passes", 0x1F801070u,
                      lbu(10, 17, 0)),
      leaving_at_load("a block's second load, a byte, reaching an unmapped address in the last passes",
                      0x1F000000u, lb(10, 17, 0), true),
      // Blocks with a byte load and a word load (its address from the
      // byte), the loop closed by the instruction after the word load with
      // the loaded word used in the slot (the block's head reached from a
      // transfer outside the quiet state); bytes signed and unsigned.
      {"a table lookup per byte: a byte load and a word load in one block",
       {addiu(17, 16, 0), addiu(18, 16, 14), addiu(12, 0, -1),
        // 0x0C: the loop
        lbu(10, 17, 0), rtype(2, 11, 0, 12, 8), rtype(0x26, 10, 10, 12), andi(10, 10, 3), rtype(0, 10, 0, 10, 2),
        rtype(0x21, 10, 16, 10), lw(12, 10, 0), addiu(17, 17, 1), bne(17, 18, -9), rtype(0x26, 12, 11, 12),
        addiu(17, 16, 0), addiu(8, 0, 12),
        // 0x3C: signed bytes, the word load's shadow consumed to its end
        lb(10, 17, 3), addiu(11, 11, 1), rtype(0x21, 13, 13, 10), andi(14, 10, 12), rtype(0x21, 14, 16, 14),
        lh(15, 14, 2), addiu(8, 8, -1), nop(), nop(), nop(), nop(), bne(8, 0, -12), addiu(17, 17, 1),
        rtype(0x21, 2, 12, 13), rtype(0x21, 3, 15, 11)}},
      // (A transfer holding the bus lengthens a byte load: such blocks are
      // left to the general loop meanwhile.)
      {"byte loads in blocks while a transfer holds the bus",
       {addiu(17, 16, 0), addiu(18, 16, 14), addiu(12, 0, -1),
        lbu(10, 17, 0), rtype(2, 11, 0, 12, 8), rtype(0x26, 10, 10, 12), andi(10, 10, 3), rtype(0, 10, 0, 10, 2),
        rtype(0x21, 10, 16, 10), lw(12, 10, 0), addiu(17, 17, 1), bne(17, 18, -9), rtype(0x26, 12, 11, 12),
        addiu(13, 12, 1)},
       {},
       0,
       3},
      // A load just before the block's transfer: its value read in the slot
      // or not at all, its shadow outlasting the block (the next block
      // starts with it), the branch reading the register loaded just before
      // (the old value: not taken as a block), and a block leaving at its
      // second load while the other load's shadow would outlast it.
      {"a load just before the transfer, its shadow outlasting the block",
       {addiu(8, 0, 30), addiu(17, 16, 0),
        // 0x08: the value read in the slot
        addiu(9, 9, 1), lw(10, 16, 4), bne(8, 9, -3), rtype(0x21, 11, 11, 10),
        addiu(9, 0, 0),
        // 0x1C: not read; the next block begins in its shadow
        addiu(9, 9, 1), lhu(12, 16, 2), bne(8, 9, -3), addiu(13, 13, 1), addiu(14, 14, 1), rtype(0x21, 15, 15, 12),
        addiu(18, 0, 1),
        // 0x38: the branch reads the register loaded just before it (a
        // word loop ending one pass after the zero word)
        addiu(9, 9, 1), addiu(17, 17, 4), lw(18, 17, -4), bne(18, 0, -4), rtype(0x21, 19, 19, 18), addiu(25, 18, 1),
        // 0x50: two loads, the second one's shadow outlasting the block
        addiu(9, 0, 0), addiu(9, 9, 1), lw(20, 16, 0), nop(), rtype(0x21, 21, 21, 20), lw(22, 16, 8), bne(8, 9, -6),
        addiu(23, 23, 1), rtype(0x21, 24, 24, 22)}},
      // The loop entered at its second block (known from then on); the first
      // one's load shadow outlasts it and is consumed to its end by the
      // second one.
      {"a loop whose load block leaves its shadow to the known block after it",
       {addiu(8, 0, 20), j(kCode + 0x1C), nop(),
        // 0x0C: the load block, then at 0x1C the arithmetic block
        addiu(9, 9, 1), lw(10, 16, 4), beq(0, 0, 1), addiu(13, 13, 1),
        addiu(14, 14, 1), addiu(15, 15, 2), bne(8, 9, -7), nop(), rtype(0x21, 2, 15, 10)}},
      {"a block's second load, just before its transfer, reaching an I/O register in the last passes",
       {lui(19, (0x1F801070u - kData) >> 16), ori(19, 19, (0x1F801070u - kData) & 0xFFFFu), addiu(17, 16, 0),
        addiu(8, 0, 6),
        // 0x10: the loop, an arithmetic block and the loads' block (r17 at
        // the I/O register in the pass with r8 = 1)
        addiu(9, 9, 1), beq(0, 0, 1), addiu(24, 24, 1),
        addiu(8, 8, -1), xori(21, 8, 1), i(11, 21, 21, 1), rtype(0x23, 22, 0, 21), rtype(0x24, 22, 22, 19),
        rtype(0x21, 17, 16, 22), lw(26, 16, 4), nop(), rtype(0x21, 27, 27, 26), lw(10, 17, 0), bne(8, 0, -14),
        addiu(11, 11, 1), rtype(0x21, 12, 12, 10)}},
      // Two loads back to back: the first one's value read right after the
      // second (in place by then), the second one's shadow ended in the
      // block or outlasting it; not taken as such when the second one's base
      // is the first one's register or both load one register.
      {"two loads back to back in a loop's block",
       {addiu(8, 0, 20), addiu(17, 16, 0),
        // 0x08
        lw(10, 17, 0), lbu(11, 16, 5), rtype(0x21, 12, 12, 10), addiu(9, 9, 1), rtype(0x21, 13, 13, 11),
        addiu(8, 8, -1), bne(8, 0, -7), addiu(14, 14, 1),
        addiu(9, 0, -20),
        // 0x2C: the second one's shadow outlasting the block
        addiu(9, 9, 1), lh(15, 16, 6), lw(18, 16, 8), rtype(0x21, 20, 20, 15), bne(9, 0, -5), nop(),
        rtype(0x21, 21, 21, 18), addiu(8, 0, 20), sw(16, 16, 16),
        // 0x50: the second one's base the first one's register (it reads
        // the old value)
        addiu(22, 16, 4), lw(22, 16, 16), lw(23, 22, 0), addiu(8, 8, -1), rtype(0x21, 24, 24, 23), bne(8, 0, -6),
        nop(), addiu(8, 0, 20),
        // 0x70: one register loaded twice
        lw(25, 16, 0), lw(25, 16, 12), addiu(8, 8, -1), rtype(0x21, 3, 3, 25), bne(8, 0, -5), nop(),
        rtype(0x21, 2, 12, 13)}},
      pair_leaving("two loads back to back, the first one reaching the scratchpad in a late pass", 0x1F800000u,
                   false),
      pair_leaving("two loads back to back, the second one reaching an I/O register in a late pass", 0x1F801070u,
                   true),
      pair_leaving("two loads back to back, the second one out of alignment in a late pass", kData + 1, true),
      // The multiply/divide unit in blocks' delay slots: a multiply or
      // divide (by zero, MIN_INT by -1) folding the block's cycles, its
      // result read in the next block (a stall) or later; MTHI/MTLO.
      {"multiply, divide, MTHI and MTLO in the delay slots of loops' blocks",
       {addiu(8, 0, 24), lui(9, 0x8000), addiu(10, 0, -1), addiu(11, 0, 1234),
        // 0x10: the loop's blocks
        addiu(12, 12, 3), bne(8, 0, 1), div(9, 10), mflo(13), addiu(14, 14, 1), beq(0, 0, 1), mult(11, 8),
        rtype(0x21, 15, 15, 13), addiu(17, 17, 1), bgtz(8, 1), divu(11, 0), addiu(18, 18, 2), blez(8, 1), mthi(12),
        mfhi(19), addiu(20, 20, 1), bne(0, 8, 1), mtlo(20), addiu(8, 8, -1), bne(8, 0, -20), div(8, 0),
        mflo(21), mfhi(22), rtype(0x21, 2, 19, 21)}},
      // The multiply/divide unit between blocks: a result read while the
      // unit is busy (a stall), one cycle early (absorbed), in time, in a
      // load's shadow (the stall ends part of it), into register 0; a read
      // right after a store; DIV by zero and MIN_INT by -1.
      {"multiply and divide in a loop: results read busy, one cycle early, in time, in a load's shadow",
       {addiu(8, 0, 24), lui(9, 0x8000), addiu(10, 0, -1), addiu(11, 0, 1234),
        // 0x10: the loop
        mult(11, 8), mflo(12), addiu(13, 13, 1), mult(8, 11), nop(), nop(), nop(), nop(), nop(), mflo(14),
        multu(12, 11), nop(), nop(), nop(), nop(), nop(), nop(), mfhi(26),
        div(9, 10), mflo(15), mfhi(17), divu(11, 0), addiu(18, 18, 1), mflo(19), mthi(8), mfhi(20),
        div(11, 8), lw(25, 16, 0), nop(), nop(), mflo(21), rtype(0x21, 22, 22, 25), div(11, 0), mflo(23),
        div(10, 0), mfhi(0), sw(8, 16, 16), mflo(24), mtlo(24), mult(8, 11), nop(), nop(), nop(), nop(),
        addiu(8, 8, -1), mflo(27), bne(8, 0, -47), nop(), rtype(0x21, 2, 12, 24)}},
      // Loops that store into their own code page: the page's runs and
      // blocks stay while the stored words are not code, the words marked
      // again as they run; a store into a decoded word still drops them.
      {"a store into a decoded word of its own page in a loop that stores beside its code",
       {lui(8, kCode >> 16), ori(8, 8, kCode & 0xFFFFu), lui(9, 0x2442), ori(9, 9, 0x0064), lui(20, 0x2442),
        ori(20, 20, 0x0001), rtype(0x26, 21, 9, 20), addiu(10, 0, 6),
        // 0x20: the loop; the word at 0x34 is rewritten (two instructions in turn) before it runs
        addiu(3, 3, 1), sh(10, 8, 0x800), sw(9, 8, 0x34), rtype(0x26, 9, 9, 21), sh(3, 8, 0x804), addiu(2, 2, 1),
        addiu(10, 10, -1), bne(10, 0, -8), nop(), rtype(0x21, 6, 2, 3)}},
      stores_into_another_pages_code(),
      // Three stores into its own page in one block: each clears the page's
      // bits, the words between them run marked again before the next.
      {"a block storing three times into its own page",
       {lui(18, kCode >> 16), ori(18, 18, kCode & 0xFFFFu), addiu(8, 0, 7),
        // 0x0C: the loop's block
        addiu(9, 9, 1), sh(9, 18, 0x800), addiu(10, 10, 2), sw(10, 18, 0x804), addiu(11, 11, 3),
        sb(11, 18, 0x808), addiu(8, 8, -1), bne(8, 0, -8), nop(), rtype(0x21, 2, 9, 10)}},
      // A block's store into its own page goes the general way every other
      // pass (the cache isolated, so it does not reach RAM nor clear the
      // page's bits), after a pass whose store cleared them: the block's
      // words before the store are marked as they ran (the last pass is
      // such a one, and the bits are compared after it).
      {"a block's store into its own page with the cache isolated every other pass",
       {lui(18, kCode >> 16), ori(18, 18, kCode & 0xFFFFu), addiu(8, 0, 3), (0x10u << 26) | (20u << 16) | (12u << 11),
        lui(21, 1),
        // 0x14: the status register's isolation switched, a block on to the
        // next (entered from the quiet run, as the blocks engine is only
        // after a transfer there), then the block that stores
        rtype(0x26, 20, 20, 21), mtc0(20, 12), addiu(11, 11, 1), beq(0, 0, 1), nop(),
        addiu(9, 9, 1), sh(9, 18, 0x800), addiu(10, 10, 2), addiu(8, 8, -1), bne(8, 0, -10), nop(),
        rtype(0x21, 2, 9, 10)}},
      {"a block's store reaching a decoded word of its own page in the last passes, stores beside its code before",
       {lui(19, (kCode + 0x30 - kData) >> 16), ori(19, 19, (kCode + 0x30 - kData) & 0xFFFFu), addiu(17, 16, 0),
        addiu(8, 0, 8), lui(9, 0x2442), ori(9, 9, 0x0064), lui(18, kCode >> 16), ori(18, 18, kCode & 0xFFFFu),
        // 0x20: the loop's block; the store through r17 reaches the word at 0x30 in the last two passes
        addiu(25, 25, 1), sh(8, 18, 0x800), sw(9, 17, 0), addiu(11, 11, 1), addiu(2, 2, 1), addiu(8, 8, -1),
        xori(21, 8, 2), i(11, 21, 21, 1), rtype(0x23, 22, 0, 21), rtype(0x24, 22, 22, 19), rtype(0x21, 17, 17, 22),
        bne(8, 0, -12), nop(), rtype(0x21, 6, 2, 25)}},
      // Every kind of plain arithmetic in one run of a loop (the quiet run
      // makes such a run's operations one after another), its values moving
      // every pass; a write to register 0 among them.
      {"every kind of plain arithmetic in one run of a loop", [] {
         std::vector<uint32_t> w{addiu(8, 0, 20), lui(9, 0x8765), ori(9, 9, 0x4321), addiu(10, 0, -7)};
         const uint32_t loop = static_cast<uint32_t>(w.size());
         w.insert(w.end(), {rtype(0x00, 11, 0, 9, 3), rtype(0x02, 12, 0, 9, 5), rtype(0x03, 13, 0, 10, 2),
                            rtype(0x04, 14, 8, 9), rtype(0x06, 15, 8, 10), rtype(0x07, 17, 8, 10),
                            rtype(0x20, 18, 12, 8), rtype(0x21, 19, 18, 13), rtype(0x22, 20, 12, 8),
                            rtype(0x23, 21, 14, 15), rtype(0x24, 22, 9, 10), rtype(0x25, 23, 11, 13),
                            rtype(0x26, 24, 22, 23), rtype(0x27, 25, 24, 9), rtype(0x2A, 1, 10, 9),
                            rtype(0x2B, 2, 10, 9), addi(3, 8, -100), slti(4, 10, -3), i(11, 8, 5, 7),
                            andi(6, 9, 0xF0F0), ori(7, 10, 0x1234), xori(9, 9, 0x5A5A), lui(26, 0x1234),
                            rtype(0x21, 0, 9, 10), rtype(0x21, 27, 27, 25), addiu(10, 10, -13), addiu(8, 8, -1)});
         const int32_t back = static_cast<int32_t>(loop) - static_cast<int32_t>(w.size() + 1);
         w.insert(w.end(), {bne(8, 0, back), rtype(0x21, 28, 28, 24), rtype(0x21, 2, 27, 28)});
         return w;
       }()},
      // Long blocks back to back: the dispatcher's debug poll every 4096
      // instructions and the deadlines fall inside blocks, which must then
      // be left to the steps. (A pass of 40 instructions, 39 of them counted
      // by the dispatcher -- its count leaves out delay slots: over 4,200
      // passes a transfer lands on every count modulo 4096, the poll's too.)
      {"long blocks across the debug poll and the deadlines", [] {
         std::vector<uint32_t> w{addiu(8, 0, 4200)};
         // 0x04: the loop, 40 words with its transfer and slot
         for (int k = 0; k < 37; ++k) w.push_back(addiu(2 + k % 3, 2 + k % 3, k + 1));
         w.insert(w.end(), {addiu(8, 8, -1), bne(8, 0, -39), rtype(0x21, 5, 2, 3)});
         return w;
       }()},
      // The same with a load block beside a run in each pass (a pass of 21
      // words, 19 of them counted, over 4,500 passes): blocks whose cycles
      // are not their words meet the debug poll and the deadlines too.
      {"load blocks and runs across the debug poll and the deadlines", [] {
         std::vector<uint32_t> w{addiu(8, 0, 4500), lui(9, kData >> 16), ori(9, 9, kData & 0xFFFFu)};
         // 0x0C: the loop; its load block (the load's shadow ended inside)
         w.insert(w.end(), {lw(10, 9, 0), addiu(11, 11, 1), rtype(0x21, 13, 13, 10), addiu(12, 12, 3), beq(0, 0, 1),
                            nop()});
         // its run of arithmetic
         for (int k = 0; k < 12; ++k) w.push_back(addiu(2 + k % 3, 2 + k % 3, k + 1));
         w.insert(w.end(), {addiu(8, 8, -1), bne(8, 0, -20), addiu(14, 14, 1), rtype(0x21, 5, 2, 13)});
         return w;
       }()},
      // A block that stores beside its own code (the page's bits cleared)
      // and goes on to a block of arithmetic, whose words must be marked
      // again as they run, also in the last pass.
      {"a block of arithmetic after a store beside its own code in every pass",
       {addiu(8, 0, 6), lui(9, (kCode + 0x800) >> 16), ori(9, 9, (kCode + 0x800) & 0xFFFFu), addiu(2, 2, 1),
        // 0x10: the block that stores
        sw(8, 9, 0), addiu(2, 2, 1), beq(0, 0, 1), nop(),
        // 0x20: the block of arithmetic
        addiu(3, 3, 1), addiu(4, 4, 2), addiu(8, 8, -1), bne(8, 0, -8), nop(), rtype(0x21, 5, 2, 3)}},
      // Loops of 62 to 65 words with their transfer and slot: a block of
      // fewer than 64 words runs whole, a longer one is left to the steps.
      {"loops of 62, 63, 64 and 65 words", [] {
         std::vector<uint32_t> w;
         for (const int len : {62, 63, 64, 65}) {
           w.push_back(addiu(8, 0, 30));
           for (int k = 0; k < len - 3; ++k) w.push_back(addiu(2 + k % 3, 2 + k % 3, k + 1));
           w.insert(w.end(), {addiu(8, 8, -1), bne(8, 0, -(len - 1)), rtype(0x21, 5, 2, 3)});
         }
         return w;
       }()},
      // The multiply/divide unit inside blocks (not only in their slots):
      // each pass multiplies by a value of another size (the result's ready
      // cycle moves), so its reads come after a stall, one cycle early
      // (absorbed) or in time; DIV of MIN_INT by -1 and by zero, a read into
      // register 0, MTHI/MTLO read back at once.
      {"the multiply/divide unit inside a loop's block: reads after a stall, one cycle early, in time", [] {
         std::vector<uint32_t> w{addiu(8, 0, 24), lui(9, 0x8000), addiu(10, 0, -1), addiu(11, 0, 1)};
         const uint32_t loop = static_cast<uint32_t>(w.size());
         w.insert(w.end(), {rtype(4, 13, 8, 11), mult(13, 11), addiu(14, 14, 1), addiu(14, 14, 1), addiu(14, 14, 1),
                            addiu(14, 14, 1), mflo(15), multu(13, 8)});
         for (int k = 0; k < 7; ++k) w.push_back(addiu(2 + k % 3, 2 + k % 3, k + 1));
         w.push_back(mfhi(17));
         w.push_back(mult(13, 13));
         for (int k = 0; k < 11; ++k) w.push_back(addiu(2 + k % 3, 2 + k % 3, k + 1));
         w.insert(w.end(), {mflo(18), div(9, 10), mflo(19), mfhi(20), divu(8, 0), addiu(21, 21, 1), mflo(22), mfhi(0),
                            mthi(8), mtlo(13), mfhi(23), mflo(24), div(13, 0), mflo(25), addiu(8, 8, -1)});
         const int32_t back = static_cast<int32_t>(loop) - static_cast<int32_t>(w.size() + 1);
         w.insert(w.end(), {bne(8, 0, back), rtype(0x21, 2, 2, 15), rtype(0x21, 3, 17, 18)});
         return w;
       }()},
      // The unit in load blocks: after the load's shadow (a read that waits),
      // in it touching the loaded register (the shadow ends there), in it
      // without touching it (the block is left to the steps).
      {"the multiply/divide unit in load blocks, in and after the load's shadow",
       {addiu(8, 0, 20),
        // 0x04: the unit in the shadow, touching the loaded register
        lw(9, 16, 4), addiu(10, 10, 1), mult(9, 8), addiu(11, 11, 1), mflo(12), mfhi(13), beq(0, 0, 1), nop(),
        // 0x24: after the shadow, a read that waits
        lw(9, 16, 8), addiu(10, 10, 1), addiu(10, 10, 1), addiu(10, 10, 1), addiu(10, 10, 1), addiu(10, 10, 1),
        div(9, 8), mflo(14), beq(0, 0, 1), nop(),
        // 0x4C: in the shadow without touching the loaded register
        lw(9, 16, 0), addiu(10, 10, 1), mult(8, 8), mflo(15), addiu(8, 8, -1), bne(8, 0, -20),
        rtype(0x21, 2, 12, 14), rtype(0x21, 3, 13, 15)}},
      // Long blocks with the unit: folds keep each batch below 64 cycles in a
      // block of 90 words; one whose last batch would reach 64 cycles is left
      // to the steps.
      {"blocks of 90 words with the unit, folded on the way or not", [] {
         std::vector<uint32_t> w;
         for (const int gap : {40, 62}) {
           w.push_back(addiu(8, 0, 12));
           const uint32_t loop = static_cast<uint32_t>(w.size());
           w.push_back(mult(8, 8));
           for (int k = 0; k < 84 - gap; ++k) w.push_back(addiu(2 + k % 3, 2 + k % 3, k + 1));
           w.push_back(mflo(4));
           for (int k = 0; k < gap; ++k) w.push_back(addiu(2 + k % 3, 2 + k % 3, k + 1));
           w.push_back(addiu(8, 8, -1));
           const int32_t back = static_cast<int32_t>(loop) - static_cast<int32_t>(w.size() + 1);
           w.insert(w.end(), {bne(8, 0, back), rtype(0x21, 5, 5, 4)});
         }
         return w;
       }()},
      // Blocks whose reads wait across the debug poll and the deadlines
      // (4,200 passes of 21 words, a division's wait in each): the deadline
      // falls in a wait now and then, which must then be left to the steps.
      {"blocks with the unit's waits across the debug poll and the deadlines", [] {
         std::vector<uint32_t> w{addiu(8, 0, 4200), addiu(9, 0, 7)};
         const uint32_t loop = static_cast<uint32_t>(w.size());
         w.insert(w.end(), {addiu(2, 2, 1), divu(8, 9), addiu(3, 3, 1), mflo(10), rtype(0x21, 4, 4, 10), mult(8, 8)});
         for (int k = 0; k < 10; ++k) w.push_back(addiu(5 + k % 2, 5 + k % 2, k + 1));
         w.insert(w.end(), {mfhi(11), rtype(0x21, 7, 7, 11), addiu(8, 8, -1)});
         const int32_t back = static_cast<int32_t>(loop) - static_cast<int32_t>(w.size() + 1);
         w.insert(w.end(), {bne(8, 0, back), rtype(0x21, 12, 12, 4), rtype(0x21, 13, 7, 12)});
         return w;
       }()},
      // A multiply loop filling an array beside its own code through its
      // slot's store, run twice (the second time from the blocks engine,
      // its blocks measured): each pass clears the page's bits, the block's
      // words are marked again as they run (the bits compared after the
      // last pass).
      {"a block with the unit storing beside its own code in its slot",
       {addiu(10, 0, 7), lui(11, 0x41C6), ori(11, 11, 0x4E6D), addiu(20, 0, 2),
        // 0x10: the outer loop, two blocks on to the next
        lui(9, kCode >> 16), ori(9, 9, (kCode & 0xFFFFu) + 0x800), addiu(13, 9, 48), beq(0, 0, 1), nop(),
        addiu(14, 14, 1), beq(0, 0, 1), nop(),
        // 0x30: the block that stores
        mult(10, 11), addiu(9, 9, 2), mflo(10), addiu(10, 10, 0x3039), rtype(2, 12, 0, 10, 9), bne(13, 9, -6),
        sh(12, 9, -2), addiu(20, 20, -1), bne(20, 0, -17), nop(), rtype(0x21, 2, 10, 12)}},
      // Stores in blocks' slots: a multiply loop filling an array (the unit
      // inside the block), a run of arithmetic before its transfer.
      {"stores in the slots of blocks with and without the unit",
       {addiu(10, 0, 7), lui(11, 0x41C6), ori(11, 11, 0x4E6D), addiu(9, 16, 0x20), addiu(13, 16, 0x38),
        // 0x14: the multiply loop, a block on to the next, then the one that stores
        addiu(17, 17, 1), beq(0, 0, 1), nop(),
        mult(10, 11), addiu(9, 9, 4), mflo(10), addiu(10, 10, 0x3039), bne(13, 9, -8), sw(10, 9, -4),
        addiu(14, 0, 5),
        // 0x3C: a run and its transfer, a half-word store in the slot
        addiu(18, 18, 1), beq(0, 0, 1), nop(),
        addiu(15, 15, 3), addiu(14, 14, -1), bne(14, 0, -6), sh(15, 16, 0x3C), rtype(0x21, 2, 10, 15)}},
    };
    for (const auto& [name, to] : std::initializer_list<std::pair<const char*, uint32_t>>{
             {"a store in a block's slot reaching the scratchpad in the last passes", 0x1F800000u},
             {"a store in a block's slot reaching an I/O register in the last passes", 0x1F801074u},
             {"a store in a block's slot out of alignment in the last passes", kData + 2},
             {"a store in a block's slot reaching its own page in the last passes", kCode + 0x800},
             {"a store in a block's slot reaching a decoded word of its own page in the last passes", kCode + 4},
             {"a store in a block's slot reaching the ROM in the last passes", 0xBFC00000u}})
      all.push_back(leaving_at_slot_store(name, to));
    // Blocks begun in the shadow of a load that outlasted the block before:
    // the shadow ending in the next block's first, second or last word (by a
    // read, a write or consumed to its end), outlasting it too, a load, a
    // store or the multiply/divide unit in the next block in the shadow or
    // after it, a load there reaching an I/O register in one pass; the loop
    // long enough for deadlines, placed so that the debug poll falls at each
    // word of a pass.
    const uint32_t io = 0x1F801070u;
    const std::vector<Program> shadows = {
        shadow_into_next("a shadow ended by a read in the next block's first word", {rtype(0x21, 14, 14, 10)}, nop()),
        shadow_into_next("a shadow ended by a read in the next block's second word",
                         {addiu(15, 15, 1), rtype(0x21, 14, 14, 10)}, nop()),
        shadow_into_next("a shadow ended by a write in the next block", {addiu(10, 0, 7), rtype(0x21, 14, 14, 10)},
                         nop()),
        shadow_into_next("a shadow consumed to its end by the next block's last word",
                         {addiu(15, 15, 1), addiu(18, 18, 1)}, addiu(20, 20, 1)),
        shadow_into_next("a shadow ended by a read in the next block's slot", {addiu(15, 15, 1)},
                         rtype(0x21, 14, 14, 10)),
        shadow_into_next("a shadow outlasting the next block too", {}, nop()),
        shadow_into_next("a load in the next block in the shadow",
                         {addiu(15, 15, 1), lw(11, 16, 0), addiu(18, 18, 1), rtype(0x21, 14, 14, 11)}, nop()),
        shadow_into_next("a load as the next block's first word, in the shadow",
                         {lw(11, 16, 0), addiu(18, 18, 1), rtype(0x21, 14, 14, 11)}, nop()),
        shadow_into_next("two loads back to back in the next block, in the shadow",
                         {lw(11, 16, 0), lw(12, 16, 8), rtype(0x21, 14, 14, 11), rtype(0x21, 14, 14, 12)}, nop()),
        shadow_into_next("a load in the next block after the shadow ended",
                         {rtype(0x21, 14, 14, 10), addiu(15, 15, 1), lhu(11, 16, 2), addiu(18, 18, 1),
                          rtype(0x21, 14, 14, 11)},
                         nop()),
        shadow_into_next("a load just before the next block's transfer, its own shadow outlasting that block",
                         {addiu(15, 15, 1), lw(11, 16, 0)}, addiu(18, 18, 1)),
        shadow_into_next("a store in the next block in the shadow", {addiu(15, 15, 1), sw(15, 16, 8)}, nop()),
        shadow_into_next("a store in the next block after the shadow ended",
                         {rtype(0x21, 14, 14, 10), sw(14, 16, 8), addiu(15, 15, 1)}, nop()),
        shadow_into_next("the multiply/divide unit in the next block in the shadow", {mult(8, 8), mflo(15)}, nop()),
        shadow_into_next("the multiply/divide unit in the next block after the shadow ended",
                         {rtype(0x21, 14, 14, 10), mult(14, 8), addiu(18, 18, 1), mflo(15)}, nop()),
        shadow_into_next("the next block's load in the shadow reaching an I/O register in one pass",
                         {addiu(15, 15, 1), lw(11, 17, 0), addiu(18, 18, 1), rtype(0x21, 14, 14, 11)}, nop(), 0, 700,
                         io),
        shadow_into_next("the next block's first word, a load in the shadow, reaching an I/O register in one pass",
                         {lw(11, 17, 0), addiu(18, 18, 1), rtype(0x21, 14, 14, 11)}, nop(), 0, 700, io),
        shadow_into_next("the next block's second load reaching an I/O register in one pass",
                         {addiu(15, 15, 1), lw(11, 16, 0), addiu(18, 18, 1), rtype(0x21, 14, 14, 11), lw(12, 17, 0),
                          addiu(18, 18, 1), rtype(0x21, 14, 14, 12)},
                         nop(), 0, 700, io),
    };
    all.insert(all.end(), shadows.begin(), shadows.end());
    // Blocks that store before their first load, left at a store after the
    // block's run or at the load.
    all.push_back(stores_before_load("stores before a block's load", kData, true));
    all.push_back(stores_before_load("stores before a block's last word, a load", kData, false, true));
    for (const auto& [name, to] : std::initializer_list<std::pair<const char*, uint32_t>>{
             {"stores before a block's load, the second reaching an I/O register in one pass", 0x1F801074u},
             {"stores before a block's load, the second out of alignment in one pass", kData + 2},
             {"stores before a block's load, the second into a decoded word of its own page in one pass",
              kCode + 4},
             {"stores before a block's load, the second beside its own code in one pass", kCode + 0x800}})
      all.push_back(stores_before_load(name, to, true));
    for (const auto& [name, to] : std::initializer_list<std::pair<const char*, uint32_t>>{
             {"stores before a block's load reaching an I/O register in one pass", 0x1F801070u},
             {"stores before a block's load reaching the scratchpad in one pass", 0x1F800000u},
             {"stores before a block's load out of alignment in one pass", kData + 2}}) {
      all.push_back(stores_before_load(name, to, false));
      all.push_back(stores_before_load(name, to, false, true));
    }
    for (uint32_t pad = 1; pad < 14; ++pad) {
      all.push_back(shadow_into_next("a shadow ended by a read in the next block's first word",
                                     {rtype(0x21, 14, 14, 10)}, nop(), pad));
      all.push_back(shadow_into_next("a load in the next block in the shadow",
                                     {addiu(15, 15, 1), lw(11, 16, 0), addiu(18, 18, 1), rtype(0x21, 14, 14, 11)},
                                     nop(), pad));
    }
    for (uint32_t passes = 1; passes <= 11; ++passes) all.push_back(insertion_sort_on_its_own_page(passes));
    // Loads back to back: three to eight, one of them (the third, the
    // last) reaching an I/O register, the scratchpad or out of alignment in
    // one pass; a function's epilogue returning through a loaded $31, out of
    // alignment in one pass, and over 4,500 passes.
    all.push_back(chain_leaving("three loads back to back", 3, 9, kData));
    all.push_back(chain_leaving("eight loads back to back", 8, 9, kData));
    for (const auto& [name, n, through, to] :
         std::initializer_list<std::tuple<const char*, uint32_t, uint32_t, uint32_t>>{
             {"three loads back to back, the third reaching an I/O register in one pass", 3, 2, 0x1F801070u},
             {"six loads back to back, the third reaching the scratchpad in one pass", 6, 2, 0x1F800000u},
             {"six loads back to back, the last out of alignment in one pass", 6, 5, kData + 2},
             {"eight loads back to back, the last reaching an I/O register in one pass", 8, 7, 0x1F801070u}})
      all.push_back(chain_leaving(name, n, through, to));
    // (The third load's base is the first one's register, loaded with an
    // I/O register's address: not taken together.)
    all.push_back({"three loads back to back, the third through the first one's register",
                   {lui(23, 0x1F80), ori(23, 23, 0x1070), sw(23, 16, 16), addiu(8, 0, 5),
                    // 0x10: the loop
                    addiu(8, 8, -1), addiu(2, 16, 0), lw(2, 16, 16), lw(3, 16, 4), lw(4, 2, 0), addiu(14, 14, 1),
                    rtype(0x21, 12, 12, 4), bne(8, 0, -8), nop(), rtype(0x21, 13, 12, 3)},
                   {}});
    all.push_back(epilogue_loop("an epilogue returning through a loaded $31", false));
    all.push_back(epilogue_loop("an epilogue returning through a loaded $31, out of alignment in one pass", true));
    all.push_back(epilogue_loop("an epilogue returning through a loaded $31, 4,500 passes", false, 4500));
    // JR as a block's transfer: after arithmetic, alone, after loads (the
    // shadow reaching the transfer or outlasting the block), after a store;
    // one whose register the block writes (by arithmetic or a load) is left
    // to the steps. Each with the last pass going elsewhere.
    struct JrBody {
      const char* name;
      std::vector<uint32_t> words;
      std::vector<uint32_t> head_more;
    };
    const std::vector<JrBody> jr_bodies = {
        {"JR after arithmetic", {addiu(10, 10, 3), xori(11, 10, 5)}, {}},
        {"JR alone", {}, {}},
        {"JR after a load, its shadow reaching the transfer", {lw(10, 16, 4), addiu(11, 11, 1)}, {}},
        {"JR just after a load, its shadow outlasting the block", {addiu(11, 11, 1), lw(10, 16, 4)}, {}},
        {"JR after two loads back to back",
         {lw(10, 16, 0), lhu(11, 16, 6), addiu(12, 12, 1), rtype(0x21, 17, 10, 11)}, {}},
        {"JR after a store", {addiu(10, 10, 1), sw(10, 16, 8)}, {}},
        {"JR in a block begun in the shadow of the block before",
         {rtype(0x21, 10, 10, 23), addiu(11, 11, 1)}, {lw(23, 16, 0)}},
        {"JR in a load block begun in the shadow of the block before",
         {addiu(11, 11, 1), lw(10, 16, 4), addiu(11, 11, 1)}, {lw(23, 16, 0)}},
        // (The head's block leaves r15 at the head; the block itself sets
        // the last pass's target.)
        {"JR whose register the block writes", {rtype(0x21, 15, 15, 22), addiu(10, 10, 1)},
         {rtype(0x21, 15, 14, 0)}},
        {"JR whose register the block loads", {addiu(10, 10, 1), lw(15, 16, 16), addiu(10, 10, 1)},
         {sw(15, 16, 16), rtype(0x21, 15, 14, 0)}},
    };
    const std::pair<const char*, JrLast> jr_lasts[] = {{"back to the head", JrLast::kHead},
                                                      {"out of alignment", JrLast::kUnaligned},
                                                      {"to the stop address", JrLast::kStop},
                                                      {"to the next page", JrLast::kOtherPage},
                                                      {"to the head in the user segment", JrLast::kOtherSegment},
                                                      {"to the low 64 KiB", JrLast::kLow}};
    static std::deque<std::string> jr_names;
    for (const JrBody& body : jr_bodies)
      for (const auto& [last_name, last] : jr_lasts) {
        jr_names.push_back(std::string(body.name) + ", the last pass " + last_name);
        all.push_back(jr_loop(jr_names.back().c_str(), body.words, addiu(12, 12, 1), last, 300, 0, body.head_more));
      }
    // Long loops: the debug poll and the deadlines fall at every place of
    // the JR's block now and then, the slot the loop's store or a read of
    // the loaded register.
    for (uint32_t pad = 0; pad < 4; ++pad) {
      all.push_back(jr_loop("a JR loop of 4,500 passes", {addiu(10, 10, 3)}, addiu(12, 12, 1), JrLast::kHead, 4500, pad));
      all.push_back(jr_loop("a JR loop of 4,500 passes, a load and a store in its slot", {lw(10, 16, 4), addiu(11, 11, 1)},
                            sw(11, 16, 12), JrLast::kHead, 4500, pad));
      all.push_back(jr_loop("a JR loop of 4,500 passes, the loaded register read in its slot",
                            {addiu(11, 11, 1), lw(10, 16, 4)}, rtype(0x21, 17, 17, 10), JrLast::kHead, 4500, pad));
    }
    // JAL as a block's transfer: after arithmetic, alone, after a load
    // whose shadow has ended (or reaches the call: the general step makes
    // it), with the multiply/divide unit, a slot that reads or moves $31;
    // to the next page; a routine that calls itself (its words store and
    // load its return address); long loops across the debug poll and the
    // deadlines. Each ends with a JAL to the stop address.
    struct JalCase {
      const char* name;
      std::vector<uint32_t> body;
      uint32_t slot;
      JalTo to;
    };
    const std::vector<JalCase> jal_cases = {
        {"JAL after arithmetic", {addiu(10, 10, 3), xori(11, 10, 5)}, addiu(12, 12, 1), JalTo::kSamePage},
        {"JAL alone", {}, addiu(12, 12, 1), JalTo::kSamePage},
        {"JAL after a load whose shadow has ended", {lw(10, 16, 4), addiu(11, 11, 1), rtype(0x21, 12, 12, 10)},
         nop(), JalTo::kSamePage},
        {"JAL in a load's shadow", {addiu(11, 11, 1), lw(10, 16, 4), addiu(11, 11, 1)}, rtype(0x21, 12, 12, 10),
         JalTo::kSamePage},
        {"JAL after the multiply/divide unit", {mult(8, 9), addiu(11, 11, 1), mflo(12)}, addiu(13, 13, 1),
         JalTo::kSamePage},
        {"JAL whose slot reads the return address", {addiu(10, 10, 1)}, rtype(0x21, 14, 31, 0), JalTo::kSamePage},
        {"JAL whose slot moves the return address past the next word", {addiu(10, 10, 1)}, addiu(31, 31, 4),
         JalTo::kSamePage},
        {"JAL after a store", {addiu(10, 10, 1), sw(10, 16, 8)}, nop(), JalTo::kSamePage},
        {"JAL to the next page", {addiu(10, 10, 1)}, addiu(12, 12, 1), JalTo::kNextPage},
        {"JAL in a load's shadow to the next page", {addiu(11, 11, 1), lw(10, 16, 4), addiu(11, 11, 1)},
         rtype(0x21, 12, 12, 10), JalTo::kNextPage},
        {"JAL to a routine that calls itself", {addiu(10, 10, 1)}, addiu(12, 12, 1), JalTo::kSelf},
    };
    for (const JalCase& c : jal_cases) all.push_back(jal_loop(c.name, c.body, c.slot, c.to));
    // Run again stopping at the routine, its calls known from the first run.
    all.push_back(jal_loop("JAL to the caller's stop address", {addiu(10, 10, 3)}, addiu(12, 12, 1), JalTo::kSamePage));
    all.back().restop = 0x800;
    for (uint32_t pad = 0; pad < 4; ++pad) {
      all.push_back(jal_loop("a JAL loop of 4,500 passes", {addiu(10, 10, 3)}, addiu(12, 12, 1), JalTo::kSamePage,
                             4500, pad));
      all.push_back(jal_loop("a JAL loop of 4,500 passes into a routine that calls itself", {}, addiu(12, 12, 1),
                             JalTo::kSelf, 4500, pad));
      // Calls to the next page and returns from it in every pass (the stop
      // address on that page too): the debug poll and the deadlines fall
      // at the crossings now and then.
      all.push_back(jal_loop("a JAL loop of 4,500 passes to the next page", {addiu(10, 10, 3)}, addiu(12, 12, 1),
                             JalTo::kNextPage, 4500, pad));
    }
    return all;
  }();
  return p;
}

// Everything the guest and the host's bookkeeping can see, compared.
void expect_same_seen(const Seen& general, const Seen& fast, const Program& p) {
  expect_same_cpu(general.cpu, fast.cpu, p.name);
  EXPECT_EQ(general.cycles, fast.cycles) << p.name;
  EXPECT_EQ(general.insns, fast.insns) << p.name;
  EXPECT_EQ(general.ram, fast.ram) << p.name;
  EXPECT_EQ(general.exec_words, fast.exec_words) << p.name;
  EXPECT_EQ(general.dispatch_words, fast.dispatch_words) << p.name;
  EXPECT_EQ(general.exec_pages, fast.exec_pages) << p.name;
  EXPECT_EQ(general.last_store_pc, fast.last_store_pc) << p.name;
  EXPECT_EQ(general.stores, fast.stores) << p.name;
  EXPECT_EQ(general.fast_maintenance, fast.fast_maintenance) << p.name;
  EXPECT_EQ(general.paths.entries, fast.paths.entries) << p.name;
  EXPECT_EQ(general.paths.fast_sr, fast.paths.fast_sr) << p.name;
  EXPECT_EQ(general.paths.fast_none, fast.paths.fast_none) << p.name;
  EXPECT_EQ(general.paths.total_checks, fast.paths.total_checks) << p.name;
  EXPECT_EQ(general.paths.evaluations, fast.paths.evaluations) << p.name;
  EXPECT_EQ(general.decisions.skipped_none, fast.decisions.skipped_none) << p.name;
  EXPECT_EQ(general.decisions.skipped_sr, fast.decisions.skipped_sr) << p.name;
  EXPECT_EQ(general.since_last_pump, fast.since_last_pump) << p.name;
  EXPECT_EQ(general.polls, fast.polls) << p.name;
  EXPECT_EQ(general.poll_places, fast.poll_places) << p.name;
  EXPECT_EQ(general.debug_polls, fast.debug_polls) << p.name;
  EXPECT_EQ(general.io_accesses, fast.io_accesses) << p.name;
  EXPECT_EQ(general.deadline, fast.deadline) << p.name;
}

TEST_F(FastPath, SameMachineAsTheGeneralStep) {
  struct Mode {
    bool chain, blocks;
  };
  for (const Program& p : programs())
    for (const Mode mode : {Mode{true, true}, Mode{true, false}, Mode{false, false}}) {
      const Seen general = run(p, false);
      const Seen fast = run(p, true, mode.chain, true, mode.blocks);
      expect_same_seen(general, fast, p);
    }
}

// The same with the overlay loader active and no library for the code (the
// product flavour's interpreted run): every transfer of the blocks run back
// to back, of the quiet run and of the general loop is offered to the
// loader, which misses and remembers; the machine and the loader's count of
// each miss are the general step's in every mode.
TEST_F(FastPath, SameMachineAsTheGeneralStepWithTheOverlayLoaderActive) {
  struct Mode {
    const char* name;
    bool chain, blocks;
  };
  auto with_loader = [&](const Program& p, bool fast, const Mode& m, std::vector<uint64_t>* misses) {
    overlay_loader_reset_for_tests();
    overlay_loader_set_active(1);
    const Seen seen = run(p, fast, m.chain, true, m.blocks);
    misses->assign(26, 0);
    overlay_loader_get_miss_reasons(misses->data(), misses->data() + 13);
    overlay_loader_reset_for_tests();
    return seen;
  };
  const Mode general_mode{"general step", true, true};
  for (const Program& p : programs()) {
    std::vector<uint64_t> general_misses;
    const Seen general = with_loader(p, false, general_mode, &general_misses);
    for (const Mode& mode : {Mode{"blocks", true, true}, Mode{"no blocks", true, false},
                             Mode{"no chaining", false, false}}) {
      std::vector<uint64_t> misses;
      const Seen fast = with_loader(p, true, mode, &misses);
      SCOPED_TRACE(std::string(p.name) + ", " + mode.name + ", loader active");
      expect_same_seen(general, fast, p);
      EXPECT_EQ(general_misses, misses);
    }
  }
}

// Calls with the overlay loader active, whose callee's dispatch the blocks
// engine counts where the call is made, in both of the loader's states that
// answer a call's dispatch without a unit: misses it remembers (forgotten
// again while the passes' stores first reach pages of the low 64 KiB, which
// moves the code generation the memory is kept under) and a tier hold (a
// replay), whose misses are counted and witnessed at every dispatch. The
// machine, each miss count and the hold's witness are the general step's in
// every mode.
TEST_F(FastPath, CallsWithTheOverlayLoaderActiveCountTheCalleeAsTheGeneralStep) {
  struct Mode {
    const char* name;
    bool chain, blocks;
  };
  struct Counted {
    std::vector<uint64_t> misses;
    uint64_t dispatch_checks, blocked_dispatches;
  };
  auto with_loader = [&](const Program& p, bool fast, const Mode& m, bool held, Counted* counted) {
    overlay_loader_reset_for_tests();
    overlay_loader_set_active(1);
    if (held) EXPECT_EQ(overlay_loader_tier_hold(kOverlayTierHolderReplay), 1);
    const Seen seen = run(p, fast, m.chain, true, m.blocks);
    counted->misses.assign(26, 0);
    overlay_loader_get_miss_reasons(counted->misses.data(), counted->misses.data() + 13);
    OverlayTierWitness w{};
    overlay_loader_tier_witness(&w);
    counted->dispatch_checks = w.dispatch_checks;
    counted->blocked_dispatches = w.blocked_dispatches;
    overlay_loader_reset_for_tests();
    return seen;
  };
  // (The store's page steps through the low 64 KiB, one page a pass.)
  const std::vector<uint32_t> low_store = {addiu(10, 10, 0x1000), andi(10, 10, 0xF000), sw(9, 10, 0)};
  const std::vector<Program> calls = {
      jal_loop("JAL after arithmetic, the loader", {addiu(10, 10, 3), xori(11, 10, 5)}, addiu(12, 12, 1),
               JalTo::kSamePage),
      jal_loop("JAL whose callee's remembered miss is forgotten in the first passes", low_store, addiu(12, 12, 1),
               JalTo::kSamePage),
      jal_loop("JAL to a routine that calls itself, its misses forgotten in the first passes", low_store,
               addiu(12, 12, 1), JalTo::kSelf),
      jal_loop("JAL to the next page, its misses forgotten in the first passes", low_store, addiu(12, 12, 1),
               JalTo::kNextPage),
      jal_loop("a JAL loop of 4,500 passes, the loader", {addiu(10, 10, 3)}, addiu(12, 12, 1), JalTo::kSamePage,
               4500, 1),
      jal_loop("a JAL loop of 4,500 passes into a routine that calls itself, the loader", {}, addiu(12, 12, 1),
               JalTo::kSelf, 4500, 2),
  };
  const Mode general_mode{"general step", true, true};
  for (const bool held : {false, true})
    for (const Program& p : calls) {
      Counted general_counted;
      const Seen general = with_loader(p, false, general_mode, held, &general_counted);
      // (What the case is about: the callee's dispatches are answered as
      // remembered misses, or by the hold, not only by deciding afresh.)
      EXPECT_GT(general_counted.misses[held ? 5 : 0] + general_counted.misses[13 + (held ? 5 : 0)], 100u)
          << p.name << (held ? ", held" : "");
      if (held) EXPECT_GT(general_counted.blocked_dispatches, 100u) << p.name;
      for (const Mode& mode : {Mode{"blocks", true, true}, Mode{"no blocks", true, false},
                               Mode{"no chaining", false, false}}) {
        Counted counted;
        const Seen fast = with_loader(p, true, mode, held, &counted);
        SCOPED_TRACE(std::string(p.name) + ", " + mode.name + (held ? ", the tier held" : ", loader active"));
        expect_same_seen(general, fast, p);
        EXPECT_EQ(general_counted.misses, counted.misses);
        EXPECT_EQ(general_counted.dispatch_checks, counted.dispatch_checks);
        EXPECT_EQ(general_counted.blocked_dispatches, counted.blocked_dispatches);
      }
    }
}

// A machine booted in a process that already ran one (a rematch) makes its
// interrupt checks where a fresh process's machine makes them: the cadence the
// last machine left (the entry poll's count, the instructions since the last
// pump) would otherwise move a check, and the periodic polls after it.
uint32_t s_left_entry_polls = 0;

TEST_F(FastPath, ABootStartsTheCheckCadenceAfresh) {
  const Program& p = programs().front();
  const Seen fresh = run(p, true);
  resync_cadence = false;
  struct Case {
    uint32_t entries;  // entries the last machine made since its last poll
    bool reset;        // the boot's reset made
    bool same;         // the run makes its checks as the fresh one
  };
  for (const Case c : {Case{63, true, true}, Case{17, true, true}, Case{63, false, false}}) {
    s_left_entry_polls = c.entries;
    before_run = c.reset ? +[] {
      s_interp_entry_poll = s_left_entry_polls;
      s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run - 3000;
      dirty_ram_irq_ambient_reset_for_boot();
    } : +[] { s_interp_entry_poll = s_left_entry_polls; };
    const Seen again = run(p, true);
    const bool same = again.fast_maintenance == fresh.fast_maintenance && again.polls == fresh.polls &&
                      again.paths.entries == fresh.paths.entries && again.since_last_pump == fresh.since_last_pump;
    EXPECT_EQ(same, c.same) << "entries " << c.entries << " reset " << c.reset;
    if (c.same) expect_same_seen(fresh, again, p);
  }
  before_run = nullptr;
  resync_cadence = true;
}

// Loops that store beside their own code, with the instruction cache on
// and off: the fast path (its blocks taking the stores) leaves the machine,
// the code page and the executed-code bits as the general step does.
TEST_F(FastPath, StoresBesideCodeWithTheCacheOnAndOff) {
  const std::vector<Program> cases = {insertion_sort_on_its_own_page(11), stores_into_another_pages_code()};
  for (const bool cache : {true, false}) {
    setenv("PSX_ICACHE", cache ? "1" : "0", 1);
    g_psx_icache_env = -1;
    for (const Program& p : cases) {
      const Seen general = run(p, false);
      EXPECT_EQ(g_psx_icache_active != 0, cache) << p.name;
      const Seen fast = run(p, true);
      expect_same_cpu(general.cpu, fast.cpu, p.name);
      EXPECT_EQ(general.cycles, fast.cycles) << p.name << (cache ? ", cache on" : ", cache off");
      EXPECT_EQ(general.ram, fast.ram) << p.name;
      EXPECT_EQ(general.exec_words, fast.exec_words) << p.name;
      EXPECT_EQ(general.dispatch_words, fast.dispatch_words) << p.name;
      EXPECT_EQ(general.exec_pages, fast.exec_pages) << p.name;
    }
  }
  unsetenv("PSX_ICACHE");
  g_psx_icache_env = -1;
}

// The same with the instruction cache's model off (the blocks then ask
// nothing of it).
TEST_F(FastPath, SameMachineAsTheGeneralStepWithTheCacheModelOff) {
  const int env = g_psx_icache_env;
  g_psx_icache_env = 0;  // read again at every reset of the CPU
  for (const Program& p : programs()) {
    const Seen general = run(p, false);
    const Seen fast = run(p, true);
    EXPECT_EQ(g_psx_icache_active, 0) << p.name;
    expect_same_seen(general, fast, p);
  }
  g_psx_icache_env = env;
}

// Where the dispatch must end at a JR's target in the last pass of a loop:
// a clean page after the code's, a dirty page in the low 64 KiB. (A call
// there is the call path's.)
struct EndCase {
  Program program;
  void (*setup)();
  uint32_t page;  // the RAM page where the dispatch ends
};
void next_page_clean() {
  g_overlay_region_floor = (kCode & 0x1FFFFFFFu) + 0x2000;
  dirty_ram_mark_executable_range(kCode & 0x1FFFFFFFu, 0x1000);
}
void low_page_dirty() { dirty_ram_mark_executable_range(0x8000, 0x1000); }

TEST_F(FastPath, ATransferToACleanPageOrTheLow64KiBEndsTheDispatchThere) {
  const uint32_t floor = g_overlay_region_floor;
  std::vector<uint32_t> bitmap(dirty_ram_get_bitmap_word_count());
  for (uint32_t k = 0; k < bitmap.size(); ++k) bitmap[k] = dirty_ram_get_bitmap_word(k);
  const EndCase cases[] = {
      {jr_loop("a JR loop whose last pass goes to a clean page", {addiu(10, 10, 3)}, addiu(12, 12, 1),
               JrLast::kOtherPage, 300),
       next_page_clean, ((kCode & 0x1FFFFFFFu) >> 12) + 1},
      {jr_loop("a JR loop whose last pass goes to a dirty page in the low 64 KiB", {addiu(10, 10, 3)},
               addiu(12, 12, 1), JrLast::kLow, 300),
       low_page_dirty, 8},
  };
  struct Mode {
    bool chain, blocks;
  };
  for (const EndCase& c : cases) {
    before_run = c.setup;
    for (const Mode mode : {Mode{true, true}, Mode{true, false}, Mode{false, false}}) {
      const Seen general = run(c.program, false);
      const Seen fast = run(c.program, true, mode.chain, true, mode.blocks);
      EXPECT_EQ((fast.cpu.pc & 0x1FFFFFFFu) >> 12, c.page) << c.program.name;
      expect_same_seen(general, fast, c.program);
    }
    g_overlay_region_floor = floor;
    dirty_ram_set_bitmap_words(bitmap.data(), static_cast<uint32_t>(bitmap.size()));
  }
  before_run = nullptr;
}

// A program that rewrites an instruction it has already run (decoded) on
// its own page, then runs it again: the new word runs, in both steps.
TEST_F(FastPath, RewrittenCodeRunsTheNewWords) {
  const uint32_t replacement = addiu(2, 2, 100);
  const Program p{"self-modifying loop",
                  {lui(8, kCode >> 16), ori(8, 8, kCode & 0xFFFFu), lui(9, replacement >> 16),
                   ori(9, 9, replacement & 0xFFFFu),
                   // 0x10: the word that is replaced after its first run
                   addiu(2, 2, 1), sw(9, 8, 0x10), addiu(10, 10, 1), slti(11, 10, 3),
                   bne(11, 0, -5), nop()}};
  const Seen general = run(p, false);
  const Seen fast = run(p, true);
  EXPECT_EQ(general.cpu.gpr[2], 201u);
  EXPECT_EQ(fast.cpu.gpr[2], 201u);
  expect_same_cpu(general.cpu, fast.cpu, p.name);
  EXPECT_EQ(general.cycles, fast.cycles);
  EXPECT_EQ(general.exec_words, fast.exec_words);
}

// Code replaced wholesale under a decoded page (as a restore of RAM does)
// is decoded again once the restore says so.
TEST_F(FastPath, ARestoreOfRamDropsTheDecodedWords) {
  use_switches(true, true);
  put(kCode, {addiu(2, 0, 1), nop()});
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, kCode + 8), 1);
  ASSERT_EQ(cpu.gpr[2], 1u);
  const uint32_t word = addiu(2, 0, 2);
  std::memcpy(memory_get_ram_ptr() + (kCode & 0x1FFFFFFFu), &word, 4);  // behind the store path
  overlay_watch_invalidate_after_ram_restore();
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, kCode + 8), 1);
  EXPECT_EQ(cpu.gpr[2], 2u);
}

// The same for a loop whose block has run at once: after the restore the
// block is measured again from the new words.
TEST_F(FastPath, ARestoreOfRamUnderAKnownLoopRunsTheNewWords) {
  use_switches(true, true);
  // 0x04: the loop, 12 passes adding 1 to $2
  put(kCode, {addiu(8, 0, 12), addiu(2, 2, 1), addiu(3, 3, 2), addiu(8, 8, -1), bne(8, 0, -4), nop(), nop()});
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, kCode + 0x18), 1);
  ASSERT_EQ(cpu.gpr[2], 12u);
  const uint32_t word = addiu(2, 2, 10);
  std::memcpy(memory_get_ram_ptr() + ((kCode + 4) & 0x1FFFFFFFu), &word, 4);  // behind the store path
  overlay_watch_invalidate_after_ram_restore();
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, kCode + 0x18), 1);
  EXPECT_EQ(cpu.gpr[2], 132u);
  EXPECT_EQ(cpu.gpr[3], 48u);
}

// A loop that waits for the vertical blank, dividing as it goes and reading
// each quotient one pass later (every pass stalls on the previous pass's
// divide): repeating its passes leaves the same machine as running every
// one, with the overlay loader inactive or active (then its transfers are
// remembered misses, counted for the repeated passes as well).
TEST_F(FastPath, AWaitingLoopThatDividesRepeatsExactly) {
  // (The second divides in the delay slot of a block the blocks engine runs,
  // and reads the quotient after the loop.)
  for (const Program& p :
       {Program{"waiting for the vertical blank with a divide",
                {lui(1, 0x1F80), addiu(8, 0, 1000), addiu(9, 0, 3), divu(8, 9),
                 // 0x10: the loop
                 mflo(10), divu(8, 9), lw(11, 1, 0x1070), nop(), andi(11, 11, 1), beq(11, 0, -6),
                 nop(), addiu(12, 10, 1)},
                {}},
        Program{"waiting for the vertical blank with a divide in a block's delay slot",
                {lui(1, 0x1F80), addiu(8, 0, 1000), addiu(9, 0, 3), divu(8, 9),
                 // 0x10: the loop
                 addiu(13, 0, 1), beq(0, 0, 1), nop(), addiu(14, 0, 2), beq(0, 0, 1), divu(8, 9),
                 lw(11, 1, 0x1070), nop(), andi(11, 11, 1), beq(11, 0, -10), nop(), mflo(10), addiu(12, 10, 1)},
                {}}})
    a_waiting_loop_that_divides(p);
}

void FastPath::a_waiting_loop_that_divides(const Program& p) {
  struct Mode {
    const char* name;
    bool fast, chain, repeat;
  };
  const Mode modes[] = {{"general step", false, true, false},
                        {"fast, every pass", true, true, false},
                        {"fast, every pass, no chaining", true, false, false},
                        {"fast, repeated", true, true, true},
                        {"fast, repeated, no chaining", true, false, true}};
  for (const bool loader : {false, true}) {
    std::vector<Seen> seen;
    std::vector<std::vector<uint64_t>> misses;
    for (const Mode& m : modes) {
      overlay_loader_reset_for_tests();
      if (loader) overlay_loader_set_active(1);
      const uint64_t repeats = g_dirty_ram_repeats;
      seen.push_back(run(p, m.fast, m.chain, m.repeat));
      const uint64_t repeated = g_dirty_ram_repeats - repeats;
      if (m.repeat)
        EXPECT_GT(repeated, 0u) << p.name << ", " << m.name << " loader " << loader;
      else
        EXPECT_EQ(repeated, 0u) << p.name << ", " << m.name << " loader " << loader;
      std::vector<uint64_t> row(26);
      overlay_loader_get_miss_reasons(row.data(), row.data() + 13);
      misses.push_back(row);
      overlay_loader_reset_for_tests();
    }
    const Seen& every = seen[0];
    EXPECT_EQ(every.cpu.gpr[12], 334u) << p.name;
    if (loader) { EXPECT_GT(misses[0][ovl::kMissCached], 1000u) << p.name; }
    for (std::size_t i = 1; i < seen.size(); ++i) {
      const std::string name = std::string(p.name) + ", " + modes[i].name + (loader ? ", loader active" : "");
      expect_same_cpu(every.cpu, seen[i].cpu, name.c_str());
      EXPECT_EQ(every.cycles, seen[i].cycles) << name;
      EXPECT_EQ(every.insns, seen[i].insns) << name;
      EXPECT_EQ(every.paths.total_checks, seen[i].paths.total_checks) << name;
      EXPECT_EQ(every.paths.evaluations, seen[i].paths.evaluations) << name;
      EXPECT_EQ(every.since_last_pump, seen[i].since_last_pump) << name;
      EXPECT_EQ(every.polls, seen[i].polls) << name;
      EXPECT_EQ(misses[0], misses[i]) << name;
    }
  }
}

// ---- Loops that only wait ------------------------------------------------------

struct RunSeen {
  KtbRunResult result;
  uint64_t regs = 0, ram = 0;
  uint64_t io_reads = 0, io_hash = kPsxFnv64Basis;
  uint64_t io_when = kPsxFnv64Basis;  // the reads' cycles, addresses and widths only
  uint64_t deliveries = 0, repeats = 0;
};

RunSeen s_run;
const PsxDebugLink* s_session_debug = nullptr;
PsxDebugLink s_hooked;

void trace_read(uint32_t address, uint32_t value, int width) {
  uint64_t h = psx_fnv64_mix(s_run.io_hash, psx_cycle_count);
  h = psx_fnv64_mix(h, address);
  h = psx_fnv64_mix(h, static_cast<uint64_t>(width));
  uint64_t w = psx_fnv64_mix(s_run.io_when, psx_cycle_count);
  w = psx_fnv64_mix(w, address);
  s_run.io_when = psx_fnv64_mix(w, static_cast<uint64_t>(width));
  s_run.io_hash = psx_fnv64_mix(h, value);
  ++s_run.io_reads;
}

void install_trace(CPUState*, void*) {
  s_session_debug = g_psx_links.debug;
  s_hooked = *s_session_debug;
  s_hooked.debug_server_trace_mmio_read = trace_read;
  s_hooked.mmio_read_trace_live = nullptr;  // every read is traced
  psx_link_install_debug(&s_hooked);
}

// Makes `poll` the debug server's poll over the trace (after install_trace);
// returns the session's own, which `poll` calls on.
using DebugPoll = void (*)();
DebugPoll hook_debug_poll(DebugPoll poll) {
  s_hooked.debug_server_poll = poll;
  psx_link_install_debug(&s_hooked);
  return s_session_debug->debug_server_poll;
}

// Runs `opt` and keeps what the comparisons look at in s_run: the outcome,
// the registers (with the multiplier's ready cycle when asked), RAM, the
// interrupt deliveries counted from the session start and the repeated passes.
void run_and_take(const KtbRunOptions& opt, bool with_muldiv_ready) {
  const uint64_t repeats = g_dirty_ram_repeats;
  s_run.result = ktb_run_rom(opt);
  psx_link_install_debug(s_session_debug);
  const CPUState* cpu = ktb_cpu();
  s_run.regs = psx_fnv64_words_le(kPsxFnv64Basis, cpu->gpr, 32);
  s_run.regs = psx_fnv64_words_le(s_run.regs, &cpu->pc, 3);
  if (with_muldiv_ready) s_run.regs = psx_fnv64_mix(s_run.regs, cpu->muldiv_ready_cycle);
  s_run.ram = psx_fnv64_bytes(kPsxFnv64Basis, memory_get_ram_ptr(), 2u << 20);
  s_run.deliveries = psx_exception_deliveries();
  s_run.repeats = g_dirty_ram_repeats - repeats;
}

RunSeen run_rom(const char* rom, uint64_t frames, bool repeat) {
  use_switches(true, repeat);
  s_run = RunSeen{};
  KtbRunOptions opt;
  opt.rom_path = std::string(KESTRALON_TEST_BINARY_DIR) + "/guest/" + rom;
  opt.max_cycles = frames * 564480ull;
  opt.after_init = install_trace;
  run_and_take(opt, false);
  restore_switches();
  return s_run;
}

// The run with every pass run and the run with passes repeated left the
// same machine, read trace and interrupt deliveries.
void expect_same_run(const RunSeen& every, const RunSeen& repeated) {
  EXPECT_EQ(every.result.cycles, repeated.result.cycles);
  EXPECT_EQ(every.result.interpreted_instructions, repeated.result.interpreted_instructions);
  EXPECT_EQ(every.regs, repeated.regs);
  EXPECT_EQ(every.ram, repeated.ram);
  EXPECT_EQ(every.io_reads, repeated.io_reads);
  EXPECT_EQ(every.io_hash, repeated.io_hash);
  EXPECT_EQ(every.deliveries, repeated.deliveries);
}

// Polling I_STAT and watching a RAM counter that the vertical-blank handler
// bumps: repeated passes leave the same machine and the same read trace
// (every I_STAT read at its own cycle) as running every pass.
TEST(LoopRepeat, SameRunAsRunningEveryPass) {
  for (const char* rom : {"colour_bars_forever.rom", "colour_bars_irq.rom"}) {
    const RunSeen every = run_rom(rom, 5, false);
    const RunSeen repeated = run_rom(rom, 5, true);
    ASSERT_EQ(every.result.outcome, KtbOutcome::kTimeout) << rom << every.result.reason;
    ASSERT_EQ(repeated.result.outcome, KtbOutcome::kTimeout) << rom << repeated.result.reason;
    EXPECT_EQ(every.repeats, 0u) << rom;
    EXPECT_GT(repeated.repeats, 0u) << rom;
    SCOPED_TRACE(rom);
    expect_same_run(every, repeated);
  }
}

// The timer program's waits with a time-out (timer_irq_poll): a RAM word
// the timer's handler writes, polled with a limit counted up (`slt`) and
// counted down (`beqz` at the head, as a CD read waits), I_STAT polled both
// ways with interrupts off, and a plain delay. Repeated as counting loops:
// the same machine, read trace and interrupts as running every pass.
TEST(LoopRepeat, CountingWaitsSameRunAsRunningEveryPass) {
  const uint64_t counted = g_dirty_ram_counting_repeats;
  const RunSeen every = run_rom("timer_irq_poll.rom", 20, false);
  EXPECT_EQ(g_dirty_ram_counting_repeats, counted);
  const RunSeen repeated = run_rom("timer_irq_poll.rom", 20, true);
  EXPECT_GT(g_dirty_ram_counting_repeats, counted);
  ASSERT_EQ(every.result.outcome, KtbOutcome::kBreak) << every.result.reason;
  ASSERT_EQ(repeated.result.outcome, KtbOutcome::kBreak) << repeated.result.reason;
  EXPECT_GT(repeated.repeats, 0u);
  expect_same_run(every, repeated);
}

// ---- Waits on the DMA unit and the serial port ---------------------------------

// The devices the waits read as their snapshot sections hold them (the GPU's
// presentation words left out), the clock's next service, I_STAT, and the
// debug-visible counts of channel 2's CHCR reads since the run began.
GpuOtStats s_ot_before{};
uint64_t devices_digest() {
  std::vector<uint8_t> b;
  uint64_t h = kPsxFnv64Basis;
  const auto section = [&](uint32_t bytes, auto write) {
    b.assign(bytes, 0);
    write(b.data());
    h = psx_fnv64_bytes(h, b.data(), b.size());
  };
  section(dma_snapshot_bytes(), dma_snapshot_write);
  section(sio_snapshot_bytes(), sio_snapshot_write);
  section(spu_snapshot_bytes(), spu_snapshot_write);
  section(cdrom_snapshot_bytes(), cdrom_snapshot_write);
  section(gpu_snapshot_bytes(), [](void* p) {
    gpu_snapshot_write(p);
    gpu_snapshot_mask_present_helpers(p, gpu_snapshot_bytes());
  });
  GpuOtStats ot{};
  dma_debug_get_gpu_ot_stats(&ot);
  h = psx_fnv64_mix(h, ot.reads_total - s_ot_before.reads_total);
  h = psx_fnv64_mix(h, ot.reads_in_walk - s_ot_before.reads_in_walk);
  h = psx_fnv64_mix(h, psx_next_service_cycle);
  return psx_fnv64_mix(h, i_stat);
}

// The debug server's polls (the dispatcher's and the serial port's).
void (*s_poll_before)() = nullptr;
uint64_t s_polls = 0;
void counted_debug_poll() {
  ++s_polls;
  s_poll_before();
}

void install_trace_and_pad(CPUState* cpu, void* user) {
  install_trace(cpu, user);
  s_poll_before = hook_debug_poll(counted_debug_poll);
  s_polls = 0;
  // (The port's 1,024th access then falls in the pad exchange.)
  sio_debug_poll_counter = 800;
  sio_init();
  sio_trace_seq = 0;
  sio_irq_seq = 0;
  dma_init();
  spu_init();
  sio_set_pad_connected(0, 1);
  sio_set_pad_type(0, static_cast<int>(SioPadType::digital), 0x80, 0x80, 0x80, 0x80);
  sio_set_pad_state_slot(0, 0xBFFF);  // Cross
  dma_debug_get_gpu_ot_stats(&s_ot_before);
}

// DMA channels 4 and 2 polled on their CHCR during transfers, and a pad
// exchange waited for on SIO_STAT and I_STAT, each with a pure wait and a
// wait that counts to a limit (tests/guest/timing/io_waits.S): repeated
// passes leave the same machine, devices, read trace and counts as running
// every pass.
TEST(LoopRepeat, DmaAndSerialPortWaitsSameRunAsRunningEveryPass) {
  RunSeen seen[2];
  uint64_t devices[2] = {}, counting[2] = {}, polls[2] = {};
  uint8_t reply[2][5] = {};
  for (const bool repeat : {false, true}) {
    use_switches(true, repeat);
    s_run = RunSeen{};
    KtbRunOptions opt;
    opt.rom_path = std::string(KESTRALON_TEST_BINARY_DIR) + "/guest/io_waits.rom";
    opt.max_cycles = 40 * 564480ull;
    opt.after_init = install_trace_and_pad;
    const uint64_t counted = g_dirty_ram_counting_repeats;
    run_and_take(opt, true);
    counting[repeat] = g_dirty_ram_counting_repeats - counted;
    devices[repeat] = devices_digest();
    polls[repeat] = s_polls;
    std::memcpy(reply[repeat], memory_get_ram_ptr() + 0x180010, 5);
    seen[repeat] = s_run;
    restore_switches();
  }
  const RunSeen& every = seen[0];
  const RunSeen& repeated = seen[1];
  ASSERT_EQ(every.result.outcome, KtbOutcome::kBreak) << every.result.reason;
  ASSERT_EQ(repeated.result.outcome, KtbOutcome::kBreak) << repeated.result.reason;
  EXPECT_EQ(every.result.break_code, 1);
  // (The pad answered: its identity and the buttons.)
  EXPECT_EQ(reply[0][1], 0x41u);
  EXPECT_EQ(reply[0][2], 0x5Au);
  EXPECT_EQ(reply[0][4], 0xBFu);
  EXPECT_EQ(every.repeats, 0u);
  EXPECT_GT(repeated.repeats, 0u);
  EXPECT_GT(counting[1], 0u);
  expect_same_run(every, repeated);
  EXPECT_EQ(devices[0], devices[1]);
  EXPECT_EQ(polls[0], polls[1]);
  EXPECT_EQ(0, std::memcmp(reply[0], reply[1], sizeof reply[0]));
}

// Waits on the MDEC's DMA transfers: a wait that reads only the output
// channel's control word, or RAM the output does not write, is repeated
// past the batches' events, and one that reads a word a batch writes, or
// the channel's address, is not; either way the run is the one every pass
// gives.
void install_trace_and_mdec(CPUState* cpu, void* user) {
  install_trace(cpu, user);
  dma_init();
  mdec_init();
}

TEST(LoopRepeat, MdecWaitsSameRunAsRunningEveryPass) {
  RunSeen seen[2];
  uint64_t devices[2] = {}, past[2] = {};
  uint32_t turns[2][4] = {};
  for (const bool repeat : {false, true}) {
    use_switches(true, repeat);
    s_run = RunSeen{};
    KtbRunOptions opt;
    opt.rom_path = std::string(KESTRALON_TEST_BINARY_DIR) + "/guest/mdec_waits.rom";
    opt.max_cycles = 400000000ull;
    opt.after_init = install_trace_and_mdec;
    const uint64_t before = g_dirty_ram_repeats_past_deadline;
    run_and_take(opt, true);
    past[repeat] = g_dirty_ram_repeats_past_deadline - before;
    devices[repeat] = devices_digest();
    std::memcpy(turns[repeat], memory_get_ram_ptr() + 0x180000, sizeof turns[repeat]);
    seen[repeat] = s_run;
    restore_switches();
  }
  ASSERT_EQ(seen[0].result.outcome, KtbOutcome::kBreak) << seen[0].result.reason;
  ASSERT_EQ(seen[1].result.outcome, KtbOutcome::kBreak) << seen[1].result.reason;
  EXPECT_EQ(seen[0].result.break_code, 1) << "failing step: " << seen[0].regs;
  // Every wait waited: the control word for the whole transfer, the RAM
  // word to its time-out, the watched output word and the address for part
  // of it.
  EXPECT_GT(turns[0][0], 100u);
  EXPECT_EQ(turns[0][1], 3000u);
  EXPECT_GT(turns[0][2], 100u);
  EXPECT_GT(turns[0][3], 10u);
  EXPECT_EQ(past[0], 0u);
  EXPECT_GT(past[1], 0u);
  expect_same_run(seen[0], seen[1]);
  EXPECT_EQ(devices[0], devices[1]);
  EXPECT_EQ(0, std::memcmp(turns[0], turns[1], sizeof turns[0]));
}

// Which register reads the loop watch may repeat, by address, width and the
// state of the device behind them.
TEST_F(FastPath, WhichRegisterReadsMayBeRepeated) {
  struct Case {
    const char* name;
    uint32_t address, width;
    void (*state)();
    int stationary;
  };
  const auto quiet = [] {};
  const auto visible_ack = [] { sio_ack_visible_reads = 1; };
  const auto ack_pulse = [] {
    sio_ack_pulse_remaining = 20;
    g_sio_timing_active = 1;
  };
  const auto irq_counting = [] {
    sio_irq_pending = 1;
    sio_irq_countdown = 3;
  };
  const auto shifting = [] {
    sio_shift_active = 1;
    g_sio_timing_active = 1;
  };
  const auto render_pass = [] { g_psx_render_pass_active = 1; };
  const Case cases[] = {
      {"memory control", 0x1F801010u, 4, quiet, 1},
      {"I_MASK", 0x1F801074u, 4, quiet, 1},
      {"I_MASK in a render pass", 0x1F801074u, 4, render_pass, 0},
      {"I_STAT, the port quiet", 0x1F801070u, 4, quiet, 1},
      {"I_STAT, a byte shifting", 0x1F801070u, 2, shifting, 1},
      {"I_STAT, an acknowledge's pulse", 0x1F801070u, 4, ack_pulse, 1},
      {"I_STAT, an interrupt counting down on reads", 0x1F801070u, 4, irq_counting, 0},
      {"DMA 0 MADR", 0x1F801080u, 4, quiet, 1},
      {"DMA 2 BCR", 0x1F8010A4u, 4, quiet, 1},
      {"DMA 2 CHCR, upper half", 0x1F8010AAu, 2, quiet, 1},
      {"DMA 4 CHCR", 0x1F8010C8u, 4, quiet, 1},
      {"DMA 6 CHCR, a byte", 0x1F8010EBu, 1, quiet, 1},
      {"DPCR", 0x1F8010F0u, 4, quiet, 1},
      {"DICR, top byte", 0x1F8010F7u, 1, quiet, 1},
      {"DMA, the unused word after DICR (open bus)", 0x1F8010F8u, 4, quiet, 0},
      {"SIO_STAT, the port quiet", 0x1F801044u, 2, quiet, 1},
      {"SIO_STAT, a byte shifting", 0x1F801044u, 2, shifting, 1},
      {"SIO_STAT's low byte", 0x1F801045u, 1, shifting, 1},
      {"SIO_STAT, an acknowledge visible for one more read", 0x1F801044u, 2, visible_ack, 0},
      {"SIO_STAT, an acknowledge's pulse", 0x1F801044u, 2, ack_pulse, 0},
      {"SIO_STAT, an interrupt counting down on reads", 0x1F801044u, 2, irq_counting, 0},
      {"SIO_STAT in a render pass", 0x1F801044u, 2, render_pass, 0},
      {"SIO_DATA", 0x1F801040u, 1, quiet, 0},
      {"SIO_DATA, a word", 0x1F801040u, 4, quiet, 0},
      {"SIO_DATA's upper byte (the data register)", 0x1F801041u, 1, quiet, 0},
      {"the half-word after SIO_DATA (0)", 0x1F801042u, 2, quiet, 1},
      {"SIO_MODE", 0x1F801048u, 2, quiet, 1},
      {"SIO_CTRL, an acknowledge's pulse", 0x1F80104Au, 2, ack_pulse, 1},
      {"SIO_CTRL, an interrupt counting down on reads", 0x1F80104Au, 2, irq_counting, 0},
      {"SIO_BAUD", 0x1F80104Eu, 2, quiet, 1},
      {"SIO1_CTRL", 0x1F80105Au, 2, quiet, 1},
      {"SIO1_CTRL, a byte (open bus)", 0x1F80105Au, 1, quiet, 0},
      {"SIO1 data (0)", 0x1F801050u, 4, quiet, 1},
      {"timer 0 counter", 0x1F801100u, 4, quiet, 0},
      {"CD-ROM status", 0x1F801800u, 1, quiet, 0},
      {"GPUSTAT", 0x1F801814u, 4, quiet, 0},
      {"MDEC status", 0x1F801824u, 4, quiet, 0},
      {"SPU status", 0x1F801DAEu, 2, quiet, 0},
  };
  for (const Case& c : cases) {
    sio_init();
    c.state();
    EXPECT_EQ(psx_io_read_is_stationary(c.address, c.width), c.stationary) << c.name;
    g_psx_render_pass_active = 0;
  }
  sio_init();
}

// What the reads the watch repeats without making them would have counted:
// the serial port's debug polls (every 1,024th access; those passed over are
// made at the port's next access) and channel 2's CHCR reads.
PsxDebugLink s_poll_counting_debug;
uint64_t s_debug_polls = 0;
TEST_F(FastPath, RepeatedReadsAreCountedInTheirDevices) {
  const PsxDebugLink* before = g_psx_links.debug;
  s_poll_counting_debug = *before;
  s_poll_counting_debug.debug_server_poll = [] { ++s_debug_polls; };
  psx_link_install_debug(&s_poll_counting_debug);
  s_debug_polls = 0;
  sio_debug_poll_counter = 1000;
  sio_reads_repeated(20);
  EXPECT_EQ(s_debug_polls, 0u);
  (void)sio_read(0x1F801044u);  // the 1,021st
  EXPECT_EQ(s_debug_polls, 0u);
  sio_reads_repeated(3);  // 1,024 passed over
  EXPECT_EQ(s_debug_polls, 0u);
  (void)sio_read(0x1F80104Au);
  EXPECT_EQ(s_debug_polls, 1u);
  EXPECT_EQ(sio_debug_poll_counter, 1025u);
  sio_reads_repeated(2100);  // 2,048 and 3,072 passed over
  (void)sio_read(0x1F801044u);
  EXPECT_EQ(s_debug_polls, 3u);
  EXPECT_EQ(sio_debug_poll_counter, 3126u);
  // While reads are repeated, not even a read's own poll is made.
  sio_debug_poll_counter = 4095;
  g_psx_io_repeating = 1;
  (void)sio_read(0x1F801044u);
  g_psx_io_repeating = 0;
  EXPECT_EQ(s_debug_polls, 3u);
  (void)sio_read(0x1F801044u);
  EXPECT_EQ(s_debug_polls, 4u);
  psx_link_install_debug(before);

  GpuOtStats a{}, b{};
  dma_debug_get_gpu_ot_stats(&a);
  g_psx_links.dma->dma_reads_repeated(0x1F8010A8u, 500);
  g_psx_links.dma->dma_reads_repeated(0x1F8010C8u, 70);  // (another channel's: nothing)
  (void)mmio_read32(0x1F8010A8u);
  dma_debug_get_gpu_ot_stats(&b);
  EXPECT_EQ(b.reads_total - a.reads_total, 501u);
}

// ---- The same loops with the overlay loader active -----------------------------

// The loader as the product flavour runs it: active, with no library for the
// guest's code, so every transfer of the waiting loops is offered to it and
// missed (remembered after the first miss at each address).
struct LoaderCase {
  const char* name;
  const char* rom;
  bool hold = false;          // a replay's tier hold over the whole run
  uint64_t library_at = 0;    // a library registered at the first debug poll from this cycle on (0: none)
  bool repeats = true;        // whether passes are repeated at all
  // Whether the values read are compared: the tone program's first reads
  // of the DMA control register and of the SPU's capture-half bit show
  // what an earlier run in this process left there (their cycles do not).
  bool read_values = true;
};

struct LoaderSeen {
  uint64_t above[13] = {}, kernel[13] = {};
  uint64_t misses = 0, segment_alias = 0, gen_fastpath = 0;
  uint64_t dispatch_checks = 0, blocked_dispatches = 0;
  uint32_t regions_checked = 0;
};

const LoaderCase* s_loader = nullptr;
bool s_library_registered = false;
void (*s_session_poll)() = nullptr;

void poll_with_library(void) {
  if (s_loader && s_loader->library_at != 0 && !s_library_registered &&
      psx_cycle_count >= s_loader->library_at) {
    s_library_registered = true;
    // What registering a library does to the remembered misses.
    ovl::lazy_loader_gen_advance();
  }
  s_session_poll();
}

void install_trace_and_loader(CPUState* cpu, void* user) {
  install_trace(cpu, user);
  s_session_poll = hook_debug_poll(poll_with_library);
  overlay_loader_reset_for_tests();
  overlay_loader_set_active(1);
  if (s_loader->hold) overlay_loader_tier_hold(kOverlayTierHolderReplay);
}

RunSeen run_rom_with_loader(const LoaderCase& c, uint64_t frames, bool repeat, bool chain, LoaderSeen* seen) {
  use_switches(true, repeat, chain);
  s_run = RunSeen{};
  s_loader = &c;
  s_library_registered = false;
  KtbRunOptions opt;
  opt.rom_path = std::string(KESTRALON_TEST_BINARY_DIR) + "/guest/" + c.rom;
  opt.max_cycles = frames * 564480ull;
  opt.after_init = install_trace_and_loader;
  run_and_take(opt, true);
  EXPECT_EQ(s_library_registered, c.library_at != 0) << c.name;
  overlay_loader_get_miss_reasons(seen->above, seen->kernel);
  overlay_loader_get_counters(nullptr, nullptr, nullptr, nullptr, &seen->misses, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr);
  seen->segment_alias = overlay_loader_segment_alias_interp();
  seen->gen_fastpath = overlay_loader_gen_fastpath();
  overlay_loader_get_status(nullptr, nullptr, &seen->regions_checked, nullptr, 0, nullptr, 0, nullptr, 0,
                            nullptr, nullptr, nullptr);
  OverlayTierWitness w{};
  overlay_loader_tier_witness(&w);
  seen->dispatch_checks = w.dispatch_checks;
  seen->blocked_dispatches = w.blocked_dispatches;
  if (c.hold) overlay_loader_tier_release(kOverlayTierHolderReplay);
  overlay_loader_reset_for_tests();
  s_loader = nullptr;
  restore_switches();
  return s_run;
}

// With the loader active, transfers to remembered misses go on without the
// dispatcher's whole rule and passes whose transfers are all remembered
// misses are repeated, each miss counted as its dispatch would count it: the
// same machine, read trace and loader counters as running every pass
// through the whole rule. A
// library registered mid-run (the remembered misses forgotten) leaves them
// the same too, and so does a tier hold, whose refused dispatches are
// repeated as well (each one witnessed).
TEST(LoopRepeat, WithTheOverlayLoaderActiveSameRunAndCounters) {
  const LoaderCase cases[] = {
      {"a divide in the waiting loop", "tone.rom", false, 0, true, false},
      {"polling a counter the interrupt handler bumps", "colour_bars_irq.rom"},
      {"a library registered after two frames", "tone.rom", false, 2 * 564480ull, true, false},
      {"a library registered after two frames, polling", "colour_bars_irq.rom", false, 2 * 564480ull},
      {"a replay's tier hold", "tone.rom", true, 0, true, false},
  };
  for (const LoaderCase& c : cases) {
    LoaderSeen every_loader;
    const RunSeen every = run_rom_with_loader(c, 5, false, false, &every_loader);
    ASSERT_EQ(every.result.outcome, KtbOutcome::kTimeout) << c.name << every.result.reason;
    EXPECT_EQ(every.repeats, 0u) << c.name;
    // The loader saw the loops: remembered misses (or, under the hold,
    // blocked dispatches).
    if (c.hold)
      EXPECT_GT(every_loader.blocked_dispatches, 1000u) << c.name;
    else
      EXPECT_GT(every_loader.above[ovl::kMissCached] + every_loader.kernel[ovl::kMissCached], 1000u) << c.name;
    for (const bool repeat : {false, true}) {
      const std::string name = std::string(c.name) + (repeat ? ", repeated" : ", chained");
      LoaderSeen other_loader;
      const RunSeen other = run_rom_with_loader(c, 5, repeat, true, &other_loader);
      ASSERT_EQ(other.result.outcome, KtbOutcome::kTimeout) << name << other.result.reason;
      if (repeat && c.repeats)
        EXPECT_GT(other.repeats, 0u) << name;
      else
        EXPECT_EQ(other.repeats, 0u) << name;
      EXPECT_EQ(every.result.cycles, other.result.cycles) << name;
      EXPECT_EQ(every.result.interpreted_instructions, other.result.interpreted_instructions) << name;
      EXPECT_EQ(every.regs, other.regs) << name;
      EXPECT_EQ(every.ram, other.ram) << name;
      EXPECT_EQ(every.io_reads, other.io_reads) << name;
      EXPECT_EQ(every.io_when, other.io_when) << name;
      if (c.read_values) { EXPECT_EQ(every.io_hash, other.io_hash) << name; }
      EXPECT_EQ(every.deliveries, other.deliveries) << name;
      for (int i = 0; i < 13; ++i) {
        EXPECT_EQ(every_loader.above[i], other_loader.above[i]) << name << " reason " << i;
        EXPECT_EQ(every_loader.kernel[i], other_loader.kernel[i]) << name << " reason " << i;
      }
      EXPECT_EQ(every_loader.misses, other_loader.misses) << name;
      EXPECT_EQ(every_loader.segment_alias, other_loader.segment_alias) << name;
      EXPECT_EQ(every_loader.gen_fastpath, other_loader.gen_fastpath) << name;
      EXPECT_EQ(every_loader.regions_checked, other_loader.regions_checked) << name;
      EXPECT_EQ(every_loader.dispatch_checks, other_loader.dispatch_checks) << name;
      EXPECT_EQ(every_loader.blocked_dispatches, other_loader.blocked_dispatches) << name;
    }
  }
}

// Host code (the interrupt check's periodic polls) switches the debug
// link's store checks on and off between two stores: every store made while
// they are live goes the general way (which notes it to them), whether it
// ran in a block, the quiet run's general loop or into its own code page;
// while they are off the fast path's stores are plain again.
PsxDebugLink s_checked_debug;
const PsxDebugLink* s_debug_before = nullptr;
void (*s_note_write)(uint32_t, uint32_t, uint32_t) = nullptr;
void note_write_counted(uint32_t ram_index, uint32_t width, uint32_t writer_pc) {
  if (s_store_checks) ++s_noted_live;
  s_note_write(ram_index, width, writer_pc);
}
void install_switched_store_checks() {
  s_debug_before = g_psx_links.debug;
  s_checked_debug = *s_debug_before;
  s_note_write = s_debug_before->parity_trace_note_write;
  s_checked_debug.parity_trace_note_write = note_write_counted;
  s_checked_debug.store_checks_live = &s_store_checks;
  psx_link_install_debug(&s_checked_debug);
  s_store_checks = 0;
  s_stores_live = s_noted_live = 0;
  s_switch_store_checks = true;
}

TEST_F(FastPath, AStoreHookSwitchedByHostCodeBetweenStores) {
  const Program p{"stores in blocks, into the code's page and in delay slots while host code switches a hook",
                  {lui(18, kCode >> 16), ori(18, 18, kCode & 0xFFFFu), addiu(8, 0, 30000),
                   // 0x0C: a block storing into the code's page and the data page
                   addiu(9, 9, 3), sh(8, 18, 0x800), sw(9, 16, 0), sb(9, 16, 5), addiu(8, 8, -1), bne(8, 0, -6),
                   nop(), addiu(8, 0, 30000),
                   // 0x2C: a store in the delay slot
                   addiu(10, 10, 1), addiu(8, 8, -1), bne(8, 0, -3), sw(10, 16, 8), rtype(0x21, 2, 9, 10)}};
  before_run = install_switched_store_checks;
  struct Outcome {
    Seen seen;
    uint64_t live, noted;
  };
  auto take = [&](bool fast, bool blocks) {
    Outcome o{run(p, fast, true, true, blocks), 0, 0};
    switch_store_checks();
    if (s_store_checks) switch_store_checks();
    o.live = s_stores_live;
    o.noted = s_noted_live;
    s_switch_store_checks = false;
    psx_link_install_debug(s_debug_before);
    return o;
  };
  const Outcome general = take(false, true);
  EXPECT_GE(general.seen.polls, 3u);
  EXPECT_GT(general.live, 0u);
  EXPECT_EQ(general.noted, general.live);
  for (const bool blocks : {true, false}) {
    const Outcome fast = take(true, blocks);
    expect_same_seen(general.seen, fast.seen, p);
    EXPECT_EQ(fast.live, general.live) << blocks;
    EXPECT_EQ(fast.noted, fast.live) << blocks;
  }
  before_run = nullptr;
}

// A loop that makes progress (a countdown) is run pass by pass.
// A loop that waits for the vertical blank and stores on every pass (in a
// block of the blocks engine): its passes are not repeated, every store is
// made; without the store the same loop is repeated.
TEST_F(FastPath, AWaitingLoopThatStoresIsNotRepeated) {
  for (const bool store : {true, false}) {
    const Program p{"waiting for the vertical blank, storing on every pass",
                    {lui(1, 0x1F80), addiu(2, 0, 7),
                     // 0x08: the loop, its first block arithmetic, the store and a branch to the poll
                     addiu(3, 0, 1), store ? sw(2, 16, 0x20) : addiu(4, 0, 1), beq(0, 0, 1), addiu(5, 0, 2),
                     lw(11, 1, 0x1070), nop(), andi(11, 11, 1), beq(11, 0, -8), nop(), addiu(12, 2, 1)}};
    const Seen every = run(p, true, true, false);
    const uint64_t repeats = g_dirty_ram_repeats;
    const Seen repeated = run(p, true, true, true);
    const uint64_t passes_repeated = g_dirty_ram_repeats - repeats;
    expect_same_cpu(every.cpu, repeated.cpu, p.name);
    EXPECT_EQ(every.cycles, repeated.cycles) << store;
    EXPECT_EQ(every.stores, repeated.stores) << store;
    if (store) {
      EXPECT_EQ(passes_repeated, 0u);
      EXPECT_GT(every.stores, 1000u);
    } else {
      EXPECT_GT(passes_repeated, 0u);
    }
  }
}

// The loop watch's gate (the arrivals it lets pass before arming, at the
// watched loop or at one it remembers) is asked where the backward transfer
// is made: in the blocks engine, the quiet run or the general loop, by mode.
// Each must answer alike: the same passes repeated, the same machine. (A
// loop closed inside the watched one moves the watch: the waiting loop
// around a counting loop is never repeated, in any mode; counting loops
// inside one another move it between them, in the blocks engine too, before
// each wait it repeats.)
TEST_F(FastPath, TheLoopWatchDecidesAlikeWhereverTheBackwardTransferIsMade) {
  struct Case {
    Program p;
    bool repeated;
  };
  const Case cases[] = {
      {{"waiting for the vertical blank, a block of arithmetic before the poll",
        {lui(1, 0x1F80), addiu(12, 0, 5),
         // 0x08: the loop
         addiu(9, 0, 3), addiu(10, 9, 1), beq(0, 0, 1), addiu(13, 0, 2),
         lw(11, 1, 0x1070), nop(), andi(11, 11, 1), beq(11, 0, -8), nop(), addiu(12, 12, 1)},
        {}},
       true},
      {{"waiting for the vertical blank, the poll first",
        {lui(1, 0x1F80), addiu(12, 0, 5),
         // 0x08: the loop
         lw(11, 1, 0x1070), addiu(9, 0, 3), andi(11, 11, 1), addiu(10, 9, 1), beq(11, 0, -5), nop(),
         addiu(12, 12, 1)},
        {}},
       true},
      {{"waiting for the vertical blank around a counting loop",
        {lui(1, 0x1F80), addiu(12, 0, 5),
         // 0x08: the outer loop; 0x0C: the inner loop
         addiu(9, 0, 3), addiu(9, 9, -1), bne(9, 0, -2), addiu(10, 0, 1),
         lw(11, 1, 0x1070), nop(), andi(11, 11, 1), beq(11, 0, -8), nop(), addiu(12, 12, 1)},
        {}},
       false},
      {{"counting loops inside a counting loop, then waiting for the vertical blank, three times",
        {lui(1, 0x1F80), addiu(12, 0, 3), addiu(14, 0, 3),
         // 0x0C: the outermost loop; 0x10: the middle one; 0x14: the inner one
         addiu(8, 0, 4), addiu(9, 0, 5), addiu(9, 9, -1), bne(9, 0, -2), addiu(10, 10, 1),
         addiu(8, 8, -1), bne(8, 0, -6), nop(),
         // 0x2C: the waiting loop, then the blank acknowledged
         lw(11, 1, 0x1070), nop(), andi(11, 11, 1), beq(11, 0, -4), nop(),
         addiu(13, 0, -2), sw(13, 1, 0x1070), addiu(12, 12, 1), addiu(14, 14, -1), bne(14, 0, -18), nop()},
        {}},
       true},
      {{"waiting for the vertical blank after a store, the pass closed by a block of arithmetic",
        {lui(1, 0x1F80), addiu(12, 0, 5), addiu(8, 0, 3), addiu(8, 8, -1), bne(8, 0, -2), nop(),
         sw(12, 16, 0x10),
         // 0x1C: the loop, left forwards at the blank
         lw(11, 1, 0x1070), nop(), andi(11, 11, 1), bne(11, 0, 7), nop(),
         addiu(9, 0, 3), addiu(10, 9, 1), addiu(13, 0, 7), addiu(14, 0, 8), beq(0, 0, -10), nop(),
         addiu(12, 12, 1)},
        {}},
       true},
      // The poll out of line, as a main loop's wait for the next disc sector:
      // the head jumps to its test on a later page, whose branch closes the
      // pass back on the head's page (out of the head's cache lines, or
      // every pass would miss the instruction cache). From the next page the
      // pass is repeated; from two pages on the watch never sees it.
      {{"waiting for the vertical blank, the poll on the next page",
        placed_at({lui(1, 0x1F80), addiu(12, 0, 5),
                   // 0x08: the loop
                   addiu(9, 0, 3), j(kCode + 0x1108), addiu(10, 9, 1), addiu(12, 12, 1), j(kCode + 0x1124), nop()},
                  0x1108,
                  {lw(11, 1, 0x1070), nop(), andi(11, 11, 1), beq(11, 0, (0x08 - 0x1118) / 4), nop(),
                   j(kCode + 0x14), nop()}),
        {}},
       true},
      {{"waiting for the vertical blank, the poll two pages on",
        placed_at({lui(1, 0x1F80), addiu(12, 0, 5),
                   // 0x08: the loop
                   addiu(9, 0, 3), j(kCode + 0x2108), addiu(10, 9, 1), addiu(12, 12, 1), j(kCode + 0x2124), nop()},
                  0x2108,
                  {lw(11, 1, 0x1070), nop(), andi(11, 11, 1), beq(11, 0, (0x08 - 0x2118) / 4), nop(),
                   j(kCode + 0x14), nop()}),
        {}},
       false},
      // (A call ends the general step's run of the fast path, and the watch
      // with it: a pass with a call is never repeated.)
      {{"waiting for the vertical blank, a call in every pass",
        placed_at({lui(1, 0x1F80), addiu(12, 0, 5),
                   // 0x08: the loop
                   addiu(9, 0, 3), jal(kCode + 0x40), addiu(10, 9, 1), lw(11, 1, 0x1070), nop(), andi(11, 11, 1),
                   beq(11, 0, -7), nop(), addiu(12, 12, 1), j(kCode + 0x50), nop()},
                  0x40, {addiu(13, 0, 7), xori(14, 13, 5), jr(31), nop()}),
        {}},
       false}};
  struct Mode {
    const char* name;
    bool chain, blocks;
  };
  const Mode modes[] = {{"blocks", true, true}, {"no blocks", true, false}, {"no chaining", false, false}};
  for (const Case& c : cases) {
    const Program& p = c.p;
    const Seen every = run(p, true, true, false);
    EXPECT_EQ(every.cpu.gpr[12], 6u) << p.name;
    uint64_t first_repeats = 0, first_passes = 0, first_memory = 0;
    for (const Mode& m : modes) {
      const std::string name = std::string(p.name) + ", " + m.name;
      const uint64_t repeats = g_dirty_ram_repeats, passes = g_dirty_ram_repeat_passes;
      const Seen seen = run(p, true, m.chain, true, m.blocks);
      const uint64_t made = g_dirty_ram_repeats - repeats, made_passes = g_dirty_ram_repeat_passes - passes;
      expect_same_cpu(every.cpu, seen.cpu, name.c_str());
      EXPECT_EQ(every.cycles, seen.cycles) << name;
      EXPECT_EQ(every.insns, seen.insns) << name;
      EXPECT_EQ(every.paths.total_checks, seen.paths.total_checks) << name;
      EXPECT_EQ(every.polls, seen.polls) << name;
      EXPECT_EQ(every.debug_polls, seen.debug_polls) << name;
      if (c.repeated)
        EXPECT_GT(made, 0u) << name;
      else
        EXPECT_EQ(made, 0u) << name;
      // (What it remembers of the loops it left follows from all of its
      // decisions, the arrivals it let pass included.)
      const uint64_t memory = dirty_ram_fast_loop_memory_hash_for_tests();
      if (&m == &modes[0]) {
        first_repeats = made;
        first_passes = made_passes;
        first_memory = memory;
      } else {
        EXPECT_EQ(made, first_repeats) << name;
        EXPECT_EQ(made_passes, first_passes) << name;
        EXPECT_EQ(memory, first_memory) << name;
      }
    }
  }
}

// A poll of I_STAT that counts its turns (r4, and r8 in one case) up to a
// limit, exits when r5 (a comparison made in the turn) is set: `setup` before
// the loop, `turn` between the status load and its test, `slot` in the
// back-edge's delay slot. `counts`: whether the loop watch may repeat its
// passes as a counting loop's.
struct CountingCase {
  const char* name;
  std::vector<uint32_t> setup, turn;
  uint32_t slot;
  bool counts;
};

// A branch of the turn's that leaves the loop (its offset set by
// counting_poll): the way out sets r5.
constexpr uint32_t kToExit = 0x7FFF;
uint32_t to_exit(uint32_t branch) { return (branch & ~0xFFFFu) | kToExit; }

Program counting_poll(const CountingCase& c) {
  std::vector<uint32_t> w = {lui(7, 0x1F80)};
  w.insert(w.end(), c.setup.begin(), c.setup.end());
  const int head = static_cast<int>(w.size());
  const int back = head + 3 + static_cast<int>(c.turn.size()) + 1;
  w.insert(w.end(), {bne(5, 0, back + 2 - head - 1), nop(), lw(3, 7, 0x1070)});
  for (const uint32_t t : c.turn) {
    const int at = static_cast<int>(w.size());
    w.push_back((t & 0xFFFFu) == kToExit ? (t & ~0xFFFFu) | ((back + 2 - at - 1) & 0xFFFFu) : t);
  }
  w.insert(w.end(), {andi(3, 3, 0x80), beq(3, 0, head - back - 1), c.slot, ori(5, 5, 1), addiu(6, 4, 1)});
  return {c.name, w, {}};
}

inline uint32_t sltiu(uint32_t rt, uint32_t rs, int32_t imm) { return i(11, rs, rt, static_cast<uint32_t>(imm)); }

// Counting loops run with the loop repeat on (in every mode of the fast
// path) and off, and by the general step: the same machine at the end,
// whether the passes were repeated or not, with the limit met inside the
// repeatable range or after several vertical blanks (the deadline first),
// counting up or down, the comparison before or after the step, the
// inductor on either side, and inductors that would wrap.
TEST_F(FastPath, ACountingLoopRepeatsExactly) {
  const CountingCase cases[] = {
      {"up by one, slt limit < n in the slot, over several vertical blanks",
       {lui(2, 3), addiu(4, 0, 0)}, {addiu(4, 4, 1)}, rtype(0x2A, 5, 2, 4), true},
      {"up by three, sltu in the slot, the limit met within a frame",
       {addiu(2, 0, 3000), addiu(4, 0, 7)}, {addiu(4, 4, 3)}, rtype(0x2B, 5, 2, 4), true},
      {"down by one, slti before the step", {addiu(4, 0, 5000)}, {slti(5, 4, 1), addiu(4, 4, -1)}, nop(), true},
      {"down by three, sltu n < limit (the inductor on the left)",
       {addiu(4, 0, 9000), addiu(2, 0, 100)}, {addiu(4, 4, -3)}, rtype(0x2B, 5, 4, 2), true},
      {"two inductors, sltiu on the one counting down by two",
       {addiu(4, 0, 0), addiu(8, 0, 20000)}, {addiu(4, 4, 1), addiu(8, 8, -2)}, sltiu(5, 8, 2), true},
      {"up to the signed wrap, slti n < 0",
       {lui(4, 0x7FFF), ori(4, 4, 0xF000)}, {addiu(4, 4, 1)}, slti(5, 4, 0), true},
      {"up to the unsigned wrap, sltiu n < 16",
       {lui(4, 0xFFFF), ori(4, 4, 0xF000)}, {addiu(4, 4, 1)}, sltiu(5, 4, 16), true},
      {"up from below zero, slt 0 < n (the inductor on the right)",
       {addiu(4, 0, -3000)}, {addiu(4, 4, 1)}, rtype(0x2A, 5, 0, 4), true},
      {"an inner branch on a computed value, not taken",
       {addiu(2, 0, 3000), addiu(4, 0, 0)}, {addiu(4, 4, 1), andi(9, 2, 0), bne(9, 0, 2), nop(), addiu(10, 0, 3)},
       rtype(0x2A, 5, 2, 4), true},
      {"up by 40000 (a step beyond the immediate's range is two)",
       {lui(2, 0x4000), addiu(4, 0, 0)}, {addiu(4, 4, 20000), addiu(4, 4, 20000)}, rtype(0x2A, 5, 2, 4), false},
      {"the inductor also added elsewhere",
       {addiu(2, 0, 2000), addiu(4, 0, 0)}, {addiu(4, 4, 1), rtype(0x21, 8, 4, 0)}, rtype(0x2A, 5, 2, 4), false},
      {"the inductor a load's address",
       {addiu(2, 16, 400), addiu(4, 16, 0)}, {addiu(4, 4, 4), lw(9, 4, 0)}, rtype(0x2B, 5, 2, 4), false},
      {"a comparison of two inductors",
       {addiu(2, 0, 3000), addiu(4, 0, 0)}, {addiu(4, 4, 2), addiu(2, 2, 1)}, rtype(0x2A, 5, 2, 4), false},
      {"an inner branch taken over a word",
       {addiu(2, 0, 3000), addiu(4, 0, 0)}, {addiu(4, 4, 1), ori(9, 2, 0), bne(9, 0, 2), nop(), addiu(10, 0, 3)},
       rtype(0x2A, 5, 2, 4), false},
      {"an inner branch on a loaded word",
       {addiu(2, 0, 3000), addiu(4, 0, 0)}, {addiu(4, 4, 1), lw(9, 16, 12), nop(), beq(9, 0, 2), nop(), addiu(10, 0, 3)},
       rtype(0x2A, 5, 2, 4), false},
      {"a limit the pass moves",
       {addiu(2, 0, 3000), addiu(4, 0, 0)}, {addiu(4, 4, 2), rtype(0x25, 2, 2, 0)}, rtype(0x2A, 5, 2, 4), false},
      // The time-out a branch on the inductor against zero, taken out.
      {"down by one, beqz before the step in the back edge's slot (a CD read's wait)",
       {addiu(4, 0, 5000)}, {to_exit(beq(4, 0, 0)), nop()}, addiu(4, 4, -1), true},
      {"up from below zero by three, bgez after the step",
       {addiu(4, 0, -9000)}, {addiu(4, 4, 3), to_exit(bgez(4, 0)), nop()}, nop(), true},
      {"down by two, blez before the step in the slot",
       {addiu(4, 0, 12000)}, {to_exit(blez(4, 0)), nop()}, addiu(4, 4, -2), true},
      {"up from below zero, bgtz before the step",
       {addiu(4, 0, -7000)}, {to_exit(bgtz(4, 0)), nop(), addiu(4, 4, 1)}, nop(), true},
      {"down to below zero, bltz before the step",
       {addiu(4, 0, 6000)}, {to_exit(bltz(4, 0)), nop(), addiu(4, 4, -1)}, nop(), true},
      {"up to the unsigned wrap, beq $0, n after the step",
       {lui(4, 0xFFFF), ori(4, 4, 0xF000)}, {addiu(4, 4, 1), to_exit(beq(0, 4, 0)), nop()}, nop(), true},
      {"two readers of the inductor, bgez after the step and slti",
       {addiu(4, 0, -4000)}, {addiu(4, 4, 1), to_exit(bgez(4, 0)), nop()}, slti(5, 4, -9000), true},
      {"a branch on the inductor against a register",
       {addiu(2, 0, 3000), addiu(4, 0, 0)}, {addiu(4, 4, 1), to_exit(beq(4, 2, 0)), nop()}, nop(), false},
      {"a branch on the inductor taken over a word",
       {addiu(4, 0, 5000)}, {addiu(4, 4, -1), bne(4, 0, 2), nop(), addiu(10, 0, 3)}, slti(5, 4, 1), false},
  };
  struct Mode {
    bool chain, blocks;
  };
  // (Each loop also starts `later` turns on: its limit then falls on other
  // passes, repeated or run.)
  for (const CountingCase& base : cases)
    for (const int32_t later : {0, 1, 2, 5, 77, 301}) {
      CountingCase c = base;
      std::vector<uint32_t> pass = base.turn;
      pass.push_back(base.slot);
      for (const uint32_t w : pass)
        if ((w >> 26) == 9 && ((w >> 16) & 31u) == ((w >> 21) & 31u))
          c.setup.push_back(addiu((w >> 16) & 31u, (w >> 16) & 31u, later * static_cast<int16_t>(w & 0xFFFFu)));
      const Program p = counting_poll(c);
      const Seen general = run(p, false);
      EXPECT_NE(general.cpu.gpr[5], 0u) << p.name;  // (the loop ended at its limit)
      for (const Mode mode : {Mode{true, true}, Mode{true, false}, Mode{false, false}}) {
        const uint64_t counted = g_dirty_ram_counting_repeats;
        const Seen on = run(p, true, mode.chain, true, mode.blocks);
        if (later < 77) {
          EXPECT_EQ(g_dirty_ram_counting_repeats != counted, c.counts) << p.name;
        }
        expect_same_seen(general, on, p);
      }
      const uint64_t counted = g_dirty_ram_counting_repeats;
      const Seen off = run(p, true, true, false);
      EXPECT_EQ(g_dirty_ram_counting_repeats, counted) << p.name;
      expect_same_seen(general, off, p);
    }
}

// Counting loops that read no device register: delays, and a RAM word
// polled with a time-out (a flag no one sets here: the loop runs to its
// limit; the flag an interrupt handler sets is timer_irq_poll's, see
// LoopRepeat.CountingWaitsSameRunAsRunningEveryPass). Repeated, and the
// same machine as the general step's; a pass that stores or loads by its
// counter is not.
// The device registers the translator leaves counting polls of to the watch
// (counting::io_read_may_repeat) are those whose reads the watch takes as
// the same between device events, on a machine just set up (no serial
// interrupt pending): a register made stationary joins the list in the
// same change.
TEST_F(FastPath, TheRepeatableDeviceRegistersAreTheStationaryOnes) {
  for (uint32_t a = 0x1F801000u; a <= 0x1F802FFFu; a += 2)
    for (const uint32_t width : {2u, 4u}) {
      if (a % width) continue;
      EXPECT_EQ(psx_io_read_is_stationary(a, width) != 0, counting::io_read_may_repeat(a))
          << std::hex << a << " width " << width;
    }
}

TEST_F(FastPath, ACountingLoopWithoutDeviceReadsRepeatsExactly) {
  const struct {
    Program p;
    bool counts;
  } cases[] = {
      {{"a delay counted in the back edge's slot", {addiu(4, 0, 20000), bne(4, 0, -1), addiu(4, 4, -1)}, {}}, true},
      {{"a delay, the step first", {addiu(8, 0, 2000), addiu(8, 8, -1), bne(8, 0, -2), nop(), nop()}, {}}, true},
      {{"a delay counted up to a limit by sltu",
        {addiu(2, 0, 30000), addiu(4, 0, 0), addiu(4, 4, 1), rtype(0x2B, 5, 4, 2), bne(5, 0, -3), nop()}, {}},
       true},
      {{"a RAM flag polled with a time-out, beqz at the head (a CD read's wait)",
        {addiu(4, 0, 9000), lw(9, 16, 4), beq(0, 0, 3), nop(),
         // 0x10: the head
         beq(4, 0, 5), nop(), lw(3, 16, 4), nop(), beq(3, 9, -5), addiu(4, 4, -1)},
        {}},
       true},
      {{"a delay that stores its count", {addiu(4, 0, 3000), sw(4, 16, 8), bne(4, 0, -2), addiu(4, 4, -1)}, {}},
       false},
      {{"a walk loading by its counter", {addiu(4, 16, 0), addiu(2, 16, 4000), lw(3, 4, 0), addiu(4, 4, 4),
                                          rtype(0x2B, 5, 4, 2), bne(5, 0, -4), nop()}, {}},
       false},
  };
  for (const auto& c : cases) {
    const Seen general = run(c.p, false);
    for (const bool blocks : {true, false}) {
      const uint64_t counted = g_dirty_ram_counting_repeats;
      const Seen on = run(c.p, true, true, true, blocks);
      EXPECT_EQ(g_dirty_ram_counting_repeats != counted, c.counts) << c.p.name;
      expect_same_seen(general, on, c.p);
    }
    const Seen off = run(c.p, true, true, false);
    expect_same_seen(general, off, c.p);
  }
}

}  // namespace
}  // namespace exec_test
