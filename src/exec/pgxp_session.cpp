// PGXP switches, session arming, suppression, projective scopes, checkpoints
// of the whole shadow, statistics and the diagnostic rings.
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/env_switch.h"
#include "core/mod_memory.h"
#include "exec/exec_mod_requests.h"
#include "exec/gte.h"
#include "exec/pgxp.h"
#include "exec/pgxp_internal.h"

// Owns the PGXP shadow's storage and decides when it counts as live, stale or rolled back.
// Staleness rests on one counter: a shadow is valid only while its stamp equals s_gen, so an
// invalidation advances the counter instead of clearing the arrays. Switching on or off,
// suppression and projective scopes end in such an advance when the shadow's meaning changes, and
// suppression postpones it to its outermost end. Checkpoints copy the registers whole but log RAM
// and scratchpad slots one by one, so writers have to call ck_note before they change a slot.
// g_pgxp_active is non-zero only while the shadow is enabled and not suppressed.
int g_pgxp_active = 0;

namespace pgxp_detail {

// The generation starts at 1 because zeroed storage carries stamp 0 and has to read as stale.
RegisterState s_regstate{1, {}, {}, {}, {}};
PGXPValue* s_ram = nullptr;
PGXPValue s_scratch[kScratchSlots];

// Has to run while s_gen still is the generation the marks belong to, since lazy_write stamps each
// register with the current value.
void lazy_flush() {
  for (uint32_t r = 0; r < 34; ++r)
    if (s_lazy[r]) lazy_write(r);
}
const PGXPValue kNoShadow{};

int s_enabled = 0;
// A nesting depth, not a flag.
int s_suppress = 0;
int s_cpu_mode = 0;
int s_projection_tracking = 0;
float s_tolerance = 0.5f;
int s_position_fallback = 1;
int s_preserve_projection = 0;
int s_culling = 0;
PGXPStats s_stats{};
int s_ck_depth = 0;

}  // namespace pgxp_detail

using namespace pgxp_detail;

