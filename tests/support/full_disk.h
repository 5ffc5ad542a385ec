#pragma once
// Work done on a full disk, for the tests of what a writer says then. The
// work runs in a child process, in one of two ways:
//
// - mounted: the child takes a mount namespace of its own (as root, or inside
//   a user namespace where the system lets a user make one), mounts a small
//   tmpfs over the folder and fills it to the last byte, so every write there
//   fails as it fails on a full disk;
// - injected: the folder stays as it is and the program's own writers fail
//   with ENOSPC (psx::set_write_fault_for_tests), the error a full disk
//   gives them. This way needs no privilege, so it runs everywhere.
//
// Both run the same work; a test runs it both ways and expects the same.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/atomic_write.h"

namespace test_files {

enum class FullDisk { mounted, injected };

inline const char* full_disk_name(FullDisk how) { return how == FullDisk::mounted ? "mounted" : "injected"; }

struct FullDiskRun {
  bool unavailable = false;  // mounted, where the system allows no mount
  bool ran = false;          // the work ran to its end
  std::string result;        // what the work returned, or why the child failed
};

namespace full_disk_detail {

inline bool put(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// In the child: a private tmpfs over `folder`, filled. False when the
// system does not allow it.
inline bool mount_full_tmpfs(const std::filesystem::path& folder) {
  if (::geteuid() != 0) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    put("/proc/self/setgroups", "deny");
    if (!put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
      return false;
  } else if (::unshare(CLONE_NEWNS) != 0) {
    return false;
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  if (::mount("kestralon-full-disk", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0755") != 0)
    return false;
  return true;
}

// Fills the file system of `folder` to its last byte.
inline bool fill(const std::filesystem::path& folder) {
  const int fd = ::open((folder / ".filler").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::vector<char> block(4096, 'x');
  for (;;) {
    const ssize_t n = ::write(fd, block.data(), block.size());
    if (n > 0) continue;
    const bool full = n < 0 && errno == ENOSPC;
    ::close(fd);
    return full;
  }
}

}  // namespace full_disk_detail

// Runs `prepare` and then `work` on `folder` (an existing, empty folder)
// made full the way `how` says, in a child process; `prepare` makes what
// the work needs before the disk fills. The child's changes to the process
// (the write fault, a mount) end with it.
inline FullDiskRun on_full_disk(FullDisk how, const std::filesystem::path& folder,
                                const std::function<void(const std::filesystem::path&)>& prepare,
                                const std::function<std::string(const std::filesystem::path&)>& work) {
  FullDiskRun run;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return run;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return run;
  }
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (how == FullDisk::mounted && !full_disk_detail::mount_full_tmpfs(folder)) ::_exit(3);
    if (prepare) prepare(folder);
    if (how == FullDisk::mounted) {
      if (!full_disk_detail::fill(folder)) ::_exit(4);
    } else {
      psx::set_write_fault_for_tests(ENOSPC);
    }
    const std::string result = work(folder);
    std::size_t at = 0;
    while (at < result.size()) {
      const ssize_t n = ::write(pipe_fds[1], result.data() + at, result.size() - at);
      if (n <= 0) ::_exit(5);
      at += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n > 0) {
      run.result.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  run.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.unavailable = how == FullDisk::mounted && WIFEXITED(status) && WEXITSTATUS(status) == 3;
  if (!run.ran && !run.unavailable) run.result = "the full-disk child failed (status " + std::to_string(status) + ")";
  return run;
}

}  // namespace test_files
