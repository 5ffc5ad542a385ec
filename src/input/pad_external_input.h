#pragma once
// How mods take part in what the ports show, and the resolver that joins the
// local capture, a mod controller source and a mod pad transform into one pad
// per port. Mods cannot register sources, transforms or policies in this
// build (the mod runtime that would offer them is not built): every port's
// pad is the local capture, folded with the local mouse.

#include <cstdint>

#include "input/psx_net_pad.h"

// A mod controller source's state (28 bytes).
struct RODIdeControllerState {
  uint32_t struct_size;
  uint32_t buttons;
  uint32_t lx, ly, rx, ry;
  uint32_t analog;
};
static_assert(sizeof(RODIdeControllerState) == 28, "");

// What a pad transform sees (44 bytes).
struct RODIdePadFrame {
  uint32_t struct_size;
  uint32_t port;
  uint32_t buttons;
  uint32_t lx, ly, rx, ry;
  uint32_t type;
  uint32_t host_flags;  // 1 open gamepad seat, 2 left trigger, 4 right trigger, 8 from a source
  uint32_t left_trigger;
  uint32_t right_trigger;
};
static_assert(sizeof(RODIdePadFrame) == 44, "");

// What a pad transform returns (40 bytes).
struct RODIdePadOutput {
  uint32_t struct_size;
  uint32_t buttons;
  uint32_t type;
  uint32_t lx, ly, rx, ry;
  uint32_t negcon_i, negcon_ii, negcon_l;
};
static_assert(sizeof(RODIdePadOutput) == 40, "");

// The resolver's callbacks; each gets `context` first. Members marked
// optional may be null.
struct PadExtOps {
  void* context;
  int (*guard_active)(void* ctx);  // optional: never
  int (*capture_local)(void* ctx, int port, PsxNetPad* out, int guarded);
  int (*source_sample)(void* ctx, int port, RODIdeControllerState* state, int* released);  // optional
  void (*source_release)(void* ctx, int port, PsxNetPad* pad);
  void (*source_resolve)(void* ctx, int port, const RODIdeControllerState* state, int guarded, PsxNetPad* pad);
  void (*mouse_reset)(void* ctx);
  void (*mouse_fold)(void* ctx, int valid, int type, uint16_t buttons, uint8_t* rx, uint8_t* ry);
  void (*host_extras)(void* ctx, int port, uint32_t* flags, uint32_t* left, uint32_t* right);  // optional
  int (*pad_transform)(void* ctx, int port, const RODIdePadFrame* frame, const RODIdePadOutput* base,
                       RODIdePadOutput* out);  // optional
  int (*host_pad)(void* ctx, int port, uint16_t* buttons, uint8_t sticks[4]);  // optional
};

// 1 when `pad` holds the port's pad for this frame, 0 when there is none.
int pad_ext_resolve(const PadExtOps* ops, int port, PsxNetPad* pad);
// The callbacks this system installs.
const PadExtOps* pad_ext_host_ops();

// Host extras of a port: flags bits 0-2 and both triggers (0..255).
void pad_ext_host_extras(void* ctx, int port, uint32_t* flags, uint32_t* left, uint32_t* right);

// ---- Mod controller sources and pad transforms ----
void mod_controller_source_begin_frame();
int mod_controller_source_sample(int port, RODIdeControllerState* state, int* released);
bool mod_controller_source_present(int port);
bool mod_controller_source_connected(int port);
void mod_controller_source_reset();
int mod_pad_transform_run(int port, const RODIdePadFrame* frame, const RODIdePadOutput* base, RODIdePadOutput* out);
// The active transform's initial type, or -1.
int mod_pad_transform_initial_type(int port);
void mod_pad_transform_reset();

// Mod initialisation: every mod-owned part of host input back to none (mode
// overrides, presentation policies, sources, transforms, direct shortcuts,
// rumble requests, claimed buttons, keyboard session players).
void mod_input_reset();

// Host rumble requests of mods, per seat, honoured for 8 host blanks.
struct ModRumbleRequest {
  uint8_t small_on;
  uint8_t large_level;
  uint8_t requested;
  uint32_t request_vblank;
};
extern ModRumbleRequest g_mod_rumble[2];
// Host vertical blanks counted by the rumble update.
extern uint32_t g_rumble_vblank;
