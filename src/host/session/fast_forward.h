#pragma once
// Fast-forward: the player's preference and multiplier, the latch of the
// toggle, and whether the current frame runs fast.

// Clamps a preference to 1..5 in steps of a tenth (4 when not finite).
double psx_fast_forward_preference(double value);

// The preference (from the settings), the toggle mode of the key and the
// latch (fast-forward locked on by the toggle or a fast replay).
extern double g_fast_forward_preference;
extern int g_fast_forward_toggle_mode;
extern int g_manual_turbo_latched;
// 1 on frames that run fast (fast-forward, turbo loads or FMV skip).
extern int s_presentation_fast_forward;
int psx_presentation_fast_forward();

// The fast-forward rate, -1 for unlimited: PSX_FAST_FORWARD_SPEED ("max",
// "MAX" or "0" unlimited, else 1..16 to a tenth), else the preference.
double manual_fast_forward_multiplier();

// Flips the latch with an on-screen message.
void fast_forward_toggle_flip();
