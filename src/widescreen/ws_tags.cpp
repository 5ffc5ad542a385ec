/*
 * Marks GPU packets in guest memory and tells the drawing code whether the command now being drawn
 * carries a mark. A tagging call turns the packet address into a key, picks a slot in a small
 * open-addressed table and stamps it with the frame number; most kinds also store the command's
 * word count and content hash. A lookup rebuilds the key from the current command's source
 * address, probes the same slots and accepts entries at most two frames old whose stored hash,
 * where the kind has one, still fits. Entries are not deleted one by one: they expire by age, and
 * insertion reuses expired slots. The tables, the frame counter and the current GPU command are
 * shared by all of this without locks, and a checkpoint can copy the tables and put them back.
 */
#include "widescreen/ws_tags.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "core/memory.h"
#include "core/mod_memory.h"
#include "widescreen/widescreen.h"
#include "widescreen/ws_evidence.h"
#include "widescreen/ws_links.h"
#include "widescreen/ws_state.h"

// Keyed by the address of the packet header. Kind 0 is a sprite tag matched by address alone; kind
// 1 is a screen tag that also needs the command's hash.
WsTag ws_tags[kWsTagEntries];
// This table and the flag, radial and rectangle tables below are keyed by the command address,
// four bytes after the packet header, which is what lookups get as the source of the current
// command.
WsFlagTag ws_hud_anchor_tags[kWsTagEntries];
WsFlagTag ws_background_tags[kWsTagEntries];
WsFlagTag ws_reveal_clear_tags[kWsTagEntries];
WsFlagTag ws_screen_mask_tags[kWsTagEntries];
WsFlagTag ws_reveal_edge_tags[kWsTagEntries];
WsRadialTag ws_radial_screen_mask_tags[kWsTagEntries];
WsRectTag ws_repeat_rect_tags[kWsSmallTagEntries];
WsRectTag ws_feedback_rect_tags[kWsSmallTagEntries];
// Set by the first successful tag and left set until a reset or a checkpoint restore, so it tells
// that the table was used, not that a tag is still fresh; ws_background_tag_frame supplies the
// age.
int ws_background_tags_used = 0;
int ws_reveal_edge_tags_used = 0;
uint32_t ws_background_tag_frame = 0;
WsTagStats ws_hud_tag_stats{};
WsTagStats ws_background_tag_stats{};

namespace {
// The render-pass checkpoint's copy of the tables.
struct TagsCheckpoint {
  WsTag tags[kWsTagEntries];
  WsFlagTag hud_anchor[kWsTagEntries], background[kWsTagEntries], reveal_clear[kWsTagEntries],
      screen_mask[kWsTagEntries], reveal_edge[kWsTagEntries];
  WsRadialTag radial[kWsTagEntries];
  WsRectTag repeat[kWsSmallTagEntries], feedback[kWsSmallTagEntries];
  int background_used, reveal_edge_used;
  uint32_t background_frame;
};
// Primitive roles and the tag statistics are not part of the copy, so a restore leaves them as
// they are.
TagsCheckpoint s_checkpoint;
bool s_checkpoint_saved = false;
}  // namespace

// Each copy takes its size from the destination array, so both sides must keep the same entry type
// and length. A second save overwrites the first; there is one checkpoint.
void ws_tags_checkpoint_save() {
  TagsCheckpoint& c = s_checkpoint;
  std::memcpy(c.tags, ws_tags, sizeof c.tags);
  std::memcpy(c.hud_anchor, ws_hud_anchor_tags, sizeof c.hud_anchor);
  std::memcpy(c.background, ws_background_tags, sizeof c.background);
  std::memcpy(c.reveal_clear, ws_reveal_clear_tags, sizeof c.reveal_clear);
  std::memcpy(c.screen_mask, ws_screen_mask_tags, sizeof c.screen_mask);
  std::memcpy(c.reveal_edge, ws_reveal_edge_tags, sizeof c.reveal_edge);
  std::memcpy(c.radial, ws_radial_screen_mask_tags, sizeof c.radial);
  std::memcpy(c.repeat, ws_repeat_rect_tags, sizeof c.repeat);
  std::memcpy(c.feedback, ws_feedback_rect_tags, sizeof c.feedback);
  c.background_used = ws_background_tags_used;
  c.reveal_edge_used = ws_reveal_edge_tags_used;
  c.background_frame = ws_background_tag_frame;
  s_checkpoint_saved = true;
}

// Returns 0 and changes nothing when no checkpoint was saved. The saved copy stays valid, so it
// can be restored repeatedly. Stamps come back as saved, and entries that have meanwhile aged past
// two frames no longer match.
int ws_tags_checkpoint_restore() {
  if (!s_checkpoint_saved) return 0;
  const TagsCheckpoint& c = s_checkpoint;
  std::memcpy(ws_tags, c.tags, sizeof c.tags);
  std::memcpy(ws_hud_anchor_tags, c.hud_anchor, sizeof c.hud_anchor);
  std::memcpy(ws_background_tags, c.background, sizeof c.background);
  std::memcpy(ws_reveal_clear_tags, c.reveal_clear, sizeof c.reveal_clear);
  std::memcpy(ws_screen_mask_tags, c.screen_mask, sizeof c.screen_mask);
  std::memcpy(ws_reveal_edge_tags, c.reveal_edge, sizeof c.reveal_edge);
  std::memcpy(ws_radial_screen_mask_tags, c.radial, sizeof c.radial);
  std::memcpy(ws_repeat_rect_tags, c.repeat, sizeof c.repeat);
  std::memcpy(ws_feedback_rect_tags, c.feedback, sizeof c.feedback);
  ws_background_tags_used = c.background_used;
  ws_reveal_edge_tags_used = c.reveal_edge_used;
  ws_background_tag_frame = c.background_frame;
  return 1;
}

