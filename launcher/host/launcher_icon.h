#pragma once
// A desktop icon for the game: any RGBA picture fitted into a square and
// written as a four-size Windows icon (launcher-icon.ico, always 285,478
// bytes) and a 256 x 256 PNG, and the 16 x 16 icon of the game's save on a
// memory card.

#include <cstdint>

struct LauncherModel;

void launcher_icon_square(const uint8_t* rgba, int width, int height, int side, int nearest, uint8_t* out);
bool launcher_icon_write_ico(const char* path, const uint8_t* rgba, int width, int height, int nearest);
bool launcher_icon_write_png(const char* path, const uint8_t* rgba, int width, int height, int side, int nearest);
bool launcher_icon_from_memcard(const char* card_path, const char* const* serials, int count, uint8_t out[1024],
                                int* block);
// Writes both files into the game folder; returns the status line (also
// kept for the game panel, shown for 8 seconds).
const char* icon_write(LauncherModel* model, const uint8_t* rgba, int width, int height, int nearest);
// The game panel's icon status line and the time (seconds, monotonic) until
// which it shows.
const char* launcher_icon_status(double* until);
