#pragma once
// Freeze dumps: the record that names the back end, the pause flag of the
// freeze classification, and the fatal dump.

// A null or empty name is ignored; otherwise the back-end name becomes its
// first 31 characters.
void freeze_heartbeat_start(const char* name);
// The current back-end name ("psx-runtime" until started).
const char* freeze_heartbeat_backend_name();
// Stored as 0 or 1 around menus, pauses and the netplay start barrier.
void freeze_heartbeat_set_paused(int paused);
int freeze_heartbeat_paused();
// Writes the fatal freeze dump once per process.
void freeze_heartbeat_fatal_dump(const char* reason);
