// Seam: the drive's read timing is not built yet, so it has no boot speed to
// leave; being told that the game started changes nothing.
#include "cdrom/cdrom_game_start.h"

void cdrom_notify_game_started() {}
