#pragma once
// Primitive tags: what a GPU packet is (a HUD element anchored to an edge, a
// backdrop piece, a screen mask, a reveal edge, a feedback copy, world
// geometry), said by guest hooks and mods while the game builds the packet
// and looked up by the draw side while the GPU executes it. Fixed-size
// open-addressed tables keyed by the packet's guest address; an entry stops
// matching 3 frames after its last tag, so nothing is ever removed.
// Emulation thread only (the OpenGL renderer's lookups run synchronously
// from command execution); no locks, no allocation.

#include <cstdint>

inline constexpr int kWsTagEntries = 4096;
inline constexpr int kWsSmallTagEntries = 256;
inline constexpr int kWsTagProbe = 8;
inline constexpr int kWsRoleProbe = 4;

struct WsTag {
  uint32_t key;
  uint32_t stamp;
  int32_t value;  // anchor value or scale centre
  uint32_t param1;
  uint32_t param2;
  uint32_t kind;  // 0 sprite tag, 1 screen packet
  uint32_t word_count;
  uint64_t hash;
  int32_t stretch_src_left, stretch_src_right, stretch_dst_left, stretch_dst_right;
};

struct WsFlagTag {
  uint32_t key;
  uint32_t stamp;
  uint8_t anchor;  // HUD anchor (255, 0, 1); reveal-edge side; else 0
  uint8_t used;
  uint8_t projected;
  uint32_t word_count;
  uint64_t hash;
};

struct WsRadialTag {
  uint32_t key;
  uint32_t stamp;
  uint8_t used;
  uint32_t word_count;
  uint64_t hash;
  float scale;
};

struct WsRectTag {
  uint32_t key;
  uint32_t stamp;
  uint32_t value;  // repeat width, or 1 for feedback
  uint8_t used;
  uint32_t word_count;
  uint64_t hash;
};

struct WsTagStats {
  uint64_t tag_calls, tag_rejected, hit, stale, guard_mismatch;
  uint32_t last_tag_frame, last_hit_frame;
};

extern WsTag ws_tags[kWsTagEntries];
extern WsFlagTag ws_hud_anchor_tags[kWsTagEntries];
extern WsFlagTag ws_background_tags[kWsTagEntries];
extern WsFlagTag ws_reveal_clear_tags[kWsTagEntries];
extern WsFlagTag ws_screen_mask_tags[kWsTagEntries];
extern WsFlagTag ws_reveal_edge_tags[kWsTagEntries];
extern WsRadialTag ws_radial_screen_mask_tags[kWsTagEntries];
extern WsRectTag ws_repeat_rect_tags[kWsSmallTagEntries];
extern WsRectTag ws_feedback_rect_tags[kWsSmallTagEntries];
extern int ws_background_tags_used;
extern int ws_reveal_edge_tags_used;
extern uint32_t ws_background_tag_frame;
extern WsTagStats ws_hud_tag_stats;
extern WsTagStats ws_background_tag_stats;

// The content hash of a command: FNV-1a over the words' bytes (lowest
// first), then the word count.
uint64_t ws_content_hash(const uint32_t* words, int count);
// Reads the command words of the packet whose command starts at `address`
// (up to 12, into out); their count, or 0 when the words are not a readable
// drawing command.
int ws_hud_command_words(uint32_t address, uint32_t out[12]);

// A guest word of main RAM or the used part of the mod GPU-DMA arena, read
// without side effects (the walk and the tag checks must not disturb
// recording or replay); 0 when the address holds none.
int ws_guest_word(uint32_t address, uint32_t* out);