namespace {

// An invalidation asked for while suppressed; the outermost pgxp_suppress_end carries it out.
int s_deferred_invalidate = 0;
void absent_texture_correction(int) {}
void absent_rederive() { pgxp_set_enabled(gte_geometry_correction_enabled() ? 1 : 0); }
int absent_projective() { return 0; }
// Keeps s_gpu callable before a GPU table is installed: texture correction is ignored, projective
// rendering reads as off, and the rederive follows geometry correction alone.
const PgxpGpuLink kAbsentGpu = {absent_texture_correction, absent_rederive, absent_projective};
// Holds the address of the installed table, not a copy, so the table has to outlive its use here;
// installing null goes back to kAbsentGpu.
const PgxpGpuLink* s_gpu = &kAbsentGpu;
int s_mod_request = 0, s_mod_request_cpu = 0, s_mod_request_cull = 0;
// s_corrections_set tells whether the other two hold a pending request; they keep their last
// values after it is cleared.
int s_corrections_set = 0, s_geometry = 0, s_texture = 0;

// Rings.
constexpr uint32_t kStoreRing = 0x40000, kTriRing = 0x10000, kMissRing = 8192;
// Allocated together with the RAM shadow and null until then. In all three rings the sequence
// number counts every note, and its low bits pick the entry, so the ring sizes have to stay powers
// of two: store note 0x40001 overwrites entry 1.
PGXPStoreNote* s_store_ring = nullptr;
uint64_t s_store_seq = 0;
PGXPTriangleNote s_tri_ring[kTriRing];
uint64_t s_tri_seq = 0;
PGXPWordMiss s_miss_ring[kMissRing];
uint64_t s_miss_seq = 0;
const uint32_t* s_trace_pc = nullptr;
const uint32_t* s_trace_frame = nullptr;

// Checkpoint.
struct CkEntry {
  // The slot's contents before its first change inside the checkpoint, with the index of its bit
  // in s_ck_bits.
  PGXPValue* slot;
  uint32_t index;
  PGXPValue old;
};
// One bit per slot, set once the slot is in the log, so that a slot is logged at most once per
// checkpoint.
uint8_t* s_ck_bits = nullptr;
CkEntry* s_ck_log = nullptr;
size_t s_ck_n = 0, s_ck_cap = 0;
Registers s_ck_reg;
Scalars s_ck_sca;
uint32_t s_ck_gen = 0;
int s_ck_suppress = 0, s_ck_deferred = 0;
// The RAM shadow's address when the checkpoint began; a different one later means that the log
// cannot describe it.
PGXPValue* s_ck_ram = nullptr;
// Set when the log can no longer undo everything; rollback then invalidates the shadow as well.
int s_ck_lossy = 0;
// One bit for each RAM slot and then each scratchpad slot: (0x440000 + 256) / 8 = 0x88020. It has
// to grow with either count.
constexpr size_t kCkBitsBytes = 0x88020;

void clear_all_arrays() {
  if (s_ram) std::memset(static_cast<void*>(s_ram), 0, sizeof(PGXPValue) * kRamSlots);
  std::memset(static_cast<void*>(s_scratch), 0, sizeof s_scratch);
  // Marks are dropped, not written out, because the registers they stand for are wiped next.
  lazy_drop();
  std::memset(static_cast<void*>(&s_reg), 0, sizeof s_reg);
  std::memset(static_cast<void*>(&s_sca), 0, sizeof s_sca);
}

// Advance the generation (the wrap clears every array).
void advance_generation() {
  // A mark left pending across the step would later be written out with the new stamp and pass as
  // valid.
  lazy_flush();
  const uint32_t old = s_gen++;
  // After the wrap, stamps left from the earlier round could match again, so the arrays are zeroed
  // and the counter skips 0, the stamp of a zeroed slot.
  if (old == 0xFFFFFFFFu) {
    clear_all_arrays();
    s_gen = 1;
    // The wipe bypasses ck_note, so the log alone cannot bring the slots back.
    if (s_ck_depth > 0) s_ck_lossy = 1;
  }
}

// Can be called repeatedly, as existing blocks are kept. Only the RAM shadow decides the result;
// without the store ring, note_store simply does nothing.
bool allocate_shadow() {
  if (!s_store_ring) s_store_ring = static_cast<PGXPStoreNote*>(std::calloc(kStoreRing, sizeof(PGXPStoreNote)));
  if (!s_ram) s_ram = static_cast<PGXPValue*>(std::calloc(kRamSlots, sizeof(PGXPValue)));
  return s_ram != nullptr;
}

// After a change of what the shadow means.
void after_change() {
  // Under suppression the generation stays as it is and the hooks stay inactive; pgxp_suppress_end
  // later does both steps.
  if (s_suppress) {
    s_deferred_invalidate = 1;
    g_pgxp_active = 0;
  } else {
    pgxp_invalidate_all();
    g_pgxp_active = s_enabled;
  }
}

}  // namespace

