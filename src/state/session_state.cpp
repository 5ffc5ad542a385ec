// Seam: rewind, replays and input routes are not built yet. They are told
// about the session and keep nothing; rewind keeps no history, no route file
// is admitted and none can be recorded, and there is never a replay to
// finish.
#include "state/session_state.h"

#include <cstdio>

void psx_rewind_discard_history() {}
void psx_rewind_poll(CPUState*, uint32_t) {}
void psx_rewind_set_enabled(bool) {}
void psx_rewind_set_depth(int32_t) {}
void psx_rewind_set_interval(int32_t) {}
void psx_rewind_configure(uint32_t, uint32_t) {}
void psx_rewind_shutdown() {}

void replay_session_shutdown() {}
void replay_identity_set_product(const std::string&, const std::string&, const std::string&) {}
void input_route_session_set_product(const std::string&, const std::string&, const std::string&) {}
bool input_route_session_set_disc_roster(const std::vector<std::string>&) { return true; }
bool input_route_session_admit(const char*) { return false; }
bool input_route_session_recording() { return false; }
bool input_route_session_record_begin(const char*) {
  std::fprintf(stderr, "kestralon: input route recording is not available in this build\n");
  std::fflush(stderr);
  return false;
}
bool input_route_session_verify_identity(bool, bool) { return false; }
