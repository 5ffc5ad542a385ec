// Route files played by the debug server (file mode).
#include "debug/debug_route_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/bounded_file.h"
#include "core/guest_trace.h"
#include "debug/debug_input_route.h"
#include "debug/debug_pad_override.h"
#include "debug/input_update_audit.h"
#include "input/sio.h"
#include "state/input_route.h"

namespace {

// The input-route session's readers and observer, which the state library
// publishes when its links are installed; null before.
const DebugRouteFileLink* const& s_link = g_state_route_file_link;

// Step storage, allocated at the first preload.
InputRouteDigitalStep* s_input_route = nullptr;
InputRouteTwoDigitalStep* s_input_route_p2 = nullptr;
ReplayStep* s_dualshock_route = nullptr;

// s_remaining counts the frames left in step s_index, the one about to be delivered included. Once
// the last step is used up, s_index equals s_count.
uint32_t s_count = 0, s_index = 0, s_remaining = 0;
int s_active = 0;
// s_file_mode outlives s_active: after the last step only s_active falls to 0, and port 1 is still
// answered from here, with 0xFFFF (no button pressed), until the route is stopped.
int s_file_mode = 0, s_two_port_mode = 0, s_dualshock_mode = 0;
uint32_t s_consumed = 0;
// Set when a word is handed out; the next port-1 call then reports what the serial port made of it
// and clears the flag.
int s_delivery_pending = 0;
// Latched by debug_route_file_take_port1, so port 1 has to be taken before port 2 in each frame.
uint16_t s_route_port2 = 0xFFFF;
uint8_t s_dualshock_axes[4] = {128, 128, 128, 128};
uint8_t s_dualshock_mode_button = 0;

bool env_is(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, value) == 0;
}

void reject(const char* reason) {
  std::fprintf(stderr, "input route rejected: %s\n", reason);
  std::fflush(stderr);
}

// The mode flags pick the array, so they must be set before the first call; i must be below
// s_count, since nothing is checked here.
uint32_t step_frames(uint32_t i) {
  if (s_dualshock_mode) return s_dualshock_route[i].count;
  if (s_two_port_mode) return s_input_route_p2[i].count;
  return s_input_route[i].count;
}

// A step's frame was delivered: count it down and move to the next step, or
// end the route after the last one.
void advance() {
  // With two steps of 2 and 3 frames, s_remaining goes 2, 1, 0 and is reloaded with 3 as s_index
  // becomes 1; the fifth call makes s_index 2, equal to s_count, and ends the route.
  if (s_remaining > 0 && --s_remaining == 0) {
    if (++s_index < s_count)
      s_remaining = step_frames(s_index);
    else
      s_active = 0;
  }
}

// Allocates all three arrays whatever the route's kind. After a partial failure the arrays already
// obtained are kept, and a later call tries again only for the null ones.
bool storage() {
  if (!s_input_route) s_input_route = new (std::nothrow) InputRouteDigitalStep[kRouteStepCapacityAdmitted];
  if (!s_input_route_p2) s_input_route_p2 = new (std::nothrow) InputRouteTwoDigitalStep[kRouteStepCapacityAdmitted];
  if (!s_dualshock_route) s_dualshock_route = new (std::nothrow) ReplayStep[kRouteStepCapacityAdmitted];
  return s_input_route && s_input_route_p2 && s_dualshock_route;
}

// A route file: a regular file within the size limit, opened without
// blocking (a FIFO or a device never reaches the readers).
std::FILE* open_route(const char* path) {
  static constexpr psx::BoundedFileKind kRouteFile{"input route", kDebugRouteFileMaxBytes};
  if (!path || !*path || !psx::check_bounded_file(path, kRouteFile, nullptr, nullptr)) return nullptr;
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st{};
  // The path check and the open are separate steps, and the name may lead to another file by then,
  // so type and size are checked again on the descriptor itself.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kDebugRouteFileMaxBytes) {
    ::close(fd);
    return nullptr;
  }
  // On success the stream owns the descriptor and fclose releases both; only when fdopen fails
  // must it be closed here.
  std::FILE* f = ::fdopen(fd, "rb");
  if (!f) ::close(fd);
  return f;
}

// The port-2 check of a DualShock delivery.
int port2_neutral() {
  // By default port 2 must be empty. With the dualshock-neutral setting it must instead hold a
  // config-capable pad with no button pressed and all four stick bytes at 0x80. Either way port 1
  // must be connected and the multitap off.
  if (sio_get_multitap()) return 0;
  if (env_is("PSX_INPUT_ROUTE_PORT2", "dualshock-neutral")) {
    uint8_t p2[4];
    sio_get_pad_sticks(1, p2);
    return sio_get_pad_connected(0) && sio_get_pad_connected(1) && sio_get_pad_config_capable(1) &&
                   sio_get_pad_buttons_slot(1) == 0xFFFF && !sio_get_pad_mode_button(1) && p2[0] == 0x80 &&
                   p2[1] == 0x80 && p2[2] == 0x80 && p2[3] == 0x80
               ? 1
               : 0;
  }
  return sio_get_pad_connected(0) && !sio_get_pad_connected(1) ? 1 : 0;
}

