/*
 * Builds the pad state a port gets for a frame from a mod's controller source, a mod's pad
 * transform and the local player's input. pad_ext_resolve drives the steps through a callback
 * table: a source or else the local capture fills the pad, a transform may then rewrite it, and on
 * port 0 the local mouse comes last. Mods register through the psx_mod_ functions, which write
 * per-port state that the sample and run functions read. Removing a source or an active transform
 * leaves a release flag, paid off later with one neutral frame. mod_controller_source_begin_frame
 * has to run before a frame's first sample, or the cached state of the previous frame is served
 * again.
 */
#include "input/pad_external_input.h"

#include <cstdio>
#include <cstring>

#include "input/host_events.h"
#include "input/host_seats.h"
#include "input/input_host_link.h"
#include "input/input_mapping.h"
#include "core/guest_trace.h"
#include "core/psx_links.h"
#include "input/input_links.h"
#include "input/local_mouse_sdl.h"
#include "input/pad_sampling.h"
#include "input/psx_keybinds.h"
#include "input/sio.h"
#include "sdl/psx_sdl_input.h"

// Indexed by seat, not by port: in netplay the two can differ, and psx_mod_set_host_rumble does
// the mapping.
ModRumbleRequest g_mod_rumble[2] = {};
// Copied into each rumble request as request_vblank, so a request carries the time it was made.
uint32_t g_rumble_vblank = 0;

