/*
 * Keeps the state of three debug aids and the steps that change it. Each branch target the
 * interpreter offers goes through the cycle watch first and then the dirty break, so an address
 * that triggers the break is still measured. Both share one interpreter flag, which has to be
 * recomputed after each change to either armed state. The cycle watch compares addresses with the
 * segment bits masked off, while the dirty break compares the target exactly as it arrives. The
 * environment readers go through the same add and arm functions as other callers.
 */
#include "debug/pc_probe.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/guest_trace.h"
#include "core/psx_cycles.h"

PcProbeSlot s_pc_probe[kPcProbeSlots];
int s_pc_probe_n = 0;
PcProbeSample s_pc_probe_samples[kPcProbeSamples];
uint32_t s_pc_probe_sample_n = 0;
uint32_t s_pc_probe_sample_max = 32;
int s_pc_probe_armed = 0;

int s_cyc_watch_armed = 0;
uint32_t s_cyc_watch_anchor_raw = 0, s_cyc_watch_anchor_phys = 0;
uint32_t s_cyc_watch_end_raw = 0, s_cyc_watch_end_phys = 0;
uint32_t s_cyc_watch_max_hits = 16;
uint32_t s_cyc_watch_hits = 0;
int s_cyc_watch_in_region = 0;
uint64_t s_cyc_watch_region_start = 0;
// No masked address can equal this start value, since masking leaves at most 0x1FFFFFFF, so the
// first target seen is never taken for a repeat.
uint32_t s_cyc_watch_last_phys = 0xFFFFFFFFu;
uint64_t s_cyc_watch_last_cycle = ~0ull;
// Filled from index 0 up to the hit limit; it does not wrap.
CycWatchHit s_cyc_watch_ring[kCycWatchLog];

int s_dirty_break_active = 0;
uint32_t s_dirty_break_lo = 0, s_dirty_break_hi = 0;
uint64_t s_dirty_break_hits = 0;
uint32_t s_dirty_break_target = 0, s_dirty_break_ra = 0, s_dirty_break_a0 = 0, s_dirty_break_a1 = 0,
         s_dirty_break_a2 = 0, s_dirty_break_a3 = 0, s_dirty_break_sp = 0, s_dirty_break_frame = 0;

namespace {

const uint32_t kList1[] = {0x80044580, 0x80044C80, 0x80044CB0, 0x80044CDC, 0x80044D10,
                           0x80044D18, 0x80044DA4, 0x80044E58, 0x80044EC8};
const uint32_t kList2[] = {0x80044580, 0x800440A0, 0x80044120, 0x80044154,
                           0x800441A8, 0x800441C0, 0x80044268, 0x80044DA4};
const uint32_t kList3[] = {0x8006A52C, 0x8006A564, 0x8006A57C, 0x8006A590,
                           0x8006A5B4, 0x8006A610, 0x8006A69C, 0x8006A6B8};
const uint32_t kList4[] = {0x8006A608, 0x80023094, 0x80053E10, 0x800440A0, 0x80044580,
                           0x800441A8, 0x80052F98, 0x800444EC, 0x80044DA4};
const uint32_t kList5[] = {0x8006AAF0, 0x8006AB58, 0x8006ACE0, 0x8006A52C,
                           0x8006A608, 0x8006AE90, 0x8006AD20, 0x80044580};

// The interpreter's one flag test: armed while either watch wants branches.
void update_branch_flag() { g_debug_branch_watch_armed = (s_cyc_watch_armed || s_dirty_break_active) ? 1 : 0; }

}  // namespace

// The counts are written by hand and must match the array lengths. The longest list has 9 entries,
// so a preset fits the 16 slots of an empty table.
const uint32_t* pc_probe_preset(int nd, int* count) {
  switch (nd) {
    case 2: *count = 8; return kList2;
    case 3: *count = 8; return kList3;
    case 4: *count = 9; return kList4;
    case 5: *count = 8; return kList5;
    default: *count = 9; return kList1;
  }
}

void pc_probe_reset() {
  s_pc_probe_armed = 0;
  std::memset(s_pc_probe, 0, sizeof s_pc_probe);
  std::memset(s_pc_probe_samples, 0, sizeof s_pc_probe_samples);
  s_pc_probe_n = 0;
  s_pc_probe_sample_n = 0;
}