enum class Kind { digital, dualshock, two_digital };

// The preload's checks and reads; 1 when the route is stored (steps and
// frames out).
int load(const char* path, Kind* kind, uint32_t* steps, uint32_t* frames, const char** format) {
  std::FILE* f = open_route(path);
  if (!f) {
    reject("cannot open");
    return 0;
  }
  uint8_t head[16];
  const bool magic_read = std::fread(head, 1, 8, f) == 8;
  int v = 0;
  if (magic_read) {
    // All eight bytes are compared, the closing NUL included, so a longer name with the same
    // beginning does not match.
    if (std::memcmp(head, "PSXRTI1\0", 8) == 0) v = 1;
    if (std::memcmp(head, "PSXRTI2\0", 8) == 0) v = 2;
    if (std::memcmp(head, "PSXRTI3\0", 8) == 0) v = 3;
  }
  const char* why = nullptr;
  if (!magic_read) {
    why = "short header";
  } else if (!v) {
    why = "unsupported route format";
  } else if (!storage()) {
    why = "out of memory";
  } else if (v == 3) {
    // The record size (bytes 12..15) picks the reader.
    const bool head_read = std::fread(head + 8, 1, 8, f) == 8;
    // Little-endian, put together byte by byte so that the host's byte order does not matter: 0C
    // 00 00 00 gives 12.
    const uint32_t record = static_cast<uint32_t>(head[12]) | static_cast<uint32_t>(head[13]) << 8 |
                            static_cast<uint32_t>(head[14]) << 16 | static_cast<uint32_t>(head[15]) << 24;
    // The reader is given the file from its first byte, so the header bytes consumed above are
    // rewound.
    if (!head_read || fseeko(f, 0, SEEK_SET) != 0) {
      why = "short header";
    } else if (s_link->port_count() == 2) {
      *kind = Kind::two_digital;
      // The port count is asked before the record size: in a two-port session even a 12-byte
      // record goes to this reader.
      why = s_link->read_v3_two_digital(f, s_input_route_p2, steps, frames);
    } else if (record == 12) {
      *kind = Kind::dualshock;
      why = s_link->read_v3_dualshock(f, s_dualshock_route, steps, frames);
    } else {
      *kind = Kind::digital;
      why = s_link->read_v3_digital(f, s_input_route, steps, frames);
    }
  } else if (fseeko(f, 0, SEEK_SET) != 0) {
    why = "short header";
  } else if (v == 1) {
    *kind = Kind::digital;
    why = s_link->read_v1(f, s_input_route, steps, frames);
  } else {
    *kind = Kind::dualshock;
    why = s_link->read_v2(f, s_dualshock_route, steps, frames);
  }
  // Every outcome after a successful open passes through here, so the file is closed once. A close
  // error is reported only if nothing failed earlier.
  const int closed = std::fclose(f);
  if (!why && closed != 0) why = "close error";
  if (why) {
    reject(why);
    return 0;
  }
  *format = v == 1 ? "PSXRTI1" : v == 2 ? "PSXRTI2" : "PSXRTI3";
  return 1;
}

// The DualShock route's refusals, in order; null when it may play.
const char* dualshock_refusal(uint32_t steps) {
  // Being set is enough here, even to an empty value, whereas the settings below must match
  // exactly.
  if (std::getenv("PSX_INPUT_UPDATE_CLOCK")) return "DualShock does not admit input retiming";
  if (env_is("PSX_INPUT_ROUTE_PAD_ACK_MODEL", "refcore-2.2.2-digital"))
    return "digital Refcore ACK profile cannot qualify a Refnext DualShock";
  if (env_is("PSX_INPUT_ROUTE_PAD_ACK_MODEL", "refnext-2.8-gamepad"))
    return "2.8 plain-gamepad ACK profile cannot qualify a DualShock route";
  // The mode model matters only to a route that presses Analog; one whose steps all have analog 0
  // passes without it.
  bool pressed = false;
  for (uint32_t i = 0; i < steps && !pressed; ++i) pressed = s_dualshock_route[i].analog != 0;
  if (pressed && !env_is("PSX_INPUT_ROUTE_MODE_MODEL", "refcore-2.4.2") &&
      !env_is("PSX_INPUT_ROUTE_MODE_MODEL", "refnext-1.29.0"))
    return "physical Analog press is not qualified";
  return nullptr;
}

