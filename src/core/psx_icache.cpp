/*
 * Models the instruction cache word by word, charging the clock for each miss and keeping the
 * instruction words a fill captured from RAM. A fetch runs the installed hooks, then compares its
 * address with the slot's tag and fills the line when they differ. Stores made with the cache
 * isolated rewrite the tags directly. The shadow calls must run in the order record, replay, end,
 * so that a replay starts from the recorded contents and the live ones come back afterwards.
 * Snapshots carry the tags, words and held flags, or the tags alone.
 */
#include "core/psx_icache.h"

#include <cstring>

#include "base/env_switch.h"
#include "base/snapshot_cursor.h"
#include "core/psx_cycles.h"
#include "core/psx_links.h"

// A tag is the full fetch address, segment bits included, so one RAM word reached through two
// segments does not match itself. A nonzero value in the low two bits marks an invalid word, since
// instruction addresses are multiples of 4.
uint32_t g_psx_icache_tv[kPsxIcacheWords];
uint32_t g_psx_icache_data[kPsxIcacheWords];
// 1 when the data word was captured from RAM. A tag can be valid with 0 here, and the data word
// then means nothing.
uint8_t g_psx_icache_held[kPsxIcacheWords];
// Negative until the first reset; meanwhile model_on asks the environment switch instead.
int g_psx_icache_active = -1;
PsxCpuStepBoundaryFn g_psx_cpu_step_boundary_callback = nullptr;
int g_psx_cpu_step_boundary_repeat_free = 0;
int g_psx_cpu_step_boundary_idle = 0;
int g_psx_cpu_step_boundary_wake = 1;
void (*g_input_instruction_histogram_callback)(uint32_t pc) = nullptr;
int g_input_instruction_histogram_active = 0;

int g_psx_icache_env = -1;

namespace {

struct Arrays {
  uint32_t tv[kPsxIcacheWords];
  uint32_t data[kPsxIcacheWords];
  uint8_t held[kPsxIcacheWords];
};

const uint8_t* s_ram = nullptr;
uint32_t s_ram_size = 0;
// Moves 0 to 1 to 2 and back to 0. Calls made out of order are refused or do nothing, and an abort
// returns to 0 from any state.
int s_shadow_state = 0;  // 0 idle, 1 recorded, 2 replaying
Arrays s_recorded;
// The live cache, set aside while a replay runs on the recorded one.
Arrays s_suspended;

bool shadow_replay_active() { return *g_psx_links.exec->g_ls_replay_active != 0; }
// A load/store shadow replay freezes the cache, except the shadow diff's own.
bool frozen_by_replay() { return shadow_replay_active() && s_shadow_state != 2; }
bool model_on() { return (g_psx_icache_active < 0 ? psx_icache_enabled() : g_psx_icache_active) != 0; }

uint32_t ram_word(uint32_t address) {
  uint32_t i = address & (s_ram_size - 1);
  uint32_t v = 0;
  // The sum is widened so it cannot wrap; a word that would run past the end of RAM reads as 0.
  if (static_cast<uint64_t>(i) + 4 <= s_ram_size) std::memcpy(&v, s_ram + i, 4);
  return v;
}

void save_to(Arrays& a) {
  std::memcpy(a.tv, g_psx_icache_tv, sizeof(a.tv));
  std::memcpy(a.data, g_psx_icache_data, sizeof(a.data));
  std::memcpy(a.held, g_psx_icache_held, sizeof(a.held));
}

void load_from(const Arrays& a) {
  std::memcpy(g_psx_icache_tv, a.tv, sizeof(a.tv));
  std::memcpy(g_psx_icache_data, a.data, sizeof(a.data));
  std::memcpy(g_psx_icache_held, a.held, sizeof(a.held));
}

}  // namespace

int psx_icache_enabled() {
  // Read once and kept: only a leading '0' turns the model off, so an unset variable leaves it on.
  if (g_psx_icache_env < 0) g_psx_icache_env = psx::env_first("PSX_ICACHE") == '0' ? 0 : 1;
  return g_psx_icache_env;
}

int psx_icache_reset() {
  // 1 is not a multiple of 4, so no fetch matches and every word starts invalid.
  for (uint32_t i = 0; i < kPsxIcacheWords; ++i) g_psx_icache_tv[i] = 1;
  std::memset(g_psx_icache_data, 0, sizeof(g_psx_icache_data));
  std::memset(g_psx_icache_held, 0, sizeof(g_psx_icache_held));
  g_psx_icache_active = psx_icache_enabled();
  return g_psx_icache_active;
}

void psx_icache_attach_ram(const uint8_t* ram, uint32_t size) {
  s_ram = ram;
  s_ram_size = size;
}

void input_instruction_histogram_sample(uint32_t pc) {
  if (g_input_instruction_histogram_callback) g_input_instruction_histogram_callback(pc);
}

