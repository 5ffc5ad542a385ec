/*
 * Answers selected PS1 BIOS calls in host code and leaves the others to the BIOS, and can replace
 * the boot shell with the GPU state it would have left. Configuration installs one dispatch hook
 * when either feature is on, and that hook sorts calls by vector. Event calls work directly on the
 * kernel's own table in guest memory, so host and BIOS code see the same blocks. Calls reaching
 * the hook's A0, B0 and C0 paths go into a ring log with the route taken. The BIOS image
 * description must be filled in before configuration, because it decides which features can be
 * turned on.
 */
#include "core/bios_hle.h"

#include <cstring>

#include "core/interrupts_delivery.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_links.h"

PsxBiosHleHookFn g_psx_bios_hle_hook = nullptr;

namespace {

int s_hle = 0;
int s_skip = 0;
int s_shell_skipped = 0;

PsxHleRingEntry s_ring[kPsxHleRingSize];
// Counts appended entries, not calls: a folded repeat leaves it unchanged. The slot of an entry is
// its sequence number modulo the ring size.
uint64_t s_ring_seq = 0;

// The kernel's event control blocks: the table's base and byte size live at
// fixed kernel addresses; a block is 28 bytes.
constexpr uint32_t kEvcbBaseWord = 0xA0000120u;
constexpr uint32_t kEvcbSizeWord = 0xA0000124u;
constexpr uint32_t kEvcbBytes = 28;
// A larger count is treated as an unusable table. The limit also keeps every block index within
// the 16 bits that event calls take from a descriptor.
constexpr uint32_t kEvcbMaxBlocks = 4096;
constexpr uint32_t kEvClass = 0, kEvStatus = 4, kEvSpec = 8, kEvMode = 12, kEvHandler = 16;

// A block goes from free to disabled on open, to enabled on enable, to ready when a mark-mode
// event is delivered, and back to enabled once a test has seen it.
constexpr uint32_t kStatusFree = 0;
constexpr uint32_t kStatusDisabled = 0x1000;
constexpr uint32_t kStatusEnabled = 0x2000;
constexpr uint32_t kStatusReady = 0x4000;
constexpr uint32_t kModeCall = 0x1000;
constexpr uint32_t kModeMark = 0x2000;
constexpr uint32_t kDescriptorTag = 0xF1000000u;

constexpr uint32_t kGp0 = 0x1F801810u;
constexpr uint32_t kGp1 = 0x1F801814u;

// The display state each known boot shell leaves behind.
struct ShellGpuState {
  const char* image_id;
  uint32_t display_mode;  // GP1 08h
  uint32_t h_range;       // GP1 06h
  uint32_t v_range;       // GP1 07h
};
constexpr ShellGpuState kShellGpuStates[] = {
    {"SCPH-1001", 0x08000027u, 0x06C60260u, 0x0703FC10u},
    {"SCPH-5500", 0x08000027u, 0x06C60260u, 0x0703FC10u},
    {"SCPH-5552", 0x0800002Fu, 0x06C7E27Eu, 0x0704682Bu},
};

// Drops the segment bits, so 0x80001234 and 0xA0001234 both give 0x00001234.
uint32_t phys_of(uint32_t a) { return a & 0x1FFFFFFFu; }

int game_started() { return g_psx_links.exec->fntrace_is_game_started(); }

// The thread control block the kernel runs: the process block's pointer at
// 0x108, then (when it points into RAM) its first word, read uncached.
uint32_t current_tcb(CPUState* cpu) {
  uint32_t tcb = cpu->read_word(0xA0000108u);
  if (phys_of(tcb) < g_psx_ram_size) tcb = cpu->read_word(phys_of(tcb) | 0xA0000000u);
  return tcb;
}

struct CallArgs {
  uint32_t vec, fn, a0, a1, a2, a3, ra;
};

// Register 9 holds the function number, 4 to 7 the arguments and 31 the return address. The copy
// is taken before a call is carried out, since a nested handler may change these registers.
CallArgs args_of(const CPUState* cpu, uint32_t vec) {
  return {vec, cpu->gpr[9], cpu->gpr[4], cpu->gpr[5], cpu->gpr[6], cpu->gpr[7], cpu->gpr[31]};
}

// Folds an identical call among the last 8 entries into its repeat count,
// so a polling loop stays one entry; else appends.
void record(CPUState* cpu, const CallArgs& c, uint8_t route, uint32_t v0) {
  const uint32_t tcb = current_tcb(cpu);
  const uint8_t exc = psx_get_in_exception() ? 1 : 0;
  const uint64_t now = psx_get_cycle_count();
  // The second bound keeps the subtraction from going below zero while the log holds fewer than 8
  // entries. Result and route are compared too, so a poll that finally succeeds starts a new
  // entry.
  for (uint64_t back = 1; back <= 8 && back <= s_ring_seq; ++back) {
    PsxHleRingEntry& e = s_ring[(s_ring_seq - back) % kPsxHleRingSize];
    if (e.vec == c.vec && e.fn == c.fn && e.route == route && e.a0 == c.a0 && e.a1 == c.a1 &&
        e.a2 == c.a2 && e.a3 == c.a3 && e.ra == c.ra && e.v0 == v0 && e.tcb == tcb &&
        e.in_exception == exc) {
      ++e.repeat;
      e.cycle_last = now;
      return;
    }
  }
  PsxHleRingEntry& e = s_ring[s_ring_seq % kPsxHleRingSize];
  e = PsxHleRingEntry{s_ring_seq, now, now, c.vec, c.fn, c.a0, c.a1, c.a2, c.a3, c.ra, v0, 1, tcb,
                      route, exc};
  ++s_ring_seq;
}

// Runs a DeliverEvent handler as a nested guest call that returns to the
// image's DeliverEvent return address.
void call_event_handler(CPUState* cpu, uint32_t handler, uint32_t ret) {
  // The phase is shared with the executor, so its old value is put back after the handler, as is
  // the return address the nested call overwrites.
  psx::RelaxedGlobal<int>* phase = g_psx_links.exec->g_exec_phase;
  const uint32_t saved_ra = cpu->gpr[31];
  const int saved_phase = *phase;
  cpu->gpr[31] = ret;
  *phase = 3;
  psx_dispatch_call(cpu, handler, ret);
  cpu->gpr[31] = saved_ra;
  *phase = saved_phase;
}

// Carries out one B0 event call on the table at `base` of `blocks` blocks:
// 1 with *v0 and *cycles set, or 0 for a function that is not an event call.
int event_call(CPUState* cpu, const CallArgs& c, uint32_t base, uint32_t blocks, uint32_t* v0,
               uint32_t* cycles) {
  auto block = [&](uint32_t index) { return base + kEvcbBytes * index; };
  auto read = [&](uint32_t index, uint32_t field) { return cpu->read_word(block(index) + field); };
  auto write = [&](uint32_t index, uint32_t field, uint32_t value) {
    cpu->write_word(block(index) + field, value);
  };
  // Reverses the descriptor made by OpenEvent: 0xF1000003 gives block 3.
  const uint32_t index = c.a0 & 0xFFFFu;
  switch (c.fn) {
    case 0x07: {  // DeliverEvent(class, spec)
      const uint32_t ret = psx_bios_image.deliver_event_ret;
      for (uint32_t i = 0; i < blocks; ++i) {
        // Status is read afresh for each block, so a handler run for an earlier block can affect
        // later matches. A block already marked ready no longer matches until it is tested or
        // enabled again.
        if (read(i, kEvStatus) != kStatusEnabled || read(i, kEvClass) != c.a0 ||
            read(i, kEvSpec) != c.a1)
          continue;
        const uint32_t mode = read(i, kEvMode);
        if (mode == kModeMark) {
          write(i, kEvStatus, kStatusReady);
        } else if (mode == kModeCall) {
          const uint32_t handler = read(i, kEvHandler);
          if (handler != 0 && ret != 0) call_event_handler(cpu, handler, ret);
        }
      }
      *v0 = 0;
      *cycles = 36 + 12 * blocks;
      return 1;
    }
    case 0x08: {  // OpenEvent(class, spec, mode, handler)
      for (uint32_t i = 0; i < blocks; ++i) {
        // The first free block wins. If that is block 3, the result is 0xF1000003 and the cost 46
        // + 18 = 64 cycles; a full table gives 0xFFFFFFFF.
        if (read(i, kEvStatus) != kStatusFree) continue;
        write(i, kEvClass, c.a0);
        write(i, kEvSpec, c.a1);
        write(i, kEvMode, c.a2);
        write(i, kEvHandler, c.a3);
        write(i, kEvStatus, kStatusDisabled);
        *v0 = kDescriptorTag | i;
        *cycles = 46 + 6 * i;
        return 1;
      }
      *v0 = 0xFFFFFFFFu;
      *cycles = 40 + 6 * blocks;
      return 1;
    }
    case 0x09:  // CloseEvent(event)
      write(index, kEvStatus, kStatusFree);
      *v0 = 1;
      *cycles = 36;
      return 1;
    case 0x0B:  // TestEvent(event)
      // Testing consumes the event: one delivery yields 1 once, then 0 until the next.
      if (read(index, kEvStatus) == kStatusReady) {
        write(index, kEvStatus, kStatusEnabled);
        *v0 = 1;
      } else {
        *v0 = 0;
      }
      *cycles = 40;
      return 1;
    case 0x0C:  // EnableEvent(event)
      // A free block stays free, as enabling it would make an unopened block match deliveries; the
      // call still returns 1.
      if (read(index, kEvStatus) != 0) write(index, kEvStatus, kStatusEnabled);
      *v0 = 1;
      *cycles = 40;
      return 1;
    case 0x0D:  // DisableEvent(event)
      if (read(index, kEvStatus) != 0) write(index, kEvStatus, kStatusDisabled);
      *v0 = 1;
      *cycles = 40;
      return 1;
    default:
      return 0;
  }
}

int b0_call(CPUState* cpu) {
  const CallArgs c = args_of(cpu, 0xB0);
  if (!s_hle) {
    record(cpu, c, kPsxHleRouteBios, 0);
    return 0;
  }
  const uint32_t base = cpu->read_word(kEvcbBaseWord);
  // The kernel stores a byte size: 448 bytes make 16 blocks. A missing table or an implausible
  // count sends the call to the BIOS.
  const uint32_t blocks = cpu->read_word(kEvcbSizeWord) / kEvcbBytes;
  uint32_t v0 = 0, cycles = 0;
  if (base == 0 || blocks < 1 || blocks > kEvcbMaxBlocks ||
      !event_call(cpu, c, base, blocks, &v0, &cycles)) {
    record(cpu, c, kPsxHleRouteBios, 0);
    return 0;
  }
  psx_cyc_charge(cycles);
  // Set after the event call, so a handler's own result in this register doesn't replace that of
  // DeliverEvent.
  cpu->gpr[2] = v0;
  record(cpu, c, kPsxHleRouteHandled, v0);
  return 1;
}

// The top byte of each word selects the GPU command. An image without a table row leaves the GPU
// untouched.
void write_shell_gpu_state(CPUState* cpu) {
  const char* id = psx_bios_image.image_id;
  if (!id) return;
  for (const ShellGpuState& s : kShellGpuStates) {
    if (std::strcmp(s.image_id, id) != 0) continue;
    cpu->write_word(kGp1, s.display_mode);
    cpu->write_word(kGp1, 0x05000800u);
    cpu->write_word(kGp1, s.h_range);
    cpu->write_word(kGp1, s.v_range);
    cpu->write_word(kGp0, 0xE100060Bu);
    cpu->write_word(kGp0, 0xE3000800u);
    cpu->write_word(kGp0, 0xE4077E7Fu);
    cpu->write_word(kGp0, 0xE5001000u);
    cpu->write_word(kGp1, 0x03000000u);
    return;
  }
}

}  // namespace

