#pragma once
// How mods take part in what the ports show: a controller source (a mod
// callback that supplies a port's pad every frame), a pad transform (sees the
// resolved pad with host extras and returns a replacement), mode overrides,
// presentation policies, direct shortcuts, host rumble and stick reads; and
// the resolver that joins the local capture, a source and a transform into
// one pad per port.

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

// A pad transform as a mod hands it over (24 bytes).
struct RODIdePadTransform {
  uint32_t struct_size;
  uint32_t allowed_types;  // bit t: may output SioPadType t
  uint32_t initial_type;
  uint32_t padding;
  int (*callback)(const RODIdePadFrame* frame, RODIdePadOutput* out);
};
static_assert(sizeof(RODIdePadTransform) == 24, "");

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

bool mod_pad_transform_active(int port);

// ---- Services offered to mods (port index 0 or 1) ----
struct RODIdeControllerPolicyQuery;
int psx_mod_set_controller_source(uint32_t port, int (*fn)(RODIdeControllerState* state));
int psx_mod_set_controller_source_connected(uint32_t port, uint32_t connected);
int psx_mod_set_pad_transform(uint32_t port, const RODIdePadTransform* rec);
int psx_mod_set_controller_mode_override(uint32_t port, uint32_t mode);
int psx_mod_set_controller_presentation_policy(uint32_t port, uint32_t (*fn)(const RODIdeControllerPolicyQuery*),
                                               uint32_t initial_mode, int config);
int psx_mod_allow_direct_shortcut(uint32_t action);
int psx_mod_set_host_rumble(uint32_t port, int small_on, uint32_t level);
int psx_mod_read_local_pad_sticks(uint32_t port, uint8_t out[4]);

// A mod's view of console port 1's digital pad, rebuilt frame by frame from
// the serial port's press history so that every press the game could have
// counted shows for at least one frame, with a released frame between two
// presses (152 bytes, owned by the mod). `word` and the out word are pressed
// masks: bit set = pressed, pad-word bit positions.
struct RODIdeDigitalPadState {
  uint32_t struct_size;
  uint32_t generation;
  uint32_t word;
  uint32_t valid;
  uint64_t frame_number;
  uint32_t press_counts[16];
  uint32_t unshown_presses[16];
};
static_assert(sizeof(RODIdeDigitalPadState) == 152, "");
// 1 when `*out` holds this guest frame's word; 0 when the state was cleared
// or (re)seeded (the caller uses its own word this time).
int psx_mod_read_digital_pad(int reset, RODIdeDigitalPadState* state, uint32_t fallback, int* out);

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
