// Pad overrides and host input commands. The overrides are plain state read
// by the host frame on the same (emulator) thread.
#include <cstdio>
#include <cstring>

#include "core/guest_trace.h"
#include "debug/commands/debug_commands.h"
#include "debug/commands/debug_families.h"
#include "debug/debug_input_route.h"
#include "debug/debug_json.h"
#include "debug/debug_pad_override.h"
#include "debug/debug_server.h"
#include "input/host_events.h"
#include "input/sio.h"
#include "net/game/psx_netplay.h"

namespace {

// A negative value means the axis was not given and yields the centre, 128. Otherwise the value is
// capped at 255: -1 gives 128, 0 stays 0 and 300 gives 255.
uint8_t clamp_axis(int v) { return v < 0 ? 128 : static_cast<uint8_t>(v > 255 ? 255 : v); }
// A trigger rests at 0 rather than at the centre, so a value not given becomes 0 here.
uint8_t clamp_trigger(int v) { return v < 0 ? 0 : static_cast<uint8_t>(v > 255 ? 255 : v); }

// One given axis switches the override on for all four, and the others go to the centre. With only
// lx = 0 the stored axes are 0, 128, 128, 128. With none given the flag is cleared, which ends an
// earlier axis override.
void set_axes(DebugPadOverrides& p, int lx, int ly, int rx, int ry) {
  p.axis_override = (lx >= 0 || ly >= 0 || rx >= 0 || ry >= 0) ? 1 : 0;
  p.axis_st[0] = clamp_axis(lx);
  p.axis_st[1] = clamp_axis(ly);
  p.axis_st[2] = clamp_axis(rx);
  p.axis_st[3] = clamp_axis(ry);
}

// Sets either the host input layer or the override of one pad port. The connected and port values
// are checked before that choice and apply to both; each check returns before any override is
// changed.
void handle_set_input(int id, const char* request) {
  DebugPadOverrides& p = debug_pad_overrides();
  const int pad_type = json_get_int(request, "pad_type", -1);
  const int connected = json_get_int(request, "connected", -1);
  if (connected < -1 || connected > 1)
    return debug_server_send_error(id, "connected must be -1 (automatic), 0, or 1");
  const int port = json_get_int(request, "port", 1);
  if (port < 1 || port > 8) return debug_server_send_error(id, "port must be 1..8");
  const int lx = json_get_int(request, "lx", -1), ly = json_get_int(request, "ly", -1);
  const int rx = json_get_int(request, "rx", -1), ry = json_get_int(request, "ry", -1);
  const int lt = json_get_int(request, "lt", -1), rt = json_get_int(request, "rt", -1);
  char layer[16];
  char buttons[32];
  // The presence of buttons is kept apart from their value, because the host layer accepts a
  // request without them while the pad path rejects it.
  const bool have_buttons = json_get_str(request, "buttons", buttons, sizeof buttons) != nullptr;
  // A missing layer, or any name other than host, takes the pad path below.
  if (json_get_str(request, "layer", layer, sizeof layer) && std::strcmp(layer, "host") == 0) {
    if (port != 1) return debug_server_send_error(id, "host input layer supports port 1 only");
    // 0xFFFF is the idle word, the same one that clear_port1 puts back: pad bits are active low,
    // so a set bit is a released button.
    p.host_buttons = have_buttons ? static_cast<uint16_t>(debug_parse_hex(buttons)) : 0xFFFF;
    // The host layer is replaced as a whole. Axes and triggers left out of this request return to
    // rest instead of keeping the values of an earlier one.
    p.host_axes[0] = clamp_axis(lx);
    p.host_axes[1] = clamp_axis(ly);
    p.host_axes[2] = clamp_axis(rx);
    p.host_axes[3] = clamp_axis(ry);
    p.host_lt = clamp_trigger(lt);
    p.host_rt = clamp_trigger(rt);
    p.host_layer = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
    return;
  }
  if (!have_buttons) return debug_server_send_error(id, "missing buttons");
  if (pad_type < -1 || pad_type > 2)
    return debug_server_send_error(id, "pad_type must be -1 (automatic), 0, 1, or 2");
  // The buttons arrive here as hexadecimal text, whereas press takes them as a JSON integer.
  const uint32_t value = debug_parse_hex(buttons);
  if (port >= 3) {
    // The extra arrays are indexed by port - 1, so port 3 uses element 2 and port 8 element 7.
    // Ports 3 to 8 take buttons only; pad type, connection, axes and triggers in the request have
    // no effect on them.
    const int i = port - 1;
    p.extra_buttons[i] = static_cast<int32_t>(value & 0xFFFF);
    // The frame count is 0 for each port set through this command, where press stores the
    // requested number of frames. It also wipes a count left by an earlier press.
    p.extra_frames[i] = 0;
    p.extra_active[i] = 1;
  } else if (port == 2) {
    // Port 2 has a connection override but no pad type, axes or triggers of its own, so those keys
    // are ignored for it.
    p.pad_connected_override[1] = connected;
    p.input_override_p2 = static_cast<int32_t>(value & 0xFFFF);
    p.input_frames_p2 = 0;
  } else {
    p.pad_type_override = pad_type;
    p.pad_connected_override[0] = connected;
    p.input_override = static_cast<int32_t>(value);
    p.input_frames = 0;
    set_axes(p, lx, ly, rx, ry);
    // As with the axes, one given trigger activates both, and the other one is held at 0. Among
    // the two commands that set buttons, only this one writes the trigger fields.
    p.trigger_override = (lt >= 0 || rt >= 0) ? 1 : 0;
    p.trigger_lt = clamp_trigger(lt);
    p.trigger_rt = clamp_trigger(rt);
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// Works like set_input on the pad path but stores a number of frames with the buttons. It has no
// host layer, and the sticks are read for port 1 only.
void handle_press(int id, const char* request) {
  DebugPadOverrides& p = debug_pad_overrides();
  const int connected = json_get_int(request, "connected", -1);
  if (connected < -1 || connected > 1)
    return debug_server_send_error(id, "connected must be -1 (automatic), 0, or 1");
  const int port = json_get_int(request, "port", 1);
  if (port < 1 || port > 8) return debug_server_send_error(id, "port must be 1..8");
  // An integer here, so -1 can stand for a missing key and all negative values are refused. For a
  // word such as 0xFFF7 the client sends 65527.
  const int buttons = json_get_int(request, "buttons", -1);
  if (buttons < 0) return debug_server_send_error(id, "missing buttons");
  const int pad_type = json_get_int(request, "pad_type", -1);
  if (pad_type < -1 || pad_type > 2)
    return debug_server_send_error(id, "pad_type must be -1 (automatic), 0, 1, or 2");
  // A press that gives no length gets two frames.
  const int frames = json_get_int(request, "frames", 2);
  if (port >= 3) {
    const int i = port - 1;
    p.extra_frames[i] = frames;
    p.extra_buttons[i] = buttons & 0xFFFF;
    p.extra_active[i] = 1;
  } else if (port == 2) {
    p.pad_connected_override[1] = connected;
    p.input_override_p2 = buttons & 0xFFFF;
    p.input_frames_p2 = frames;
  } else {
    p.pad_type_override = pad_type;
    p.pad_connected_override[0] = connected;
    p.input_override = buttons;
    p.input_frames = frames;
    // A press without stick keys also goes through set_axes with four times -1, so it switches off
    // an axis override that set_input left on port 1.
    set_axes(p, json_get_int(request, "lx", -1), json_get_int(request, "ly", -1),
             json_get_int(request, "rx", -1), json_get_int(request, "ry", -1));
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// Here -1 means no override for buttons, pad type and connection. The host layer is reset as well,
// since it exists for port 1 only.
void clear_port1(DebugPadOverrides& p) {
  p.input_override = -1;
  p.input_frames = 0;
  p.axis_override = 0;
  // 128 is the same centre that clamp_axis gives for an axis not supplied.
  std::memset(p.axis_st, 128, 4);
  p.pad_type_override = -1;
  p.pad_connected_override[0] = -1;
  p.host_layer = 0;
  p.host_buttons = 0xFFFF;
  std::memset(p.host_axes, 128, 4);
  p.host_lt = 0;
  p.host_rt = 0;
}

void clear_port2(DebugPadOverrides& p) {
  p.pad_connected_override[1] = -1;
  p.input_override_p2 = -1;
  p.input_frames_p2 = 0;
}

// Port 0, which is also the default, means every port. Other values clear one port and leave the
// rest alone.
void handle_clear_input(int id, const char* request) {
  DebugPadOverrides& p = debug_pad_overrides();
  const int port = json_get_int(request, "port", 0);
  if (port < 0 || port > 8) return debug_server_send_error(id, "port must be 0..8");
  // Clearing the route's port (or every port) stops a running route.
  DebugInputRouteStatus route{};
  debug_input_route_status(&route);
  // A route on another port keeps running: clearing port 2 does not stop a route that plays on
  // port 1. It is stopped before the overrides are reset below.
  if (port == 0 || (route.active && static_cast<uint32_t>(port) == route.port)) debug_input_route_stop();
  if (port == 0) {
    // Elements 2 to 7 are ports 3 to 8. Ports 1 and 2 have fields of their own, which the two
    // helpers reset.
    for (int i = 2; i < 8; ++i) {
      p.extra_frames[i] = 0;
      p.extra_active[i] = 0;
    }
    clear_port2(p);
    clear_port1(p);
  } else if (port == 1) {
    clear_port1(p);
  } else if (port == 2) {
    clear_port2(p);
  } else {
    // The button word stays in its slot; dropping the active flag is what marks the slot as
    // cleared.
    p.extra_frames[port - 1] = 0;
    p.extra_active[port - 1] = 0;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// ---- Input routes ----

void handle_input_route_append(int id, const char* request) {
  // Steps can be added only while no route is active, so the list is not extended through this
  // command during playback.
  DebugInputRouteStatus route{};
  debug_input_route_status(&route);
  if (route.active) return debug_server_send_error(id, "input route is active");
  const int frames = json_get_int(request, "frames", -1);
  const int buttons = json_get_int(request, "buttons", -1);
  // A missing key reads as -1 and fails these checks, so both frames and buttons are required. The
  // buttons are an integer from 0 to 65535 and are checked before the narrowing to 16 bits.
  if (frames < 1) return debug_server_send_error(id, "frames must be positive");
  if (buttons < 0 || buttons > 0xFFFF) return debug_server_send_error(id, "buttons must be a 16-bit pad word");
  if (!debug_input_route_append(static_cast<uint32_t>(frames), static_cast<uint16_t>(buttons)))
    return debug_server_send_error(id, "input route is full");
  // The status is read again after the append so that the reported step count includes the new
  // step.
  debug_input_route_status(&route);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u}\n", id, route.steps);
}

// Checks everything first, then drops the manual overrides of the chosen port, and only then
// starts the route. A refused request therefore leaves the overrides as they were.
void handle_input_route_start(int id, const char* request) {
  DebugInputRouteStatus route{};
  debug_input_route_status(&route);
  if (route.steps == 0) return debug_server_send_error(id, "input route is empty");
  const int port = json_get_int(request, "port", 1);
  const int at_frame = json_get_int(request, "at_frame", 0);
  const int after_load = json_get_int(request, "after_load", 0);
  if (port != 1 && port != 2) return debug_server_send_error(id, "port must be 1 or 2");
  // A route waits either for a frame or for a load, not for both. An at_frame of 0 or less counts
  // as not given, so it may accompany after_load.
  if (after_load < 0 || after_load > 1 || (after_load == 1 && at_frame > 0))
    return debug_server_send_error(id, "after_load must be 0 or 1 and cannot combine with at_frame");
  DebugPadOverrides& p = debug_pad_overrides();
  // Clears what set_input or press left on this port, so that an old button override does not
  // remain beside the route. Pad type and axes are overridden on port 1 only, hence the longer
  // branch.
  if (port == 2) {
    p.input_override_p2 = -1;
    p.input_frames_p2 = 0;
  } else {
    p.input_override = -1;
    p.input_frames = 0;
    p.axis_override = 0;
    p.pad_type_override = -1;
  }
  p.pad_connected_override[port - 1] = -1;
  // A negative at_frame is passed on as 0; casting it directly to an unsigned type would give a
  // frame far in the future.
  debug_input_route_start(static_cast<uint32_t>(port), at_frame > 0 ? static_cast<uint64_t>(at_frame) : 0,
                          after_load);
  debug_input_route_status(&route);
  // A route waiting for a load has no known start yet and reports 0. Otherwise a recorded start
  // frame is used, and if that is 0 the current frame takes its place: with none recorded at frame
  // 500, the reply says 500.
  const unsigned long long start =
      after_load ? 0ull : (route.start_frame ? route.start_frame : static_cast<unsigned long long>(s_frame_count));
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"steps\":%u,\"port\":%u,\"waiting_for_load\":%s,\"start_frame\":%llu}\n", id,
      route.steps, route.port, route.waiting_for_load ? "true" : "false", start);
}

void handle_input_route_stop(int id, const char*) {
  debug_input_route_stop();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void handle_input_route_clear(int id, const char*) {
  debug_input_route_clear();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void handle_input_route_status(int id, const char*) {
  DebugInputRouteStatus r{};
  debug_input_route_status(&r);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"active\":%s,\"steps\":%u,\"port\":%u,\"waiting_for_load\":%s,\"index\":%u,"
      "\"remaining\":%u}\n",
      id, r.active ? "true" : "false", r.steps, r.port, r.waiting_for_load ? "true" : "false", r.index, r.remaining);
}

// Writes one pad slot as a JSON object for pad_status to embed. The index counts from 0, so slot 0
// is port 1. Output longer than cap would be cut short and break the enclosing reply, so the
// caller's buffer must grow with any new field.
void slot_json(int idx, char* out, size_t cap) {
  uint8_t sticks[4], negcon[3];
  sio_get_pad_sticks(idx, sticks);
  sio_get_pad_negcon(idx, negcon);
  // One value feeds two fields: type prints it as a number, and analog is true for anything but 0.
  const int kind = sio_get_pad_analog(idx);
  std::snprintf(out, cap,
                "{\"buttons\":\"0x%04X\",\"connected\":%s,\"analog\":%s,\"type\":%d,"
                "\"sticks\":[%u,%u,%u,%u],\"negcon\":[%u,%u,%u],\"mode_locked\":%s}",
                sio_get_pad_buttons_slot(idx), sio_get_pad_connected(idx) ? "true" : "false",
                kind != 0 ? "true" : "false", kind, sticks[0], sticks[1], sticks[2], sticks[3],
                negcon[0], negcon[1], negcon[2], sio_get_pad_mode_locked(idx) ? "true" : "false");
}

// Puts the pad state as the serial port code holds it beside the override fields as stored, which
// helps to tell whether an override has arrived. The button overrides are printed in decimal, with
// -1 for none, while the pad words are hexadecimal. Ports 3 to 8 are not covered.
void handle_pad_status(int id, const char*) {
  const DebugPadOverrides& p = debug_pad_overrides();
  char slot0[256], slot1[256];
  slot_json(0, slot0, sizeof slot0);
  slot_json(1, slot1, sizeof slot1);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"pad\":\"0x%04X\",\"slot0\":%s,\"slot1\":%s,\"override\":%d,"
      "\"override_frames\":%d,\"override_pad_type\":%d,\"override_p2\":%d,"
      "\"override_p2_frames\":%d,\"override_axes\":[%u,%u,%u,%u],\"override_axes_valid\":%s,"
      "\"host_layer\":%s,\"host_buttons\":\"0x%04X\",\"host_axes\":[%u,%u,%u,%u],\"host_lt\":%u,"
      "\"host_rt\":%u}",
      id, sio_get_pad_buttons(), slot0, slot1, p.input_override, p.input_frames,
      p.pad_type_override, p.input_override_p2, p.input_frames_p2, p.axis_st[0], p.axis_st[1],
      p.axis_st[2], p.axis_st[3], p.axis_override ? "true" : "false",
      p.host_layer ? "true" : "false", p.host_buttons, p.host_axes[0], p.host_axes[1],
      p.host_axes[2], p.host_axes[3], p.host_lt, p.host_rt);
}

// The frame at which a client asked the host frame to pause (host_pause
// with at_frame), 0 when none is armed. A client cannot hit an exact frame by
// timing its request (commands run between frames, and a headless run is not
// paced), so the host frame takes the pause itself when it reaches the frame.
uint64_t s_pause_at_frame = 0;

// Has three forms, tried in this order: pause at a tick of the match, pause at a frame, or push or
// pop a pause at once. The first two only arm a pause and return before the immediate part.
void handle_host_pause(int id, const char* request) {
  const DebugHostLink& host = debug_host_link();
  const int on = json_get_int(request, "on", -1);
  const int at_frame = json_get_int(request, "at_frame", -1);
  const int at_tick = json_get_int(request, "at_tick", -1);
  // A tick of the match: each player's frame count includes the frames it
  // ran again, so only a tick names the same moment on every player. The
  // match admits that tick once it is sure of it (see
  // psx_netplay_arm_tick_pause), and the host frame pauses after it.
  if (at_tick >= 0) {
    if (on != 1 || at_frame >= 0) return debug_server_send_error(id, "at_tick needs on 1 and no at_frame");
    // The result has three cases: negative without a running match, 0 for a tick that is not
    // ahead, and positive once armed.
    const int armed = psx_netplay_arm_tick_pause(static_cast<uint32_t>(at_tick));
    if (armed < 0) return debug_server_send_error(id, "at_tick needs a running match");
    if (armed == 0) return debug_server_send_error(id, "at_tick must lie ahead of the match's tick");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"at_tick\":%d}", id, at_tick);
    return;
  }
  if (at_frame >= 0) {
    if (on != 1) return debug_server_send_error(id, "at_frame needs on 1");
    // The target must be strictly ahead: at frame 100, 100 is refused and 101 accepted. This also
    // refuses 0, which s_pause_at_frame uses for not armed.
    if (static_cast<uint64_t>(at_frame) <= s_frame_count)
      return debug_server_send_error(id, "at_frame must lie ahead of the current frame");
    // There is a single slot, so a later request replaces a frame that is still pending.
    s_pause_at_frame = static_cast<uint64_t>(at_frame);
    // The host's hooks may be unset, so each is tested before its call; without pause_depth the
    // reported depth is 0. The depth is the present one, as the armed pause has not happened yet.
    const int depth = host.pause_depth ? host.pause_depth() : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"depth\":%d,\"at_frame\":%d}", id, depth, at_frame);
    return;
  }
  bool ok = true;
  // A push fails when the hook is missing or returns 0, and ok reports that. If on is neither 0
  // nor 1, nothing changes and the reply just gives the depth.
  if (on == 1)
    ok = host.pause_push && host.pause_push("debug") != 0;
  else if (on == 0 && host.pause_pop)
    host.pause_pop();
  const int depth = host.pause_depth ? host.pause_depth() : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"depth\":%d}", id, ok ? "true" : "false", depth);
}

// Maps a key number to the character that psx_debug_toggle_key expects.
void handle_debug_key(int id, const char* request) {
  const int key = json_get_int(request, "key", -1);
  int ch = -1;
  if (key >= 0 && key <= 9) ch = '0' + key;
  // Subtracting 12 lands on the ASCII letters: 110 - 12 = 98, which is b, and 112 gives 100, which
  // is d.
  if (key >= 110 && key <= 112) ch = key - 12;  // b, c, d
  // Any other number is answered with ok false and an empty state, and nothing is toggled.
  if (ch < 0) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"state\":\"\"}", id);
    return;
  }
  // Zeroed so that the reply carries an empty text if the call writes none.
  char state[256] = {};
  const int ok = psx_debug_toggle_key(ch, state, sizeof state);
  // The state text goes into a JSON string as it is: quotes and backslashes
  // become apostrophes.
  for (char& c : state)
    if (c == '"' || c == '\\') c = '\'';
  debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"state\":\"%s\"}", id, ok ? "true" : "false", state);
}