namespace pgxp_detail {

// Call it before the write, since it saves what the slot holds now. Without an open checkpoint, or
// once the log is lossy, it does nothing.
void ck_note(PGXPValue* slot) {
  if (s_ck_depth <= 0 || s_ck_lossy) return;
  // The RAM shadow may have been allocated after the checkpoint began, which leaves nothing to
  // compare the slot with.
  if (!s_ck_bits || s_ram != s_ck_ram) {
    s_ck_lossy = 1;
    return;
  }
  uint32_t index;
  // Scratchpad slots are numbered after the RAM slots: scratchpad slot 3 has index 0x440003, bit 3
  // of byte 0x88000.
  if (s_ram && slot >= s_ram && slot < s_ram + kRamSlots) index = static_cast<uint32_t>(slot - s_ram);
  else index = kRamSlots + static_cast<uint32_t>(slot - s_scratch);
  uint8_t& byte = s_ck_bits[index >> 3];
  const uint8_t bit = static_cast<uint8_t>(1u << (index & 7u));
  // The first logged value is the one to go back to; later writes add nothing.
  if (byte & bit) return;
  if (s_ck_n == s_ck_cap) {
    const size_t cap = s_ck_cap ? s_ck_cap * 2 : 0x10000;
    auto* grown = static_cast<CkEntry*>(std::realloc(static_cast<void*>(s_ck_log), cap * sizeof(CkEntry)));
    // A failed realloc leaves the old block intact, so the entries logged so far can still be
    // undone.
    if (!grown) {
      s_ck_lossy = 1;
      return;
    }
    s_ck_log = grown;
    s_ck_cap = cap;
  }
  // The bit is set only once there is room for the entry, so a set bit always has an entry behind
  // it for rollback to clear.
  byte |= bit;
  s_ck_log[s_ck_n++] = CkEntry{slot, index, *slot};
}

void note_store(uint8_t opcode, uint8_t reg, uint32_t address, uint32_t value, const PGXPValue* src,
                const PGXPValue* slot) {
  if (!s_store_ring) return;
  PGXPStoreNote& n = s_store_ring[s_store_seq & (kStoreRing - 1)];
  n.seq = s_store_seq++;
  n.frame = s_trace_frame ? *s_trace_frame : 0;
  n.pc = s_trace_pc ? *s_trace_pc : 0;
  n.address = address;
  n.value = value;
  n.opcode = opcode;
  n.reg = reg;
  n.src_live = src && valid(*src) ? 1 : 0;
  n.src_flags = src ? src->flags : 0;
  // The flags read 0 for a stale slot, while x16 and y16 below are taken from it even then.
  const bool live = slot && valid(*slot);
  n.dst_flags = live ? slot->flags : 0;
  n.x16 = slot ? slot->x : 0;
  n.y16 = slot ? slot->y : 0;
}

}  // namespace pgxp_detail

void pgxp_note_word_miss(uint32_t address, uint32_t word, uint32_t shadow, uint8_t flags, uint8_t live,
                         uint8_t reason) {
  PGXPWordMiss& m = s_miss_ring[s_miss_seq & (kMissRing - 1)];
  m = PGXPWordMiss{s_miss_seq++, address, word, shadow, flags, live, reason};
}

// Cheap enough to call often: apart from the wrap, no RAM or scratchpad slot is touched.
void pgxp_invalidate_all() {
  if (s_suppress) {
    s_deferred_invalidate = 1;
    return;
  }
  advance_generation();
}

// ---- Switches ----

void pgxp_set_enabled(int on) {
  // Setting the state it already has returns early, so a repeated call does not throw away live
  // shadows. A failed allocation while off changes nothing.
  if (on) {
    if (!allocate_shadow()) {
      if (!s_enabled) return;
      s_enabled = 0;  // no shadow: off, as when switched off
    } else {
      if (s_enabled) return;
      s_enabled = 1;
    }
  } else {
    if (!s_enabled) return;
    s_enabled = 0;
  }
  after_change();
}

int pgxp_enabled() { return s_enabled; }
int pgxp_active() { return g_pgxp_active; }
void pgxp_set_cpu_mode(int on) { s_cpu_mode = on ? 1 : 0; }
int pgxp_cpu_mode() { return s_cpu_mode; }

// Shadows made under the other setting are dropped, but only on a real change.
void pgxp_set_projection_tracking(int on) {
  const int v = on ? 1 : 0;
  if (v == s_projection_tracking) return;
  s_projection_tracking = v;
  pgxp_invalidate_all();
}
int pgxp_projection_tracking() { return s_projection_tracking; }
void pgxp_set_tolerance(float pixels) { s_tolerance = pixels; }
float pgxp_tolerance() { return s_tolerance; }
void pgxp_set_position_fallback(int on) { s_position_fallback = on ? 1 : 0; }
int pgxp_position_fallback() { return s_position_fallback; }
void pgxp_set_preserve_projection(int on) { s_preserve_projection = on ? 1 : 0; }
int pgxp_preserve_projection() { return s_preserve_projection; }
void pgxp_set_culling(int on) { s_culling = on ? 1 : 0; }
int pgxp_culling() { return s_culling; }

// Calls nest, and each needs its own pgxp_suppress_end.
void pgxp_suppress_begin() {
  ++s_suppress;
  g_pgxp_active = 0;
}