// What the serial port holds after the previous frame's delivery, for the
// observer.
void report_applied() {
  if (s_two_port_mode) {
    s_link->observer_port2_applied(static_cast<uint16_t>(sio_get_pad_buttons_slot(1)), sio_get_pad_connected(1),
                                   sio_get_pad_analog(1));
  }
  if (s_dualshock_mode) {
    uint8_t sticks[4];
    sio_get_pad_sticks(0, sticks);
    s_link->observer_dualshock_applied(static_cast<uint16_t>(sio_get_pad_buttons_slot(0)), sticks, port2_neutral(),
                                       sio_get_pad_config_capable(0), sio_get_pad_analog(0));
  } else {
    s_link->observer_applied(static_cast<uint16_t>(sio_get_pad_buttons_slot(0)), sio_get_pad_connected(0),
                             sio_get_pad_analog(0));
  }
}

}  // namespace

// The route variables are written only after every check has passed, so a refusal leaves
// s_file_mode at 0 and another preload can be tried.
int debug_server_preload_input_route(const char* path) {
  if (!s_link) {
    reject("no route readers in this build");
    return 0;
  }
  DebugInputRouteStatus command{};
  debug_input_route_status(&command);
  // A route stored through the commands blocks the file as well, even when it is not running.
  if (s_frame_count != 0 || s_file_mode || command.steps != 0 || command.active) {
    reject(s_frame_count != 0 ? "a frame has already run" : "a route is already stored");
    return 0;
  }
  Kind kind = Kind::digital;
  uint32_t steps = 0, frames = 0;
  const char* format = "";
  if (!load(path, &kind, &steps, &frames, &format)) return 0;

  if (kind == Kind::dualshock) {
    if (const char* why = dualshock_refusal(steps)) {
      reject(why);
      return 0;
    }
    // The histogram is configured with the observer's output, so the observer has to be
    // initialised first; the short circuit keeps that order.
    if (!s_link->observer_dualshock_init(frames) || !input_instruction_histogram_configure(s_link->observer_output)) return 0;
    // The multitap has to be off for port2_neutral to answer 1, and the pads are set up to match
    // what it checks on port 2.
    sio_set_multitap(0);
    sio_centre_pad_port(0, 1, 1);
    const bool neutral = env_is("PSX_INPUT_ROUTE_PORT2", "dualshock-neutral");
    sio_centre_pad_port(1, neutral ? 1 : 0, neutral ? 1 : 0);
    std::printf("input_route_preloaded: start_frame=0 frames=%u steps=%u format=PSXRTI2 physical_analog=neutral_only\n",
                frames, steps);
  } else if (kind == Kind::two_digital) {
    if (std::getenv("PSX_INPUT_UPDATE_CLOCK")) {
      reject("two-pad routes do not admit input retiming");
      return 0;
    }
    if (!s_link->observer_two_digital_init(frames) || !input_instruction_histogram_configure(s_link->observer_output)) return 0;
    std::printf("input_route_preloaded: start_frame=0 frames=%u steps=%u format=PSXRTI3 ports=two-digital\n", frames,
                steps);
  } else {
    // The observer normally covers the route's own frame count; with retiming on, the audit may
    // put another horizon here.
    uint32_t horizon = frames;
    if (std::getenv("PSX_INPUT_UPDATE_CLOCK") && !input_update_audit_configure(s_input_route, steps, frames, &horizon))
      return 0;
    if (!s_link->observer_init(horizon) || !input_instruction_histogram_configure(s_link->observer_output)) return 0;
    if (input_update_audit_enabled() && !input_update_audit_open_log(s_link->observer_output)) return 0;
    std::printf("input_route_preloaded: start_frame=0 frames=%u steps=%u\n", frames, steps);
  }
  std::fflush(stdout);

  DebugPadOverrides& pad = debug_pad_overrides();
  pad.input_override = -1;
  pad.input_frames = 0;
  pad.axis_override = 0;
  // Both flags come before step_frames(0) below, which uses them to choose the array it reads.
  s_dualshock_mode = kind == Kind::dualshock ? 1 : 0;
  s_two_port_mode = kind == Kind::two_digital ? 1 : 0;
  s_route_port2 = 0xFFFF;
  std::memset(s_dualshock_axes, 128, 4);
  s_dualshock_mode_button = 0;
  s_count = steps;
  s_index = 0;
  s_remaining = steps ? step_frames(0) : 0;
  s_file_mode = 1;
  s_active = 1;
  s_consumed = 0;
  s_delivery_pending = 0;
  return 1;
}

int debug_route_file_mode() { return s_file_mode; }
int debug_route_file_owns_ports() { return s_file_mode && !s_dualshock_mode ? 1 : 0; }