namespace {

// Restates a frame as an output that changes nothing. The leading 40 is the struct_size
// output_valid insists on, and the negcon values start at 0, so a transform that switches to type
// 3 has to fill them itself.
RODIdePadOutput output_from(const RODIdePadFrame& f) {
  return RODIdePadOutput{40, f.buttons, f.type, f.lx, f.ly, f.rx, f.ry, 0, 0, 0};
}

// Writes buttons, type and axes but leaves pad->valid alone, so a transform cannot plug in a pad
// that a disconnected source reported as absent. The casts lose nothing for outputs that passed
// output_valid.
void apply_output(const RODIdePadOutput& out, PsxNetPad* pad) {
  pad->buttons = static_cast<uint16_t>(out.buttons);
  pad->type = static_cast<uint8_t>(out.type);
  // Type 3 reuses the four axis bytes as lx, L, I, II; ly, rx and ry of the output are dropped.
  if (out.type == 3) {
    pad->axes[0] = static_cast<uint8_t>(out.lx);
    pad->axes[1] = static_cast<uint8_t>(out.negcon_l);
    pad->axes[2] = static_cast<uint8_t>(out.negcon_i);
    pad->axes[3] = static_cast<uint8_t>(out.negcon_ii);
  } else if (out.type == 0) {
    // A digital pad carries centred sticks whatever stick values the output holds.
    std::memset(pad->axes, 0x80, 4);
  } else {
    pad->axes[0] = static_cast<uint8_t>(out.lx);
    pad->axes[1] = static_cast<uint8_t>(out.ly);
    pad->axes[2] = static_cast<uint8_t>(out.rx);
    pad->axes[3] = static_cast<uint8_t>(out.ry);
  }
}

int pad_ext_guard_active(void*) { return savestate_input_guard_holds() ? 1 : 0; }

int pad_ext_capture_local(void*, int port, PsxNetPad* out, int guarded) {
  return out && capture_pad_slot_view(port, out, guarded != 0, false) ? 1 : 0;
}

int pad_ext_source_sample(void*, int port, RODIdeControllerState* state, int* released) {
  return mod_controller_source_sample(port, state, released);
}

// Fills the one neutral frame after a source is removed. The pad type follows the profile mode
// asserted for the port: mode 1 gives type 1, any other mode type 0.
void pad_ext_source_release(void*, int port, PsxNetPad* pad) {
  const int mode = assert_sio_pad_profile(port, port == 0 && dev_any_input_enabled());
  *pad = psx_net_pad_neutral(mode == 1 ? 1 : 0, 1);
}

// Expects pad->buttons to hold the merged mod and local buttons already, as pad_ext_resolve leaves
// them, and adds axes, type, valid flag and the SIO connection.
void pad_ext_source_resolve(void*, int port, const RODIdeControllerState* state, int guarded, PsxNetPad* pad) {
  if (port < 0 || port > 1 || !state || !pad) return;
  const uint8_t sticks[4] = {static_cast<uint8_t>(state->lx), static_cast<uint8_t>(state->ly),
                             static_cast<uint8_t>(state->rx), static_cast<uint8_t>(state->ry)};
  // A source marked disconnected unplugs the port. Its own buttons replace the merged ones, so the
  // local player's presses do not get through, and no mode is resolved.
  if (!mod_controller_source_connected(port)) {
    pad->buttons = static_cast<uint16_t>(state->buttons);
    std::memcpy(pad->axes, sticks, 4);
    pad->valid = 0;
    pad->type = state->analog ? 1 : 0;
    sio_set_pad_connected(port, 0);
    return;
  }
  // Must come before the mode is resolved, because the policy call below is given these axes.
  std::memcpy(pad->axes, sticks, 4);
  pad->valid = 1;
  const PlayerInput& seat = g_players[port];
  // The later choice wins: the seat's mode, then a mod's override, then digital on a multitap
  // without analog support.
  int mode = seat.pad_mode;
  if (g_mod_controller_mode_override[port] >= 0) mode = g_mod_controller_mode_override[port];
  const bool tap_digital = sio_pad_on_multitap(port) && !sio_get_multitap_analog();
  if (tap_digital) mode = 2;
  // A source that reports digital asks for mode 2 whatever the seat or override says.
  const int requested = state->analog ? mode : 2;
  const PadSources sources{seat.kind != kPlayerNone, port == 1 || !steam_desktop_echo_guard(),
                           port == 0 && dev_any_input_enabled()};
  const int answer = controller_policy_resolve_mode(port, port + 1, requested, sources, seat, pad->buttons, pad->axes);
  // Type 1 needs all three: an analog source, no digital multitap and an answer of 1. A source
  // reporting analog 1 on a seat in mode 2 without an override requests 2, and stays digital
  // unless the answer is 1.
  if (!state->analog || tap_digital || answer != 1) {
    std::memset(pad->axes, 0x80, 4);
    pad->type = 0;
  } else {
    pad->type = 1;
  }
  // Blanked only after the mode is resolved: the policy has been given the real input, and type
  // and connection stay steady while the game sees nothing pressed.
  if (guarded) {
    pad->buttons = 0xFFFF;
    std::memset(pad->axes, 0x80, 4);
  }
  sio_set_pad_connected(port, 1);
  // A registered policy's own flag takes precedence; without one, the port is config capable
  // unless mode 2 was requested.
  sio_set_pad_config_capable(port, g_mod_controller_policy[port].callback
                                       ? g_mod_controller_policy[port].config_capable
                                       : (requested != 2 ? 1 : 0));
}

void pad_ext_mouse_reset(void*) { psx_local_mouse_reset(); }

void pad_ext_mouse_fold(void*, int valid, int type, uint16_t buttons, uint8_t* rx, uint8_t* ry) {
  psx_local_mouse_pad(valid != 0, type != 0, buttons, rx, ry);
}

int pad_ext_pad_transform(void*, int port, const RODIdePadFrame* frame, const RODIdePadOutput* base,
                       RODIdePadOutput* out) {
  return mod_pad_transform_run(port, frame, base, out);
}

// An unguarded second capture, for showing a transform more than the game's pad holds. On failure
// both outputs stay untouched, and either may be null.
int pad_ext_host_pad(void*, int port, uint16_t* buttons, uint8_t sticks[4]) {
  if (port < 0 || port > 1) return 0;
  PsxNetPad tmp{};
  const bool ok = capture_pad_slot_view(port, &tmp, false, true);
  if (ok) {
    if (buttons) *buttons = tmp.buttons;
    if (sticks) std::memcpy(sticks, tmp.axes, 4);
  }
  return ok ? 1 : 0;
}

// Initialised by position, so the entries must stay in the field order of PadExtOps. The context
// is null because these callbacks ignore it.
const PadExtOps kHostOps = {nullptr,           pad_ext_guard_active,  pad_ext_capture_local, pad_ext_source_sample,
                            pad_ext_source_release, pad_ext_source_resolve, pad_ext_mouse_reset, pad_ext_mouse_fold,
                            pad_ext_host_extras, pad_ext_pad_transform, pad_ext_host_pad};

}  // namespace

