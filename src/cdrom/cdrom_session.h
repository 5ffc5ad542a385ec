#pragma once
// The CD-ROM drive as the session sets it up: the disc it mounts, the disc
// roster of a multi-disc game, warm read routes and the game's disc speed.

#include <cstdint>

// Mounts the disc image at `disc_path` (null: an empty drive).
void cdrom_init(const char* disc_path);
// 1 when a disc is mounted and the lid is closed.
int cdrom_has_disc();
// The function asked, before an interrupt is presented, whether a guest
// exception handler is running.
void cdrom_set_exception_probe(int (*probe)());

inline constexpr int kCdromRosterMax = 8;
// Up to 8 disc image paths and the selected disc (1-based).
void cdrom_disc_roster_set(const char* const* paths, int count, int selected);
int cdrom_disc_roster_count();
// 1-based; 0 when none is selected.
int cdrom_disc_selected();
// The image path of disc `disc` (1-based); null when out of range.
const char* cdrom_disc_roster_path(int disc);
// Up to 8 savestate scope tokens, one per roster disc.
void cdrom_disc_scope_tokens_set(const int32_t* tokens, int count);

// A warm route: from `start_lba` on, the listed sectors are read ahead at
// `sectors_per_frame`.
void cdrom_register_warm_route(int32_t start_lba, const uint32_t* lbas, int count, int32_t sectors_per_frame);
// Speed divisor: 0 instant, 1 the drive's own, 2 or 4 faster.
void cdrom_set_game_speed(int divisor);
// Sectors per frame while instant (clamped to 1..4096).
void cdrom_set_instant_rate(int sectors);
int cdrom_get_instant_rate();
