// The phase sampler.
#include "debug/phase_sampler.h"

#include <time.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/interrupts_delivery.h"
#include "debug/fntrace_rings.h"
#include "debug/guest_cycle_profile.h"
#include "exec/dirty_ram_interp.h"
#include "exec/overlay_loader.h"

namespace {

using U32 = std::atomic<uint32_t>;
using U64 = std::atomic<uint64_t>;
// Relaxed order makes each value whole but orders nothing between values, so a reader may see one
// counter updated and a related one not yet.
constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr uint32_t kHotSlots = 4096;

// The counts belong to the second named in sec. The start value, all ones, marks a slot as unused,
// because 0 is a real second.
struct Second {
  U64 sec{~0ull};
  U32 total{0}, interp{0}, native{0}, statics{0}, gpu{0}, exc{0};
};
Second s_phase[64];
U64 s_phase_samples_all{0}, s_phase_interp_all{0};

// An open-addressed hash table in which address 0 means an empty slot. Apart from the test reset,
// entries are not removed, so a search may stop at the first empty slot.
struct HotTable {
  U32 addr[kHotSlots];
  U64 count[kHotSlots];
  U64 drops{0}, total{0};
};
HotTable s_phot_native, s_phots_static;

// A separate load and store, not an atomic increment: it counts correctly only with one writing
// thread. A second concurrent writer would lose counts.
void bump(U32& v) { v.store(v.load(kRelaxed) + 1, kRelaxed); }
void bump(U64& v) { v.store(v.load(kRelaxed) + 1, kRelaxed); }

void count_hot(HotTable& t, uint32_t address) {
  // The division drops the two alignment bits, and the multiplication spreads neighbouring
  // addresses. For example, 0x80044580 lands in slot 864 and 0x80044584 in slot 3345.
  uint32_t slot = ((address / 4) * 0x9E3779B1u) & (kHotSlots - 1);
  for (int probe = 0; probe < 16; ++probe, slot = (slot + 1) & (kHotSlots - 1)) {
    const uint32_t held = t.addr[slot].load(kRelaxed);
    if (held == address) {
      bump(t.count[slot]);
      return;
    }
    if (held == 0) {
      // The address goes in before its count, so a concurrent reader can briefly see a new address
      // with a count of 0.
      t.addr[slot].store(address, kRelaxed);
      t.count[slot].store(1, kRelaxed);
      return;
    }
  }
  // Reached when all 16 probed slots hold other addresses. The caller has already counted the
  // sample in the table's total, so totals include drops.
  bump(t.drops);
}

// The emulator thread's globals are read as relaxed atomics (they are
// psx::RelaxedGlobal, so the writers' stores are atomic too).
[[noreturn]] void phase_sampler_main() {
  for (;;) {
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
    const int raw = g_exec_phase.load();
    // The phases of this run-time (as the cycle profile reads them).
    const int phase = raw == 0 ? 3 : raw == 1 ? 1 : raw == 2 ? 2 : raw == 4 ? 4 : 0;
    phase_sampler_sample(phase_sampler_now_ms(), phase, overlay_loader_native_inprogress_ptr()->load(),
                         g_psx_last_fn_entry.load(), psx_in_exception_flag()->load());
  }
}

}  // namespace

uint64_t phase_sampler_now_ms() {
  timespec ts{};
  // The monotonic clock keeps the seconds rising when the system time is changed.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void phase_sampler_sample(uint64_t now_ms, int phase, uint32_t native_addr, uint32_t fn_entry, int in_exception) {
  const uint64_t second = now_ms / 1000;
  Second& s = s_phase[second & 63];
  // A slot is cleared lazily, when the first sample of a new second reaches it. At 130,500 ms the
  // second is 130 and the slot 2, which may still hold second 66.
  if (s.sec.load(kRelaxed) != second) {
    s.sec.store(second, kRelaxed);
    for (U32* c : {&s.total, &s.interp, &s.native, &s.statics, &s.gpu, &s.exc}) c->store(0, kRelaxed);
  }
  bump(s.total);
  bump(s_phase_samples_all);
  switch (phase) {
    case 1:
      bump(s.interp);
      bump(s_phase_interp_all);
      break;
    case 2:
      bump(s.native);
      bump(s_phot_native.total);
      // A sample without an address still counts in the phase and the table's total, so the listed
      // counts can add up to less than the total.
      if (native_addr) count_hot(s_phot_native, native_addr);
      break;
    case 3:
      bump(s.statics);
      bump(s_phots_static.total);
      if (fn_entry) count_hot(s_phots_static, fn_entry);
      break;
    case 4:
      bump(s.gpu);
      break;
    default:
      break;
  }
  // Exception time overlaps the phases rather than being one of them, so it must not be added to
  // their sum.
  if (in_exception) bump(s.exc);
}