const PadExtOps* pad_ext_host_ops() { return &kHostOps; }

// Flag bits: 1 a gamepad is open, 2 it has axis 4 (left trigger), 4 it has axis 5 (right trigger).
// A pad with only the left trigger gives 3, so a transform can tell a missing trigger from one at
// rest. Other seats give 0.
void pad_ext_host_extras(void*, int port, uint32_t* flags, uint32_t* left, uint32_t* right) {
  uint32_t f = 0, l = 0, r = 0;
  if (port >= 0 && port <= 1 && g_players[port].kind == kPlayerGamepad && g_players[port].gamepad) {
    PsxSdlGamepad* pad = g_players[port].gamepad;
    f |= 1;
    if (psx_sdl_gamepad_has_axis(pad, 4)) {
      f |= 2;
      l = trigger_to_byte(psx_sdl_gamepad_axis(pad, 4));
    }
    if (psx_sdl_gamepad_has_axis(pad, 5)) {
      f |= 4;
      r = trigger_to_byte(psx_sdl_gamepad_axis(pad, 5));
    }
  }
  if (flags) *flags = f;
  if (left) *left = l;
  if (right) *right = r;
}

// Returns 1 when the pad was filled, which includes a disconnected source's pad with valid 0, and
// 0 when there was no input. guard_active, source_sample, pad_transform, host_pad and host_extras
// may be null; the other callbacks are called unchecked and must be set.
int pad_ext_resolve(const PadExtOps* ops, int port, PsxNetPad* pad) {
  if (!ops || !pad) return 0;
  void* ctx = ops->context;
  const int guarded = ops->guard_active ? ops->guard_active(ctx) : 0;
  bool from_source = false;
  RODIdeControllerState state{28, 0xFFFF, 128, 128, 128, 128, 1};
  int released = 0;
  if (ops->source_sample && ops->source_sample(ctx, port, &state, &released) == 1) {
    // The release frame skips the transform and the mouse fold, so nothing can add input to it.
    if (released) {
      ops->source_release(ctx, port, pad);
      if (port == 0) ops->mouse_reset(ctx);
      return 1;
    }
    PsxNetPad local{};
    // Buttons are active low, so AND unites the presses: 0xFFFE from the mod and 0xBFFF from the
    // player give 0xBFFE, both down. A failed capture counts as 0xFFFF, nothing pressed.
    const int captured = ops->capture_local(ctx, port, &local, guarded);
    // The local player's buttons add to the mod's.
    pad->buttons = static_cast<uint16_t>(state.buttons & (captured ? local.buttons : 0xFFFFu));
    ops->source_resolve(ctx, port, &state, guarded, pad);
    from_source = true;
  } else if (!ops->capture_local(ctx, port, pad, guarded)) {
    if (port == 0) ops->mouse_reset(ctx);
    return 0;
  }
  if (ops->pad_transform) {
    RODIdePadFrame frame{44, static_cast<uint32_t>(port), pad->buttons, pad->axes[0], pad->axes[1], pad->axes[2],
                         pad->axes[3], pad->type, 0, 0, 0};
    // Taken before the host view and triggers go into the frame: base is what the game would get,
    // frame is what the player does. A transform that declines therefore leaves a digital pad
    // digital.
    const RODIdePadOutput base = output_from(frame);
    // Needed only for a digital pad filled from local input; a source's state is not replaced by
    // the host's.
    if (pad->type == 0 && !guarded && !from_source && ops->host_pad) {
      uint16_t b = 0xFFFF;
      uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
      // A transform sees the sticks a digital pad hides.
      if (ops->host_pad(ctx, port, &b, sticks)) {
        frame.buttons = b;
        frame.lx = sticks[0];
        frame.ly = sticks[1];
        frame.rx = sticks[2];
        frame.ry = sticks[3];
      }
    }
    if (ops->host_extras) ops->host_extras(ctx, port, &frame.host_flags, &frame.left_trigger, &frame.right_trigger);
    // Bit 8 tells the transform that a mod source, not the local capture alone, supplied this
    // frame.
    if (from_source) frame.host_flags |= 8;
    RODIdePadOutput out{};
    // The transform still runs while guarded, so the type it chooses reaches the pad, but its
    // buttons and axes are overwritten with rest values.
    if (guarded) {
      frame.left_trigger = frame.right_trigger = 0;
      if (ops->pad_transform(ctx, port, &frame, &base, &out) == 1) {
        out.buttons = 0xFFFF;
        out.lx = out.ly = out.rx = out.ry = 128;
        out.negcon_i = out.negcon_ii = out.negcon_l = 0;
        apply_output(out, pad);
      }
    } else if (ops->pad_transform(ctx, port, &frame, &base, &out) == 1) {
      apply_output(out, pad);
    }
  }
  if (port != 0) return 1;
  if (guarded || pad->type == 3)
    ops->mouse_reset(ctx);
  else
    ops->mouse_fold(ctx, pad->valid, pad->type, pad->buttons, &pad->axes[2], &pad->axes[3]);
  return 1;
}