void pgxp_suppress_end() {
  // An end without a begin is ignored, so the depth cannot go negative here.
  if (s_suppress <= 0) return;
  if (--s_suppress == 0) {
    // However many invalidations were asked for meanwhile, one step of the generation covers them
    // all.
    if (s_deferred_invalidate) {
      s_deferred_invalidate = 0;
      advance_generation();
    }
    g_pgxp_active = s_enabled;
  }
}

// Returns 0 for a null or already open scope, or when the shadow cannot be allocated; the switches
// are then unchanged. The caller's object holds the saved state, so it has to be kept until the
// end call.
int pgxp_projective_scope_begin(PgxpProjectiveScope* scope) {
  if (!scope || scope->open) return 0;
  scope->saved_enabled = s_enabled;
  scope->saved_cpu_mode = s_cpu_mode;
  if (!s_enabled) {
    if (!allocate_shadow()) return 0;
    s_enabled = 1;
    after_change();
  }
  scope->open = 1;
  s_cpu_mode = 1;
  return 1;
}

void pgxp_projective_scope_end(PgxpProjectiveScope* scope) {
  if (!scope || !scope->open) return;
  s_cpu_mode = scope->saved_cpu_mode;
  // Switches off only what the scope itself switched on; a shadow that was enabled before stays
  // enabled and keeps its contents.
  if (!scope->saved_enabled && s_enabled) {
    s_enabled = 0;
    after_change();
    g_pgxp_active = 0;
  }
  scope->open = 0;
}

// ---- The plugin's request ----

void pgxp_mod_request(int on, int cpu_mode, int culling) {
  s_mod_request = on ? 1 : 0;
  // The two options count only together with the request itself: on = 0 with cpu_mode = 1 stores
  // 0.
  s_mod_request_cpu = on && cpu_mode ? 1 : 0;
  s_mod_request_cull = on && culling ? 1 : 0;
}

int pgxp_mod_requested(int* cpu_mode, int* culling) {
  if (cpu_mode) *cpu_mode = s_mod_request_cpu;
  if (culling) *culling = s_mod_request_cull;
  return s_mod_request;
}

// Reads and clears, so a request serves one session arming.
int pgxp_mod_request_take(int* cpu_mode, int* culling) {
  const int r = pgxp_mod_requested(cpu_mode, culling);
  s_mod_request = s_mod_request_cpu = s_mod_request_cull = 0;
  return r;
}

void psx_pgxp_session_request_corrections(int geometry, int texture) {
  s_corrections_set = 1;
  s_geometry = geometry ? 1 : 0;
  s_texture = texture ? 1 : 0;
}

// Gives the stored values even when no request is pending, since arming and reset clear only
// s_corrections_set.
void psx_pgxp_session_corrections(int* geometry, int* texture) {
  if (geometry) *geometry = s_geometry;
  if (texture) *texture = s_texture;
}

void psx_pgxp_session_reset() {
  s_mod_request = s_mod_request_cpu = s_mod_request_cull = 0;
  s_corrections_set = 0;
}

namespace {
// -1 when unset, 0 when empty or beginning with '0', else 1. Only the first character counts: "01"
// is 0 and "false" is 1.
int env_flag(const char* name) {
  const char* v = psx::env_get(name);
  if (!v) return -1;
  return (!*v || *v == '0') ? 0 : 1;
}
}  // namespace