int bios_hle_dispatch(CPUState* cpu, uint32_t vector) {
  if (vector == 0xA0u || vector == 0xC0u) {
    record(cpu, args_of(cpu, vector), kPsxHleRouteBios, 0);
    return 0;
  }
  if (vector == 0xB0u) return b0_call(cpu);
  const uint32_t shell = psx_bios_image.shell_entry_phys;
  // The skip happens at most once per configuration and only before the game starts, so later
  // calls to the same address run normally.
  if (shell == 0 || vector != shell || !s_skip || s_shell_skipped || game_started()) return 0;
  s_shell_skipped = 1;
  write_shell_gpu_state(cpu);
  cpu->gpr[2] = 0;
  CallArgs c = args_of(cpu, shell);
  // The shell is entered by address, not by function number, so whatever register 9 holds is kept
  // out of the log.
  c.fn = 0;
  record(cpu, c, kPsxHleRouteShellSkip, 0);
  return 1;
}

// Each request takes effect only if the image supplies the address it needs. Calling this again
// rearms the shell skip but keeps the log.
void psx_bios_hle_configure(int hle, int skip) {
  s_hle = (hle && psx_bios_image.deliver_event_ret != 0) ? 1 : 0;
  s_skip = (skip && psx_bios_image.shell_entry_phys != 0) ? 1 : 0;
  s_shell_skipped = 0;
  g_psx_bios_hle_hook = (s_hle || s_skip) ? bios_hle_dispatch : nullptr;
}

