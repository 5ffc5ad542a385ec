#pragma once
// Rewind, replays and input routes as the session arms them and shutdown
// ends them.

#include <string>
#include <vector>

#include "state/psx_rewind.h"
#include "state/replay_identity.h"
#include "state/replay_session.h"

// ---- Input routes (state/input_route.h holds the rest) ----
// Stores the product's disc serial, disc image and BIOS file for the route
// identity check; answers the BIOS stem (the file name without folders and
// without its last extension, unless that extension is the whole name).
std::string input_route_session_set_product(const std::string& serial, const std::string& disc_path,
                                     const std::string& bios_path);
// The route follows a disc change.
void input_route_session_set_disc(const std::string& serial, const std::string& disc_path);
// False when the roster is refused (more than 8 discs, an empty or overlong
// path).
bool input_route_session_set_disc_roster(const std::vector<std::string>& discs);
// Admits the route file once, before the guest runs; false when it is
// refused (the reason printed on standard error) or one is already armed.
bool input_route_session_admit(const char* route_file);
// Whether an input route is being recorded: never in this product.
bool input_route_session_recording();
// Recording needs the diagnostic product: prints the refusal, false.
bool input_route_session_record_begin(const char* path);
// Whether an admitted route's identity fits this product (high-level kernel
// calls and boot skip give the boot mode); a route without one always does.
bool input_route_session_verify_identity(bool hle, bool boot_skip);
