#pragma once
// CD bisection of a netplay divergence hunt, as the CD-ROM drive asks it.

// 1 while CD bisection is on for the running match and its simulation tick
// lies in the bisection window (the drive then writes its per-command lines);
// 0 otherwise, and always 0 without a match.
int psx_netplay_cd_bisect_active();
