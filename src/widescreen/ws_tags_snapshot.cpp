// The tag tables in machine snapshots. A snapshot loaded into a running
// game must see the same tags the game made before it was taken: a HUD
// packet tagged in frame F is drawn anchored through F + 2 whether or not a
// load happened in between (rewind and netplay rollbacks land in exactly
// such frames). Sprite tags and primitive roles are left out: they are
// re-made every frame and age out by themselves.
//
// Only used entries are written, by slot index in increasing order, each
// field little-endian: no padding, no pointers, so equal tables give equal
// bytes (netplay and rewind compare snapshot bytes). Entries that are not
// used behave as empty slots, so leaving them out loses nothing.
//
// Layout: background-used u32, reveal-edge-used u32, latest background tag
// frame u32; then per table (HUD anchor, background, reveal clear, screen
// mask, reveal edge, radial, repeat, feedback) a u32 count and its entries:
//   flag tables: index u16, key u32, stamp u32, anchor u8, projected u8,
//                words u32, hash u64
//   radial:      index u16, key u32, stamp u32, words u32, hash u64, scale
//                (float bits) u32
//   rectangles:  index u16, key u32, stamp u32, value u32, words u32, hash u64
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/snapshot_cursor.h"
#include "widescreen/ws_tags.h"

namespace {

constexpr uint32_t kMaxCommandWords = 12;

struct FlagTable {
  WsFlagTag* entries;
  bool hud;
  bool edge;
};

const FlagTable kFlagTables[] = {
    {ws_hud_anchor_tags, true, false},   {ws_background_tags, false, false},
    {ws_reveal_clear_tags, false, false}, {ws_screen_mask_tags, false, false},
    {ws_reveal_edge_tags, false, true},
};

uint32_t float_bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// A table's count goes in front of its entries, which are found in one pass
// over the table (the tables are large, and every save walks them): the
// count's place is kept and the count written there once the entries are
// out. (Nothing to write back in a counting pass.)
struct CountPlace {
  uint8_t* at;
};

CountPlace count_place(PstWriter& w) {
  uint8_t* const at = w.failed ? nullptr : w.pos;
  pst_w_u32(w, 0);
  return {w.failed ? nullptr : at};
}

void put_count(const PstWriter& w, CountPlace c, uint32_t n) {
  if (!c.at || w.failed) return;
  for (int i = 0; i < 4; ++i) c.at[i] = static_cast<uint8_t>(n >> (8 * i));
}

// One emitter for the counting pass and the writing pass.
bool emit(PstWriter& w) {
  pst_w_u32(w, ws_background_tags_used ? 1u : 0u);
  pst_w_u32(w, ws_reveal_edge_tags_used ? 1u : 0u);
  pst_w_u32(w, ws_background_tag_frame);
  for (const FlagTable& t : kFlagTables) {
    const CountPlace c = count_place(w);
    uint32_t n = 0;
    for (int i = 0; i < kWsTagEntries; ++i) {
      const WsFlagTag& e = t.entries[i];
      if (!e.used) continue;
      ++n;
      pst_w_u16(w, static_cast<uint16_t>(i));
      pst_w_u32(w, e.key);
      pst_w_u32(w, e.stamp);
      pst_w_u8(w, e.anchor);
      pst_w_u8(w, e.projected);
      pst_w_u32(w, e.word_count);
      pst_w_u64(w, e.hash);
    }
    put_count(w, c, n);
  }
  const CountPlace radial = count_place(w);
  uint32_t radial_n = 0;
  for (int i = 0; i < kWsTagEntries; ++i) {
    const WsRadialTag& e = ws_radial_screen_mask_tags[i];
    if (!e.used) continue;
    ++radial_n;
    pst_w_u16(w, static_cast<uint16_t>(i));
    pst_w_u32(w, e.key);
    pst_w_u32(w, e.stamp);
    pst_w_u32(w, e.word_count);
    pst_w_u64(w, e.hash);
    pst_w_u32(w, float_bits(e.scale));
  }
  put_count(w, radial, radial_n);
  for (const WsRectTag* table : {ws_repeat_rect_tags, ws_feedback_rect_tags}) {
    const CountPlace c = count_place(w);
    uint32_t n = 0;
    for (int i = 0; i < kWsSmallTagEntries; ++i) {
      const WsRectTag& e = table[i];
      if (!e.used) continue;
      ++n;
      pst_w_u16(w, static_cast<uint16_t>(i));
      pst_w_u32(w, e.key);
      pst_w_u32(w, e.stamp);
      pst_w_u32(w, e.value);
      pst_w_u32(w, e.word_count);
      pst_w_u64(w, e.hash);
    }
    put_count(w, c, n);
  }
  return !w.failed;
}

// The parsed section, checked whole before any table is touched. Only the
// slots a table lists (its count of them, in the section's order) are set
// for it; the others hold whatever an earlier parse left and are not read
// (a load's check and its read parse the same section, and clearing the
// whole copy each time was most of what they cost).
struct Parsed {
  uint32_t background_used, reveal_edge_used, background_frame;
  WsFlagTag flag[5][kWsTagEntries];
  WsRadialTag radial[kWsTagEntries];
  WsRectTag rect[2][kWsSmallTagEntries];
  uint32_t flag_n[5], radial_n, rect_n[2];
  uint16_t flag_at[5][kWsTagEntries], radial_at[kWsTagEntries], rect_at[2][kWsSmallTagEntries];
};

// Reads a table's count and slot indices: the count within the table, the
// indices strictly increasing, each entry's key non-zero and its slot inside
// the probe window of the key's home slot (where insertion puts it).
template <typename ReadEntry>
bool read_table(PstReader& r, int size, ReadEntry read_entry) {
  uint32_t count = 0;
  if (!pst_r_u32(r, &count) || count > static_cast<uint32_t>(size)) return false;
  int last = -1;
  for (uint32_t n = 0; n < count; ++n) {
    uint16_t index = 0;
    uint32_t key = 0;
    if (!pst_r_u16(r, &index) || !pst_r_u32(r, &key)) return false;
    if (static_cast<int>(index) <= last || index >= size || key == 0) return false;
    const uint32_t home = (key >> 2) & static_cast<uint32_t>(size - 1);
    if (((index - home) & static_cast<uint32_t>(size - 1)) >= static_cast<uint32_t>(kWsTagProbe))
      return false;
    last = index;
    if (!read_entry(r, index, key)) return false;
  }
  return true;
}

bool parse(const uint8_t* data, uint32_t size, Parsed* p) {
  std::memset(p->flag_n, 0, sizeof p->flag_n);
  std::memset(p->rect_n, 0, sizeof p->rect_n);
  p->radial_n = 0;
  PstReader r = pst_reader(data, size);
  if (!pst_r_u32(r, &p->background_used) || !pst_r_u32(r, &p->reveal_edge_used) ||
      !pst_r_u32(r, &p->background_frame) || p->background_used > 1 || p->reveal_edge_used > 1)
    return false;
  for (int t = 0; t < 5; ++t) {
    const FlagTable& kind = kFlagTables[t];
    WsFlagTag* out = p->flag[t];
    const bool ok = read_table(r, kWsTagEntries, [&](PstReader& rr, uint16_t index, uint32_t key) {
      WsFlagTag e{};
      e.key = key;
      e.used = 1;
      if (!pst_r_u32(rr, &e.stamp) || !pst_r_u8(rr, &e.anchor) || !pst_r_u8(rr, &e.projected) ||
          !pst_r_u32(rr, &e.word_count) || !pst_r_u64(rr, &e.hash))
        return false;
      if (e.word_count < 1 || e.word_count > kMaxCommandWords || e.projected > 1) return false;
      // HUD anchors and reveal-edge sides are 255, 0 or 1; the other
      // tables carry 0.
      if (kind.hud || kind.edge ? !(e.anchor == 0 || e.anchor == 1 || e.anchor == 255) : e.anchor != 0)
        return false;
      if (!kind.hud && e.projected) return false;
      out[index] = e;
      p->flag_at[t][p->flag_n[t]++] = index;
      return true;
    });
    if (!ok) return false;
  }
  const bool radial_ok = read_table(r, kWsTagEntries, [&](PstReader& rr, uint16_t index, uint32_t key) {
    WsRadialTag e{};
    e.key = key;
    e.used = 1;
    uint32_t bits = 0;
    if (!pst_r_u32(rr, &e.stamp) || !pst_r_u32(rr, &e.word_count) || !pst_r_u64(rr, &e.hash) ||
        !pst_r_u32(rr, &bits))
      return false;
    std::memcpy(&e.scale, &bits, sizeof bits);
    // The tagging operation's own limits: a NaN or huge scale never comes
    // from a real tag.
    if (!std::isfinite(e.scale) || e.scale < 1.0f || e.scale > 64.0f) return false;
    if (e.word_count != 5 && e.word_count != 8) return false;
    p->radial[index] = e;
    p->radial_at[p->radial_n++] = index;
    return true;
  });
  if (!radial_ok) return false;
  for (int t = 0; t < 2; ++t) {
    WsRectTag* out = p->rect[t];
    const bool feedback = t == 1;
    const bool ok = read_table(r, kWsSmallTagEntries, [&](PstReader& rr, uint16_t index, uint32_t key) {
      WsRectTag e{};
      e.key = key;
      e.used = 1;
      if (!pst_r_u32(rr, &e.stamp) || !pst_r_u32(rr, &e.value) || !pst_r_u32(rr, &e.word_count) ||
          !pst_r_u64(rr, &e.hash))
        return false;
      if (feedback ? e.value != 1 : (e.value < 1 || e.value > 4096)) return false;
      if (e.word_count < 1 || e.word_count > kMaxCommandWords) return false;
      out[index] = e;
      p->rect_at[t][p->rect_n[t]++] = index;
      return true;
    });
    if (!ok) return false;
  }
  return pst_r_remaining(r) == 0;
}

// The parsed tables are large; one static copy serves every check (emulation
// thread only).
Parsed& scratch() {
  static Parsed p;
  return p;
}

void clear_saved_tables() {
  for (const FlagTable& t : kFlagTables) std::memset(t.entries, 0, sizeof(WsFlagTag) * kWsTagEntries);
  std::memset(ws_radial_screen_mask_tags, 0, sizeof ws_radial_screen_mask_tags);
  std::memset(ws_repeat_rect_tags, 0, sizeof ws_repeat_rect_tags);
  std::memset(ws_feedback_rect_tags, 0, sizeof ws_feedback_rect_tags);
}

}  // namespace