// Settles each switch from its sources, strongest first: environment, then the player's explicit
// choice where there is one, then the mod's request, then the plain setting. It uses up the
// pending requests, so arming again without new ones can give another result.
PGXPSessionArm psx_pgxp_session_arm(const PGXPSessionSettings* settings, PGXPSessionReport* report) {
  const PGXPSessionSettings s = settings ? *settings : PGXPSessionSettings{};
  const int sg = s.geometry_correction ? 1 : 0, st = s.perspective_texturing ? 1 : 0, sc = s.cpu_mode ? 1 : 0;
  const int mods_only = s.mods_only ? 1 : 0;
  const int eg = env_flag("PSX_GEOMETRY_CORRECTION"), et = env_flag("PSX_PERSPECTIVE_TEXTURING");
  const int ec = env_flag("PSX_PGXP_CPU_MODE"), ecull = env_flag("PSX_PGXP_CULLING");
  int rcpu = 0, rcull = 0;
  const int r = pgxp_mod_request_take(&rcpu, &rcull);
  const int k = s_corrections_set, kg = s_geometry, kt = s_texture;
  s_corrections_set = 0;
  // Explicit corrections count only when a mod request accompanies them; alone they are discarded.
  const bool owns = r && k;

  int geometry;
  // With mods_only set the plain setting is ignored: sg = 1 without a request gives 0. A request
  // without explicit corrections gives 1.
  if (eg >= 0) geometry = eg;
  else if (s.player_set_geometry) geometry = sg;
  else if (owns) geometry = kg;
  else geometry = (r || (sg && !mods_only)) ? 1 : 0;

  int perspective;
  if (et >= 0) {
    perspective = et;
  } else if (s.player_set_perspective) {
    perspective = st;
  } else {
    // A request without explicit corrections asks for texturing, so st = 0 and r = 1 give 1. With
    // explicit ones kt decides alone: kt = 0 gives 0 even when st = 1.
    const int e = r ? (owns ? kt : 1) : 0;
    perspective = (!owns && !mods_only) ? ((st || e) ? 1 : 0) : e;
  }

  const int cpu = ec >= 0 ? ec : (((r && rcpu) || (sc && !mods_only)) ? 1 : 0);
  int culling = 0;
  // Netplay or geometry correction being off forces culling to 0, even against the environment
  // variable.
  if (!s.netplay && geometry) culling = ecull >= 0 ? ecull : ((r && rcull) ? 1 : 0);

  pgxp_set_tolerance(s.tolerance_set ? s.tolerance : 0.5f);
  pgxp_set_position_fallback(s.position_fallback_set ? s.position_fallback : 1);
  pgxp_set_preserve_projection(s.preserve_projection);
  pgxp_set_culling(culling);
  gte_geometry_correction_set(geometry);
  s_gpu->texture_correction_set(perspective);
  pgxp_set_cpu_mode(cpu);

  if (report) {
    *report = PGXPSessionReport{sg, st, sc, eg, et, ec, ecull, r, rcpu, rcull, mods_only,
                                s.netplay ? 1 : 0, s.player_set_geometry ? 1 : 0,
                                s.player_set_perspective ? 1 : 0, k, kg, kt};
  }
  return {geometry, perspective, cpu, culling};
}

// ---- The GPU's table ----

void pgxp_gpu_link_install(const PgxpGpuLink* link) { s_gpu = link ? link : &kAbsentGpu; }
void pgxp_gpu_rederive_enable() { s_gpu->pgxp_rederive_enable(); }
int pgxp_gpu_render_projective_enabled() { return s_gpu->render_projective_enabled(); }

// ---- Checkpoints ----

void pgxp_checkpoint_begin() {
  // Only the outermost begin takes a snapshot; inner ones just count.
  if (s_ck_depth++ > 0) return;
  if (!s_ck_bits) {
    s_ck_bits = static_cast<uint8_t*>(std::calloc(kCkBitsBytes, 1));
    if (!s_ck_bits) s_ck_lossy = 1;
  }
  s_ck_n = 0;
  // The snapshot has no place for marks, so they have to be in the register arrays before these
  // are copied.
  lazy_flush();
  s_ck_reg = s_reg;
  s_ck_sca = s_sca;
  s_ck_gen = s_gen;
  s_ck_suppress = s_suppress;
  s_ck_deferred = s_deferred_invalidate;
  s_ck_ram = s_ram;
}