void phase_sampler_start() {
  static std::once_flag once;
  // The thread's loop never returns, so it is detached and not joined.
  std::call_once(once, [] { std::thread(phase_sampler_main).detach(); });
}

PhaseProfile phase_sampler_profile(int window, uint64_t now_ms) {
  PhaseProfile p{};
  const uint64_t current = now_ms / 1000;
  // Starting at 1 leaves out the second still being filled.
  for (int back = 1; back <= window; ++back) {
    // Stops before the subtraction below would wrap under zero.
    if (current < static_cast<uint64_t>(back)) break;
    const uint64_t second = current - static_cast<uint64_t>(back);
    const Second& s = s_phase[second & 63];
    // The slot may hold another second, 64 or more away, or none if no sample came; such seconds
    // add nothing.
    if (s.sec.load(kRelaxed) != second) continue;
    p.samples += s.total.load(kRelaxed);
    p.interp += s.interp.load(kRelaxed);
    p.native += s.native.load(kRelaxed);
    p.statics += s.statics.load(kRelaxed);
    p.gpu += s.gpu.load(kRelaxed);
    p.exc += s.exc.load(kRelaxed);
  }
  // These two run since the start and do not depend on the window.
  p.samples_total = s_phase_samples_all.load(kRelaxed);
  p.interp_total = s_phase_interp_all.load(kRelaxed);
  return p;
}

// Keeps a sorted list in out, which needs room for top entries. With top 2 and counts 5, 9, 7 in
// slot order, the list goes 5, then 9 5, then 9 7.
int phase_sampler_hot(int statics, int top, PhaseHot* out, uint64_t* total, uint64_t* drops) {
  const HotTable& t = statics ? s_phots_static : s_phot_native;
  int n = 0;
  for (uint32_t i = 0; i < kHotSlots; ++i) {
    const uint32_t addr = t.addr[i].load(kRelaxed);
    if (!addr) continue;
    const uint64_t count = t.count[i].load(kRelaxed);
    // Insertion into the ranked list: an equal count stays behind.
    int at = n;
    while (at > 0 && out[at - 1].samples < count) --at;
    if (at >= top) continue;
    // The last place to fill is the free one behind the list or, when the list is full, that of
    // the lowest entry, which drops out.
    const int last = n < top ? n : top - 1;
    for (int k = last; k > at; --k) out[k] = out[k - 1];
    out[at] = {addr, count};
    if (n < top) ++n;
  }
  *total = t.total.load(kRelaxed);
  *drops = t.drops.load(kRelaxed);
  return n;
}

void phase_sampler_reset_for_tests() {
  for (Second& s : s_phase) {
    s.sec.store(~0ull, kRelaxed);
    for (U32* c : {&s.total, &s.interp, &s.native, &s.statics, &s.gpu, &s.exc}) c->store(0, kRelaxed);
  }
  s_phase_samples_all.store(0, kRelaxed);
  s_phase_interp_all.store(0, kRelaxed);
  for (HotTable* t : {&s_phot_native, &s_phots_static}) {
    for (uint32_t i = 0; i < kHotSlots; ++i) {
      t->addr[i].store(0, kRelaxed);
      t->count[i].store(0, kRelaxed);
    }
    t->drops.store(0, kRelaxed);
    t->total.store(0, kRelaxed);
  }
}
