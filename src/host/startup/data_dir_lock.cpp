/*
 * Keeps at most one folder's lock per process: s_fd and s_held_path change together, and an s_fd
 * of -1 means nothing is held. Acquiring builds the path, tries the lock and stores the new pair
 * only on success; releasing closes the descriptor, which drops the lock and leaves the file in
 * place.
 */
#include "host/startup/data_dir_lock.h"

#include "base/lock_file.h"

#include <unistd.h>

namespace {

int s_fd = -1;            // the lock file while this process holds it
std::string s_held_path;  // its path

std::string lock_path(const std::string& folder) {
  // An empty folder gives the bare file name, relative to the working directory.
  if (folder.empty() || folder.back() == '/') return folder + kDataDirLockName;
  return folder + "/" + kDataDirLockName;
}

}  // namespace

DataDirLockResult data_dir_lock_acquire(const std::string& folder) {
  const std::string path = lock_path(folder);
  if (s_fd >= 0 && path == s_held_path) return {DataDirLock::taken, 0, {}};
  psx::LockFileResult lock = psx::take_lock_file(path);
  if (lock.state == psx::LockFileState::held_elsewhere) return {DataDirLock::held_elsewhere, lock.holder, {}};
  if (lock.state == psx::LockFileState::error) return {DataDirLock::error, 0, lock.error};
  // The old lock goes only after the new one is taken, so a refused or failed switch keeps the
  // earlier folder held.
  data_dir_lock_release();
  s_fd = lock.fd;
  s_held_path = path;
  return {DataDirLock::taken, 0, {}};
}

void data_dir_lock_release() {
  if (s_fd < 0) return;
  ::close(s_fd);
  s_fd = -1;
  s_held_path.clear();
}

std::string data_dir_lock_refusal_text(const std::string& folder, pid_t holder) {
  std::string who = holder > 0 ? "another Kestralon (process " + std::to_string(holder) + ")" : "another Kestralon";
  return "The data folder is in use by " + who +
         ". Both would write the same memory cards, savestates and settings, so only one can run at a "
         "time.\n\n" +
         folder + "\n\nClose the other one, then start this one again, or start this one with --data-dir and "
                  "another folder.";
}