namespace {

uint32_t now() { return ws_frame_now(); }
// The unsigned difference covers the tagging frame and the two after it: stamp 10 passes in frames
// 10, 11 and 12. At frame 9 the difference wraps to 0xFFFFFFFF and fails.
bool live(uint32_t stamp) { return now() - stamp <= 2u; }
// Tables with a used byte also refuse a stamp from the future (a state
// load moved the frame counter back).
bool live_used(uint32_t stamp) { return live(stamp) && now() >= stamp; }

// Cross-multiplied to stay in integers: 16:9 gives 48 > 36, wide; 4:3 gives 12 > 12, not wide.
bool wide_aspect() { return ws_cfg_num * 3 > ws_cfg_den * 4; }
bool native_wide_wide() { return ws_mode == 2 && wide_aspect(); }
// Packets are word-aligned, and the last word of the address space is refused because the command
// at addr + 4 would wrap to address 0.
bool addr_ok(uint32_t addr) { return addr % 4 == 0 && addr != 0xFFFFFFFCu; }

// WsTag and WsPrimitiveRole have no used byte, so for them a nonzero key means occupied. That is
// why every tagging path gives up on key 0.
template <typename Entry>
bool occupied(const Entry& e) {
  return e.used != 0;
}
template <>
bool occupied<WsTag>(const WsTag& e) {
  return e.key != 0;
}
template <>
bool occupied<WsPrimitiveRole>(const WsPrimitiveRole& e) {
  return e.key != 0;
}

template <typename Entry>
uint32_t stamp_of(const Entry& e) {
  return e.stamp;
}
template <>
uint32_t stamp_of<WsPrimitiveRole>(const WsPrimitiveRole& e) {
  return e.frame;
}

// The slot a tag under `key` is written to: the first empty slot or one
// holding the key; else the highest slot but the home one stamped at least
// 3 frames ago; else the home slot.
template <typename Entry>
Entry& insert_slot(Entry* table, int size, int probe, uint32_t key, bool* fresh) {
  // The mask replaces a modulo, so size must be a power of two. With 16 slots, key 0x44 is word
  // 0x11 and its home is slot 1. Lookups must derive the home slot in the same way.
  const uint32_t home = (key >> 2) & static_cast<uint32_t>(size - 1);
  for (int k = 0; k < probe; ++k) {
    Entry& e = table[(home + k) & static_cast<uint32_t>(size - 1)];
    // Only an occupied slot that already holds the key reports fresh as false; callers that merge
    // with earlier contents depend on this.
    if (!occupied(e) || e.key == key) {
      *fresh = !occupied(e) || e.key != key;
      return e;
    }
  }
  *fresh = true;
  // An age of 3 is the first that live() refuses, so this pass evicts expired entries only. Stamps
  // ahead of the counter wrap to a large age and are evicted too.
  for (int k = probe - 1; k >= 1; --k) {
    Entry& e = table[(home + k) & static_cast<uint32_t>(size - 1)];
    if (now() - stamp_of(e) >= 3u) return e;
  }
  // Every slot in reach is still fresh, or only the home slot has expired; the home entry is
  // overwritten in either case, so a crowded neighbourhood can lose a live tag.
  return table[home];
}

template <typename Entry>
Entry* find_used(Entry* table, int size, uint32_t key, bool* stale) {
  const uint32_t home = (key >> 2) & static_cast<uint32_t>(size - 1);
  for (int k = 0; k < kWsTagProbe; ++k) {
    Entry& e = table[(home + k) & static_cast<uint32_t>(size - 1)];
    if (!e.used || e.key != key) continue;
    if (live_used(e.stamp)) return &e;
    if (stale) *stale = true;
  }
  return nullptr;
}

// The current command: its source address, words and count.
struct Current {
  int32_t source;
  const uint32_t* words;
  int count;
};
// A source of -1 means that the command has no guest address; lookups test for it before forming a
// key. The words pointer is borrowed from the GPU side, not copied.
Current current() {
  Current c{};
  ws_gpu_command(&c.source, &c.words, &c.count);
  return c;
}

// Accepts the first 2 MB of physical memory through any segment address, or four bytes inside the
// mod interface's GPU DMA memory. Alignment is left to the caller.
bool in_readable_memory(uint32_t address) {
  return (address & kWsPhysMask) < 0x200000u || psx_mod_gpu_dma_memory_contains(address, 4);
}

// A failed read gives 0, the same as a real zero word, so callers that must tell them apart check
// the range first.
uint32_t word_at(uint32_t address) {
  uint32_t w = 0;
  ws_guest_word(address, &w);
  return w;
}

// The command at addr + 4 of a packet: words, count and hash; false when not
// readable.
struct Command {
  uint32_t words[12];
  int count;
  uint64_t hash;
};
// Takes the packet header's address and skips that one word. On failure words may be partly filled
// and hash is not set, so nothing but the return value may be used.
bool read_command(uint32_t addr, Command* c) {
  c->count = ws_hud_command_words(addr + 4, c->words);
  if (c->count == 0) return false;
  c->hash = ws_content_hash(c->words, c->count);
  return true;
}

// Every field is overwritten, so nothing of an evicted or older tag survives. projected starts at
// 0 and hud_prim raises it afterwards. A null result means the key was 0 and the table is
// unchanged.
WsFlagTag* tag_flag(WsFlagTag* table, uint32_t addr, const Command& c, uint8_t first) {
  const uint32_t key = psx_gpu_packet_key(addr + 4);
  if (key == 0) return nullptr;
  bool fresh = false;
  WsFlagTag& e = insert_slot(table, kWsTagEntries, kWsTagProbe, key, &fresh);
  e.key = key;
  e.stamp = now();
  e.anchor = first;
  e.used = 1;
  e.projected = 0;
  e.word_count = static_cast<uint32_t>(c.count);
  e.hash = c.hash;
  return &e;
}

// Games reuse packet memory, so an equal address does not prove an equal primitive. Comparing the
// content makes a tag lapse when its packet is rewritten; the cheap count test spares the hash
// when lengths differ.
bool current_matches(const Current& cur, uint32_t count, uint64_t hash) {
  return static_cast<uint32_t>(cur.count) == count && ws_content_hash(cur.words, cur.count) == hash;
}

// The ws_tags probe of the current primitive: 8 slots from the packet
// header's home slot, then 8 from the command's. Content-hashed screen
// packets match in the first probe, in scaled mode only.
const WsTag* tagged_entry(const Current& cur) {
  if (ws_mode == 0 || cur.source == -1) return nullptr;
  const uint32_t src = static_cast<uint32_t>(cur.source);
  // Tags made with a header address match on the first pass: a packet at 0x80100000 draws with
  // source 0x80100004, and subtracting 4 returns to it. The second pass finds sprite tags that
  // were made with the command's own address.
  for (int pass = 0; pass < 2; ++pass) {
    const uint32_t key = psx_gpu_packet_key(pass == 0 ? src - 4 : src);
    if (key == 0) continue;
    const uint32_t home = (key >> 2) & (kWsTagEntries - 1);
    for (int k = 0; k < kWsTagProbe; ++k) {
      const WsTag& e = ws_tags[(home + k) & (kWsTagEntries - 1)];
      // Probing goes on past empty and expired slots, since the wanted entry may sit behind them.
      if (e.key != key || !live(e.stamp)) continue;
      if (e.kind == 0) return &e;
      if (pass == 0 && ws_mode == 1 && current_matches(cur, e.word_count, e.hash)) return &e;
    }
  }
  return nullptr;
}

// The common part of the screen tags. The key comes from the header address but the hash from the
// command behind it, so the command must be complete in guest memory before tagging; a later
// change to its words makes the tag miss.
WsTag* tag_screen(uint32_t addr, int centre) {
  if (ws_mode == 0 || !addr_ok(addr)) return nullptr;
  Command c;
  if (!read_command(addr, &c)) return nullptr;
  const uint32_t key = psx_gpu_packet_key(addr);
  if (key == 0) return nullptr;
  bool fresh = false;
  WsTag& e = insert_slot(ws_tags, kWsTagEntries, kWsTagProbe, key, &fresh);
  // Clearing the whole entry first leaves the strip and stretch fields at zero unless the caller
  // fills them in.
  e = WsTag{};
  e.key = key;
  e.stamp = now();
  e.value = centre;
  e.kind = 1;
  e.word_count = static_cast<uint32_t>(c.count);
  e.hash = c.hash;
  return &e;
}

void note_tag(WsTagStats& s, bool ok) {
  ++s.tag_calls;
  // A rejected call counts in tag_calls too, but does not move last_tag_frame, which dates the
  // last success.
  if (!ok) {
    ++s.tag_rejected;
    return;
  }
  s.last_tag_frame = now();
}

// Needs either a wide native picture or a squash ratio other than 1:1; in other setups the call is
// counted as rejected. The anchor is reduced to its sign and kept in a byte: -5 becomes 255, which
// the lookup reads back as -1 through int8_t.
int hud_prim(uint32_t addr, int anchor, int projected) {
  const bool mode_ok = (ws_mode == 2 && wide_aspect()) || ws_xnum != ws_xden;
  Command c;
  const bool ok = mode_ok && addr_ok(addr) && read_command(addr, &c);
  WsFlagTag* e = ok ? tag_flag(ws_hud_anchor_tags, addr, c, anchor < 0 ? 255 : anchor > 0 ? 1 : 0) : nullptr;
  if (e) e->projected = static_cast<uint8_t>(projected);
  note_tag(ws_hud_tag_stats, e != nullptr);
  return e != nullptr;
}

// The slot comes back before key and frame are updated, because the caller must compare the old
// frame with the current one. A fresh slot has both roles cleared so that none is inherited from
// an evicted packet. key_out is written even when the key is 0.
WsPrimitiveRole* role_slot(uint32_t addr, uint32_t* key_out) {
  const uint32_t key = psx_gpu_packet_key(addr);
  *key_out = key;
  if (key == 0) return nullptr;
  bool fresh = false;
  WsPrimitiveRole& e = insert_slot(ws_primitive_roles, kWsPrimitiveRoles, kWsRoleProbe, key, &fresh);
  if (fresh) {
    e.hud = 0;
    e.world = 0;
  }
  return &e;
}

}  // namespace