// ---- Tagging ----
// The sprite tag of the packet at packet_addr (the compiled guest code's
// hook psx_ws_sprite_tag passes its a0).
void ws_sprite_tag_packet(uint32_t packet_addr);
// The tagging operations answer 1 when the tag was stored and 0 when it was
// refused (wrong mode, an unreadable or unsuitable command, no key).
int gpu_ws_tag_screen_prim(uint32_t addr, int centre);
int gpu_ws_tag_tiled_strip(uint32_t addr, int centre, int total, int tiles);
int gpu_ws_tag_stretched_prim(uint32_t addr, int src_left, int src_right, int centre, int dst_right);
int gpu_ws_tag_hud_prim(uint32_t addr, int anchor);
int gpu_ws_tag_hud_prim_projected(uint32_t addr, int anchor);
int gpu_ws_tag_background_prim(uint32_t addr);
int gpu_ws_tag_black_reveal_rect(uint32_t addr);
int gpu_ws_tag_screen_mask_quad(uint32_t addr);
int gpu_ws_tag_reveal_edge_quad(uint32_t addr, int side);
// The scale factor given when tagged, 0 when refused.
float gpu_ws_tag_radial_screen_mask_quad(uint32_t addr, float scale);
int gpu_ws_tag_repeat_rect(uint32_t addr, int width);
int gpu_ws_tag_feedback_rect(uint32_t addr);
// The role tags: the key with its low byte replaced by the anchor's sign
// (-1 for a negative anchor); the world tag the key.
int32_t gpu_ws_tag_hud_primitive(uint32_t addr, int anchor);
int32_t gpu_ws_tag_world_primitive(uint32_t addr, int flag);

// ---- Lookups for the command being executed ----
int psx_ws_prim_is_tagged();
// The backdrop class of the current primitive: 0 ordinary, 1 part of the
// widened backdrop, 2 a textured edge polygon. Also keeps the frame's
// source address range and, under a debug selection rule, its match counts.
int psx_ws_prim_in_backdrop();
// The same class without recording anything (range, statistics, counts).
int ws_prim_in_backdrop_quiet();
// Publishes the debug selection's match counts of the frame just drawn
// (g_dbg_matched, g_dbg_matched_tagged) and starts counting afresh; the
// tagged count.
int psx_ws_dbg_gate_frame_snapshot();
int ws_explicit_hud_anchor_ex(int* out_anchor, int* out_projected);
// The matching screen-packet entry, or null.
const WsTag* ws_screen_tag();
// The live role of the current packet: 1 and its HUD and world role bytes
// (HUD as -1, 0, 1), or 0 when it has none.
int ws_current_role(int* hud, int* world);
// The reveal-edge side code of the current packet (word count n): 1 left,
// 2 right, 3 both, 0 none (or a packet with an explicit HUD anchor).
int ws_nw_reveal_edges(int n);
// 1 when the current textured rectangle (from main RAM) is a tagged black
// reveal rectangle; 1 and the repeat period of a tagged repeated strip.
int ws_reveal_clear_rect();
int ws_repeat_rect_period(int* out_period);
// 1 when the current textured rectangle carries a live feedback tag.
int ws_feedback_rect_tagged();
// 1 when the current flat quad is a tagged screen mask.
int ws_screen_mask_quad();
// 1 and the scale of the live radial screen-mask tag of the current packet.
int ws_radial_mask_scale(float* out_scale);
int gpu_ws_background_stretch_active();
int gpu_ws_background_requires_full_composite();
void gpu_ws_get_tag_stats(WsTagStats* hud_out, WsTagStats* background_out);
void gpu_ws_get_role_stats(uint64_t* hud_out, uint64_t* world_out);

// GPU reset: the used bytes and used flags go; sprite tags and roles age out.
void ws_tags_gpu_reset();
// Every table and statistic empty (tests, a fresh configuration).
void ws_tags_reset();
// Render-pass checkpoint of every tag table with its used flags and the
// latest background tag frame: the save keeps one copy, a restore puts it
// back (as often as asked) and 0 when nothing was saved.
void ws_tags_checkpoint_save();
int ws_tags_checkpoint_restore();

// ---- Machine snapshots ----
// The tables a snapshot carries: every tag table but the sprite tags and
// the roles (which age out), the two used flags and the latest background
// tag frame; only used entries, deterministic little-endian bytes.
uint32_t ws_tags_snapshot_bytes();
// 1 when exactly `size` bytes (from ws_tags_snapshot_bytes) were written.
int ws_tags_snapshot_write(uint8_t* out, uint32_t size);
// The section written once into a buffer kept here (valid until the next
// call) and its size: a snapshot takes it in one walk of the tables where
// the size and the write took one each. Null only if it could not be had.
const uint8_t* ws_tags_snapshot_take(uint32_t* size);
// 1 when the bytes are a whole, well-formed section; nothing changes.
int ws_tags_snapshot_validate(const uint8_t* data, uint32_t size);
// Replaces the saved tables with the section's (checked first: 0 and
// nothing changed when it is not well-formed).
int ws_tags_snapshot_read(const uint8_t* data, uint32_t size);