int psx_cpu_step_boundary_enabled(int force) {
  if (!g_psx_cpu_step_boundary_callback) return 0;
  if (force) return 1;
  return shadow_replay_active() ? 0 : 1;
}

void psx_cpu_step_boundary_fn(CPUState* cpu, uint32_t pc) { psx_cpu_step_boundary(cpu, pc); }

void psx_icache_fetch(CPUState* cpu, uint32_t pc) {
  if (g_psx_cpu_step_boundary_callback) {
    if (shadow_replay_active()) {
      if (g_input_instruction_histogram_active) input_instruction_histogram_sample(pc);
      // The step hook is skipped in a replay, though the histogram still samples. Only the shadow
      // diff's own replay goes on to the cache.
      if (s_shadow_state != 2) return;
    } else {
      psx_cpu_step_boundary_fn(cpu, pc);
      if (g_input_instruction_histogram_active) input_instruction_histogram_sample(pc);
    }
  } else if (g_input_instruction_histogram_active) {
    input_instruction_histogram_sample(pc);
  }
  psx_icache_fetch_miss(cpu, pc);
}

void psx_icache_fetch_fn(CPUState* cpu, uint32_t pc) {
  // Compiled code asks once per cache line; a held line with no per-fetch
  // hook installed costs nothing more, so it returns at once.
  if (!g_psx_cpu_step_boundary_callback && !g_input_instruction_histogram_active) {
    if (g_psx_icache_tv[(pc >> 2) & (kPsxIcacheWords - 1)] != pc) psx_icache_fetch_miss(cpu, pc);
    return;
  }
  psx_icache_fetch(cpu, pc);
}

void psx_icache_fetch_miss(CPUState* cpu, uint32_t pc) {
  if (frozen_by_replay()) return;
  // The slot comes from the word address alone. For 0x80010008 it is 2, so d is 2 and the line
  // starts at slot 0.
  const uint32_t slot = (pc >> 2) & (kPsxIcacheWords - 1);
  if (!model_on() || g_psx_icache_tv[slot] == pc) return;
  uint32_t cost;
  if (pc > 0x9FFFFFFFu) {
    cost = 4;  // uncached segment: the cache is not filled
  } else {
    // The fill validates the line from pc's word on and drops the words
    // before it (a tag no fetch matches); the words it validates are held
    // as RAM has them now.
    const uint32_t d = slot & 3u;
    const uint32_t first = slot & ~3u;
    const uint32_t base = pc & ~0xFu;
    uint32_t* const tv = g_psx_icache_tv + first;
    uint32_t* const data = g_psx_icache_data + first;
    uint8_t* const held = g_psx_icache_held + first;
    // Adding 2 makes a tag invalid. A miss at 0x80010008 writes 0x80010002, 0x80010006, 0x80010008
    // and 0x8001000C, leaving the last two words valid.
    tv[0] = base + (d > 0 ? 2u : 0u);
    tv[1] = base + 4 + (d > 1 ? 2u : 0u);
    tv[2] = base + 8 + (d > 2 ? 2u : 0u);
    tv[3] = base + 12;
    uint32_t words[4] = {0, 0, 0, 0};
    // Only lines in attached RAM are captured. Elsewhere the tags are still filled, but the held
    // flags go to 0 and the old data words stay.
    const bool capture = s_ram && s_ram_size && (pc & 0x1F800000u) == 0;
    if (capture) {
      const uint32_t at = base & (s_ram_size - 1);
      // One copy serves when the size is a power of two and the whole line fits; otherwise each
      // word is masked and bounds-checked by itself.
      if ((s_ram_size & (s_ram_size - 1)) == 0 && static_cast<uint64_t>(at) + 16 <= s_ram_size) {
        std::memcpy(words, s_ram + at, sizeof words);
      } else {
        for (uint32_t i = 0; i < 4; ++i) words[i] = ram_word(base + 4 * i);
      }
    }
    const uint8_t h = capture ? 1 : 0;
    switch (d) {  // the words from pc's on
      case 0:
        if (capture) data[0] = words[0];
        held[0] = h;
        [[fallthrough]];
      case 1:
        if (capture) data[1] = words[1];
        held[1] = h;
        [[fallthrough]];
      case 2:
        if (capture) data[2] = words[2];
        held[2] = h;
        [[fallthrough]];
      default:
        if (capture) data[3] = words[3];
        held[3] = h;
    }
    // Fewer words are loaded when the fetch enters the line late: 7 cycles from word 0, 4 from
    // word 3.
    cost = 7 - d;
  }
  // The line fill lets a pending load complete.
  if (cpu) {
    cpu->load_stall[cpu->stall_check_reg <= 32 ? cpu->stall_check_reg : 32] = 0;
    cpu->stall_check_reg = 0;
  }
  // Charged after the tags are filled, as a direct charge that bypasses the guest cycle scale and
  // may service devices.
  psx_advance_cycles(cost);
}