// Sets the result to 0 first, so out must be valid and holds 0 after the early refusals. Mod DMA
// memory is asked before main RAM. An address such as 0xA0012340 is folded to 0x80012340 for the
// RAM read.
int ws_guest_word(uint32_t address, uint32_t* out) {
  *out = 0;
  if (address % 4 != 0) return 0;
  if (psx_mod_gpu_dma_memory_contains(address, 4)) {
    const uint8_t* p = psx_mod_gpu_dma_read_view(address, 4);
    if (!p) return 0;
    std::memcpy(out, p, 4);
    return 1;
  }
  if ((address & kWsPhysMask) >= 0x200000u) return 0;
  return psx_peek_word(0x80000000u | (address & 0x1FFFFCu), out);
}

// An FNV-1a style hash over the bytes of each word, lowest byte first whatever the host's byte
// order. Folding in the count at the end makes the length part of the identity. Tagging and lookup
// must both use this function or no tag would match.
uint64_t ws_content_hash(const uint32_t* words, int count) {
  uint64_t h = 0x14650FB0739D0383ull;
  for (int i = 0; i < count; ++i)
    for (int b = 0; b < 4; ++b) h = (h ^ ((words[i] >> (8 * b)) & 0xFF)) * 0x100000001B3ull;
  return (h ^ static_cast<uint64_t>(static_cast<uint32_t>(count))) * 0x100000001B3ull;
}