int psx_bios_hle_enabled() { return s_hle; }
int psx_bios_hle_boot_skip_enabled() { return s_skip; }
// Stays on after the shell has been skipped, until the game starts.
int psx_bios_hle_boot_turbo_active() { return (s_skip && !game_started()) ? 1 : 0; }

const char* psx_bios_hle_backend_name() {
  return s_hle ? "HLE (LLE fallback)" : "LLE (recompiled BIOS)";
}

PsxBiosHlePlan psx_bios_hle_plan(int hle_requested, int hle_keeps_intro, int boot_skip_requested,
                                 int hle_available, int boot_skip_available, int boot_skip_allowed) {
  // Requesting HLE implies a boot skip unless the intro is kept. A skip that is not allowed is
  // dropped without being reported as unavailable.
  const bool wants_skip = boot_skip_requested || (hle_requested && !hle_keeps_intro);
  PsxBiosHlePlan plan{};
  plan.hle = (hle_requested && hle_available) ? 1 : 0;
  plan.boot_skip = (wants_skip && boot_skip_allowed && boot_skip_available) ? 1 : 0;
  plan.hle_unavailable = (hle_requested && !hle_available) ? 1 : 0;
  plan.boot_skip_unavailable = (wants_skip && boot_skip_allowed && !boot_skip_available) ? 1 : 0;
  return plan;
}

uint64_t psx_hle_ring_seq() { return s_ring_seq; }

int psx_hle_ring_entry(uint64_t seq, PsxHleRingEntry* out) {
  // With 10 entries logged, 9 is the newest valid number and 10 is refused. Testing this first
  // keeps the subtraction from wrapping; the last test refuses entries already overwritten.
  if (!out || seq >= s_ring_seq || s_ring_seq - seq > kPsxHleRingSize) return 0;
  *out = s_ring[seq % kPsxHleRingSize];
  return 1;
}

void psx_bios_hle_reset_for_tests() {
  s_hle = 0;
  s_skip = 0;
  s_shell_skipped = 0;
  g_psx_bios_hle_hook = nullptr;
  s_ring_seq = 0;
  std::memset(s_ring, 0, sizeof s_ring);
}