// A down value above 0 presses, 0 releases, and a negative one presses and
// then releases (ok only when both were pushed).
template <typename Push>
bool push_press(int down, Push push) {
  // The push argument takes 1 for down and 0 for up and returns whether the event was queued.
  if (down > 0) return push(1);
  if (down == 0) return push(0);
  const bool pressed = push(1);
  // The release is tried only after a successful press, so a failed press does not leave a lone
  // release in the queue.
  const bool released = pressed && push(0);
  return pressed && released;
}

// Synthetic host input is pushed onto the event queue and handled by the
// host frame's event pump like real input. It is reachable only through this
// server, which listens on 127.0.0.1 alone and only when switched on.
void handle_host_key(int id, const char* request) {
  char name[64] = {};
  json_get_str(request, "name", name, sizeof name);
  // Without a down key the value is -1, which push_press turns into a full press and release.
  const int down = json_get_int(request, "down", -1);
  const int mod = json_get_int(request, "mod", 0);
  // The lambda binds the name and modifiers, so the press and the release carry the same ones and
  // differ only in direction.
  const bool ok = push_press(down, [&](int d) { return psx_debug_push_host_key(name, d, mod); });
  debug_server_send_fmt("{\"id\":%d,\"ok\":%s}", id, ok ? "true" : "false");
}