int ws_hud_command_words(uint32_t address, uint32_t out[12]) {
  if (address % 4 != 0 || !in_readable_memory(address)) return 0;
  const uint32_t first = word_at(address);
  // The signed cast refuses both ends in one test: 0x64 is 100 and passes, 0x02 is too small, and
  // 0xE1 becomes -31 and fails. Only opcodes 0x20 to 0x7F, the drawing primitives, remain.
  if (static_cast<int8_t>(first >> 24) < 0x20) return 0;
  const int n = ws_gpu_command_word_count(first >> 24);
  // The upper limit protects the caller's array of 12 words.
  if (n < 1 || n > 12) return 0;
  for (int i = 0; i < n; ++i) {
    const uint32_t a = address + 4u * static_cast<uint32_t>(i);
    // Each word is checked because a command can begin in readable memory and run past its end. In
    // that case out already holds the earlier words, although the result is 0.
    if (!in_readable_memory(a)) return 0;
    out[i] = i == 0 ? first : word_at(a);
  }
  return n;
}

// ---- Tagging ----

void ws_sprite_tag_packet(uint32_t packet_addr) {
  // Needs a configured anchor address. The packet's words are not read, so this tag holds whatever
  // the packet contains and only its address and age decide a match.
  if (ws_mode == 0 || ws_anchor_addr == 0 || !addr_ok(packet_addr)) return;
  const uint32_t key = psx_gpu_packet_key(packet_addr);
  if (key == 0) return;
  bool fresh = false;
  WsTag& e = insert_slot(ws_tags, kWsTagEntries, kWsTagProbe, key, &fresh);
  e = WsTag{};
  e.key = key;
  e.stamp = now();
  // The low half is a signed coordinate: a word of 0x0001FFF0 gives -16.
  e.value = static_cast<int16_t>(psx_read_word(ws_anchor_addr) & 0xFFFF);  // the CPU's own read, as the game's
  e.kind = 0;
  ws_last_tag_stamp = static_cast<int32_t>(now());
}

int gpu_ws_tag_screen_prim(uint32_t addr, int centre) { return tag_screen(addr, centre) != nullptr; }

int gpu_ws_tag_tiled_strip(uint32_t addr, int centre, int total, int tiles) {
  // Checked before tagging so that a refused strip leaves the table alone. A total of at least the
  // tile count gives each tile one unit or more: 320 over 10 tiles is accepted, 8 over 10 is not.
  if (tiles < 1 || tiles > 256 || total < tiles || total > 4096) return 0;
  WsTag* e = tag_screen(addr, centre);
  if (!e) return 0;
  e->param1 = static_cast<uint32_t>(total);
  e->param2 = static_cast<uint32_t>(tiles);
  return 1;
}

// The source span must not be empty or reversed; the destination span is not checked. centre
// serves twice, as the tag's anchor value and as the left destination edge.
int gpu_ws_tag_stretched_prim(uint32_t addr, int src_left, int src_right, int centre, int dst_right) {
  if (src_left >= src_right) return 0;
  WsTag* e = tag_screen(addr, centre);
  if (!e) return 0;
  e->stretch_src_left = src_left;
  e->stretch_src_right = src_right;
  e->stretch_dst_left = centre;
  e->stretch_dst_right = dst_right;
  return 1;
}

int gpu_ws_tag_hud_prim(uint32_t addr, int anchor) { return hud_prim(addr, anchor, 0); }
int gpu_ws_tag_hud_prim_projected(uint32_t addr, int anchor) { return hud_prim(addr, anchor, 1); }

int gpu_ws_tag_background_prim(uint32_t addr) {
  Command c;
  bool ok = native_wide_wide() && addr_ok(addr) && read_command(addr, &c);
  if (ok) {
    const uint32_t op = c.words[0] >> 24;
    // In PlayStation GPU opcodes bit 1 selects semi-transparency, so opaque polygons pass (0x2C)
    // and blended ones do not (0x2E). Of the rectangles, only the opaque textured ones of variable
    // size are taken.
    ok = (op >= 0x20 && op <= 0x3F && !(op & 2)) || op == 0x64 || op == 0x65;
  }
  if (ok) ok = tag_flag(ws_background_tags, addr, c, 0) != nullptr;
  if (ok) {
    // Both values feed gpu_ws_background_stretch_active, so they change only after the tag is
    // really stored.
    ws_background_tags_used = 1;
    ws_background_tag_frame = now();
  }
  note_tag(ws_background_tag_stats, ok);
  return ok;
}

// The opcode is the only content that decides here; colour and size are not examined.
int gpu_ws_tag_black_reveal_rect(uint32_t addr) {
  Command c;
  if (!native_wide_wide() || !addr_ok(addr) || !read_command(addr, &c)) return 0;
  const uint32_t op = c.words[0] >> 24;
  return (op == 0x64 || op == 0x65) && tag_flag(ws_reveal_clear_tags, addr, c, 0) != nullptr;
}

int gpu_ws_tag_screen_mask_quad(uint32_t addr) {
  Command c;
  if (!native_wide_wide() || !addr_ok(addr) || !read_command(addr, &c)) return 0;
  const uint32_t op = c.words[0] >> 24;
  // A flat quad is one command word plus four vertices, hence five words. The two opcodes are its
  // opaque and its semi-transparent form.
  return c.count == 5 && (op == 0x28 || op == 0x2A) && tag_flag(ws_screen_mask_tags, addr, c, 0) != nullptr;
}

int gpu_ws_tag_reveal_edge_quad(uint32_t addr, int side) {
  // Keeps two bits, so 5 acts as 1, while 0 and 4 are refused below.
  side &= 3;
  Command c;
  if (side == 0 || !native_wide_wide() || !addr_ok(addr) || !read_command(addr, &c)) return 0;
  const uint32_t op = c.words[0] >> 24;
  bool ok = op >= 0x28 && op <= 0x2B && c.count == 5;
  if (op >= 0x2C && op <= 0x2F && c.count == 9) {
    // A flat textured quad holds its texture coordinates in the low halves of words 2, 4, 6 and 8.
    // When all four are equal the quad samples one texel and fills like a plain colour, so it is
    // accepted beside the untextured quads.
    const uint32_t uv = c.words[2] & 0xFFFF;
    ok = (c.words[4] & 0xFFFF) == uv && (c.words[6] & 0xFFFF) == uv && (c.words[8] & 0xFFFF) == uv;
  }
  if (!ok) return 0;
  // Sides 1, 2 and 3 are stored as 255, 1 and 0; ws_nw_reveal_edges maps them back and must change
  // together with this line.
  const uint8_t side_byte = side == 1 ? 255 : side == 2 ? 1 : 0;
  const uint32_t key = psx_gpu_packet_key(addr + 4);
  if (key == 0) return 0;
  // An unused home slot is taken at once.
  WsFlagTag& home = ws_reveal_edge_tags[(key >> 2) & (kWsTagEntries - 1)];
  WsFlagTag* e = nullptr;
  if (!home.used) {
    home = WsFlagTag{key, now(), side_byte, 1, 0, static_cast<uint32_t>(c.count), c.hash};
    e = &home;
  } else {
    e = tag_flag(ws_reveal_edge_tags, addr, c, side_byte);
  }
  if (!e) return 0;
  ws_reveal_edge_tags_used = 1;
  return 1;
}

