#pragma once
// How the serial port and host input reach the debug server, the menus,
// netplay and save states, which are built on top of them.
//
// The input library never names those subsystems. Beside what it takes
// through the machine core's link tables (core/psx_links.h: the event ring,
// the debug server's poll, whether a match runs or replays ticks) and what
// the host hands it (input_host_link.h), it asks them through the tables
// below. Each owner fills its table in its own `*_core_link.cpp` unit (the
// menus in `menu_core_link.cpp`) and installs it with the matching
// `input_link_install_*`; the session start does so through
// `host_install_core_links`. Until then the neighbour is absent and input
// behaves as in a run without it: no debug recorder sees the port, no
// message is shown and no menu is open, no match, self-check or start trace
// runs, and no rewind, replay or input route holds the pads.

#include <cstdint>

// The debug server's recorders of the serial port (debug/).
struct SioDebugLink {
  // Arms the card-data write recorder with a byte the guest just read.
  void (*card_data_writes_arm)(uint8_t value, int32_t card_state, int32_t data_index,
                               int32_t slot);
  // One finished memory-card sector read.
  void (*card_read_summary_record)(int32_t slot, uint8_t command, uint16_t sector,
                                   uint8_t checksum, int32_t data_index, const uint8_t* data);
  // A serial-port register event for the starvation ring.
  void (*starvation_ring_record)(int kind, uint8_t a, uint8_t b, uint16_t ctrl, uint16_t stat,
                                 int shift_active);
  // Every serial-port register write.
  void (*debug_server_log_sio_write)(uint32_t address, uint32_t value, int width);
  // The word a pad poll sends (the port's own word unless a debug input
  // script runs).
  uint16_t (*debug_server_update_poll)(int port, uint16_t buttons, int non_digital);
  // 1 while a debug client forces port 1's word, its sticks or the host layer.
  int (*debug_server_input_override_active)();
};

// The menus and the on-screen display (src/menu).
struct InputMenuLink {
  void (*host_osd_push)(const char* text, int duration_ms);
  int (*host_volume_adjust)(int delta);
  // 0 when the virtual tray took the disc change.
  int (*psx_disc_tray_cycle)(int disc, int origin);
  int (*savestate_menu_open)();
  void (*savestate_menu_toggle)(int keycode);
  int (*savestate_submit_slot)(int slot, int save);
  bool (*savestate_input_guard_active)();
  // Opens the runtime menu (0 when it could not), and whether it is open.
  int (*psx_runtime_menu_open)();
  int (*psx_runtime_menu_is_open)();
};

// Game-side netplay, its self-check and the start trace (net/game).
struct InputNetplayLink {
  uint32_t (*psx_netplay_sim_tick)();
  int (*psx_netplay_rb_tip_holding)();
  int (*psx_selfcheck_resim_active)();
  bool (*psx_selfcheck_input_locked)();
  bool (*psx_selfcheck_mash_override)(uint16_t* word);
  void (*psx_selfcheck_note_pad)(int port, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx,
                                 uint8_t ry, int type);
  bool (*psx_start_bisect_enabled)();
  void (*psx_start_bisect_log)(const char* label, long a, long b, long c, long d, long e, long f,
                               long g, long h);
  bool (*psx_start_consumer_enabled)();
  void (*psx_start_consumer_note)(int slot, unsigned frame, uint16_t buttons);
  unsigned (*psx_start_consumer_offline_frame)();
  // The console port of the local player in a match (-1 none), and the
  // player whose seat drives it.
  int (*psx_netplay_local_port)();
  int (*psx_netplay_input_player)();
};

// Rewind, replays and input routes (src/state).
struct InputStateLink {
  int (*psx_rewind_toggle)();
  int (*psx_rewind_is_open)();
  int (*psx_rewind_title_blocked)();
  // 0 idle; otherwise a replay records or plays (3 and 4 play back).
  uint32_t (*replay_session_state)();
  bool (*replay_session_owns_p1)();
  int (*replay_session_toggle_record)();
  // The pad word and sticks a playing replay gives port 1.
  const uint16_t* g_replay_p1_buttons;
  const uint8_t* g_replay_p1_sticks;
  bool (*input_route_session_recording)();
  bool (*input_route_session_owns_ports)();
  bool (*input_route_session_preserves_ports_on_refresh)();
  bool (*input_route_session_release_dualshock)(int word);
  bool (*input_route_session_release_port2)(uint16_t* word);
};

// The tables in use; never null.
struct InputLinks {
  const SioDebugLink* debug;
  const InputMenuLink* menu;
  const InputNetplayLink* netplay;
  const InputStateLink* state;
};
extern InputLinks g_input_links;

// Each installs the owner's table (kept by pointer); null puts the absent
// neighbour back.
void input_link_install_debug(const SioDebugLink* link);
void input_link_install_menu(const InputMenuLink* link);
void input_link_install_netplay(const InputNetplayLink* link);
void input_link_install_state(const InputStateLink* link);

extern const SioDebugLink kInputAbsentDebugLink;
extern const InputMenuLink kInputAbsentMenuLink;
extern const InputNetplayLink kInputAbsentNetplayLink;
extern const InputStateLink kInputAbsentStateLink;
