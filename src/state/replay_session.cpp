// Seam: replays, input routes, rewind and the savestate folders are not built
// yet. The replay session stays idle and cannot play or record (every start
// fails), no route owns a port, rewind never opens, and no savestate folder
// is set.
#include "state/replay_session.h"

uint16_t g_replay_p1_buttons = 0xFFFF;
uint8_t g_replay_p1_sticks[4] = {0x80, 0x80, 0x80, 0x80};
bool g_replay_scripted_record = false;

bool replay_session_owns_p1() { return false; }
void replay_session_toggle_record() {}
bool replay_session_play_file(const char*) { return false; }
bool replay_session_record_to(const char*) { return false; }
bool replay_session_record_power_on(const char*) { return false; }
bool replay_session_boot_path(const std::string&, const std::string&, int64_t, std::string*) { return false; }
void replay_session_set_verdict_path(const char*) {}
int replay_session_boundary(uint16_t, const uint8_t*, uint16_t*, uint8_t*) { return 0; }
bool replay_session_rec_visible(uint64_t) { return false; }
int replay_session_last_result() { return 0; }

bool input_route_session_owns_ports() { return false; }
bool input_route_session_preserves_ports_on_refresh() { return false; }
bool input_route_session_release_dualshock(int) { return false; }
bool input_route_session_release_port2(uint16_t*) { return false; }
int input_route_observer_terminal_frame() { return 0; }

bool psx_rewind_is_open() { return false; }
bool psx_rewind_title_blocked() { return false; }
void psx_rewind_toggle() {}
void psx_rewind_note_frame() {}
void psx_rewind_present_tick(uint64_t) {}

std::string savestate_root_dir() { return {}; }
std::string savestate_dir() { return {}; }