uint32_t ws_tags_snapshot_bytes() {
  PstWriter w = pst_counter();
  emit(w);
  return static_cast<uint32_t>(w.count);
}

int ws_tags_snapshot_write(uint8_t* out, uint32_t size) {
  PstWriter w = pst_writer(out, size);
  return emit(w) && w.count == size ? 1 : 0;
}

const uint8_t* ws_tags_snapshot_take(uint32_t* size) {
  // The largest section: the header, then every slot of every table used.
  constexpr uint32_t kFlagEntryBytes = 2 + 4 + 4 + 1 + 1 + 4 + 8, kRadialEntryBytes = 2 + 4 + 4 + 4 + 8 + 4,
                     kRectEntryBytes = 2 + 4 + 4 + 4 + 4 + 8;
  constexpr uint32_t kMaxBytes = 12 + 5 * (4 + kWsTagEntries * kFlagEntryBytes) +
                                 (4 + kWsTagEntries * kRadialEntryBytes) +
                                 2 * (4 + kWsSmallTagEntries * kRectEntryBytes);
  static uint8_t* buffer = static_cast<uint8_t*>(std::malloc(kMaxBytes));  // emulation thread only
  if (size) *size = 0;
  if (!buffer) return nullptr;
  PstWriter w = pst_writer(buffer, kMaxBytes);
  if (!emit(w) || w.count > kMaxBytes) return nullptr;
  if (size) *size = static_cast<uint32_t>(w.count);
  return buffer;
}

