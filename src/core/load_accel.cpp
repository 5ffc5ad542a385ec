/*
 * Runs one path of a guest library routine natively, charging its cycles and making its memory
 * accesses in the routine's order. Both entry points lead to enter, which counts the call and
 * turns away what cannot be replaced; replace then checks the routine's variables, may let
 * event_horizon move the clock, and plays the path through step, load, store and check_at. A
 * result of 0 comes before any register or stack change, so the guest code can still run the whole
 * call; 1 means cpu->pc says where to go on. The configuration, switches, site lists and counts
 * are shared file-wide state.
 */
#include "core/load_accel.h"

#include <cinttypes>
#include <cstdio>

#include "core/data_shards.h"
#include "core/interrupts.h"
#include "core/interrupts_delivery.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/psx_links.h"
#include "core/timed_loads.h"

namespace {

constexpr int kMaxSites = 48;
constexpr uint32_t kGpuStat = 0x1F801814u;
constexpr uint32_t kCounter1 = 0x1F801110u;
constexpr uint32_t kVarPage = 0x80090000u;  // the routine's LUI of its variables' page
constexpr uint64_t kMaxHorizon = 1200000;

// Registers by MIPS number.
enum : uint32_t { kV0 = 2, kV1 = 3, kS0 = 16, kS1 = 17, kSp = 29, kRa = 31 };

struct Config {
  uint32_t routine, counter, status_ptr, counter1_ptr, counter1_cache;
};
Config s_config = {};
// s_horizon gates both kinds of site; s_extra_horizon and s_horizon_any have no effect without it.
int s_enabled = 0, s_horizon = 0, s_extra_horizon = 0, s_horizon_any = 0;

// The first count entries of pc are distinct and nonzero, so has(0) is false.
struct Sites {
  uint32_t pc[kMaxSites];
  uint32_t count;
  void add(uint32_t site) {
    if (site == 0 || count >= kMaxSites) return;
    for (uint32_t i = 0; i < count; ++i)
      if (pc[i] == site) return;
    pc[count++] = site;
  }
  bool has(uint32_t site) const {
    for (uint32_t i = 0; i < count; ++i)
      if (pc[i] == site) return true;
    return false;
  }
};
Sites s_sites = {}, s_extra_sites = {};

// Each call ends in exactly one of handled or the three fallback counts, so those four add up to
// calls.
struct Stats {
  uint64_t calls, handled, fallback_mode, fallback_diagnostic, fallback_layout;
  uint64_t horizon_hits, horizon_cycles, extra_horizon_hits, extra_horizon_cycles;
};
Stats s_stats = {};

// Entry 32 stands for no register; larger numbers are clamped to it so that the index stays within
// the entries used here.
uint8_t& stall_entry(CPUState* cpu, uint32_t reg) { return cpu->load_stall[reg <= 32 ? reg : 32]; }

// One instruction's issue: a free slot in a load's shadow, or a cycle; the
// registers it reads end their loads' overlap; the pending load's countdown
// is committed.
void step(CPUState* cpu, uint32_t reads = 0) {
  uint8_t& stall = stall_entry(cpu, cpu->stall_check_reg);
  if (stall)
    --stall;
  else
    psx_cyc_charge(1);
  for (uint32_t r = 1; r < 32; ++r)
    if (reads & (1u << r)) cpu->load_stall[r] = 0;
  // With no load pending t is 32: its latency goes to entry 32, and its low five bits are 0, so
  // stall_check_reg keeps its value.
  const uint32_t t = cpu->load_reg;
  stall_entry(cpu, t) = static_cast<uint8_t>(cpu->load_latency);
  cpu->last_load_reg = static_cast<uint8_t>(t);
  cpu->load_reg = 32;
  cpu->stall_check_reg = static_cast<uint8_t>((t & 31) | cpu->stall_check_reg);
}

// True for anything but a plain RAM access with no recording or replay. 0x80090000 masks to
// 0x00090000, with no bits of 0x1F800000 set, and stays fast; 0x1F800010 goes the slow way.
bool slow_load_path(uint32_t address) {
  return address > 0xBFFFFFFFu || ((address & 0x1FFFFFFFu) & 0x1F800000u) != 0 ||
         *g_psx_links.exec->g_ls_mode != 0 || g_ds_recording;
}

// A word load into `dest` with base register `base`, as the routine's LW.
uint32_t load(CPUState* cpu, uint32_t address, uint32_t dest, uint32_t base) {
  if (slow_load_path(address)) return psx_cyc_load_word_slow(cpu, address, dest, 1u << base);
  psx_timed_load_ram_inline(cpu, base, dest);
  return cpu->read_word(address);
}

// The store PC must be set before the write, because the memory layer reads it to decide whether a
// guard drops the store and to name the writer.
void store(CPUState* cpu, uint32_t address, uint32_t value, uint32_t store_pc, uint32_t reads) {
  step(cpu, reads);
  *g_psx_links.debug->g_debug_last_store_pc = store_pc;
  cpu->write_word(address, value);
}

// An interrupt check at `at` (the resume-PC protocol): false when it sent the
// CPU elsewhere, which then stands at cpu->pc.
bool check_at(CPUState* cpu, uint32_t at) {
  // On true, cpu->pc may be 0 or still hold `at`, so a caller that finishes must set the PC
  // itself.
  cpu->pc = at;
  psx_check_interrupts_at(cpu, at);
  if (cpu->pc == 0 || (cpu->pc & 0x1FFFFFFFu) == (at & 0x1FFFFFFFu)) return true;
  return false;
}

// The event horizon: while the disc loads, at a listed call site (or any),
// guest time moves on to the next event the guest has unmasked.
void event_horizon(uint32_t site_class) {
  if (!s_horizon || !g_psx_links.cdrom->cdrom_load_in_progress()) return;
  // Class 1 is a listed site, class 2 an extra site that also needs its own switch, and class 0
  // any other caller, which passes only with s_horizon_any.
  if (!(s_horizon_any || site_class == 1 || (site_class == 2 && s_extra_horizon))) return;
  uint64_t h = cycles_to_next_event();
  // An event at most 64 cycles away gains too little, so the drive's next interrupt is tried
  // instead: with an event in 40 cycles and that interrupt in 5000, time moves by 5000. A distance
  // still under 65 or above kMaxHorizon moves nothing, and the upper limit also keeps the 32-bit
  // cast lossless.
  if (h <= 64)
    h = psx_device_cycles_to(kPsxDevCdrom, g_psx_links.cdrom->cdrom_cycles_to_irq, 0xFFFFFFFFu);
  if (h < 65 || h > kMaxHorizon) return;
  psx_advance_cycles(static_cast<uint32_t>(h));
  // Counted by the site's class, even when s_horizon_any was what let it through.
  if (site_class == 2) {
    ++s_stats.extra_horizon_hits;
    s_stats.extra_horizon_cycles += h;
  } else {
    ++s_stats.horizon_hits;
    s_stats.horizon_cycles += h;
  }
}

// The query path (first argument -1) of the routine at g.
int replace(CPUState* cpu, const Config& c) {
  // The routine's layout: its variables point at GPUSTAT and root counter 1.
  if (cpu->read_word(c.status_ptr) != kGpuStat || cpu->read_word(c.counter1_ptr) != kCounter1) {
    ++s_stats.fallback_layout;
    return 0;
  }
  ++s_stats.handled;
  const uint32_t g = c.routine;
  uint32_t* r = cpu->gpr;
  const uint32_t ra = r[kRa];
  // An address in both lists counts as class 1. Time moves before the first fetch, so the
  // interrupt checks below can already deliver what came due.
  event_horizon(s_sites.has(ra) ? 1 : (s_extra_sites.has(ra) ? 2 : 0));

  psx_icache_fetch(cpu, g);
  step(cpu);
  r[kV0] = kVarPage;
  r[kV0] = load(cpu, c.status_ptr, kV0, kV0);
  step(cpu);
  r[kV1] = kVarPage;
  r[kV1] = load(cpu, c.counter1_ptr, kV1, kV1);

  // Fetches advance in steps of 16 bytes, the instruction cache's line size.
  psx_icache_fetch(cpu, g + 16);
  step(cpu, 1u << kSp);
  r[kSp] -= 32;
  store(cpu, r[kSp] + 24, r[kRa], g + 20, 1u << kRa | 1u << kSp);
  store(cpu, r[kSp] + 20, r[kS1], g + 24, 1u << kS1 | 1u << kSp);
  store(cpu, r[kSp] + 16, r[kS0], g + 28, 1u << kS0 | 1u << kSp);

  psx_icache_fetch(cpu, g + 32);
  // Only the time of these two reads is charged; zeros stand in for the values. On a completed
  // path the caller sees neither, since s0 and s1 are reloaded from the stack and v0 is replaced
  // by the counter.
  psx_cyc_load_word_timing_only(cpu, kGpuStat, kS0, 1u << kV0);
  psx_cyc_load_word_timing_only(cpu, kCounter1, kV0, 1u << kV1);
  r[kS0] = 0;
  r[kV0] = 0;
  step(cpu);
  r[kV1] = kVarPage;
  r[kV1] = load(cpu, c.counter1_cache, kV1, kV1);

  psx_icache_fetch(cpu, g + 48);
  step(cpu, 1u << kV0 | 1u << kV1);
  // The subtraction wraps as the CPU's does: a cached value of 5 gives 0xFFFFFFFB, and s1 becomes
  // 0xFFFB.
  r[kV0] = r[kV0] - r[kV1];
  step(cpu, 1u << kV0);
  r[kS1] = r[kV0] & 0xFFFFu;

  // A redirect returns 1, not 0, because the stack frame is already built and starting the routine
  // over would build it twice. The check precedes the counter load, so a handler that returns here
  // can still change the value loaded.
  if (!check_at(cpu, g + 64)) return 1;
  psx_icache_fetch(cpu, g + 64);
  step(cpu);
  r[kV0] = kVarPage;
  r[kV0] = load(cpu, c.counter, kV0, kV0);

  // The path goes straight to the routine's exit code; v0 now holds the counter and is not written
  // again.
  if (!check_at(cpu, g + 304)) return 1;
  psx_icache_fetch(cpu, g + 304);
  // The three reloads use the lowered stack pointer, so it is raised only after them. The return
  // address used below is this reloaded one, not the `ra` taken at entry.
  r[kRa] = load(cpu, r[kSp] + 24, kRa, kSp);
  r[kS1] = load(cpu, r[kSp] + 20, kS1, kSp);
  r[kS0] = load(cpu, r[kSp] + 16, kS0, kSp);
  step(cpu, 1u << kSp);
  r[kSp] += 32;

  psx_icache_fetch(cpu, g + 320);
  step(cpu, 1u << kRa);  // JR RA
  step(cpu);             // its delay slot
  if (!check_at(cpu, r[kRa])) return 1;
  cpu->pc = r[kRa];
  return 1;
}

// Counts every call, then declines when switched off, when the first argument (register 4) is not
// -1, or in precise mode.
int enter(CPUState* cpu, const Config& c) {
  ++s_stats.calls;
  if (!s_enabled || cpu->gpr[4] != 0xFFFFFFFFu) {
    ++s_stats.fallback_mode;
    return 0;
  }
  if (*g_psx_links.exec->g_precise_mode) {
    ++s_stats.fallback_diagnostic;
    return 0;
  }
  return replace(cpu, c);
}

}  // namespace