int pc_probe_add(uint32_t address) {
  // Dropping the top three bits makes segment aliases one entry: 0x80044580 and 0xA0044580 both
  // become 0x00044580. 0x80000000 becomes 0 and is refused.
  const uint32_t p = address & 0x1FFFFFFFu;
  if (p == 0) return 0;
  // Looking for a duplicate before testing for room lets an address already present report 1 even
  // when the table is full.
  for (int i = 0; i < s_pc_probe_n; ++i)
    if (s_pc_probe[i].pc == p) return 1;
  if (s_pc_probe_n >= kPcProbeSlots) return 0;
  s_pc_probe[s_pc_probe_n] = PcProbeSlot{};
  s_pc_probe[s_pc_probe_n++].pc = p;
  return 1;
}

int pc_probe_parse_list(const char* text) {
  if (!text) return 0;
  char buf[512];
  // strtok_r writes terminators into the text it splits, so it works on a copy.
  std::snprintf(buf, sizeof buf, "%.511s", text);
  int accepted = 0;
  char* save = nullptr;
  // Runs of separators yield no empty pieces. A piece that is not a number parses as 0, which
  // pc_probe_add refuses, so it is not counted.
  for (char* piece = strtok_r(buf, ", \t\n", &save); piece; piece = strtok_r(nullptr, ", \t\n", &save))
    accepted += pc_probe_add(static_cast<uint32_t>(std::strtoul(piece, nullptr, 0)));
  return accepted;
}

void pc_probe_from_env() {
  const char* intro = std::getenv("ZER_OD_INTRO_PROBE");
  const char* list = std::getenv("PSX_PC_PROBE");
  const bool intro_on = intro && intro[0] != '\0' && intro[0] != '0';
  const bool list_on = list && list[0] != '\0';
  if (!intro_on && !list_on) return;
  // The reset comes first because it also clears the armed flag and the slots. The preset is then
  // added before the list, so a 9-address preset leaves 7 slots for other addresses.
  pc_probe_reset();
  s_pc_probe_sample_max = 48;
  if (intro_on) {
    int n = 0;
    const uint32_t* pcs = pc_probe_preset(static_cast<int>(std::strtol(intro, nullptr, 0)), &n);
    for (int i = 0; i < n; ++i) pc_probe_add(pcs[i]);
  }
  if (list_on) pc_probe_parse_list(list);
  if (s_pc_probe_n > 0) {
    s_pc_probe_armed = 1;
    std::printf("kestralon: pc_probe armed (%d pcs)\n", s_pc_probe_n);
    std::fflush(stdout);
  }
}

// The watch is off while its fields change and is armed only once they are all set. An end of 0
// selects plain anchor hits instead of region timing.
void cyc_watch_arm(uint32_t anchor, uint32_t end, uint32_t max_hits) {
  s_cyc_watch_armed = 0;
  s_cyc_watch_anchor_raw = anchor;
  s_cyc_watch_anchor_phys = anchor & 0x1FFFFFFFu;
  s_cyc_watch_end_raw = end;
  s_cyc_watch_end_phys = end & 0x1FFFFFFFu;
  // The upper bound keeps hit indexes inside the log, and the lower bound makes a limit of 0 stop
  // after one hit.
  s_cyc_watch_max_hits = std::clamp<uint32_t>(max_hits, 1, kCycWatchLog);
  s_cyc_watch_in_region = 0;
  s_cyc_watch_region_start = 0;
  s_cyc_watch_hits = 0;
  s_cyc_watch_last_phys = 0xFFFFFFFFu;
  s_cyc_watch_last_cycle = ~0ull;
  std::memset(s_cyc_watch_ring, 0, sizeof s_cyc_watch_ring);
  s_cyc_watch_armed = 1;
  update_branch_flag();
}

void cyc_watch_clear() {
  s_cyc_watch_armed = 0;
  s_cyc_watch_hits = 0;
  s_cyc_watch_anchor_raw = s_cyc_watch_anchor_phys = 0;
  s_cyc_watch_end_raw = s_cyc_watch_end_phys = 0;
  s_cyc_watch_in_region = 0;
  s_cyc_watch_region_start = 0;
  std::memset(s_cyc_watch_ring, 0, sizeof s_cyc_watch_ring);
  update_branch_flag();
}

void cyc_watch_from_env() {
  const char* v = std::getenv("PSX_CYC_WATCH");
  if (!v || !*v) return;
  char* end = nullptr;
  const uint32_t anchor = static_cast<uint32_t>(std::strtoul(v, &end, 0));
  uint32_t stop = 0;
  // The first parse stops at the dash, so "0x80044580-0x80044C80" gives an anchor and an end.
  // Without a dash the end stays 0.
  if (end && *end == '-') stop = static_cast<uint32_t>(std::strtoul(end + 1, nullptr, 0));
  long n = 16;
  const char* nv = std::getenv("PSX_CYC_WATCH_N");
  // Clamping while the value is still signed turns a negative count into 1; cast first, it would
  // become a huge unsigned limit.
  if (nv && *nv) n = std::clamp<long>(std::strtol(nv, nullptr, 0), 1, static_cast<long>(kCycWatchLog));
  cyc_watch_arm(anchor, stop, static_cast<uint32_t>(n));
  std::printf("kestralon: cyc_watch armed from boot pc=0x%08X end=0x%08X n=%u\n", anchor, stop,
              s_cyc_watch_max_hits);
  std::fflush(stdout);
}

