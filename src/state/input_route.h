#pragma once
// Input routes: tool-assisted runs fed from power-on into the serial port in
// place of the player's pads, proven with RAM digests and pictures. This
// product admits, plays and observes routes; it never records them.
//
// Admission reads and checks a whole route file once, during session
// start-up, and compresses its records into runs of equal input ("steps").
// The host frame then runs the route boundary (console events, markers) and
// takes one route word per frame; the pad override step asks for the
// DualShock sticks, port ownership and the second port's word. With a capture
// directory every delivery is checked by the observer, which writes
// checkpoints and a completion record there.

#include <cstdint>
#include <cstdio>

#include "state/input_route_v3.h"

// ---- Steps: consecutive records with identical input ----
struct InputRouteDigitalStep {
  uint32_t count;
  uint16_t buttons;
};
// DualShock steps are ReplayStep (count, buttons, 4 axis bytes in file order,
// Analog button byte).
struct InputRouteTwoDigitalStep {
  uint32_t count;
  uint16_t port1;
  uint16_t port2;
};
inline constexpr uint32_t kRouteStepCapacity = 65536;
inline constexpr uint32_t kRouteStepCapacityAdmitted = 131072;
inline constexpr uint32_t kRouteRosterMax = 8;
inline constexpr uint32_t kRoutePathMax = 4095;
// The largest route file: header, a full extension area and 4,000,000
// 12-byte records.
inline constexpr psx::BoundedFileKind kInputRouteFile{
    "input route", kRouteHeaderBytes + kRouteMaxExtension + 12ull * kRouteMaxFrames};

// ---- Admission ----
// Carries out a console event: kind, disc number, the roster image (or null),
// a reason buffer and its capacity; nonzero on success.
using InputRouteEventExecutor = int (*)(uint8_t kind, uint8_t disc, const char* path, char* reason,
                                        uint32_t capacity);
// Clears the roster, then stores `count` paths (disc 1 first). 0 (and an
// empty roster) when the list is absent, count is above 8, or a path is
// empty or longer than 4,095 characters.
int input_route_session_set_disc_roster(const char* const* paths, uint32_t count);
void input_route_session_set_event_executor(InputRouteEventExecutor executor);
// Admission itself is input_route_session_admit (state/session_state.h).
// The route's declared port count while a route is armed, else 0.
int input_route_session_port_count();
// The readers of a PSXRTI1 (digital) and a PSXRTI2 (DualShock) route, the
// admission's own: the file positioned at its first byte; steps (at most
// 65,536) and frames out. Null on success, else the reason.
const char* input_route_session_read_v1(std::FILE* file, InputRouteDigitalStep* steps, uint32_t* steps_out,
                                        uint32_t* frames_out);
const char* input_route_session_read_v2(std::FILE* file, ReplayStep* steps, uint32_t* steps_out,
                                        uint32_t* frames_out);
// The debug server's readers of a PSXRTI3 route: the file positioned at its
// header; steps and frames out. Null on success, else the reason.
const char* input_route_session_read_v3_digital(std::FILE* file, InputRouteDigitalStep* steps,
                                                uint32_t* steps_out, uint32_t* frames_out);
const char* input_route_session_read_v3_dualshock(std::FILE* file, ReplayStep* steps, uint32_t* steps_out,
                                                  uint32_t* frames_out);
const char* input_route_session_read_v3_two_digital(std::FILE* file, InputRouteTwoDigitalStep* steps,
                                                    uint32_t* steps_out, uint32_t* frames_out);

