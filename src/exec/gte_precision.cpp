// The GTE's precision timeline: the geometry-correction cache (the precise
// position RTPS last projected to each integer screen point), its generation,
// the speculative depth that suspends it and the checkpoint log that rolls a
// render transaction back exactly; and the gates through which compiled code
// and the renderer reach the PGXP shadow.
// And the frame-generation sources: which vertex projected to which screen
// point.
#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "core/guest_trace.h"
#include "exec/gte.h"
#include "exec/pgxp.h"

namespace {

// An entry is live only while its generation equals the current one. Zeroed memory therefore reads
// as unrecorded, since the current generation is never left at 0.
struct GeomEntry {
  int32_t x, y;
  uint32_t generation;
  uint32_t ambiguous;
};
static_assert(sizeof(GeomEntry) == 16, "a cache entry is 16 bytes");

// One entry per screen point from -1024 to 1023 on both axes: 4194304 entries, 64 MiB in all.
constexpr uint32_t kEntries = 2048u * 2048u;

int s_geom_enabled = 0;
GeomEntry* s_geom_cache = nullptr;
uint32_t s_geom_generation = 1;
uint32_t s_geom_lookups = 0, s_geom_hits = 0, s_geom_miss_unrec = 0, s_geom_miss_ambig = 0;
int s_speculative_depth = 0;
// Remembers an invalidation requested during speculation, to be carried out when the outermost
// level ends.
int s_speculative_timeline_invalidated = 0;

struct LogRecord {
  GeomEntry* entry;
  GeomEntry old;
};
int s_gck_depth = 0;
// One bit per cache entry, set once its old content is in the log.
uint8_t* s_gck_bits = nullptr;
LogRecord* s_gck_log = nullptr;
size_t s_gck_n = 0, s_gck_cap = 0;
GeomEntry* s_gck_cache = nullptr;
uint32_t s_gck_generation = 0;
int s_gck_spec_depth = 0, s_gck_spec_invalidated = 0;
// Set when an old entry could not be saved; rollback then drops the cache's contents instead of
// restoring the generation.
int s_gck_lossy = 0;

// Advancing the generation empties the cache without touching its 64 MiB. Only when the counter
// wraps to 0 is the memory cleared, as very old entries could otherwise match again.
void invalidate() {
  if (++s_geom_generation == 0) {
    if (s_geom_cache) std::memset(static_cast<void*>(s_geom_cache), 0, sizeof(GeomEntry) * kEntries);
    s_geom_generation = 1;
  }
  s_gck_lossy = 0;
  gte_nclip_invalidate();
}

// Callers check the range first. Point (-1024,-1024) is 0, (0,0) is 2098176 and (1023,1023) is
// 4194303.
inline uint32_t entry_of(int sx, int sy) {
  return static_cast<uint32_t>(sy + 1024) * 2048u + static_cast<uint32_t>(sx + 1024);
}

// Must run before the entry is changed. Only the first change within a checkpoint is saved, which
// is the content rollback has to bring back.
void log_entry(uint32_t index) {
  if (s_gck_depth <= 0) return;
  if (s_geom_cache != s_gck_cache || !s_gck_bits) {
    s_gck_lossy = 1;
    return;
  }
  uint8_t& byte = s_gck_bits[index >> 3];
  const uint8_t bit = static_cast<uint8_t>(1u << (index & 7u));
  if (byte & bit) return;
  if (s_gck_n == s_gck_cap) {
    const size_t cap = s_gck_cap ? s_gck_cap * 2 : 16384;
    auto* grown = static_cast<LogRecord*>(std::realloc(static_cast<void*>(s_gck_log), cap * sizeof(LogRecord)));
    if (!grown) {
      s_gck_lossy = 1;
      return;
    }
    s_gck_log = grown;
    s_gck_cap = cap;
  }
  // The bit is set only after room is assured, so a failed allocation does not mark an entry as
  // saved.
  byte |= bit;
  s_gck_log[s_gck_n++] = LogRecord{&s_geom_cache[index], s_geom_cache[index]};
}

// The low half of the word is x and the high half y, both signed. On a miss the outputs stay
// untouched; the probe variant passes count as false to leave the statistics alone.
int lookup(uint32_t word, int32_t* out_x, int32_t* out_y, bool count) {
  if (s_speculative_depth > 0 || !s_geom_enabled || !s_geom_cache) return 0;
  const int sx = static_cast<int16_t>(word & 0xFFFFu), sy = static_cast<int16_t>(word >> 16);
  if (sx < -1024 || sx > 1023 || sy < -1024 || sy > 1023) return 0;
  if (count) ++s_geom_lookups;
  const GeomEntry& e = s_geom_cache[entry_of(sx, sy)];
  if (e.generation != s_geom_generation) {
    if (count) ++s_geom_miss_unrec;
    return 0;
  }
  if (e.ambiguous) {
    if (count) ++s_geom_miss_ambig;
    return 0;
  }
  if (out_x) *out_x = e.x;
  if (out_y) *out_y = e.y;
  if (count) ++s_geom_hits;
  return 1;
}

}  // namespace

