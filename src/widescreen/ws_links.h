#pragma once
// How widescreen reaches the GPU, which is built on top of it: the GPU calls
// the widescreen transforms and culls by name while it runs its commands,
// and the culls measure against the GPU's drawing area, which they ask
// through the table below (the pattern of core/psx_links.h). The GPU fills it
// in its own core link (gpu_core_link_install). Until then there is no GPU:
// the drawing area is empty, (0, 0) to (0, 0), as after a GPU reset, the
// display is off and 0 wide and the MDEC idle.

#include <cstdint>

// What the widescreen code reads of the display: the displayed picture and
// the raw horizontal display range with its resolution fields.
struct WsDisplayFacts {
  int32_t enabled;  // the display is on
  int32_t depth24;  // 24-bit colour (video)
  int32_t width;    // displayed width and height
  int32_t height;
  int32_t area_x;  // display area start in VRAM
  int32_t area_y;
  int32_t x1;  // horizontal display range, in dot-clock units
  int32_t x2;
  int32_t hres1;    // the 2-bit horizontal resolution field
  int32_t hres368;  // the 368-pixel mode bit
};

struct WsGpuLink {
  // The drawing area's corners (inclusive); each output may be null.
  void (*draw_area)(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
  // Fills the display facts.
  void (*display)(WsDisplayFacts* out);
  // True when the MDEC finished a colour decode within n frame units.
  int (*mdec_recently_active)(uint32_t n);
  // The command being executed: the guest address of its first word (-1
  // when it did not come from guest memory), its words and their count.
  void (*command)(int32_t* source_addr, const uint32_t** words, int* count);
  // The number of words of a GP0 command by its opcode (0 for none).
  int (*command_word_count)(uint32_t opcode);
  // The drawing offset's x.
  int32_t (*draw_offset_x)();
  // The VRAM x positions of the display areas the game showed (up to 4,
  // oldest first) into out; their count.
  int (*framebuffers)(int32_t out[4]);
  // The renderer's wide-surface operations (native-wide drawing).
  void (*wide_configure)(int width, int offset);
  int (*wide_set_view)(int enabled, int shift, int pad_left, int pad_right);
  void (*wide_set_target)(int base);
  void (*wide_disable_target)();
  void (*wide_clear_margins)(int base, int y, int h, uint16_t colour, int sides);
  // The split-screen evidence: frames since a draw area covering the left
  // and the right half was set (255 unknown).
  void (*split_ages)(int32_t* left, int32_t* right);
  // The frame of the last 3D primitive the GPU drew.
  int32_t (*last_3d_stamp)();
  // 1 once this frame's first Gouraud-shaded polygon has run (the backdrop
  // phase is over).
  int (*bg_phase_over)();
  // Sets the GPU's ordering-table rank (-1 for none), which it raises at
  // every empty node of a linked-list transfer.
  void (*set_ot_rank)(int32_t rank);
};

// The link's optional entries with their neutral answers when a table
// leaves them out: no current command, no drawing command, offset 0.
void ws_gpu_command(int32_t* source_addr, const uint32_t** words, int* count);
int ws_gpu_command_word_count(uint32_t opcode);
int32_t ws_gpu_draw_offset_x();
int ws_gpu_framebuffers(int32_t out[4]);
void ws_gpu_wide_configure(int width, int offset);
void ws_gpu_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void ws_gpu_wide_set_target(int base);
void ws_gpu_wide_disable_target();
void ws_gpu_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides);
void ws_gpu_split_ages(int32_t* left, int32_t* right);
int32_t ws_gpu_last_3d_stamp();
// 1 when the frame's backdrop phase is over (also without a GPU).
int ws_gpu_bg_phase_over();
void ws_gpu_set_ot_rank(int32_t rank);

// The table in use; never null.
extern const WsGpuLink* g_ws_gpu_link;
// Installs the GPU's table (kept by pointer); null puts the absent GPU back.
void ws_link_install_gpu(const WsGpuLink* link);
extern const WsGpuLink kWsAbsentGpuLink;

// What the normal-clip branch hook asks of the GTE's precise normal clip.
// The GTE fills it when it loads; until then no precise sign is known and
// every branch keeps its outcome.
struct WsGteLink {
  // 1 when the last NCLIP's native result was 0 and its precise sign is
  // positive.
  int (*nclip_zero_positive)(int zero, uint32_t pc);
  // 1 and the precise sign of the last (or the one before the last) NCLIP
  // when it produced this native value.
  int (*nclip_sign)(int32_t native, int* out_sign, int site);
  int (*nclip_previous_sign)(int32_t native, int* out_sign, int site);
};
extern const WsGteLink* g_ws_gte_link;
void ws_link_install_gte(const WsGteLink* link);
extern const WsGteLink kWsAbsentGteLink;
