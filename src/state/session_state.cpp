// Seam: input routes are not built yet. They are told about the session and
// keep nothing; no route file is admitted and none can be recorded.
#include "state/session_state.h"

#include <cstdio>

void input_route_session_set_product(const std::string&, const std::string&, const std::string&) {}
void input_route_session_set_disc(const std::string&, const std::string&) {}
bool input_route_session_set_disc_roster(const std::vector<std::string>&) { return true; }
bool input_route_session_admit(const char*) { return false; }
bool input_route_session_recording() { return false; }
bool input_route_session_record_begin(const char*) {
  std::fprintf(stderr, "kestralon: input route recording is not available in this build\n");
  std::fflush(stderr);
  return false;
}
bool input_route_session_verify_identity(bool, bool) { return false; }
