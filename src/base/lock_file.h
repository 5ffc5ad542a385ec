#pragma once
// An exclusive advisory lock (flock) on a small file that names the process
// holding it: one program at a time on a folder or a file that two programs
// would otherwise both rewrite. The kernel drops the lock of a process that
// ended, however it ended, so a lock file a dead process left behind is
// taken over as it stands. The descriptor is closed on exec.

#include <sys/types.h>

#include <string>

namespace psx {

enum class LockFileState { taken, held_elsewhere, error };

struct LockFileResult {
  LockFileState state = LockFileState::error;
  // taken: the open lock file; the lock lasts until it is closed.
  int fd = -1;
  // held_elsewhere: the process id the lock file names (0 when it names none).
  pid_t holder = 0;
  // error: what failed, with the system's text.
  std::string error;
};

// Opens (creating, mode 0644) the regular file at `path`, never following a
// link or waiting on a FIFO planted under the name, locks it without waiting
// and writes this process's id into it.
LockFileResult take_lock_file(const std::string& path);

}  // namespace psx