float gpu_ws_tag_radial_screen_mask_quad(uint32_t addr, float scale) {
  Command c;
  // NaN compares false with both limits, so the finite test is what stops it. Since accepted
  // scales are at least 1, a result of 0 can only mean refusal.
  if (!std::isfinite(scale) || scale < 1.0f || scale > 64.0f) return 0.0f;
  if (!native_wide_wide() || !addr_ok(addr) || !read_command(addr, &c)) return 0.0f;
  const uint32_t op = c.words[0] >> 24;
  // Five words are a flat quad; eight are a shaded one with four colours and four vertices.
  // Textured quads are longer and do not qualify.
  if (!((c.count == 5 && (op == 0x28 || op == 0x2A)) || (c.count == 8 && (op == 0x38 || op == 0x3A)))) return 0.0f;
  const uint32_t key = psx_gpu_packet_key(addr + 4);
  if (key == 0) return 0.0f;
  bool fresh = false;
  WsRadialTag& e = insert_slot(ws_radial_screen_mask_tags, kWsTagEntries, kWsTagProbe, key, &fresh);
  e = WsRadialTag{key, now(), 1, static_cast<uint32_t>(c.count), c.hash, scale};
  return scale;
}

int gpu_ws_tag_repeat_rect(uint32_t addr, int width) {
  Command c;
  if (width < 1 || width > 4096 || !native_wide_wide() || !addr_ok(addr) || !read_command(addr, &c)) return 0;
  const uint32_t op = c.words[0] >> 24;
  if (op != 0x64 && op != 0x65) return 0;
  const int u = static_cast<int>(c.words[2] & 0xFF);
  const int w = static_cast<int>(c.words[3] & 0x3FF);
  const int h = static_cast<int>((c.words[3] >> 16) & 0x1FF);
  // The sampled columns must stay within the 256 texels of a page row: u 192 with width 64 ends
  // exactly at 256 and passes, width 65 does not. Empty rectangles are refused as well.
  if (w < 1 || w > 256 || u + w > 256 || h < 1 || h > 511) return 0;
  const uint32_t key = psx_gpu_packet_key(addr + 4);
  if (key == 0) return 0;
  bool fresh = false;
  WsRectTag& e = insert_slot(ws_repeat_rect_tags, kWsSmallTagEntries, kWsTagProbe, key, &fresh);
  // width is kept as the entry's value and comes back as the period from ws_repeat_rect_period; it
  // is separate from the rectangle's own width, which is only checked here.
  e = WsRectTag{key, now(), static_cast<uint32_t>(width), 1, static_cast<uint32_t>(c.count), c.hash};
  return 1;
}

int gpu_ws_tag_feedback_rect(uint32_t addr) {
  Command c;
  if (!native_wide_wide() || !addr_ok(addr) || !read_command(addr, &c)) return 0;
  const uint32_t op = c.words[0] >> 24;
  if (op < 0x64 || op > 0x67) return 0;
  const uint32_t key = psx_gpu_packet_key(addr + 4);
  if (key == 0) return 0;
  bool fresh = false;
  WsRectTag& e = insert_slot(ws_feedback_rect_tags, kWsSmallTagEntries, kWsTagProbe, key, &fresh);
  // The value is fixed at 1, and ws_feedback_rect_tagged requires that number.
  e = WsRectTag{key, now(), 1, 1, static_cast<uint32_t>(c.count), c.hash};
  return 1;
}

// No widescreen mode is tested, so roles are recorded even while widescreen is off. The result is
// -1 for a negative anchor, else the key with its low byte replaced: key 0x1234 gives 0x1200 for
// anchor 0 and 0x1201 for a positive one.
int32_t gpu_ws_tag_hud_primitive(uint32_t addr, int anchor) {
  uint32_t key = 0;
  WsPrimitiveRole* e = role_slot(addr, &key);
  if (e) {
    // A HUD tag in a later frame ends the world role; within one frame a
    // packet may carry both.
    if (e->key == key && e->frame != now()) e->world = 0;
    e->key = key;
    e->frame = now();
    e->hud = anchor < 0 ? 255 : anchor > 0 ? 1 : 0;
  }
  if (anchor < 0) return -1;
  return static_cast<int32_t>((key & ~0xFFu) | (anchor > 0 ? 1u : 0u));
}

int32_t gpu_ws_tag_world_primitive(uint32_t addr, int flag) {
  uint32_t key = 0;
  WsPrimitiveRole* e = role_slot(addr, &key);
  if (e) {
    // The mirror of the HUD case: a world tag in a later frame ends the HUD role. This must run
    // before key and frame are overwritten, or the frame change could no longer be seen.
    if (e->key == key && e->frame != now()) e->hud = 0;
    e->key = key;
    e->frame = now();
    // A flag of 0 withdraws the world role but still refreshes the entry's frame.
    e->world = flag != 0;
  }
  return static_cast<int32_t>(key);
}

// ---- Lookups ----

int psx_ws_prim_is_tagged() { return tagged_entry(current()) != nullptr; }

