/*
 * Turns a configured divisor and two independent gates into the reciprocal that the clock
 * multiplies its charges by. The setters, the vertical blank check and the restore change these
 * inputs and then run apply_live_rule, which derives the scale in effect. A gate that is in use
 * and shut forces that scale to 1. RAM conditions are evaluated only at the vertical blank,
 * through the installed reader.
 */
#include "core/psx_cycles_scale.h"

#include "core/psx_cycles.h"
#include "core/psx_links.h"

uint32_t g_psx_gcs_recip_q16 = 0x10000;
uint32_t g_psx_gcs_frac = 0;
int g_psx_gcs_batch = 0;

namespace {

struct RamCondition {
  uint32_t address;  // physical
  uint32_t width;
  uint32_t mask;
  uint32_t value;    // already masked
};

uint32_t s_psx_gcs_cfg = 1;
uint32_t s_psx_gcs_live = 1;
int s_psx_gcs_gated = 0;
int s_psx_gcs_open = 0;
RamCondition s_psx_gcs_ram[8];
uint32_t s_psx_gcs_ram_n = 0;
int s_psx_gcs_ram_open = 0;
PsxGuestRamReader s_psx_gcs_ram_read = nullptr;

// Whenever the scale in effect changes, the reciprocal is derived again and
// the carried fraction starts over.
void apply_live_rule() {
  uint32_t live = s_psx_gcs_cfg;
  if ((s_psx_gcs_gated && !s_psx_gcs_open) || (s_psx_gcs_ram_n != 0 && !s_psx_gcs_ram_open))
    live = 1;
  // A change of input that leaves the scale in effect alone must not lose the carried fraction.
  if (live == s_psx_gcs_live) return;
  s_psx_gcs_live = live;
  // Rounded to nearest: a scale of 6 gives 65539 / 6 = 10923, where truncation would give 10922.
  g_psx_gcs_recip_q16 = live < 2 ? 0x10000u : (0x10000u + live / 2) / live;
  g_psx_gcs_frac = 0;
}

}  // namespace

void psx_guest_cycle_scale_set(uint32_t n) {
  s_psx_gcs_cfg = n == 0 ? 1 : (n > 64 ? 64 : n);
  apply_live_rule();
}

void psx_guest_cycle_scale_set_gated(int gated) {
  s_psx_gcs_gated = gated ? 1 : 0;
  apply_live_rule();
}

void psx_guest_cycle_scale_gate_open(int open) {
  s_psx_gcs_open = open ? 1 : 0;
  apply_live_rule();
}

void psx_mod_set_guest_cycle_scale_gate(int open) {
  if (g_psx_links.mod->psx_mod_host_output_scope()) return;
  psx_guest_cycle_scale_gate_open(open);
}

void psx_guest_cycle_scale_set_ram_reader(PsxGuestRamReader reader) { s_psx_gcs_ram_read = reader; }

void psx_guest_cycle_scale_ram_gate_clear() {
  s_psx_gcs_ram_n = 0;
  s_psx_gcs_ram_open = 0;
  apply_live_rule();
}

int psx_guest_cycle_scale_ram_gate_add(uint32_t address, uint32_t width, uint32_t mask,
                                       uint32_t value) {
  const uint32_t phys = address & 0x1FFFFFFFu;
  if (s_psx_gcs_ram_n >= 8) return 0;
  if (width != 1 && width != 2 && width != 4) return 0;
  // Bits 23 to 28 must be clear whatever the segment: 0x80010000 passes and is stored as
  // 0x00010000, 0x1F800000 is refused.
  if (phys % width != 0 || (address & 0x1F800000u) != 0) return 0;
  // Width 4 is handled apart because shifting a 32-bit value by 32 is undefined; width 2 gives
  // 0xFFFF.
  const uint32_t width_mask = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  mask &= width_mask;
  // The value is masked like the word read later, so bits outside the mask cannot keep the
  // condition from matching.
  s_psx_gcs_ram[s_psx_gcs_ram_n++] = {phys, width, mask, value & mask};
  s_psx_gcs_ram_open = 0;  // until the next vertical blank evaluates them
  apply_live_rule();
  return 1;
}

// The conditions are joined by AND, and the first that fails ends the reads. Without conditions or
// a reader the gate flag stays as it is.
void psx_guest_cycle_scale_vblank() {
  if (s_psx_gcs_ram_n == 0 || !s_psx_gcs_ram_read) return;
  int open = 1;
  for (uint32_t i = 0; i < s_psx_gcs_ram_n; ++i) {
    const RamCondition& c = s_psx_gcs_ram[i];
    if ((s_psx_gcs_ram_read(c.address, c.width) & c.mask) != c.value) {
      open = 0;
      break;
    }
  }
  if (open != s_psx_gcs_ram_open) {
    s_psx_gcs_ram_open = open;
    apply_live_rule();
  }
}

uint32_t psx_guest_cycle_scale() { return s_psx_gcs_live; }
uint32_t psx_mod_guest_cycle_scale() { return s_psx_gcs_live; }
uint32_t psx_guest_cycle_scale_config() { return s_psx_gcs_cfg; }

void psx_guest_cycle_scale_snapshot(uint32_t* frac, uint32_t* gate_open, uint32_t* ram_gate_open) {
  if (frac) *frac = g_psx_gcs_frac;
  if (gate_open) *gate_open = static_cast<uint32_t>(s_psx_gcs_open);
  if (ram_gate_open) *ram_gate_open = static_cast<uint32_t>(s_psx_gcs_ram_open);
}

void psx_guest_cycle_scale_restore(uint32_t frac, uint32_t gate_open, uint32_t ram_gate_open) {
  s_psx_gcs_open = gate_open ? 1 : 0;
  s_psx_gcs_ram_open = ram_gate_open ? 1 : 0;
  apply_live_rule();
  // Written last, because apply_live_rule clears the fraction when the scale changes. Scale 1
  // carries nothing.
  g_psx_gcs_frac = g_psx_gcs_recip_q16 == 0x10000u ? 0 : (frac & 0xFFFF);
}