void pgxp_checkpoint_rollback() {
  if (s_ck_depth <= 0) return;
  // An inner rollback undoes nothing by itself; the outermost one returns to the state at the
  // first begin.
  if (--s_ck_depth > 0) return;
  for (size_t i = s_ck_n; i-- > 0;) {
    const CkEntry& e = s_ck_log[i];
    *e.slot = e.old;
    // Clearing bit by bit leaves the bitmap all zero for the next checkpoint without a pass over
    // the whole of it.
    if (s_ck_bits) s_ck_bits[e.index >> 3] &= static_cast<uint8_t>(~(1u << (e.index & 7u)));
  }
  s_ck_n = 0;
  // A mark made since the checkpoint began would otherwise overwrite the restored register at its
  // next access.
  lazy_drop();
  s_reg = s_ck_reg;
  s_sca = s_ck_sca;
  // Going back to the old generation makes the shadows from before the checkpoint valid again,
  // even if they were invalidated inside it.
  s_gen = s_ck_gen;
  s_suppress = s_ck_suppress;
  s_deferred_invalidate = s_ck_deferred;
  // s_enabled is not part of the snapshot, so the activity is worked out from its present value.
  g_pgxp_active = (s_enabled && !s_suppress) ? 1 : 0;
  // If suppression has just been restored, this invalidation is deferred like any other.
  if (s_ck_lossy || s_ram != s_ck_ram) {
    s_ck_lossy = 0;
    pgxp_invalidate_all();
  }
}

// ---- Word shadows moved with guest memory ----

namespace {

// The canonical form of a capturable address; false for any other.
bool word_address(uint32_t a, uint32_t* canonical) {
  // Only aligned words below the top segment qualify. RAM mirrors fold into one address, so
  // 0x80001234 becomes 0x00001234, and scratchpad address 0x9F800010 becomes 0x1F800010.
  if ((a & 3u) || a > 0xBFFFFFFFu) return false;
  if ((a & 0x1F800000u) == 0) {
    *canonical = a & 0x1FFFFFFFu & g_psx_ram_mask;
    return true;
  }
  const uint32_t p = a & 0x1FFFFFFFu;
  // Narrower than slot_for: of the GPU-DMA arena only the used part counts, and the mod arena does
  // not count at all.
  if ((a & 0x1FFFFC00u) == 0x1F800000u || (p >= 0x00800000u && p - 0x00800000u < mod_gpu_dma_memory_used)) {
    *canonical = p;
    return true;
  }
  return false;
}

// Works only inside an open checkpoint with an intact log. Refused input returns 0 before any slot
// is touched.
int restore_word(uint32_t a, uint32_t word, const PGXPWordShadowRecord* r, bool relocated) {
  uint32_t canonical = 0, record_canonical = 0;
  if (s_ck_depth <= 0 || s_ck_lossy || !r || !word_address(a, &canonical)) return 0;
  // The record has to carry its address in canonical form, as pgxp_capture_word_shadow writes it.
  if (!word_address(r->address, &record_canonical) || record_canonical != r->address) return 0;
  if (!relocated && r->address != canonical) return 0;
  // The record has to belong to the generation in which the checkpoint began and to the same
  // integer word. One with a shadow is refused while the shadow is off.
  if (r->word != word || r->present > 1 || r->generation != s_ck_gen || (r->present && !s_enabled)) return 0;
  PGXPValue* slot = slot_for(a);
  // Without a slot, a record of "no shadow" is already fulfilled.
  if (!slot) return r->present ? 0 : 1;
  ck_note(slot);
  if (s_ck_lossy) return 1;
  if (r->present) {
    slot->x = r->x;
    slot->y = r->y;
    slot->depth = r->depth;
    slot->flags = r->flags;
    slot->value = static_cast<int32_t>(word);
    // Stamped with the current generation, which may have advanced since the checkpoint began; the
    // record's own stamp could read as stale.
    slot->generation = s_gen;
    std::memcpy(slot->projection, r->projection, sizeof slot->projection);
  } else {
    *slot = PGXPValue{};
  }
  return 1;
}

}  // namespace

// Returns 1 for any capturable address, even without a live shadow; present tells the two apart.
int pgxp_capture_word_shadow(uint32_t a, uint32_t word, PGXPWordShadowRecord* out) {
  uint32_t canonical = 0;
  if (!out || !word_address(a, &canonical)) return 0;
  *out = PGXPWordShadowRecord{};
  out->address = canonical;
  out->word = word;
  out->generation = s_gen;
  const PGXPValue* slot = slot_for(a);
  // A shadow made for another integer counts as absent here; its matching halves are not salvaged
  // as reconcile would do.
  if (s_enabled && slot && valid(*slot) && static_cast<uint32_t>(slot->value) == word) {
    out->present = 1;
    out->x = slot->x;
    out->y = slot->y;
    out->depth = slot->depth;
    out->flags = slot->flags;
    std::memcpy(out->projection, slot->projection, sizeof out->projection);
  }
  return 1;
}

