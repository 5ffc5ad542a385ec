#pragma once
// Fast-forward preference of the settings.

// Clamps a preference to 1..5 in steps of a tenth (4 when not finite).
double psx_fast_forward_preference(double value);
