#pragma once
// What the drive is told when the game's own code starts.

// The game's own code has started: the drive leaves the boot speed divisor
// for the game's.
void cdrom_notify_game_started();
