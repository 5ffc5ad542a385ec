#pragma once
// The cull hooks only the interpreter calls (compiled code calls the
// published ones of ws_compiled_hooks.h), with the half width and margins
// they share. Each takes the operands of the instruction it stands for and
// returns what the instruction should produce.

#include <cstdint>

// Half the visible screen width H that the squash widens.
int32_t ws_cull_half_width();
// The activation margin: M plus the activation guard pixels when M > 0.
int32_t psx_ws_activation_margin();
// M on a 320-pixel screen.
int32_t psx_ws_x_margin_320();
// Both halves of a vertical split were seen within the last 8 frames.
int ws_split_recent();

int32_t psx_ws_cull_slti(int32_t x, uint32_t imm);
int32_t psx_ws_cull_slti_lower(int32_t x, uint32_t imm);
int32_t psx_ws_cull_bltz(int32_t x);
int32_t psx_ws_cull_bltz_hi(int32_t x);
int32_t psx_ws_cull_bgez(int32_t x);
int32_t psx_ws_cull_sltiu(int32_t x, uint32_t imm);
int32_t psx_ws_cull_vxrange(int32_t x, uint32_t imm);
int32_t psx_ws_cull_sltu_band(uint32_t x, uint32_t w);
uint32_t psx_ws_cull_lui_hi(uint32_t imm);
int32_t psx_ws_clip_edge_x(int32_t value, int32_t width);
// The branch outcome at a masked-reject site (taken unchanged elsewhere).
int psx_ws_masked_reject_site(uint32_t address, uint32_t insn, uint32_t value, int taken);
// 1 when the address and word are a packed-x / keep site, the result in
// *slot; 0 leaves *slot alone.
int psx_ws_cull_packed_x_site(uint32_t address, uint32_t insn, uint32_t rs, uint32_t rt, uint32_t* slot);
int psx_ws_cull_keep_site(uint32_t address, uint32_t insn, uint32_t plain, uint32_t* slot);