void psx_vsync_query_hle_configure(uint32_t routine, uint32_t counter, uint32_t status_ptr,
                                   uint32_t counter1_ptr, uint32_t counter1_cache) {
  s_config = Config{routine, counter, status_ptr, counter1_ptr, counter1_cache};
}

void psx_vsync_query_hle_set_enabled(int on) { s_enabled = on ? 1 : 0; }
void psx_vsync_query_hle_set_horizon_enabled(int on) { s_horizon = on ? 1 : 0; }
void psx_vsync_query_hle_set_extra_horizon_enabled(int on) { s_extra_horizon = on ? 1 : 0; }
void psx_vsync_query_hle_set_horizon_any(int on) { s_horizon_any = on ? 1 : 0; }
void psx_vsync_query_hle_add_event_horizon_site(uint32_t site) { s_sites.add(site); }
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t site) { s_extra_sites.add(site); }

int psx_vsync_query_hle_try(CPUState* cpu, uint32_t pc) {
  // Routine 0 means not configured, so a PC of 0 cannot match it.
  if (s_config.routine == 0 || pc != s_config.routine) return 0;
  return enter(cpu, s_config);
}

// The given addresses serve this call only and s_config stays as it was, but switches, site lists
// and counts are the shared ones.
int psx_vsync_query_hle_enter(CPUState* cpu, uint32_t routine, uint32_t counter,
                              uint32_t status_ptr, uint32_t counter1_ptr, uint32_t counter1_cache) {
  return enter(cpu, Config{routine, counter, status_ptr, counter1_ptr, counter1_cache});
}

