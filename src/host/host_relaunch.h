#pragma once
// Self-relaunch: re-executes the program with its arguments plus extras.
// Neither returns when the re-execution succeeds.
void psx_relaunch_self_with(int argc, char** argv, const char* const* extra, int extra_count);
void psx_relaunch_self(int argc, char** argv);
