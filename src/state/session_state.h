#pragma once
// Savestates, rewind, replays and input routes as the session arms them and
// shutdown ends them.

#include <cstdint>
#include <string>
#include <vector>

#include "core/psx_abi.h"

// ---- Rewind ----
// Forgets every rewind capture (a disc change or a load of another disc).
void psx_rewind_discard_history();
// The rewind service the interrupt check polls at its safe points.
void psx_rewind_poll(CPUState* cpu, uint32_t pc);
void psx_rewind_set_enabled(bool enabled);
void psx_rewind_set_depth(int32_t depth);
void psx_rewind_set_interval(int32_t interval);
void psx_rewind_configure(uint32_t bios_checksum, uint32_t game_entry);
void psx_rewind_shutdown();

// ---- Replays and input routes ----
// Finishes a recording or a playback; nothing when idle.
void replay_session_shutdown();
// The product a replay or route belongs to: disc serial, disc path, BIOS path.
void replay_identity_set_product(const std::string& serial, const std::string& disc_path,
                                 const std::string& bios_path);
void input_route_session_set_product(const std::string& serial, const std::string& disc_path,
                                     const std::string& bios_path);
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
