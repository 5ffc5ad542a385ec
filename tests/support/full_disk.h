#pragma once
// A folder on a disk without room, for the tests of what a full disk does
// to a save: a small tmpfs mounted on the folder and then filled, or, where
// this process may not mount (no CAP_SYS_ADMIN), the write shim's full
// folder (full_disk_shim.c, linked into the test executable): writes into
// the folder fail with ENOSPC either way. make_room() frees the disk, fill()
// fills it again; the destructor unmounts or disarms and leaves the folder
// as an empty folder.

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace test_files {

class FullDisk {
 public:
  // The shim only: the way a test takes where it may not mount, also
  // where it may.
  enum Way { mount_where_allowed, shim_only };

  explicit FullDisk(const std::filesystem::path& folder, Way way = mount_where_allowed) {
    std::filesystem::create_directories(folder);
    // As the system names the files written there (the shim compares them).
    folder_ = std::filesystem::canonical(folder);
    // KESTRALON_TEST_NO_MOUNT takes the shim's way where mounting works too
    // (to try the way CI may take).
    const char* no_mount = std::getenv("KESTRALON_TEST_NO_MOUNT");
    mounted_ = way == mount_where_allowed && !(no_mount && *no_mount) &&
               ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=512k,mode=0755") == 0;
    if (!mounted_) {
      const char* old = std::getenv(kEnv);
      had_env_ = old != nullptr;
      if (old) old_env_ = old;
      ::setenv(kEnv, folder_.c_str(), 1);
    }
  }
  ~FullDisk() {
    make_room();
    fail_syncs(false);
    if (mounted_) {
      ::umount2(folder_.c_str(), MNT_DETACH);
    } else if (had_env_) {
      ::setenv(kEnv, old_env_.c_str(), 1);
    } else {
      ::unsetenv(kEnv);
    }
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  // A real file system was mounted (else the shim fails the writes).
  bool mounted() const { return mounted_; }
  const std::filesystem::path& folder() const { return folder_; }

  void fill() {
    if (!mounted_) {
      const int fd = ::open(marker().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
      return;
    }
    const int fd = ::open((folder_ / ".filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::vector<char> block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    // The last partial page too.
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
  }
  // The shim's way only: writes go through, but synchronising a file to
  // disk fails (EIO), as on a disk that cached the bytes and then could not
  // store them. `on` false ends it.
  void fail_syncs(bool on) {
    const std::string at = folder_.string() + ".unsynced";
    if (on) {
      const int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
    } else {
      std::error_code ec;
      std::filesystem::remove(at, ec);
    }
  }
  void make_room() {
    std::error_code ec;
    if (mounted_)
      std::filesystem::remove(folder_ / ".filler", ec);
    else
      std::filesystem::remove(marker(), ec);
  }

 private:
  static constexpr const char* kEnv = "KESTRALON_TEST_FULL_DIR";
  std::string marker() const { return folder_.string() + ".full"; }

  std::filesystem::path folder_;
  bool mounted_ = false;
  bool had_env_ = false;
  std::string old_env_;
};

}  // namespace test_files
