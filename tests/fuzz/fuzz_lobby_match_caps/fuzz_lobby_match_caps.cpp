// libFuzzer target: a room's "match_caps" object and a "mods" package array
// as the lobby server relays them. Whatever is read stays within the
// record's limits, and capabilities read as valid write back and read again
// to the same record.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "net/lobby/psx_lobby_caps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  PsxLobbyModPkg pkgs[12];
  const int n = psx_lobby_parse_mod_pkg_array(text.c_str(), pkgs, 12);
  if (n < -1 || n > 12) __builtin_trap();
  PsxLobbyMatchCaps caps{};
  if (psx_lobby_parse_match_caps(text.c_str(), &caps) != 0) {
    if (caps.valid || caps.mod_count) __builtin_trap();
    return 0;
  }
  if (caps.input_delay < 0 || caps.input_delay > 20 || caps.input_prediction < 2 || caps.input_prediction > 16 ||
      caps.mod_count < 0 || caps.mod_count > 12 || !std::memchr(caps.language, 0, sizeof caps.language))
    __builtin_trap();
  // The writer refuses nothing the reader accepted, and the second reading
  // agrees with the first (language characters aside, which the writer
  // filters).
  char out[9700];
  const size_t w = psx_lobby_encode_match_caps(&caps, out, sizeof out);
  if (w == 0) __builtin_trap();
  const std::string object = std::string(out).substr(std::strlen(",\"match_caps\":"));
  PsxLobbyMatchCaps again{};
  if (psx_lobby_parse_match_caps(object.c_str(), &again) != 0) __builtin_trap();
  if (again.mod_count != caps.mod_count || again.input_delay != caps.input_delay ||
      again.session_bios_crc != caps.session_bios_crc || again.rollback != caps.rollback)
    __builtin_trap();
  for (int i = 0; i < caps.mod_count; ++i)
    if (std::strcmp(again.mods[i].id, caps.mods[i].id) != 0 || again.mods[i].size != caps.mods[i].size)
      __builtin_trap();
  return 0;
}
