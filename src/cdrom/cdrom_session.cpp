// Seam: the CD-ROM drive is not built yet. It mounts no disc (the drive stays
// empty whatever path it is given), so a session started with a disc is
// refused as not mounted; the roster, routes and speed it is given are kept
// for when it reads.
#include "cdrom/cdrom_session.h"

#include <string>

namespace {
std::string s_roster[kCdromRosterMax];
int s_roster_count = 0;
int s_selected = 0;
int32_t s_scope_tokens[kCdromRosterMax] = {};
int s_game_speed = 1;
int s_instant_rate = 32;
int (*s_exception_probe)() = nullptr;
}  // namespace

void cdrom_init(const char*) {}
int cdrom_has_disc() { return 0; }
void cdrom_set_exception_probe(int (*probe)()) { s_exception_probe = probe; }

void cdrom_disc_roster_set(const char* const* paths, int count, int selected) {
  if (count < 0) count = 0;
  if (count > kCdromRosterMax) count = kCdromRosterMax;
  for (int i = 0; i < kCdromRosterMax; ++i) s_roster[i] = (i < count && paths && paths[i]) ? paths[i] : "";
  s_roster_count = count;
  s_selected = (selected >= 1 && selected <= count) ? selected : 0;
}
int cdrom_disc_roster_count() { return s_roster_count; }
int cdrom_disc_selected() { return s_selected; }
const char* cdrom_disc_roster_path(int disc) {
  if (disc < 1 || disc > s_roster_count) return nullptr;
  return s_roster[disc - 1].c_str();
}
void cdrom_disc_scope_tokens_set(const int32_t* tokens, int count) {
  for (int i = 0; i < kCdromRosterMax; ++i) s_scope_tokens[i] = (tokens && i < count) ? tokens[i] : 0;
}

void cdrom_register_warm_route(int32_t, const uint32_t*, int, int32_t) {}
void cdrom_set_game_speed(int divisor) { s_game_speed = divisor; }
void cdrom_set_instant_rate(int sectors) {
  s_instant_rate = sectors < 1 ? 1 : (sectors > 4096 ? 4096 : sectors);
}
int cdrom_get_instant_rate() { return s_instant_rate; }
