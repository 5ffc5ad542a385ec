#pragma once
// A lock file that keeps two programs of one program set from running from
// the same folder at once (they share the memory cards).

// 1 when this process holds the folder's lock, 0 when another process holds
// it, -1 on an error (the caller then carries on without the lock).
int psx_program_set_lock_acquire(const char* folder);
