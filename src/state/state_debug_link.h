#pragma once
// How save states, replays and input routes meet the debug server, which is
// built on top of them.
//
// State never names the debug server. What the input-route observer, the
// route capture and the pad ownership need of it (the CPU it inspects, its
// recorders, its device-event ring and write record, its route-file mode)
// comes through StateDebugLink, which the debug server fills in its own
// unit (debug/debug_state_link.cpp) and installs with
// state_link_install_debug. Until then the debug server is absent: no CPU to
// inspect, no route file, nothing consumed, and the recorders write nothing.
//
// The other way, the debug server plays route files with the input-route
// session's readers and checks them with its observer: the table
// DebugRouteFileLink, which state publishes in g_state_route_file_link when
// its links are installed (state_core_link_install).

#include <cstdint>
#include <cstdio>

struct CPUState;
struct InputRouteDigitalStep;
struct ReplayStep;
struct InputRouteTwoDigitalStep;

struct StateDebugLink {
  // The CPU the debug server inspects (may hold null).
  CPUState* const* debug_cpu_ptr;
  // The input-route observer is capturing (1) or stopped (0): the device
  // events are kept for its dump.
  void (*debug_recorders_note_observer)(int on);
  // The device-event ring's metadata as JSON; < 0 on a write error.
  int (*event_ring_dump_stream)(std::FILE* stream);
  // The record of writes to the watched halfwords as JSON lines.
  int (*debug_server_dump_watched_writes)(std::FILE* f, const uint32_t* addrs, int count);
  // Frames of the debug server's route consumed so far.
  int (*debug_server_input_route_consumed)();
  // A route file in DualShock mode writes port 1's frame: 1, else 0.
  int (*debug_server_apply_dualshock_input)(int buttons);
  // A digital route file owns the pads: 1, else 0.
  int (*debug_route_file_owns_ports)();
};

// The table in use; never null.
extern const StateDebugLink* g_state_debug_link;
// Installs the debug server's table (kept by pointer); null puts the absent
// debug server back.
void state_link_install_debug(const StateDebugLink* link);
extern const StateDebugLink kStateAbsentDebugLink;

// The input-route session's readers and observer, as the debug server's route
// files use them.
struct DebugRouteFileLink {
  // Readers: the file at its first byte; null on success, else the reason.
  const char* (*read_v1)(std::FILE*, InputRouteDigitalStep*, uint32_t* steps, uint32_t* frames);
  const char* (*read_v2)(std::FILE*, ReplayStep*, uint32_t* steps, uint32_t* frames);
  const char* (*read_v3_digital)(std::FILE*, InputRouteDigitalStep*, uint32_t* steps, uint32_t* frames);
  const char* (*read_v3_dualshock)(std::FILE*, ReplayStep*, uint32_t* steps, uint32_t* frames);
  const char* (*read_v3_two_digital)(std::FILE*, InputRouteTwoDigitalStep*, uint32_t* steps, uint32_t* frames);
  int (*port_count)();
  // The observer.
  int (*observer_init)(uint32_t inputs);
  int (*observer_dualshock_init)(uint32_t inputs);
  int (*observer_two_digital_init)(uint32_t inputs);
  void (*observer_input)(uint16_t word);
  void (*observer_applied)(uint16_t buttons, int connected, int pad_type);
  void (*observer_port2_input)(uint16_t word);
  void (*observer_port2_applied)(uint16_t buttons, int connected, int pad_type);
  void (*observer_source_frame)(uint32_t n);
  void (*observer_dualshock_input)(uint16_t word, const uint8_t axes[4], uint8_t analog);
  void (*observer_dualshock_applied)(uint16_t buttons, const uint8_t sticks[4], int port2_neutral, int config_capable,
                                     int pad_type);
  void (*observer_boundary)(uint32_t boundary, uint64_t runtime_frame);
  int (*observer_terminal_frame)();
  std::FILE* (*observer_output)(const char* name);
  void (*observer_resume)(uint32_t inputs);
  uint8_t (*axis_byte)(uint8_t v);
};

// State's readers and observer once its links are installed; null before.
extern const DebugRouteFileLink* g_state_route_file_link;