// Every call resets the statistics and starts a new generation, even if the setting is unchanged.
// Switching off keeps the memory for later use, and a failed allocation leaves the feature off.
void gte_geometry_correction_set(int on) {
  if (on) {
    s_geom_enabled = 1;
    if (!s_geom_cache) {
      s_geom_cache = static_cast<GeomEntry*>(std::calloc(kEntries, sizeof(GeomEntry)));
      if (!s_geom_cache) s_geom_enabled = 0;
    }
  } else {
    s_geom_enabled = 0;
  }
  s_geom_lookups = s_geom_hits = s_geom_miss_unrec = s_geom_miss_ambig = 0;
  invalidate();
  pgxp_gpu_rederive_enable();
}

int gte_geometry_correction_enabled() { return s_geom_enabled; }
uint32_t gte_geometry_correction_hits() { return s_geom_hits; }

void gte_geometry_correction_stats(uint32_t* lookups, uint32_t* hits, uint32_t* unrecorded,
                                   uint32_t* ambiguous) {
  if (lookups) *lookups = s_geom_lookups;
  if (hits) *hits = s_geom_hits;
  if (unrecorded) *unrecorded = s_geom_miss_unrec;
  if (ambiguous) *ambiguous = s_geom_miss_ambig;
}

void gte_geometry_correction_record(uint32_t word, int32_t x, int32_t y) {
  if (s_speculative_depth > 0 || !s_geom_enabled || !s_geom_cache || !pgxp_position_fallback()) return;
  const int sx = static_cast<int16_t>(word & 0xFFFFu), sy = static_cast<int16_t>(word >> 16);
  // Narrower than the lookup range: -1024 and 1023 are also what clamped coordinates become, so
  // many different positions could share them.
  if (sx < -1023 || sx > 1022 || sy < -1023 || sy > 1022) return;
  const uint32_t index = entry_of(sx, sy);
  log_entry(index);
  GeomEntry& e = s_geom_cache[index];
  // The first position of a generation is kept. If (10,20) is recorded with x = 655400 and then
  // with 655500, the point turns ambiguous and stays so until the generation changes, because a
  // lookup could not tell which was meant.
  if (e.generation != s_geom_generation) e = GeomEntry{x, y, s_geom_generation, 0};
  else if (e.x != x || e.y != y) e.ambiguous = 1;
}

int gte_geometry_correction_lookup(uint32_t word, int32_t* out_x, int32_t* out_y) {
  return lookup(word, out_x, out_y, true);
}

int gte_geometry_correction_lookup_probe(uint32_t word, int32_t* out_x, int32_t* out_y) {
  return lookup(word, out_x, out_y, false);
}

// The PGXP side is dropped at once, but the cache's generation waits for the end of any
// speculation.
void gte_precision_timeline_invalidate() {
  pgxp_invalidate_all();
  if (s_speculative_depth > 0) {
    s_speculative_timeline_invalidated = 1;
    return;
  }
  invalidate();
}

void gte_precision_speculative_begin() {
  if (++s_speculative_depth == 1) s_speculative_timeline_invalidated = 0;
  pgxp_suppress_begin();
}

// An unmatched end is ignored, which keeps the depth from going negative and the PGXP suppression
// paired.
void gte_precision_speculative_end() {
  if (s_speculative_depth <= 0) return;
  pgxp_suppress_end();
  if (--s_speculative_depth == 0 && s_speculative_timeline_invalidated) {
    invalidate();
    s_speculative_timeline_invalidated = 0;
  }
}

int gte_precision_speculative_depth() { return s_speculative_depth; }
uint32_t gte_precision_generation() { return s_geom_generation; }

// Nested checkpoints pass through to PGXP, but only the outermost one snapshots this file's state.
void gte_precision_checkpoint_begin() {
  pgxp_checkpoint_begin();
  if (s_gck_depth++ > 0) return;
  // Allocated on first use. If this fails, log_entry finds no bitmap and marks the checkpoint
  // lossy.
  if (s_geom_cache && !s_gck_bits) s_gck_bits = static_cast<uint8_t*>(std::calloc(kEntries / 8, 1));
  s_gck_cache = s_geom_cache;
  s_gck_n = 0;
  s_gck_generation = s_geom_generation;
  s_gck_spec_depth = s_speculative_depth;
  s_gck_spec_invalidated = s_speculative_timeline_invalidated;
}

