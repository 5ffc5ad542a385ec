#pragma once
// CD bisection of a netplay divergence hunt (PSX_RB_CD_BISECT,
// PSX_RB_CD_BISECT_ARM): a window of ticks, and an arm after a media flush,
// during which every ended tick writes one line of the drive's state.

// 1 while CD bisection is on and the current tick lies in the window or
// before the arm's end (the drive then writes its per-command lines);
// outside a match the tick counts as 0.
int psx_netplay_cd_bisect_active();
// Arms the trace from `tick` for `span` ticks (0: the configured span, 48 by
// default).
void psx_netplay_cd_bisect_arm(unsigned tick, unsigned span);