int ws_tagged_anchor(int* out) {
  if (ws_xnum == ws_xden || ws_shown_native_43()) return 0;
  const Current cur = current();
  // An explicit HUD anchor takes precedence over a sprite or screen tag. Asking for it also
  // updates the HUD tag counters.
  if (cur.source == -1 || ws_explicit_hud_anchor_ex(nullptr, nullptr)) return 0;
  const WsTag* e = tagged_entry(cur);
  if (!e) return 0;
  if (out) *out = e->value;
  return 1;
}

int ws_explicit_hud_anchor_ex(int* out_anchor, int* out_projected) {
  const Current cur = current();
  // Tagging stores 1 to 12 words from an aligned address, so a command outside those limits cannot
  // have a tag.
  if (cur.source == -1 || cur.source % 4 != 0 || cur.count < 1 || cur.count > 12) return 0;
  const uint32_t src = static_cast<uint32_t>(cur.source);
  if (!in_readable_memory(src)) return 0;
  const uint32_t key = psx_gpu_packet_key(src);
  if (key == 0) return 0;
  const uint32_t home = (key >> 2) & (kWsTagEntries - 1);
  for (int k = 0; k < kWsTagProbe; ++k) {
    const WsFlagTag& e = ws_hud_anchor_tags[(home + k) & (kWsTagEntries - 1)];
    if (!e.used || e.key != key) continue;
    // Stale and mismatching entries are counted and the probe goes on; only a full match writes
    // the outputs, which otherwise keep the caller's values.
    if (!live_used(e.stamp)) {
      ++ws_hud_tag_stats.stale;
      continue;
    }
    if (!current_matches(cur, e.word_count, e.hash)) {
      ++ws_hud_tag_stats.guard_mismatch;
      continue;
    }
    ++ws_hud_tag_stats.hit;
    ws_hud_tag_stats.last_hit_frame = now();
    if (out_anchor) *out_anchor = static_cast<int8_t>(e.anchor);
    if (out_projected) *out_projected = e.projected;
    return 1;
  }
  return 0;
}

const WsTag* ws_screen_tag() {
  // Screen tags apply to the scaled mode only, although tag_screen also stores them in mode 2. The
  // returned pointer leads into the table, so use it before another tag can reuse the slot.
  if (ws_mode != 1 || ws_xnum == ws_xden || ws_shown_native_43()) return nullptr;
  const Current cur = current();
  if (cur.source == -1) return nullptr;
  const uint32_t key = psx_gpu_packet_key(static_cast<uint32_t>(cur.source) - 4);
  if (key == 0) return nullptr;
  const uint32_t home = (key >> 2) & (kWsTagEntries - 1);
  for (int k = 0; k < kWsTagProbe; ++k) {
    const WsTag& e = ws_tags[(home + k) & (kWsTagEntries - 1)];
    if (e.key == key && e.kind == 1 && live(e.stamp) && current_matches(cur, e.word_count, e.hash)) return &e;
  }
  return nullptr;
}

int ws_radial_mask_scale(float* out_scale) {
  const Current cur = current();
  if (cur.source == -1) return 0;
  const uint32_t key = psx_gpu_packet_key(static_cast<uint32_t>(cur.source));
  if (key == 0) return 0;
  const uint32_t home = (key >> 2) & (kWsTagEntries - 1);
  for (int k = 0; k < kWsTagProbe; ++k) {
    const WsRadialTag& e = ws_radial_screen_mask_tags[(home + k) & (kWsTagEntries - 1)];
    if (e.used && e.key == key && live_used(e.stamp) && current_matches(cur, e.word_count, e.hash)) {
      if (out_scale) *out_scale = e.scale;
      return 1;
    }
  }
  return 0;
}

namespace {
// The live flag tag of the current command in `table` (word count n).
const WsFlagTag* current_flag_tag(const WsFlagTag* table, int n) {
  const Current cur = current();
  // A negative n accepts any word count; otherwise the command must have exactly n words.
  if (cur.source == -1 || (n >= 0 && cur.count != n)) return nullptr;
  const uint32_t key = psx_gpu_packet_key(static_cast<uint32_t>(cur.source));
  if (key == 0) return nullptr;
  const uint32_t home = (key >> 2) & (kWsTagEntries - 1);
  for (int k = 0; k < kWsTagProbe; ++k) {
    const WsFlagTag& e = table[(home + k) & (kWsTagEntries - 1)];
    if (e.used && e.key == key && live_used(e.stamp) && current_matches(cur, e.word_count, e.hash)) return &e;
  }
  return nullptr;
}
}  // namespace

int ws_nw_reveal_edges(int n) {
  // The used flag comes first and spares the hash and probe in games that tag no edges.
  if (!ws_reveal_edge_tags_used || ws_mode != 2 || !ws_native_wide_active()) return 0;
  const WsFlagTag* e = current_flag_tag(ws_reveal_edge_tags, n);
  // A command with an explicit HUD anchor is not treated as a reveal edge, even when it carries
  // both tags.
  if (!e || ws_explicit_hud_anchor_ex(nullptr, nullptr)) return 0;
  return e->anchor == 255 ? 1 : e->anchor == 1 ? 2 : 3;
}

int ws_reveal_clear_rect() {
  if (ws_mode != 2 || !ws_native_wide_active()) return 0;
  const Current cur = current();
  // Only commands from the 2 MB of main RAM qualify here, a narrower range than in_readable_memory
  // accepts.
  if (cur.source == -1 || cur.source % 4 != 0 || (static_cast<uint32_t>(cur.source) & kWsPhysMask) >= 0x200000u)
    return 0;
  return current_flag_tag(ws_reveal_clear_tags, -1) != nullptr ? 1 : 0;
}