// Each call uses up one frame of the route, so it must be made once a frame: a second call would
// skip a frame of input.
int debug_route_file_take_port1() {
  // The previous frame is reported before anything new is handed out, while the serial port still
  // holds its result.
  if (s_delivery_pending) {
    report_applied();
    s_delivery_pending = 0;
  }
  input_update_audit_watchdog();
  input_instruction_histogram_boundary(static_cast<int64_t>(s_frame_count));
  s_link->observer_boundary(s_consumed, s_frame_count);
  // At the observer's terminal frame nothing more is consumed; the buttons the port already holds
  // are repeated.
  if (s_link->observer_terminal_frame()) return static_cast<uint16_t>(sio_get_pad_buttons_slot(0));

  s_delivery_pending = 1;
  const bool running = s_active && s_index < s_count;
  int word = 0xFFFF;
  if (s_dualshock_mode) {
    if (running) {
      // The step is copied out before advance(), which may move s_index on to the next step or
      // past the last.
      const ReplayStep& step = s_dualshock_route[s_index];
      std::memcpy(s_dualshock_axes, step.axis, 4);
      s_dualshock_mode_button = step.analog;
      word = step.buttons;
      advance();
    } else {
      std::memset(s_dualshock_axes, 128, 4);
      s_dualshock_mode_button = 0;
    }
    // Frames are numbered from 1 for the observer: s_consumed is still 0 during the first
    // delivery, as it is raised only at the end.
    s_link->observer_source_frame(s_consumed + 1);
    s_link->observer_dualshock_input(static_cast<uint16_t>(word), s_dualshock_axes, s_dualshock_mode_button);
  } else if (input_update_audit_enabled()) {
    // The audit hands out the words when the game polls.
    s_link->observer_input(0xFFFF);
  } else {
    if (running) {
      if (s_two_port_mode) {
        word = s_input_route_p2[s_index].port1;
        s_route_port2 = s_input_route_p2[s_index].port2;
      } else {
        word = s_input_route[s_index].buttons;
      }
      advance();
    } else {
      // Past the end port 2 is released too; otherwise the last step's buttons would stay held.
      s_route_port2 = 0xFFFF;
    }
    s_link->observer_input(static_cast<uint16_t>(word));
    if (s_two_port_mode) s_link->observer_port2_input(s_route_port2);
  }
  // Neutral frames delivered after the route's end are counted as well, so this can exceed the
  // route's length.
  ++s_consumed;
  return word;
}

int debug_route_file_take_port2() { return s_two_port_mode ? static_cast<int>(s_route_port2) : -1; }

void debug_route_file_status(DebugInputRouteStatus* out) {
  *out = {s_active, s_count, 1, 0, s_index, s_remaining, 0};
}

void debug_route_file_stop() {
  s_active = 0;
  s_remaining = 0;
  s_file_mode = 0;
  s_delivery_pending = 0;
}

// Walks the steps from the start. With steps of 2 and 3 frames, consumed = 4 leaves 2 after the
// first step, so s_index is 1 and s_remaining 3 - 2 = 1. A count of 5 or more ends the route.
int debug_server_seek_input_route(uint32_t consumed) {
  if (!s_file_mode || s_two_port_mode) return 0;
  uint32_t left = consumed;
  s_index = 0;
  while (s_index < s_count && left >= step_frames(s_index)) left -= step_frames(s_index++);
  if (s_index < s_count) {
    s_remaining = step_frames(s_index) - left;
    s_active = 1;
  } else {
    s_remaining = 0;
    s_active = 0;
  }
  s_consumed = consumed;
  // The serial port still holds input from before the jump, so the check of that delivery is
  // dropped.
  s_delivery_pending = 0;
  s_link->observer_resume(consumed);
  return 1;
}

int debug_server_input_route_consumed() { return static_cast<int>(s_consumed); }

// Sticks and Analog button are those latched by the last debug_route_file_take_port1, so that call
// comes first; the buttons are whatever the caller passes.
int debug_server_apply_dualshock_input(int buttons) {
  if (!s_file_mode || !s_dualshock_mode || !s_link) return 0;
  const uint8_t* a = s_dualshock_axes;
  sio_set_pad_state_slot(0, static_cast<uint16_t>(buttons));
  // Each pair of axis bytes goes out swapped: recorded bytes 0, 1, 2, 3 are passed in the order 1,
  // 0, 3, 2.
  sio_set_pad_sticks(0, s_link->axis_byte(a[1]), s_link->axis_byte(a[0]), s_link->axis_byte(a[3]),
                     s_link->axis_byte(a[2]));
  sio_set_pad_mode_button(0, s_dualshock_mode_button);
  return 1;
}

// Clears the counters and mode flags that a plain stop leaves alone; the step arrays stay
// allocated for the next preload.
void debug_route_file_reset_for_tests() {
  debug_route_file_stop();
  s_count = s_index = s_consumed = 0;
  s_two_port_mode = s_dualshock_mode = 0;
  s_route_port2 = 0xFFFF;
}
