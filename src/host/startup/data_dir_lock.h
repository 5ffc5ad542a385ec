#pragma once
// One running program per data folder. Two programs on one folder would both
// write its memory cards, savestates and settings, and the last writer would
// win; the second one is told which process holds the folder and stops
// before it touches any of them.
//
// The lock is an exclusive advisory lock (flock) on ".kestralon.lock" in the
// data folder, held for the life of the process (closed on exec, so a
// relaunch of the program takes it again). The file holds the holder's
// process id, for the message of the one refused. The kernel drops the lock
// of a process that ended, however it ended, so a lock file a dead process
// left behind is taken over as it stands.

#include <string>
#include <sys/types.h>

inline constexpr const char* kDataDirLockName = ".kestralon.lock";

enum class DataDirLock { taken, held_elsewhere, error };

struct DataDirLockResult {
  DataDirLock state = DataDirLock::error;
  // held_elsewhere: the process id the lock file names (0 when it names none).
  pid_t holder = 0;
  // error: what failed, with the system's text.
  std::string error;
};

// Takes the lock of `folder` for this process. Taking it again while this
// process holds the same folder's lock answers `taken` at once.
DataDirLockResult data_dir_lock_acquire(const std::string& folder);

// Gives the lock back (tests; the program keeps it until it ends).
void data_dir_lock_release();

// The refusal's text for a folder another process holds.
std::string data_dir_lock_refusal_text(const std::string& folder, pid_t holder);