// ---- Mod controller sources and pad transforms ----

namespace {

constexpr RODIdeControllerState kNeutralState{28, 0xFFFF, 128, 128, 128, 128, 1};

// Controller sources, per port: the function, its connected flag, the
// released frame a removed source still owes, and this frame's cached state.
namespace source {
int (*s_source[2])(RODIdeControllerState*) = {};
uint8_t s_connected[2] = {};
// Set when a source is removed and cleared by the sample that delivers the neutral frame.
uint8_t s_release[2] = {};
// While set, repeated samples in a frame return the same state and the mod's function is not
// called again.
uint8_t s_cache_valid[2] = {};
RODIdeControllerState s_cache[2] = {};
uint8_t s_cache_released[2] = {};
uint32_t s_bad_count[2] = {};
}  // namespace source

// Pad transforms, per port: the accepted record, whether it is active, the
// neutral output a removed transform still owes, and the invalid outputs.
namespace transform {
RODIdePadTransform s_xf[2] = {};
uint8_t s_active[2] = {};
uint8_t s_release[2] = {};
uint32_t s_bad_count[2] = {};
}  // namespace transform

// The ranges matter because the values are later cut to bytes: an lx of 256 would otherwise arrive
// as 0, fully to one side.
bool state_valid(const RODIdeControllerState& st) {
  return st.struct_size == 28 && st.buttons <= 0xFFFF && st.lx <= 255 && st.ly <= 255 && st.rx <= 255 &&
         st.ry <= 255 && st.analog <= 1;
}

// Every fresh result of mod_controller_source_sample goes out through here, so the release mark is
// cached with the state and a second sample in the same frame still sees it.
void deliver(int port, const RODIdeControllerState& st, int rel, RODIdeControllerState* out, int* released) {
  using namespace source;
  *out = st;
  if (released) *released = rel;
  s_cache[port] = st;
  s_cache_released[port] = static_cast<uint8_t>(rel);
  s_cache_valid[port] = 1;
}

// Keeps the frame's type, so a failed or removed transform lets go of the input without changing
// the kind of pad.
RODIdePadOutput neutral_output(const RODIdePadFrame& f) {
  return RODIdePadOutput{40, 0xFFFF, f.type, 128, 128, 128, 128, 0, 0, 0};
}

// allowed has one bit per type: 9 permits types 0 and 3. The check of type against 3 must stay
// ahead of the shift, which is undefined for counts of 32 or more.
bool output_valid(const RODIdePadOutput& o, uint32_t allowed) {
  return o.struct_size == 40 && o.buttons <= 0xFFFF && o.type <= 3 && (allowed & (1u << o.type)) && o.lx <= 255 &&
         o.ly <= 255 && o.rx <= 255 && o.ry <= 255 && o.negcon_i <= 255 && o.negcon_ii <= 255 && o.negcon_l <= 255;
}

}  // namespace

