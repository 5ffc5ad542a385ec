#pragma once
// The UI prepass: before a GPU linked-list transfer runs, its list is walked
// in guest memory without executing it; the small axis-aligned primitives
// the game draws last (the top ordering-table slots) become UI records,
// grouped with their neighbours and given one anchor per group, keyed by
// packet address and content. While the list really runs every node is
// compared with the walk, and any difference throws the whole result away,
// so a list the game edits under the GPU never gets stale transforms.
// Emulation thread only; fixed buffers, no allocation.

#include <cstdint>

inline constexpr int kWsUiNodeCap = 8192;
inline constexpr int kWsUiRecordCap = 2048;

struct WsUiNode {
  uint32_t key;
  uint32_t header;
  uint32_t word_count;
  uint64_t hash;
};

struct WsUiRecord {
  uint32_t style;
  int32_t x, w, y, h;
  int32_t anchor_x;  // in the primitive's own vertex coordinates
  int32_t group;     // index of the record that roots its group
  uint32_t key;      // packet key of the command's address
  int16_t rank;
  int32_t dbg_y, dbg_h;
  int32_t x_offset;  // screen x = vertex x + x offset
  uint8_t opcode;
  uint8_t full_area;
  uint8_t shared;
  uint8_t part;
  int32_t anchor_y;
  uint32_t word_count;
  uint64_t hash;
};

// Rejection counters, in the order the debug text names them.
enum WsUiReject {
  kWsUiRejOpcode,
  kWsUiRejNotAxis,
  kWsUiRejDegenerate,
  kWsUiRejTooBig,
  kWsUiRejCap,
  kWsUiRejRank,
  kWsUiRejStale,
  kWsUiRejBackingPanels,
  kWsUiRejEnclosedParts,
  kWsUiRejCount
};

struct WsUiRankDrop {
  int32_t x, y, w, h;
  int16_t rank;
  uint8_t opcode;
};

extern WsUiNode ws_ui_prepass_nodes[kWsUiNodeCap];
extern int ws_ui_prepass_node_count;
extern WsUiRecord ws_ui_prepass[kWsUiRecordCap];
extern int ws_ui_prepass_count;
extern int16_t ws_ui_prepass_rank;
extern int ws_auto_ui_dense;
extern uint32_t ws_ui_prepass_gen;
extern uint32_t ws_ui_reject[kWsUiRejCount];
extern uint32_t ws_ui_stale_why[6];
extern uint32_t ws_ui_stale_addr;
extern WsUiRankDrop ws_ui_rankdrop[8];
extern int ws_ui_rankdrop_count;

// Grouping over items of 7 values (style key, x, width, y, height; outputs
// anchor and group): see the .cpp.
void ws_ui_group_assign(int32_t* items, int count, int W, int dense, int in_place);
// The node walked under `key`, or null.
const WsUiNode* ws_ui_prepass_find_node(uint32_t key);
// The UI record of the command being executed, or null. A record whose
// content no longer matches invalidates the whole result.
const WsUiRecord* ws_auto_ui_item();
// The groups as JSON members without the enclosing braces (the caller adds
// them): the length written plus 1. Entries that would not fit are left
// out, and the text never exceeds `size`.
int psx_ws_ui_groups_json(char* buffer, int size);

// Records, nodes, dense and the counters cleared, generation advanced (the
// squash switch changed, or a fresh configuration).
void ws_ui_prepass_clear();
// Render-pass checkpoint of the result: records, nodes, their counts, the
// rank, dense, the generation and the shared copy number. The save keeps
// one copy, a restore puts it back (as often as asked) and 0 when nothing
// was saved.
void ws_ui_prepass_checkpoint_save();
int ws_ui_prepass_checkpoint_restore();