void psx_icache_isc_store(uint32_t cache_ctrl, uint32_t address, uint32_t value) {
  if (frozen_by_replay() || !model_on()) return;
  if (!(cache_ctrl & 0x800u) || !(cache_ctrl & 7u)) return;
  const uint32_t first = ((address >> 4) & 0xFF) * 4;
  const uint32_t base = address & ~0xFu;
  // Moves the value to its byte lane. Only the low four bits are used below, one per word, so a
  // nonzero byte offset leaves them all clear.
  const uint32_t v = value << (8 * (address & 3));
  for (uint32_t i = 0; i < 4; ++i) {
    // With bit 2 of the control word set, a value of 5 at byte offset 0 validates words 0 and 2
    // and invalidates 1 and 3.
    const bool valid = (cache_ctrl & 4u) && ((v >> i) & 1u);
    g_psx_icache_tv[first + i] = base + 4 * i + (valid ? 0 : 2);
    // A tag write brings no instruction word with it, so nothing is held even where the tag is
    // valid.
    g_psx_icache_held[first + i] = 0;
  }
}

void psx_icache_isolated_store(uint32_t address, uint32_t cache_ctrl) {
  if (frozen_by_replay()) return;
  // Both bits 11 and 2 are required, so all four words of the addressed line are invalidated only
  // in that mode.
  if ((cache_ctrl & 0x804u) != 0x804u) return;
  const uint32_t first = ((address >> 4) & 0xFF) * 4;
  for (uint32_t i = 0; i < 4; ++i) g_psx_icache_tv[first + i] = 2;
}

int psx_icache_shadow_record_begin() {
  if (s_shadow_state != 0) return 0;
  save_to(s_recorded);
  s_shadow_state = 1;
  return 1;
}

int psx_icache_shadow_replay_begin() {
  if (s_shadow_state != 1) return 0;
  // The live contents have to be saved before the recorded ones overwrite them.
  save_to(s_suspended);
  load_from(s_recorded);
  s_shadow_state = 2;
  return 1;
}

void psx_icache_shadow_replay_end() {
  if (s_shadow_state != 2) return;
  load_from(s_suspended);
  s_shadow_state = 0;
}

void psx_icache_shadow_abort() {
  // Only a running replay has replaced the live cache; an abort while merely recorded has nothing
  // to put back.
  if (s_shadow_state == 2) load_from(s_suspended);
  s_shadow_state = 0;
}

std::size_t psx_icache_snapshot_bytes() { return kPsxIcacheSnapshotBytes; }

void psx_icache_snapshot_write(void* out) {
  if (!out) return;
  PstWriter w = pst_writer(out, kPsxIcacheSnapshotBytes);
  for (uint32_t t : g_psx_icache_tv) pst_w_u32(w, t);
  for (uint32_t d : g_psx_icache_data) pst_w_u32(w, d);
  pst_w_bytes(w, g_psx_icache_held, sizeof(g_psx_icache_held));
}

int psx_icache_snapshot_validate(const void* data, std::size_t size) {
  if (!data) return 0;
  if (size == kPsxIcacheTagOnlySnapshotBytes) return 1;
  if (size != kPsxIcacheSnapshotBytes) return 0;
  // The flags follow 1024 tags and 1024 data words of 4 bytes each, hence offset 8192. Any flag
  // other than 0 or 1 refuses the snapshot.
  const uint8_t* held = static_cast<const uint8_t*>(data) + 8192;
  for (uint32_t i = 0; i < kPsxIcacheWords; ++i)
    if (held[i] > 1) return 0;
  return 1;
}

int psx_icache_snapshot_read(const void* data, std::size_t size) {
  // Checked before anything is written, so a refused snapshot leaves the cache as it was.
  if (!psx_icache_snapshot_validate(data, size)) return 0;
  PstReader r = pst_reader(data, size);
  for (uint32_t& t : g_psx_icache_tv) pst_r_u32(r, &t);
  if (size == kPsxIcacheTagOnlySnapshotBytes) {
    // Takes the words from RAM as it stands at this call, so RAM has to be restored first for them
    // to match the snapshot.
    psx_icache_rederive_data();
    return 1;
  }
  for (uint32_t& d : g_psx_icache_data) pst_r_u32(r, &d);
  pst_r_bytes(r, g_psx_icache_held, sizeof(g_psx_icache_held));
  return 1;
}

void psx_icache_rederive_data() {
  for (uint32_t i = 0; i < kPsxIcacheWords; ++i) {
    const uint32_t tag = g_psx_icache_tv[i];
    // Invalid tags fail on their low two bits; uncached addresses and those outside RAM have no
    // word to read. Tag 0x80010004 passes and reads RAM at 0x00010004.
    if (!s_ram || s_ram_size == 0 || (tag & 3) || tag > 0x9FFFFFFFu || (tag & 0x1F800000u)) {
      g_psx_icache_held[i] = 0;
      continue;
    }
    g_psx_icache_held[i] = 1;
    g_psx_icache_data[i] = ram_word(tag & 0x1FFFFFFFu);
  }
}