void dirty_break_arm(uint32_t lo, uint32_t hi) {
  s_dirty_break_lo = lo;
  s_dirty_break_hi = hi;
  s_dirty_break_target = s_dirty_break_ra = s_dirty_break_a0 = s_dirty_break_a1 = 0;
  s_dirty_break_a2 = s_dirty_break_a3 = s_dirty_break_sp = s_dirty_break_frame = 0;
  s_dirty_break_active = 1;
  update_branch_flag();
}

void dirty_break_disarm() {
  s_dirty_break_active = 0;
  update_branch_flag();
}

namespace {

void cyc_watch_step(uint32_t target) {
  const uint32_t p = target & 0x1FFFFFFFu;
  const uint64_t c = psx_get_cycle_count();
  // The same target offered again at the same cycle count is one arrival. Without this test it
  // could log two hits, or open and close a region at once when anchor and end are equal.
  if (p == s_cyc_watch_last_phys && c == s_cyc_watch_last_cycle) return;
  s_cyc_watch_last_phys = p;
  s_cyc_watch_last_cycle = c;
  auto hit = [](uint32_t pc, uint64_t cycles) {
    if (s_cyc_watch_hits < kCycWatchLog) s_cyc_watch_ring[s_cyc_watch_hits] = {s_cyc_watch_hits, pc, cycles};
    // With a limit of 2, the hits get indexes 0 and 1, and the second one disarms the watch. The
    // interpreter's flag then stays set only if the dirty break still needs it.
    if (++s_cyc_watch_hits >= s_cyc_watch_max_hits) {
      s_cyc_watch_armed = 0;
      update_branch_flag();
    }
  };
  if (s_cyc_watch_end_phys != 0) {
    // A region must be open before the end counts, and a further anchor inside it does not restart
    // the timing. With anchor and end equal, arrivals at cycles 100, 150, 200 and 260 log 50 and
    // 60.
    if (s_cyc_watch_in_region && p == s_cyc_watch_end_phys) {
      s_cyc_watch_in_region = 0;
      hit(s_cyc_watch_end_raw, c - s_cyc_watch_region_start);
    } else if (!s_cyc_watch_in_region && p == s_cyc_watch_anchor_phys) {
      s_cyc_watch_in_region = 1;
      s_cyc_watch_region_start = c;
    }
  } else if (p == s_cyc_watch_anchor_phys && s_cyc_watch_hits < s_cyc_watch_max_hits) {
    // Without an end address the log holds the absolute cycle count, not a difference.
    hit(s_cyc_watch_anchor_raw, c);
  }
}

}  // namespace

int debug_server_dirty_break_maybe_pause(uint32_t target, CPUState* cpu) {
  if (s_cyc_watch_armed) cyc_watch_step(target);
  // The upper bound is exclusive, so equal bounds match nothing. No masking is done here: bounds
  // given as 0x8004xxxx do not match a target of 0x0004xxxx.
  if (!s_dirty_break_active || target < s_dirty_break_lo || target >= s_dirty_break_hi) return 0;
  ++s_dirty_break_hits;
  s_dirty_break_target = target;
  // Registers 31, 4 to 7 and 29 are the return address, the four arguments and the stack pointer.
  // Without a CPU state they are recorded as 0.
  s_dirty_break_ra = cpu ? cpu->gpr[31] : 0;
  s_dirty_break_a0 = cpu ? cpu->gpr[4] : 0;
  s_dirty_break_a1 = cpu ? cpu->gpr[5] : 0;
  s_dirty_break_a2 = cpu ? cpu->gpr[6] : 0;
  s_dirty_break_a3 = cpu ? cpu->gpr[7] : 0;
  s_dirty_break_sp = cpu ? cpu->gpr[29] : 0;
  s_dirty_break_frame = static_cast<uint32_t>(s_frame_count);
  // Disarming before returning makes the break fire once per arming; the captured values stay
  // until the next arming.
  dirty_break_disarm();
  return 1;
}

void debug_server_cyc_observe(uint32_t) {}