int pgxp_restore_word_shadow(uint32_t a, uint32_t word, const PGXPWordShadowRecord* r) {
  return restore_word(a, word, r, false);
}

// Lets the word land at an address other than the recorded one; the remaining checks still apply.
int pgxp_restore_relocated_word_shadow(uint32_t a, uint32_t word, const PGXPWordShadowRecord* r) {
  return restore_word(a, word, r, true);
}

// ---- Ordering-table hint latches ----

namespace {
// Zero means nothing noted yet, which works because ot_address refuses 0.
uint32_t s_ot_batch = 0, s_ot_sibling = 0, s_ot_code = 0, s_ot_glow = 0, s_ot_box = 0;
// Compares the full address, so a RAM mirror is refused: 0x800F0004 passes, 0x000F0004 does not.
inline bool ot_address(uint32_t ot) { return ot >= 0x800F0000u && ot <= 0x800F7FFFu && !(ot & 3u); }
// The first character goes into the lowest byte, as in a little-endian word: "CODE" gives
// 0x45444F43.
constexpr uint32_t tag_of(const char (&t)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(t[0])) | static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(t[3])) << 24;
}
}  // namespace

void psx_ot_hint_note_batch(uint32_t ot) {
  if (ot_address(ot)) s_ot_batch = ot;
}

void psx_ot_hint_note_sibling(uint32_t ot) {
  if (ot_address(ot)) s_ot_sibling = ot;
}

void psx_ot_hint_note_batch_tagged(uint32_t ot, uint32_t tag) {
  if (!ot_address(ot)) return;
  // A tagged note also moves the plain latch; an unknown tag does only that.
  s_ot_batch = ot;
  if (tag == tag_of("CODE")) s_ot_code = ot;
  else if (tag == tag_of("GLOW")) s_ot_glow = ot;
  else if (tag == tag_of("BOX_")) s_ot_box = ot;
}

uint32_t psx_ot_hint_batch() {
  // A tagged latch wins over the plain one even when the plain one is newer.
  return s_ot_code ? s_ot_code : (s_ot_glow ? s_ot_glow : (s_ot_box ? s_ot_box : s_ot_batch));
}
uint32_t psx_ot_hint_sibling() { return s_ot_sibling; }

// ---- Statistics and rings ----

void pgxp_get_stats(PGXPStats* out) {
  if (out) *out = s_stats;
}

void pgxp_note_rect_bypass(int all_precise) {
  if (all_precise) ++s_stats.rect_bypass_full;
  else ++s_stats.rect_bypass_partial;
}

void pgxp_note_nclip(int flipped, int culled) {
  if (flipped) ++s_stats.nclip_sign_flips;
  if (culled) ++s_stats.nclip_culled;
}

void pgxp_note_triangle(int precise_vertices) {
  if (precise_vertices >= 3) ++s_stats.triangles_all_precise;
  else if (precise_vertices <= 0) ++s_stats.triangles_none_precise;
  else ++s_stats.triangles_some_precise;
}

void pgxp_note_triangle_detail(const PGXPTriangleNote* note) {
  if (!note) return;
  PGXPTriangleNote& n = s_tri_ring[s_tri_seq & (kTriRing - 1)];
  // The copy comes first, so the sequence number and pass set below replace whatever the caller
  // put there.
  n = *note;
  n.seq = s_tri_seq++;
  n.pass = s_ck_depth > 0 ? 1 : 0;
}

// Returns the count of notes ever made, not an index: the newest is at (count - 1) & (capacity -
// 1), and once the count exceeds the capacity the oldest are gone.
uint64_t pgxp_tri_ring(const PGXPTriangleNote** ring, uint32_t* capacity) {
  if (ring) *ring = s_tri_ring;
  if (capacity) *capacity = kTriRing;
  return s_tri_seq;
}