int ws_tags_snapshot_validate(const uint8_t* data, uint32_t size) {
  if (!data) return 0;
  return parse(data, size, &scratch()) ? 1 : 0;
}

int ws_tags_snapshot_read(const uint8_t* data, uint32_t size) {
  if (!data) return 0;
  Parsed& p = scratch();
  if (!parse(data, size, &p)) return 0;
  clear_saved_tables();
  for (int t = 0; t < 5; ++t) {
    WsFlagTag* dst = kFlagTables[t].entries;
    for (uint32_t k = 0; k < p.flag_n[t]; ++k) dst[p.flag_at[t][k]] = p.flag[t][p.flag_at[t][k]];
  }
  for (uint32_t k = 0; k < p.radial_n; ++k) ws_radial_screen_mask_tags[p.radial_at[k]] = p.radial[p.radial_at[k]];
  WsRectTag* const rect_tables[2] = {ws_repeat_rect_tags, ws_feedback_rect_tags};
  for (int t = 0; t < 2; ++t)
    for (uint32_t k = 0; k < p.rect_n[t]; ++k) rect_tables[t][p.rect_at[t][k]] = p.rect[t][p.rect_at[t][k]];
  ws_background_tags_used = static_cast<int>(p.background_used);
  ws_reveal_edge_tags_used = static_cast<int>(p.reveal_edge_used);
  ws_background_tag_frame = p.background_frame;
  return 1;
}