int psx_mod_set_controller_source(uint32_t port, int (*fn)(RODIdeControllerState*)) {
  using namespace source;
  if (port > 1) return 0;
  // A new function cancels an owed release, and removal sets one. Clearing an already empty port
  // leaves the flag as it is, so a second clear does not lose a release still owed.
  if (s_source[port] || fn) s_release[port] = fn ? 0 : 1;
  s_source[port] = fn;
  s_connected[port] = fn ? 1 : 0;
  // Dropping the cache makes a change in mid-frame take effect at the next sample.
  s_cache_valid[port] = 0;
  s_bad_count[port] = 0;
  return 1;
}

// Works only on an installed source, and installing one resets the flag to 1, so call this after
// psx_mod_set_controller_source.
int psx_mod_set_controller_source_connected(uint32_t port, uint32_t connected) {
  using namespace source;
  if (port > 1 || !s_source[port] || connected > 1) return 0;
  s_connected[port] = static_cast<uint8_t>(connected);
  return 1;
}

void mod_controller_source_begin_frame() {
  for (uint8_t& valid : source::s_cache_valid) valid = 0;
}

// Returns 0 only for bad arguments or when there is neither a source nor a release owed, which
// sends pad_ext_resolve to the local capture.
int mod_controller_source_sample(int port, RODIdeControllerState* state, int* released) {
  using namespace source;
  if (released) *released = 0;
  if (!state || port < 0 || port > 1) return 0;
  if (s_cache_valid[port]) {
    *state = s_cache[port];
    if (released) *released = s_cache_released[port];
    return 1;
  }
  if (!s_source[port]) {
    if (!s_release[port]) return 0;
    s_release[port] = 0;
    deliver(port, kNeutralState, 1, state, released);
    return 1;
  }
  RODIdeControllerState st = kNeutralState;
  if (s_release[port]) {
    s_release[port] = 0;
    deliver(port, st, 1, state, released);
    return 1;
  }
  // A source that declines the frame keeps the port: released is 0, so pad_ext_resolve still
  // merges the local buttons into the neutral state.
  if (!s_source[port](&st)) {
    deliver(port, kNeutralState, 0, state, released);
    return 1;
  }
  if (state_valid(st)) {
    // Stick values from a digital state are ignored rather than passed on.
    if (!st.analog) st.lx = st.ly = st.rx = st.ry = 128;
    deliver(port, st, 0, state, released);
    return 1;
  }
  // Reports the 1st, 601st, 1201st and so on, so a source that fails each frame does not flood
  // standard error.
  const uint32_t before = s_bad_count[port]++;
  if (before % 600 == 0) {
    std::fprintf(stderr,
                 "kestralon: mod controller source (player %u) returned an invalid state (struct_size %u, expected %u; "
                 "buttons 0x%x lx %u ly %u rx %u ry %u analog %u); delivering neutral (%u so far)\n",
                 static_cast<unsigned>(port), st.struct_size, 28u, st.buttons, st.lx, st.ly, st.rx, st.ry, st.analog,
                 s_bad_count[port]);
    std::fflush(stderr);
  }
  deliver(port, kNeutralState, 0, state, released);
  return 1;
}

bool mod_controller_source_present(int port) { return port >= 0 && port <= 1 && source::s_source[port]; }
bool mod_controller_source_connected(int port) {
  return mod_controller_source_present(port) && source::s_connected[port];
}

void mod_controller_source_reset() {
  using namespace source;
  for (int port = 0; port < 2; ++port) {
    // Only ever sets the flag, so a release still owed from an earlier removal survives the reset.
    if (s_source[port]) s_release[port] = 1;
    s_source[port] = nullptr;
    s_connected[port] = 0;
    s_cache_valid[port] = 0;
    s_bad_count[port] = 0;
  }
}

