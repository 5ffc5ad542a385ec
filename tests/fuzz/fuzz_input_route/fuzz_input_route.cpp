// Input-route files are untrusted: any bytes through admission (from a file
// in the shared scratch folder, as the program reads it), through the
// PSXRTI1/PSXRTI2 readers and the debug server's three PSXRTI3 readers, and
// through the debug server's preload and a few frames of its file route, and
// through the input-update audit's context and decisions readers. Nothing may read, allocate or index
// beyond what the bytes allow; an admitted route must play exactly its frame
// count of words.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/guest_trace.h"
#include "debug/debug_input_route.h"
#include "debug/debug_route_file.h"
#include "debug/debug_server.h"
#include "debug/input_update_audit.h"
#include "fuzz/fuzz_scratch.h"
#include "state/input_route.h"
#include "state/session_state.h"
#include "state/state_core_link.h"

namespace {

std::string s_path;

void put(const uint8_t* data, size_t size) {
  if (!fuzz_scratch::write_file(s_path, data, size)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (const char* v : {"PSX_INPUT_ROUTE_CAPTURE_DIR", "PSX_INPUT_ROUTE_MODE_MODEL", "PSX_INPUT_ROUTE_PORT2",
                        "PSX_INPUT_ROUTE_EXIT_AFTER_MARKERS"})
    ::unsetenv(v);
  state_core_link_install();
  s_path = (fuzz_scratch::folder() / "input.route").string();
  // One admitted PSXRTI3 route, so the debug readers have their tables.
  const uint8_t route[] = {'P', 'S', 'X', 'R', 'T', 'I', '3', 0, 3, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0,
                           0,   0,   0,   0,   0,   0,   0,   0, 1, 0, 0, 0, 0xFF, 0xFF, 0, 0};
  put(route, sizeof route);
  if (!input_route_session_admit(s_path.c_str())) std::abort();
  input_route_reset_for_tests();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* digital = new InputRouteDigitalStep[kRouteStepCapacityAdmitted];
  static auto* dual = new ReplayStep[kRouteStepCapacityAdmitted];
  static auto* two = new InputRouteTwoDigitalStep[kRouteStepCapacityAdmitted];
  put(data, size);
  if (input_route_session_admit(s_path.c_str())) {
    // The route plays its words, then neutral ones.
    const int first = input_route_session_release_override();
    if (first < 0 || first > 0xFFFF) std::abort();
    uint16_t w2 = 0;
    input_route_session_release_port2(&w2);
    input_route_session_release_dualshock(first);
  }
  input_route_reset_for_tests();
  // The debug server's preload of the same file, and its first frames.
  s_frame_count = 0;
  if (debug_server_preload_input_route(s_path.c_str())) {
    for (int i = 0; i < 4; ++i) {
      const int w = debug_server_get_input_override();
      if (w < 0 || w > 0xFFFF) std::abort();
      debug_server_get_input_override_port2();
      debug_server_apply_dualshock_input(w);
      ++s_frame_count;
    }
    debug_server_seek_input_route(1);
  }
  debug_route_file_reset_for_tests();
  debug_input_route_clear();
  input_route_observer_reset_for_tests();
  s_frame_count = 0;
  // The same bytes as an audit context file and as a decisions text.
  input_update_contexts_parse(data, size, size >= 12 ? static_cast<uint32_t>(size - 12) : 2);
  input_update_decisions_parse(reinterpret_cast<const char*>(data), size, 60000);
  input_update_audit_reset_for_tests();
  for (int reader = 0; reader < 5; ++reader) {
    std::FILE* f = fmemopen(const_cast<uint8_t*>(data), size ? size : 1, "rb");
    if (!f) return 0;
    if (size == 0) std::fgetc(f);
    uint32_t steps = 0, frames = 0;
    const char* why = reader == 0   ? input_route_session_read_v3_digital(f, digital, &steps, &frames)
                      : reader == 1 ? input_route_session_read_v3_dualshock(f, dual, &steps, &frames)
                      : reader == 2 ? input_route_session_read_v3_two_digital(f, two, &steps, &frames)
                      : reader == 3 ? input_route_session_read_v1(f, digital, &steps, &frames)
                                    : input_route_session_read_v2(f, dual, &steps, &frames);
    std::fclose(f);
    if (why) continue;
    uint64_t total = 0;
    for (uint32_t i = 0; i < steps; ++i)
      total += (reader == 0 || reader == 3) ? digital[i].count : (reader == 1 || reader == 4) ? dual[i].count : two[i].count;
    if (total != frames || steps > kRouteStepCapacityAdmitted || (reader >= 3 && steps > kRouteStepCapacity))
      std::abort();
  }
  return 0;
}