void psx_vsync_query_hle_stats_json(char* buffer, std::size_t size) {
  if (!buffer || size == 0) return;
  // A buffer that is too small gets cut but terminated text. The casts match %llu on platforms
  // where uint64_t is another type.
  std::snprintf(buffer, size,
                "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,"
                "\"horizon_any\":%d,\"calls\":%llu,\"handled\":%llu,\"fallback_mode\":%llu,"
                "\"fallback_diagnostic\":%llu,\"fallback_layout\":%llu,\"horizon_sites\":%u,"
                "\"horizon_hits\":%llu,\"horizon_cycles\":%llu,\"extra_horizon_sites\":%u,"
                "\"extra_horizon_hits\":%llu,\"extra_horizon_cycles\":%llu",
                s_enabled, s_horizon, s_extra_horizon, s_horizon_any,
                static_cast<unsigned long long>(s_stats.calls),
                static_cast<unsigned long long>(s_stats.handled),
                static_cast<unsigned long long>(s_stats.fallback_mode),
                static_cast<unsigned long long>(s_stats.fallback_diagnostic),
                static_cast<unsigned long long>(s_stats.fallback_layout), s_sites.count,
                static_cast<unsigned long long>(s_stats.horizon_hits),
                static_cast<unsigned long long>(s_stats.horizon_cycles), s_extra_sites.count,
                static_cast<unsigned long long>(s_stats.extra_horizon_hits),
                static_cast<unsigned long long>(s_stats.extra_horizon_cycles));
}

void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles) {
  if (hits) *hits = s_stats.horizon_hits + s_stats.extra_horizon_hits;
  if (cycles) *cycles = s_stats.horizon_cycles + s_stats.extra_horizon_cycles;
}

void psx_vsync_query_hle_reset() {
  s_config = Config{};
  s_enabled = s_horizon = s_extra_horizon = s_horizon_any = 0;
  s_sites = Sites{};
  s_extra_sites = Sites{};
  s_stats = Stats{};
}