int ws_repeat_rect_period(int* out_period) {
  if (ws_mode != 2 || !ws_native_wide_active()) return 0;
  const Current cur = current();
  if (cur.source == -1 || cur.source % 4 != 0 || (static_cast<uint32_t>(cur.source) & kWsPhysMask) >= 0x200000u)
    return 0;
  const uint32_t key = psx_gpu_packet_key(static_cast<uint32_t>(cur.source));
  if (key == 0) return 0;
  const uint32_t home = (key >> 2) & (kWsSmallTagEntries - 1);
  for (int k = 0; k < kWsTagProbe; ++k) {
    const WsRectTag& e = ws_repeat_rect_tags[(home + k) & (kWsSmallTagEntries - 1)];
    if (e.used && e.key == key && live_used(e.stamp) && current_matches(cur, e.word_count, e.hash)) {
      if (out_period) *out_period = static_cast<int>(e.value);
      return 1;
    }
  }
  return 0;
}

int ws_feedback_rect_tagged() {
  if (ws_mode != 2 || !ws_native_wide_active()) return 0;
  const Current cur = current();
  if (cur.source == -1 || cur.source % 4 != 0) return 0;
  const uint32_t key = psx_gpu_packet_key(static_cast<uint32_t>(cur.source));
  if (key == 0) return 0;
  const uint32_t home = (key >> 2) & (kWsSmallTagEntries - 1);
  for (int k = 0; k < kWsTagProbe; ++k) {
    const WsRectTag& e = ws_feedback_rect_tags[(home + k) & (kWsSmallTagEntries - 1)];
    if (e.used && e.key == key && e.value == 1 && live_used(e.stamp) && current_matches(cur, e.word_count, e.hash))
      return 1;
  }
  return 0;
}

int ws_screen_mask_quad() {
  if (ws_mode != 2 || !ws_native_wide_active()) return 0;
  return current_flag_tag(ws_screen_mask_tags, 5) != nullptr ? 1 : 0;
}

int ws_current_role(int* hud, int* world) {
  const Current cur = current();
  if (cur.source == -1) return 0;
  // Role tags are made with the header address, so the key is taken four bytes before the command.
  const uint32_t key = psx_gpu_packet_key(static_cast<uint32_t>(cur.source) - 4);
  if (key == 0) return 0;
  for (int k = 0; k < kWsRoleProbe; ++k) {
    // This modulo reaches the slot that insert_slot chose by mask as long as kWsPrimitiveRoles is
    // a power of two.
    const WsPrimitiveRole& r = ws_primitive_roles[((key >> 2) + static_cast<uint32_t>(k)) % kWsPrimitiveRoles];
    if (r.key == key && live(r.frame)) {
      if (hud) *hud = static_cast<int8_t>(r.hud);
      if (world) *world = r.world;
      // Success means that a fresh entry exists; both roles may still be 0.
      return 1;
    }
  }
  return 0;
}

namespace {

// The debug selection's counts of the frame being drawn; the published
// copies (g_dbg_matched, g_dbg_matched_tagged) are the last frame's.
int s_dbg_frame_matched = 0, s_dbg_frame_matched_tagged = 0;
uint32_t s_src_range_frame = 0;
// Needed because frame 0 equals the initial value of s_src_range_frame; without it the first frame
// would extend an uninitialised range.
bool s_src_range_seen = false;

bool textured_command(uint32_t op) {
  // Bit 2 marks texture in polygon opcodes. Among rectangles only those of variable size count;
  // the fixed-size ones from 0x6C upwards do not.
  return (op >= 0x20 && op <= 0x3F && (op & 4)) || (op >= 0x64 && op <= 0x67);
}

// The debug selection rule `mode` for the current command.
bool debug_selects(int mode, const Current& cur) {
  const uint32_t op = cur.count > 0 ? cur.words[0] >> 24 : 0;
  const bool textured = cur.count > 0 && textured_command(op);
  switch (mode) {
    case 1: {
      // Both ends of the range are inclusive, yet equal ends select nothing, so one address needs
      // a range at least one wider.
      if (cur.source == -1 || g_dbg_lo >= g_dbg_hi) return false;
      const uint32_t a = static_cast<uint32_t>(cur.source) & kWsPhysMask;
      return a >= g_dbg_lo && a <= g_dbg_hi;
    }
    case 2:
      // The high half of word 2 is the CLUT that goes with the first texture coordinate.
      return textured && cur.count > 2 && (cur.words[2] >> 16) == g_dbg_clut;
    case 3:
      // Here g_dbg_clut is compared as a texture page: in a flat textured polygon the high half of
      // word 4 carries the page, of which nine bits are used. Rectangles have four words and drop
      // out by the count.
      return textured && cur.count > 4 && ((cur.words[4] >> 16) & 0x1FFu) == (g_dbg_clut & 0x1FFu);
    case 4:
      return psx_ws_prim_is_tagged() != 0;
    case 5:
      return textured && !psx_ws_prim_is_tagged();
    case 6:
      return textured;
    case 7:
      return true;
    case 8:
      return cur.count > 0 && !textured;
    default:
      return false;
  }
}

}  // namespace