uint64_t pgxp_store_ring(const PGXPStoreNote** ring, uint32_t* capacity) {
  if (ring) *ring = s_store_ring;
  // Capacity and count read 0 while the ring is unallocated, so a reader does not touch the null
  // pointer.
  if (capacity) *capacity = s_store_ring ? kStoreRing : 0;
  return s_store_ring ? s_store_seq : 0;
}

uint64_t pgxp_word_miss_ring(const PGXPWordMiss** ring, uint32_t* capacity) {
  if (ring) *ring = s_miss_ring;
  if (capacity) *capacity = kMissRing;
  return s_miss_seq;
}

// The pointers are kept and read anew at each note, so their targets have to stay alive until they
// are replaced.
void pgxp_set_trace_sources(const uint32_t* pc, const uint32_t* frame) {
  s_trace_pc = pc;
  s_trace_frame = frame;
}

uint32_t pgxp_trace_pc() { return s_trace_pc ? *s_trace_pc : 0; }
uint32_t pgxp_trace_frame() { return s_trace_frame ? *s_trace_frame : 0; }

// Kind 0 takes a guest address, 1 a general register (32 is HI, 33 is LO), 2 a GTE register. On a
// 0 return the outputs are untouched. Looking at a marked general register writes it out, which
// does not change its meaning.
int pgxp_debug_shadow(int kind, uint32_t key, int* out_valid, uint32_t* value, uint32_t* flags, int32_t* x,
                      int32_t* y, uint32_t* depth) {
  const PGXPValue* v = nullptr;
  if (kind == 0) v = slot_for(key);
  else if (kind == 1 && key <= 33) v = &gpr_at(key);
  else if (kind == 2 && key < 32) v = &s_reg.gte[key];
  if (kind < 0 || kind > 2 || (kind == 1 && key > 33) || (kind == 2 && key > 31)) return 0;
  if (!v) return 0;  // an address without a slot
  if (out_valid) *out_valid = valid(*v) ? 1 : 0;
  if (value) *value = static_cast<uint32_t>(v->value);
  if (flags) *flags = v->flags;
  if (x) *x = v->x;
  if (y) *y = v->y;
  if (depth) *depth = v->depth;
  return 1;
}

// ---- Test hooks ----

void pgxp_test_seed_gte_sxy(int index, uint32_t word, int32_t x, int32_t y, uint32_t depth, int live) {
  if (index < 0 || index > 3) return;
  // GTE data registers 12 to 15 are the screen coordinates SXY0, SXY1, SXY2 and SXYP.
  PGXPValue& e = s_reg.gte[12 + index];
  e.x = x;
  e.y = y;
  e.depth = static_cast<uint16_t>(depth & 0xFFFFu);
  // Depth 0 means no depth, judged after the cut to 16 bits: 0x10000 becomes 0 and leaves the
  // depth flag clear.
  e.flags = PGXP_X_VALID | PGXP_Y_VALID | (e.depth ? PGXP_DEPTH_VALID : 0);
  e.value = static_cast<int32_t>(word);
  // advance_generation never leaves 0 as the current generation, so this stamp reads as stale.
  e.generation = live ? s_gen : 0;
}

void pgxp_test_get_gte_sxy(int index, uint32_t* word, int32_t* x, int32_t* y, uint32_t* depth, int* live) {
  if (index < 0 || index > 3) return;
  const PGXPValue& e = s_reg.gte[12 + index];
  if (word) *word = static_cast<uint32_t>(e.value);
  if (x) *x = e.x;
  if (y) *y = e.y;
  if (depth) *depth = e.depth;
  // Live here needs at least one valid half as well as a current stamp.
  if (live) *live = valid(e) && (e.flags & (PGXP_X_VALID | PGXP_Y_VALID)) ? 1 : 0;
}

uint32_t pgxp_test_generation() { return s_gen; }
void pgxp_test_set_generation(uint32_t generation) {
  // Marks are written out under the old generation first, so they do not take on the new one.
  // Setting 0xFFFFFFFF makes the next advance go through the wrap.
  lazy_flush();
  s_gen = generation;
}
int pgxp_test_suppress_depth() { return s_suppress; }
int pgxp_test_active() { return g_pgxp_active; }
