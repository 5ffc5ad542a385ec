#pragma once
// Start-up's widescreen step: every [widescreen] value of the game
// configuration handed to the widescreen run-time, once, before guest code
// runs. The anchor address, HUD sprite squash and native-wide choice are
// kept for the projection refresh, which passes them on when it engages.

#include "config/config_loader.h"

// The setters before the instruction-site tables of the run-time's own
// (draw distance, mod immediates) and those after them.
void apply_widescreen_head(const KestralonV4::GameConfig& cfg);
void apply_widescreen_tail(const KestralonV4::GameConfig& cfg);
