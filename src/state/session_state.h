#pragma once
// Rewind, replays and input routes as the session arms them and shutdown
// ends them.

#include <string>
#include <vector>

#include "state/psx_rewind.h"
#include "state/replay_identity.h"
#include "state/replay_session.h"

// ---- Input routes ----
void input_route_session_set_product(const std::string& serial, const std::string& disc_path,
                                     const std::string& bios_path);
// The route follows a disc change.
void input_route_session_set_disc(const std::string& serial, const std::string& disc_path);
// False when the route refuses the roster.
bool input_route_session_set_disc_roster(const std::vector<std::string>& discs);
// False when the route file is refused.
bool input_route_session_admit(const char* route_file);
// Whether an input route is being recorded.
bool input_route_session_recording();
// Starts recording a route; false (with the reason printed) when it cannot.
bool input_route_session_record_begin(const char* path);
// Whether the route accepts this boot: high-level kernel and boot skip flags.
bool input_route_session_verify_identity(bool hle, bool boot_skip);