// Same scheme as handle_host_key, but for a named button and without modifiers.
void handle_host_button(int id, const char* request) {
  char name[64] = {};
  json_get_str(request, "name", name, sizeof name);
  const int down = json_get_int(request, "down", -1);
  const bool ok = push_press(down, [&](int d) { return psx_debug_push_host_button(name, d); });
  debug_server_send_fmt("{\"id\":%d,\"ok\":%s}", id, ok ? "true" : "false");
}

// Sends a single event with the wheel amount and the position, so there is no press and release
// pair. Keys left out count as 0, which means that a request with only wheel also gives position
// 0, 0.
void handle_host_mouse(int id, const char* request) {
  const int x = json_get_int(request, "x", 0);
  const int y = json_get_int(request, "y", 0);
  const int wheel = json_get_int(request, "wheel", 0);
  const bool ok = psx_debug_push_host_mouse(wheel, static_cast<float>(x), static_cast<float>(y));
  debug_server_send_fmt("{\"id\":%d,\"ok\":%s}", id, ok ? "true" : "false");
}

}  // namespace

// Reports an armed frame pause once and disarms it in the same call, so the caller has to act on a
// result of 1. Comparing with at least, not equality, makes the pause fire even if the exact frame
// was not asked about. Armed for 600, calls with 599, 600 and 601 return 0, 1 and 0. Tick pauses
// do not pass through here.
int debug_server_take_frame_pause(uint64_t frame_count) {
  if (s_pause_at_frame == 0 || frame_count < s_pause_at_frame) return 0;
  s_pause_at_frame = 0;
  return 1;
}

// The closing null pair ends the table and has to stay last.
const DebugCommand kInputCommands[] = {{"set_input", handle_set_input},
                                       {"press", handle_press},
                                       {"clear_input", handle_clear_input},
                                       {"input_route_append", handle_input_route_append},
                                       {"input_route_start", handle_input_route_start},
                                       {"input_route_stop", handle_input_route_stop},
                                       {"input_route_clear", handle_input_route_clear},
                                       {"input_route_status", handle_input_route_status},
                                       {"pad_status", handle_pad_status},
                                       {"host_pause", handle_host_pause},
                                       {"debug_key", handle_debug_key},
                                       {"host_key", handle_host_key},
                                       {"host_button", handle_host_button},
                                       {"host_mouse", handle_host_mouse},
                                       {nullptr, nullptr}};
