// libFuzzer target: the LAN room file as another process of the
// installation (or anyone who can write beside the program) left it. What
// reads stays within the record's limits, and a record written back reads
// again to the same record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/lobby/ae_np_lan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  AeLanLobbyState s;
  const bool room = ae_np_lan_parse_state(text, &s);
  if (room == s.host_endpoint.empty()) __builtin_trap();
  if (s.seat_count < 2 || s.seat_count > kAeLanMaxSeats || s.host_slot < 0 || s.host_slot >= s.seat_count ||
      s.session_id == 0)
    __builtin_trap();
  if (s.seat_names[s.host_slot] != s.host_name) __builtin_trap();
  if (!room) return 0;
  AeLanLobbyState again;
  if (!ae_np_lan_parse_state(ae_np_lan_state_text(s), &again)) __builtin_trap();
  if (again.seat_count != s.seat_count || again.host_slot != s.host_slot || again.session_id != s.session_id ||
      again.started != s.started || again.password != s.password || again.match_caps_json != s.match_caps_json)
    __builtin_trap();
  for (int i = 0; i < s.seat_count; ++i)
    if (again.seat_names[i] != s.seat_names[i] || again.seat_ids[i] != s.seat_ids[i]) __builtin_trap();
  return 0;
}