// The record is copied, so the caller need not keep it. A rejected record leaves the port's
// current transform running.
int psx_mod_set_pad_transform(uint32_t port, const RODIdePadTransform* rec) {
  using namespace transform;
  if (port > 1) return 0;
  if (!rec) {
    if (s_active[port]) s_release[port] = 1;
    s_active[port] = 0;
    s_xf[port] = RODIdePadTransform{};
    return 1;
  }
  // allowed_types is a mask of types 0 to 3 and must include the initial type: 9 with initial type
  // 1 is refused, since 9 & 2 is 0.
  if (rec->struct_size == 24 && rec->callback && rec->allowed_types >= 1 && rec->allowed_types <= 15 &&
      rec->initial_type <= 3 && (rec->allowed_types & (1u << rec->initial_type))) {
    s_xf[port] = *rec;
    s_active[port] = 1;
    s_release[port] = 0;
    s_bad_count[port] = 0;
    return 1;
  }
  std::fprintf(stderr,
               "kestralon: mod pad transform (player %u) rejected: struct_size %u (expected %u), callback %s, "
               "allowed_types 0x%x, initial_type %u\n",
               static_cast<unsigned>(port), rec->struct_size, 24u, rec->callback ? "set" : "NULL", rec->allowed_types,
               rec->initial_type);
  std::fflush(stderr);
  return 0;
}

// Returns 1 when out should be applied, even if it only repeats base, and 0 when no transform has
// a say and the pad stays as it is.
int mod_pad_transform_run(int port, const RODIdePadFrame* frame, const RODIdePadOutput* base, RODIdePadOutput* out) {
  using namespace transform;
  if (port < 0 || port > 1 || !frame || !out) return 0;
  if (!s_active[port]) {
    // After removal, one neutral output is delivered, then the port is left alone.
    if (!s_release[port]) return 0;
    s_release[port] = 0;
    *out = neutral_output(*frame);
    return 1;
  }
  const RODIdePadOutput start = base ? *base : output_from(*frame);
  // The callback starts from a filled output and may change just the fields it cares about. If it
  // returns 0, its edits are thrown away and the start values go out.
  RODIdePadOutput candidate = start;
  if (!s_xf[port].callback(frame, &candidate)) {
    *out = start;
    return 1;
  }
  if (output_valid(candidate, s_xf[port].allowed_types)) {
    *out = candidate;
    return 1;
  }
  // An invalid output becomes neutral instead of falling back to base, and is reported once per
  // 600.
  const uint32_t before = s_bad_count[port]++;
  if (before % 600 == 0) {
    std::fprintf(stderr,
                 "kestralon: mod pad transform (player %u) returned an invalid frame (struct_size %u, type %u, buttons "
                 "0x%x); delivering neutral (%u so far)\n",
                 static_cast<unsigned>(port), candidate.struct_size, candidate.type, candidate.buttons,
                 s_bad_count[port]);
    std::fflush(stderr);
  }
  *out = neutral_output(*frame);
  return 1;
}

int mod_pad_transform_initial_type(int port) {
  if (port < 0 || port > 1 || !transform::s_active[port]) return -1;
  return static_cast<int>(transform::s_xf[port].initial_type);
}

bool mod_pad_transform_active(int port) { return port >= 0 && port <= 1 && transform::s_active[port]; }

void mod_pad_transform_reset() {
  using namespace transform;
  for (int port = 0; port < 2; ++port) {
    if (s_active[port]) s_release[port] = 1;
    s_active[port] = 0;
    s_xf[port] = RODIdePadTransform{};
    s_bad_count[port] = 0;
  }
}

// Accepts only modes 1 and 2, so it cannot withdraw an override; mod_input_reset does that by
// storing -1.
int psx_mod_set_controller_mode_override(uint32_t port, uint32_t mode) {
  if (port > 1 || (mode != 1 && mode != 2)) {
    std::fprintf(stderr, "kestralon: mod rejected controller-mode override (player %u, mode %u)\n", port, mode);
    std::fflush(stderr);
    return 0;
  }
  g_mod_controller_mode_override[port] = static_cast<int32_t>(mode);
  return 1;
}