// ---- Playback ----
// The route's boundary at the start of a host frame: 0 or more when the route
// has finished (the process then exits with that code), -1 otherwise.
int input_route_session_boundary();
// The port-1 pad word the route forces this frame; -1 when none.
int input_route_session_release_override();
bool input_route_session_owns_ports();
bool input_route_session_armed();
bool input_route_session_preserves_ports_on_refresh();
// The route takes port 1's override word for its DualShock stream.
bool input_route_session_release_dualshock(int word);
// A digital port-2 stream's word this frame.
bool input_route_session_release_port2(uint16_t* word);
// The host's console-event executor (installed by the program entry).
int input_route_apply_event(uint8_t kind, uint8_t disc, const char* path, char* reason, uint32_t capacity);
// One receipt line of a console event ("disc-events.jsonl", full audit only).
struct CdromRouteObservation;
int input_route_session_event_receipt(uint8_t kind, uint8_t disc, int result, uint64_t runtime_frame,
                                      uint64_t cycle, const CdromRouteObservation* before,
                                      const CdromRouteObservation* after, const char* bin_path,
                                      int bin_path_available, const char* reason);
int input_route_session_event_position(uint32_t* frame, uint32_t* ordinal);
// The route's progress for a state-save layer: active, owns ports, armed,
// frame, next marker, next event, all matched, exit after markers.
struct InputRouteProgress {
  uint32_t active, owns_ports, route_armed, frame, next_marker, next_event, all_matched, exit_after_markers;
};
int input_route_session_checkpoint_get(InputRouteProgress* out);
int input_route_session_checkpoint_validate(const InputRouteProgress* record);
int input_route_session_checkpoint_flush();
int input_route_session_checkpoint_restore(const InputRouteProgress* record, const uint8_t* receipts,
                                           uint32_t length);
// Recording needs the diagnostic product: these refuse.
void input_route_session_record_input(uint16_t word);
int input_route_session_request_marker(uint32_t kind);
int input_route_session_record_status(char* buffer, uint32_t capacity);

// ---- Identity ----
int input_route_session_asset_digest(const char* path, uint8_t* kind, uint8_t digest[32]);
int input_route_session_prefetch_disc_digest();
int input_route_session_identity(InputRouteDescription* out, bool hle_calls, bool hle_boot_skip, char* error,
                                 uint32_t capacity);
// The BIOS stem of the product (after input_route_session_set_product).
const char* input_route_session_bios_stem();

// ---- Observer ----
int input_route_observer_init(uint32_t inputs);
int input_route_observer_dualshock_init(uint32_t inputs);
int input_route_observer_two_digital_init(uint32_t inputs);
void input_route_observer_input(uint16_t word);
void input_route_observer_applied(uint16_t buttons, int connected, int pad_type);
void input_route_observer_port2_input(uint16_t word);
void input_route_observer_port2_applied(uint16_t buttons, int connected, int pad_type);
void input_route_observer_source_frame(uint32_t n);
void input_route_observer_dualshock_input(uint16_t word, const uint8_t axes[4], uint8_t analog);
void input_route_observer_dualshock_applied(uint16_t buttons, const uint8_t sticks[4], int port2_neutral,
                                            int config_capable, int pad_type);
void input_route_observer_boundary(uint32_t boundary, uint64_t runtime_frame);
// The route has reached its last frame and only observes.
int input_route_observer_terminal_frame();
std::FILE* input_route_observer_output(const char* name);
void input_route_observer_resume(uint32_t inputs);
void input_route_observer_set_end(uint32_t inputs);
// The observer checkpoint of a state set: active while observation is on;
// saved to `path` (atomically; 0 with the full audit or a failed write);
// restored into a resumed run's observer (after the route was repositioned
// to the same delivered count), 1 when the file matches its interval.
int input_route_observer_checkpoint_active();
int input_route_observer_checkpoint_save(const char* path);
int input_route_observer_checkpoint_restore(const char* path);
int input_route_observer_checkpoint_prepare();
// Whether observation is on (its checkpoint log is open).
int input_route_observer_on();

// The axis byte as a DualShock reports it: unless the byte model is chosen,
// v maps to (v x 65,280 + 32,767) / 65,535, which keeps 0..128 and lowers
// 129..255 by one.
uint8_t input_route_axis_byte(uint8_t v);

// Tests only: forget every admitted route and observation.
void input_route_reset_for_tests();
void input_route_observer_reset_for_tests();

// The replay session's state: 0 idle, 1 recording armed, 2 recording, 3 and
// 4 playing.
uint32_t replay_session_state();
