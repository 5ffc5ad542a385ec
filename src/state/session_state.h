#pragma once
// Savestates, rewind, replays and input routes as the session arms them and
// shutdown ends them.

#include <cstdint>
#include <string>
#include <vector>

// ---- Savestates ----
void savestate_set_disc_scope(int32_t scope);
void savestate_set_disc_roster(const std::vector<int32_t>& discs);
void savestate_set_cross_disc(bool allowed);
// The data folder, the BIOS checksum, the game entry, the BIOS token
// ("openbios" or "scph1001") and the shipped BIOS id.
void savestate_configure(const std::string& data_dir, uint32_t bios_checksum, uint32_t game_entry,
                         const char* bios_token, uint32_t shipped_bios_id);
// Stages a load of `slot` for the first safe point; false when refused.
bool savestate_request_load(int slot);

// ---- Rewind ----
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