void gte_precision_checkpoint_rollback() {
  if (s_gck_depth <= 0) {
    pgxp_checkpoint_rollback();
    return;
  }
  // An inner rollback only lowers the depth; the cache is restored when the outermost one unwinds.
  if (--s_gck_depth == 0) {
    for (size_t i = s_gck_n; i-- > 0;) {
      const LogRecord& r = s_gck_log[i];
      *r.entry = r.old;
      const uint32_t index = static_cast<uint32_t>(r.entry - s_gck_cache);
      // Clearing just the logged bits leaves the bitmap empty for the next checkpoint without
      // sweeping all 512 KiB.
      if (s_gck_bits) s_gck_bits[index >> 3] &= static_cast<uint8_t>(~(1u << (index & 7u)));
    }
    s_gck_n = 0;
    s_speculative_depth = s_gck_spec_depth;
    s_speculative_timeline_invalidated = s_gck_spec_invalidated;
    // Going back to the old generation revives its entries, which is valid only if every change
    // was logged, the cache is the same block and the counter has not wrapped meanwhile.
    if (!s_gck_lossy && s_geom_cache == s_gck_cache && s_gck_generation <= s_geom_generation)
      s_geom_generation = s_gck_generation;
    else
      invalidate();
  }
  pgxp_checkpoint_rollback();
}

void gte_precision_tracking_set(int on) { pgxp_set_enabled(on); }

void gte_precision_store_word(uint32_t address, uint32_t reg) {
  if (gte_replay_sandbox_open()) return;
  // Data registers 12 to 15 are the screen XY queue, SXY0 to SXY2 and SXYP; other registers carry
  // no screen position.
  if (reg >= 12 && reg <= 15) pgxp_store_gte_reg(address, reg);
}

void gte_precision_invalidate_word() {}

int gte_precision_load_word(uint32_t key, uint32_t word, int32_t* out_x, int32_t* out_y, uint16_t* out_depth) {
  if (s_speculative_depth > 0) return 0;
  return pgxp_load_precise_word(key, word, out_x, out_y, out_depth);
}

// Frame-generation sources: which guest vertex projected to each screen
// point in the last frames, so a frame generator can follow a triangle's
// corners from one frame to the next. One table entry per screen point
// holds up to two notes (vertices whose camera positions differ by more
// than 2 units); a third such vertex marks the point ambiguous. Notes live
// in a ring; an entry's note is valid while its ring slot still holds it.
namespace {

struct FgEntry {
  // first and second are note sequence numbers, 0 for none.
  uint32_t first, second, stamp;  // stamp: (frame + 1) << 1, bit 0 ambiguous
};
struct FgNote {
  uint32_t seq, hash, source;
  int32_t x, y, z;
  int32_t h;
};
// The ring size must stay a power of two, because slots are found by masking the sequence number.
constexpr uint32_t kFgSide = 2048, kFgRing = 131072;
FgEntry* s_fg_table = nullptr;
FgNote* s_fg_ring = nullptr;
uint32_t s_fg_seq = 0;

bool fg_index(uint32_t word, uint32_t* at) {
  const int32_t x = static_cast<int16_t>(word & 0xFFFFu), y = static_cast<int16_t>(word >> 16);
  if (x < -1024 || x > 1023 || y < -1024 || y > 1023) return false;
  *at = static_cast<uint32_t>(y + 1024) * kFgSide + static_cast<uint32_t>(x + 1024);
  return true;
}

// A slot is reused after 131072 further notes; the stored number then differs and the old note
// counts as gone.
const FgNote* fg_valid(uint32_t seq) {
  if (!seq) return nullptr;
  const FgNote& n = s_fg_ring[seq & (kFgRing - 1)];
  return n.seq == seq ? &n : nullptr;
}

bool fg_near(const FgNote& a, const FgNote& b) {
  return std::abs(a.x - b.x) <= 2 && std::abs(a.y - b.y) <= 2 && std::abs(a.z - b.z) <= 2;
}

// 32-bit FNV-1a over the source and the three coordinates, low byte first.
uint32_t fg_hash(uint32_t source, const int16_t v[3]) {
  uint32_t words[4] = {source, 0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    const uint32_t u = static_cast<uint16_t>(v[i]);
    words[i + 1] = u ? u : 1;
  }
  uint32_t h = 0x811C9DC5u;
  for (uint32_t w : words)
    for (int b = 0; b < 4; ++b) {
      h ^= (w >> (8 * b)) & 0xFFu;
      h *= 0x01000193u;
    }
  return h;
}

uint32_t fg_frame_stamp() { return static_cast<uint32_t>((s_frame_count + 1) & 0x7FFFFFFFu); }

}  // namespace