namespace {
// The backdrop class of the current primitive. `record` keeps the frame's
// source range, the background tag statistics and the debug rule's match
// counts; the coverage sample asks without recording so that it does not
// count a primitive the renderers ask about again.
int backdrop_class(bool record) {
  // Gives 0 for no backdrop, 1 for backdrop and 2 for a textured edge candidate. The order of
  // tests is the priority: an explicit background tag, then the debug rule, then the world role,
  // textured edges and the drawing phase.
  const Current cur = current();
  const uint32_t src = static_cast<uint32_t>(cur.source);
  if (cur.source != -1 && gpu_ws_background_stretch_active()) {
    if (cur.count >= 1 && cur.count <= 12 && src % 4 == 0 && (src & kWsPhysMask) < 0x200000u) {
      // Forms the key by masking alone, so a hit requires psx_gpu_packet_key to have given
      // tag_flag this same 29-bit address.
      const uint32_t key = src & kWsPhysMask;
      const uint32_t home = (key >> 2) & (kWsTagEntries - 1);
      bool hit = false;
      for (int k = 0; k < kWsTagProbe && !hit; ++k) {
        const WsFlagTag& e = ws_background_tags[(home + k) & (kWsTagEntries - 1)];
        if (e.used && e.key == key && live_used(e.stamp) && current_matches(cur, e.word_count, e.hash)) hit = true;
      }
      if (hit) {
        if (record) {
          ++ws_background_tag_stats.hit;
          ws_background_tag_stats.last_hit_frame = now();
        }
        // Leaves before the source range and debug rule, so tagged backgrounds neither widen the
        // range nor count as debug matches.
        return 1;
      }
      // Counts every miss of an eligible command, including commands that were never tagged.
      if (record) ++ws_background_tag_stats.stale;
    }
  }
  if (record && cur.source != -1) {
    const uint32_t a = src & kWsPhysMask;
    // The first command of a frame restarts the range; later ones extend it.
    if (!s_src_range_seen || s_src_range_frame != now()) {
      s_src_range_seen = true;
      s_src_range_frame = now();
      g_bdg_src_lo = g_bdg_src_hi = a;
    } else {
      g_bdg_src_lo = std::min(g_bdg_src_lo, a);
      g_bdg_src_hi = std::max(g_bdg_src_hi, a);
    }
  }
  if (g_dbg_mode >= 1 && g_dbg_mode <= 8) {
    // While a debug rule is active it replaces the normal rules below, so a command it does not
    // select is no backdrop.
    if (!debug_selects(g_dbg_mode, cur)) return 0;
    if (record) {
      ++s_dbg_frame_matched;
      if (psx_ws_prim_is_tagged()) ++s_dbg_frame_matched_tagged;
    }
    return 1;
  }
  // Other nonzero values switch the normal rules off and leave only explicit background tags.
  if (g_dbg_mode != 0) return 0;
  int world = 0;
  if (ws_current_role(nullptr, &world) && world) return 0;
  const uint32_t op = cur.count > 0 ? cur.words[0] >> 24 : 0;
  // Comes before the phase test, so textured polygons give 2 even after the background phase has
  // ended.
  if (ws_nw_textured_edges && op >= 0x20 && op <= 0x3F && (op & 4)) return 2;
  if (ws_gpu_bg_phase_over()) return 0;
  if (ws_nw_phase_backdrop) return 1;
  return psx_ws_prim_is_tagged() ? 1 : 0;
}
}  // namespace

int psx_ws_prim_in_backdrop() { return backdrop_class(true); }

int ws_prim_in_backdrop_quiet() { return backdrop_class(false); }

int psx_ws_dbg_gate_frame_snapshot() {
  // Publishes the finished frame's counts and then clears the running ones, so it must run once
  // per frame; a second call would publish zeros.
  g_dbg_matched = s_dbg_frame_matched;
  g_dbg_matched_tagged = s_dbg_frame_matched_tagged;
  s_dbg_frame_matched = s_dbg_frame_matched_tagged = 0;
  return g_dbg_matched_tagged;
}

int gpu_ws_background_stretch_active() {
  // The used flag does not drop by itself, so the stamp ends the effect: after a last tag in frame
  // 10 this stays true through frame 12.
  return ws_background_tags_used && ws_mode == 2 && ws_native_wide_active() && live_used(ws_background_tag_frame);
}

int gpu_ws_background_requires_full_composite() {
  // Unlike the stretch test this ignores age: one background tag keeps it true until the tables
  // are reset or restored, as long as the picture is wide.
  return native_wide_wide() && (ws_background_tags_used || ws_nw_phase_backdrop || ws_nw_flat_backdrop);
}

void gpu_ws_get_tag_stats(WsTagStats* hud_out, WsTagStats* background_out) {
  if (hud_out) *hud_out = ws_hud_tag_stats;
  if (background_out) *background_out = ws_background_tag_stats;
}

void gpu_ws_get_role_stats(uint64_t* hud_out, uint64_t* world_out) {
  if (hud_out) *hud_out = 0;
  if (world_out) *world_out = 0;
}

// Clearing the used bytes is enough, since insertion and lookup both test them before the key.
// Sprite and screen tags, roles and statistics stay; those tags and roles expire by age.
void ws_tags_gpu_reset() {
  for (WsFlagTag* t : {ws_hud_anchor_tags, ws_background_tags, ws_reveal_clear_tags, ws_screen_mask_tags,
                       ws_reveal_edge_tags})
    for (int i = 0; i < kWsTagEntries; ++i) t[i].used = 0;
  for (WsRadialTag& e : ws_radial_screen_mask_tags) e.used = 0;
  for (WsRectTag& e : ws_repeat_rect_tags) e.used = 0;
  for (WsRectTag& e : ws_feedback_rect_tags) e.used = 0;
  ws_background_tags_used = ws_reveal_edge_tags_used = 0;
}

// Zeroes whole entries, because the tables without a used byte become empty only through a zero
// key. The checkpoint copy is left untouched.
void ws_tags_reset() {
  std::memset(ws_tags, 0, sizeof ws_tags);
  std::memset(ws_primitive_roles, 0, sizeof ws_primitive_roles);
  for (WsFlagTag* t : {ws_hud_anchor_tags, ws_background_tags, ws_reveal_clear_tags, ws_screen_mask_tags,
                       ws_reveal_edge_tags})
    std::memset(t, 0, sizeof(WsFlagTag) * kWsTagEntries);
  std::memset(ws_radial_screen_mask_tags, 0, sizeof ws_radial_screen_mask_tags);
  std::memset(ws_repeat_rect_tags, 0, sizeof ws_repeat_rect_tags);
  std::memset(ws_feedback_rect_tags, 0, sizeof ws_feedback_rect_tags);
  ws_background_tags_used = ws_reveal_edge_tags_used = 0;
  ws_background_tag_frame = 0;
  ws_hud_tag_stats = ws_background_tag_stats = WsTagStats{};
  s_dbg_frame_matched = s_dbg_frame_matched_tagged = 0;
  // Makes the next recorded command start a new source range, even if the frame number is still
  // the same.
  s_src_range_seen = false;
  g_bdg_src_lo = g_bdg_src_hi = 0;
}