// Without a function nothing changes, so null does not remove a policy. The config flag is what
// pad_ext_source_resolve later uses as the port's config capability.
int psx_mod_set_controller_presentation_policy(uint32_t port, uint32_t (*fn)(const RODIdeControllerPolicyQuery*),
                                               uint32_t initial_mode, int config) {
  if (port > 1 || !fn || (initial_mode != 1 && initial_mode != 2)) {
    std::fprintf(stderr, "kestralon: mod rejected controller-presentation policy (player %u, initial mode %u)\n", port,
                 initial_mode);
    std::fflush(stderr);
    return 0;
  }
  g_mod_controller_policy[port] = {fn, static_cast<int32_t>(initial_mode), config != 0 ? 1 : 0};
  return 1;
}

// Permissions add up as bits, action 3 giving 8, until mod_input_reset clears them.
int psx_mod_allow_direct_shortcut(uint32_t action) {
  if (action > 3) return 0;
  g_direct_shortcut_allowed |= 1u << action;
  return 1;
}

int psx_mod_set_host_rumble(uint32_t port, int small_on, uint32_t level) {
  if (port > 1) return 0;
  uint32_t seat = port;
  if (psx_link_netplay_active()) {
    // A rollback replay must not shake the player's pad again, and the
    // other player's port is felt on the other player's pad, not this one.
    if (g_psx_links.netplay->psx_netplay_is_resimulating() ||
        static_cast<int>(port) != g_input_links.netplay->psx_netplay_local_port())
      return 1;
    // The netplay port says who plays, the input player whose pad is in use: with input player 0,
    // a request for local port 1 shakes seat 0. Any answer other than 0 or 1 falls back to seat 0.
    const int player = g_input_links.netplay->psx_netplay_input_player();
    seat = player == 0 || player == 1 ? static_cast<uint32_t>(player) : 0;
  }
  ModRumbleRequest& r = g_mod_rumble[seat];
  r.small_on = small_on ? 1 : 0;
  // Clamped before the cast, which would turn 256 into 0 and stop the motor.
  r.large_level = static_cast<uint8_t>(level > 255 ? 255 : level);
  r.requested = 1;
  r.request_vblank = g_rumble_vblank;
  return 1;
}

// A non-null out is centred first, so it holds usable values even when the result is 0. It is
// refused in netplay, where these sticks are known to this machine alone.
int psx_mod_read_local_pad_sticks(uint32_t port, uint8_t out[4]) {
  if (!out) return 0;
  std::memset(out, 0x80, 4);
  if (psx_link_netplay_active() || g_psx_links.netplay->psx_netplay_is_resimulating() || port > 1) return 0;
  const PlayerInput& seat = g_players[port];
  if (seat.kind == kPlayerKeyboard || (seat.kind == kPlayerGamepad && seat.gamepad)) {
    pad_sticks_for(seat, static_cast<int>(port) + 1, out, false);
    return 1;
  }
  if (port == 0 && dev_any_input_enabled()) {
    // The keyboard counts only while the window has focus or there is none; controllers are read
    // either way.
    if (input_window_focused_or_absent()) psx_keybinds_sticks(psx_sdl_key_state(), 1, out);
    dev_any_controller_sticks(out);
    return 1;
  }
  return 0;
}

namespace {

// Starts a rebuild from the caller's fallback word. Taking the current press counts as the
// baseline keeps older presses from being shown later.
void digital_pad_seed(RODIdeDigitalPadState* st, const PadInputHistory& h, uint32_t fallback) {
  std::memset(st->unshown_presses, 0, sizeof st->unshown_presses);
  st->generation = h.generation;
  st->frame_number = s_frame_count;
  st->word = fallback & 0xFFFFu;
  st->valid = 1;
  std::memcpy(st->press_counts, h.presses, sizeof st->press_counts);
}

// Anything but the plain local pad on port 1 drives it: then the history
// says nothing about what the game saw.
bool digital_pad_not_plain() {
  // One true term is enough. The reader then clears its state, so the next plain read seeds again
  // instead of counting presses made in between.
  const InputHostLink& host = input_host_link();
  return (host.digital_pad_injected_frame && *host.digital_pad_injected_frame) ||
         g_input_links.debug->debug_server_input_override_active() || g_offline_pad_count != 1 ||
         !local_mouse_live(-1) || psx_local_mouse_installed() || sio_get_multitap() ||
         mod_controller_source_present(0) || mod_pad_transform_active(0) || g_mod_controller_policy[0].callback ||
         g_mod_controller_mode_override[0] >= 0;
}

}  // namespace