int gte_fg_source_enabled() { return s_fg_table ? 1 : 0; }

// The table and the ring exist together or not at all, so the other functions test only the table.
// Switching on twice keeps the existing notes.
void gte_fg_source_set(int on) {
  if (on && s_fg_table) return;
  std::free(s_fg_table);
  std::free(s_fg_ring);
  s_fg_table = nullptr;
  s_fg_ring = nullptr;
  if (!on) return;
  s_fg_table = static_cast<FgEntry*>(std::calloc(size_t{kFgSide} * kFgSide, sizeof(FgEntry)));
  s_fg_ring = static_cast<FgNote*>(std::calloc(kFgRing, sizeof(FgNote)));
  if (!s_fg_table || !s_fg_ring) {
    std::free(s_fg_table);
    std::free(s_fg_ring);
    s_fg_table = nullptr;
    s_fg_ring = nullptr;
  }
}

void gte_fg_source_note(uint32_t word, uint32_t source, const int16_t v[3], const int32_t tr[3],
                        const int16_t rt[3][3], uint32_t h) {
  uint32_t at;
  if (!s_fg_table || !fg_index(word, &at)) return;
  // Skips 0 on wrapping, since 0 means no note.
  s_fg_seq = s_fg_seq == 0xFFFFFFFFu ? 1 : s_fg_seq + 1;
  FgNote& n = s_fg_ring[s_fg_seq & (kFgRing - 1)];
  n.seq = s_fg_seq;
  n.hash = fg_hash(source, v);
  n.source = source;
  int32_t* cam[3] = {&n.x, &n.y, &n.z};
  // Rotation entries have 12 fraction bits, so the translation is scaled to match before the sum.
  // With tr = 100, a diagonal entry of 4096 and v = 50, (409600 + 204800) >> 12 gives 150.
  for (int i = 0; i < 3; ++i)
    *cam[i] = static_cast<int32_t>((int64_t{tr[i]} * 4096 + int64_t{rt[i][0]} * v[0] + int64_t{rt[i][1]} * v[1] +
                                    int64_t{rt[i][2]} * v[2]) >>
                                   12);
  n.h = static_cast<int32_t>(h);
  FgEntry& e = s_fg_table[at];
  const uint32_t stamp = fg_frame_stamp();
  // The first note of a new frame replaces the whole entry, including its ambiguous mark.
  if ((e.stamp >> 1) != stamp) {
    e = FgEntry{n.seq, 0, stamp << 1};
    return;
  }
  const FgNote* first = fg_valid(e.first);
  if (first && fg_near(*first, n)) {
    // Both notes stand for the same corner. Keeping the smaller hash makes the choice between them
    // independent of drawing order.
    if (n.hash < first->hash) e.first = n.seq;
    return;
  }
  if (!e.second) {
    e.second = n.seq;
    return;
  }
  const FgNote* second = fg_valid(e.second);
  if (second && fg_near(*second, n)) {
    if (n.hash < second->hash) e.second = n.seq;
    return;
  }
  e.stamp |= 1u;
}

int gte_fg_source_lookup(uint32_t word, uint32_t out[2][6]) {
  uint32_t at;
  if (!s_fg_table || !fg_index(word, &at)) return 0;
  const FgEntry& e = s_fg_table[at];
  if (!e.first || (e.stamp & 1u)) return 0;
  // The difference is the age in frames. A note from frame 10 has stamp 11, so at frame 14 it
  // gives 14 - 11 + 1 = 4 and is accepted, while at frame 15 it gives 5 and is refused.
  if (((static_cast<uint32_t>(s_frame_count) - (e.stamp >> 1) + 1) & 0x7FFFFFFFu) > 4) return 0;
  int count = 0;
  // Overwritten notes are skipped and the rows stay packed, so a result of 1 may be the second
  // note. Rows past the returned count are not written.
  for (uint32_t seq : {e.first, e.second}) {
    const FgNote* n = fg_valid(seq);
    if (!n) continue;
    out[count][0] = n->hash;
    out[count][1] = n->source;
    out[count][2] = static_cast<uint32_t>(n->x);
    out[count][3] = static_cast<uint32_t>(n->y);
    out[count][4] = static_cast<uint32_t>(n->z);
    out[count][5] = static_cast<uint32_t>(n->h);
    ++count;
  }
  return count;
}