// Turns press counters into one word per frame in which quick presses stay separate; here a set
// bit means pressed. The caller keeps the state between frames and sets struct_size beforehand. On
// 0, out is untouched and the caller has no rebuilt word for this frame.
int psx_mod_read_digital_pad(int reset, RODIdeDigitalPadState* state, uint32_t fallback, int* out) {
  if (!state || state->struct_size != sizeof(RODIdeDigitalPadState) || !out) return 0;
  PadInputHistory h{};
  if (reset || digital_pad_not_plain() || !sio_get_resolved_digital_pad(0, &h)) {
    std::memset(state, 0, sizeof *state);
    state->struct_size = sizeof(RODIdeDigitalPadState);
    return 0;
  }
  const uint64_t now = s_frame_count;
  // The rebuild needs a read in each frame: after frame 100, frames 100 and 101 continue, while
  // 102 or an earlier frame seeds again.
  if (!state->valid || state->generation != h.generation || now < state->frame_number ||
      now > state->frame_number + 1) {
    digital_pad_seed(state, h, fallback);
    return 0;
  }
  // A second read in the same frame repeats the word without using up owed presses.
  if (now == state->frame_number) {
    *out = static_cast<int>(state->word);
    return 1;
  }
  // A gap the rebuild cannot bridge (too many presses at once) starts over.
  for (int i = 0; i < 16; ++i) {
    // A counter that went backwards gives a huge unsigned difference and so starts over too.
    const uint32_t d = h.presses[i] - state->press_counts[i];
    if (d > 4 || state->unshown_presses[i] + d > 4) {
      digital_pad_seed(state, h, fallback);
      return 0;
    }
  }
  uint32_t word = 0;
  for (int i = 0; i < 16; ++i) {
    const uint32_t bit = 1u << i;
    // u is the presses still to be shown. Two quick taps within one frame on a released button
    // give u = 2, and the following frames show down, up, down, up, with 1, 1, 0, 0 still owed.
    const uint32_t u = state->unshown_presses[i] + (h.presses[i] - state->press_counts[i]);
    state->press_counts[i] = h.presses[i];
    const bool held = (h.held & bit) != 0;
    if (state->word & bit) {
      // A press shown last frame stays only while held with nothing newer
      // owed; otherwise one released frame separates it from the next.
      if (held && u == 0) word |= bit;
      else state->unshown_presses[i] = u;
    } else if (u != 0) {
      word |= bit;
      state->unshown_presses[i] = u - 1;
    } else {
      // Covers a button already held when the state was seeded with a fallback that lacked it: no
      // new press is counted, yet it must show as down.
      if (held) word |= bit;
      state->unshown_presses[i] = 0;
    }
  }
  state->word = word;
  state->frame_number = now;
  *out = static_cast<int>(word);
  return 1;
}

// Returns the mod input settings to their defaults: no override (-1), no policy, no rumble
// request, no permitted shortcuts and no claimed buttons.
void mod_input_reset() {
  for (int port = 0; port < 2; ++port) {
    g_mod_controller_mode_override[port] = -1;
    g_mod_controller_policy[port] = {nullptr, 1, 0};
    g_mod_rumble[port] = {};
  }
  // These two resets leave release flags behind, so ports that had a source or transform still get
  // their neutral frame afterwards.
  mod_controller_source_reset();
  mod_pad_transform_reset();
  g_direct_shortcut_allowed = 0;
  g_p1_claimed_buttons = 0;
  psx_keybinds_clear_session_players();
}
