// One running program per data folder: the lock itself (held, held by
// another process, left by a dead one, planted), and two real programs on one
// folder, the second refused before it touches anything there, in a message
// box when it was started without the launcher on a desktop.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host/startup/data_dir_lock.h"
#include "host/host_test_util.h"
#include "host/private_x_server.h"

namespace fs = std::filesystem;
using host_test::read_file;
using host_test::RunResult;
using host_test::TempDir;
using host_test::write_file;

namespace {

class DataDirLockTest : public ::testing::Test {
 protected:
  ~DataDirLockTest() override { data_dir_lock_release(); }
  fs::path lock_file() const { return dir_.path() / kDataDirLockName; }
  TempDir dir_;
};

// A child process that takes the folder's lock and holds it until told to
// end (or ends at once, leaving the file behind).
struct LockHolder {
  pid_t pid = -1;
  int release_fd = -1;
  bool took = false;
  explicit LockHolder(const fs::path& folder) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      // A forked child shares its parent's lock; it asks as a process of its
      // own.
      data_dir_lock_release();
      ::close(ready[0]);
      ::close(release[1]);
      const char took_it = data_dir_lock_acquire(folder.string()).state == DataDirLock::taken ? 1 : 0;
      (void)!::write(ready[1], &took_it, 1);
      char c;
      (void)!::read(release[0], &c, 1);
      _exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char c = 0;
    took = ::read(ready[0], &c, 1) == 1 && c == 1;
    ::close(ready[0]);
    release_fd = release[1];
  }
  void end() {
    if (pid <= 0) return;
    ::close(release_fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
  }
  ~LockHolder() { end(); }
};

TEST_F(DataDirLockTest, TheHolderIsNamedAndTheLockIsTakenOverWhenItEnds) {
  LockHolder first(dir_.path());
  ASSERT_TRUE(first.took);
  EXPECT_EQ(read_file(lock_file()), std::to_string(first.pid) + "\n");

  // Held by another process: refused, naming it, and the file stays its.
  const DataDirLockResult second = data_dir_lock_acquire(dir_.path().string());
  EXPECT_EQ(second.state, DataDirLock::held_elsewhere);
  EXPECT_EQ(second.holder, first.pid);
  EXPECT_EQ(read_file(lock_file()), std::to_string(first.pid) + "\n");
  const std::string text = data_dir_lock_refusal_text(dir_.path().string(), second.holder);
  EXPECT_NE(text.find("in use by another Kestralon (process " + std::to_string(first.pid) + ")"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\n\n" + dir_.path().string() + "\n\n"), std::string::npos) << text;

  // It ended, its pid still in the file: the lock is free and becomes ours.
  const pid_t gone = first.pid;
  first.end();
  EXPECT_EQ(read_file(lock_file()), std::to_string(gone) + "\n");
  EXPECT_EQ(data_dir_lock_acquire(dir_.path().string()).state, DataDirLock::taken);
  EXPECT_EQ(read_file(lock_file()), std::to_string(::getpid()) + "\n");
  // Taking it again in the same process answers at once; a trailing slash
  // names the same folder.
  EXPECT_EQ(data_dir_lock_acquire(dir_.path().string()).state, DataDirLock::taken);
  EXPECT_EQ(data_dir_lock_acquire(dir_.path().string() + "/").state, DataDirLock::taken);
  // And now a child is the one refused, told this process's id.
  LockHolder late(dir_.path());
  EXPECT_FALSE(late.took);
}

// A lock file that names a process but is locked by none (a crash, a power
// cut, a copied folder) is taken over, whatever it held.
TEST_F(DataDirLockTest, AStaleFileIsTakenOver) {
  for (const std::string& stale : {std::string("999999\n"), std::string("garbage"), std::string(),
                                   std::string(4096, '7')}) {
    SCOPED_TRACE(stale.substr(0, 16));
    write_file(lock_file(), stale);
    EXPECT_EQ(data_dir_lock_acquire(dir_.path().string()).state, DataDirLock::taken);
    EXPECT_EQ(read_file(lock_file()), std::to_string(::getpid()) + "\n");
    data_dir_lock_release();
  }
  // A holder whose file names no process is still refused, without a pid.
  write_file(lock_file(), "");
  const int fd = ::open(lock_file().c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const DataDirLockResult r = data_dir_lock_acquire(dir_.path().string());
    _exit(r.state == DataDirLock::held_elsewhere && r.holder == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(fd);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(DataDirLockTest, WhatIsNoLockFileIsAnErrorNotARefusal) {
  fs::create_symlink(dir_.path() / "elsewhere", lock_file());
  DataDirLockResult r = data_dir_lock_acquire(dir_.path().string());
  EXPECT_EQ(r.state, DataDirLock::error);
  EXPECT_FALSE(fs::exists(dir_.path() / "elsewhere"));  // the link is not followed
  fs::remove(lock_file());
  ASSERT_EQ(::mkfifo(lock_file().c_str(), 0600), 0);
  r = data_dir_lock_acquire(dir_.path().string());  // a FIFO is not waited on
  EXPECT_EQ(r.state, DataDirLock::error);
  EXPECT_NE(r.error.find("not a regular file"), std::string::npos) << r.error;
  r = data_dir_lock_acquire((dir_.path() / "missing").string());
  EXPECT_EQ(r.state, DataDirLock::error);
  EXPECT_EQ(r.error, "cannot open the lock file: No such file or directory");
}

// Two real programs on one data folder.
class DataDirLockExe : public ::testing::Test {
 protected:
  DataDirLockExe() {
    const fs::path bin = fs::path(KESTRALON_TESTBIOS_EXE).parent_path();
    fs::create_symlink(KESTRALON_TESTBIOS_EXE, install_.path() / "kestralon");
    for (const char* name : {"game.toml", "keybinds.ini", "config.ini", "input.ini"})
      fs::copy_file(bin / name, install_.path() / name);
    fs::create_directories(data());
  }
  ~DataDirLockExe() override {
    for (pid_t pid : running_) {
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  }
  fs::path data() const { return work_.path() / "data"; }
  std::vector<std::string> args(bool headless) const {
    std::vector<std::string> a = {"--data-dir", data().string(), "--no-launcher", "--bios",
                                  std::string(KESTRALON_TEST_BINARY_DIR) + "/guest/colour_bars_forever.rom"};
    if (headless) a.insert(a.begin(), "--headless");
    return a;
  }
  // Starts the program in the background, its output into `out`.
  pid_t start(const std::vector<std::string>& a, const fs::path& out, const std::map<std::string, std::string>& env) {
    std::vector<std::string> argv_text = {(install_.path() / "kestralon").string()};
    argv_text.insert(argv_text.end(), a.begin(), a.end());
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::size_t eq = entry.find('=');
      if (entry.rfind("PSX_", 0) == 0 || (eq != std::string::npos && env.count(entry.substr(0, eq)))) continue;
      env_text.push_back(entry);
    }
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> argv, envp;
    for (std::string& s : argv_text) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (std::string& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    posix_spawn_file_actions_adddup2(&actions, fd, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, work_.path().c_str());
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fd);
    if (pid > 0) running_.push_back(pid);
    return pid;
  }
  // The wait status of `pid` once it ended within `seconds`, -1 if it did not.
  int wait_for(pid_t pid, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        std::erase(running_, pid);
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  // Every file of the data folder with its size and change time.
  std::map<std::string, std::string> folder_state() const {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(data())) {
      struct stat st {};
      ::lstat(e.path().c_str(), &st);
      files[e.path().string()] = std::to_string(st.st_size) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
                                 std::to_string(st.st_mtim.tv_nsec);
    }
    return files;
  }
  // Starts the first program and waits until its guest runs.
  pid_t start_first() {
    const fs::path out = work_.path() / "first.txt";
    const pid_t pid = start(args(true), out, {});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline &&
           read_file(out).find("executing from PC=") == std::string::npos)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(read_file(out).find("executing from PC="), std::string::npos) << read_file(out);
    return pid;
  }
  TempDir install_;
  TempDir work_;
  std::vector<pid_t> running_;
};

TEST_F(DataDirLockExe, TheSecondProgramOnAFolderStopsBeforeTouchingIt) {
  const pid_t first = start_first();
  ASSERT_GT(first, 0);
  EXPECT_EQ(read_file(data() / kDataDirLockName), std::to_string(first) + "\n");
  const auto before = folder_state();
  const RunResult second = host_test::run_program(install_.path() / "kestralon", args(true), work_.path());
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("Already running: The data folder is in use by another Kestralon (process " +
                            std::to_string(first) + ")"),
            std::string::npos)
      << second.err;
  EXPECT_NE(second.err.find("kestralon: start refused (already_running)\n"), std::string::npos) << second.err;
  // Nothing in the folder was created, written or removed by the second one.
  EXPECT_EQ(folder_state(), before);

  // Once the first one is gone (killed: its lock file stays), the folder is
  // free again.
  ::kill(first, SIGKILL);
  ASSERT_NE(wait_for(first, 20), -1);
  EXPECT_EQ(read_file(data() / kDataDirLockName), std::to_string(first) + "\n");
  const pid_t third = start(args(true), work_.path() / "third.txt", {{"PSX_EXIT_AFTER_MS", "300"}});
  const int status = wait_for(third, 60);
  ASSERT_NE(status, -1);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(work_.path() / "third.txt");
  EXPECT_EQ(read_file(work_.path() / "third.txt").find("already_running"), std::string::npos);
}

// Started without the launcher on a desktop, the refused program says why in
// the message box the launcher's start would show, not on standard error
// alone; started unattended it never waits for a box.
TEST_F(DataDirLockExe, WithoutTheLauncherOnADesktopTheRefusalIsShownInABox) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  host_test::PrivateXServer x;
  if (!x.ok()) GTEST_SKIP() << "no Xvfb";
  const pid_t first = start_first();
  ASSERT_GT(first, 0);

  const RunResult unattended =
      host_test::run_program(install_.path() / "kestralon", args(false), work_.path(), {{"PSX_NO_LAUNCHER", "1"}});
  EXPECT_EQ(unattended.status, 1) << unattended.err;

  const fs::path out = work_.path() / "second.txt";
  const pid_t second = start(args(false), out, {{"DISPLAY", std::getenv("DISPLAY")}});
  ASSERT_GT(second, 0);
  bool shown = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!shown && std::chrono::steady_clock::now() < deadline) {
    shown = !test_files::command_output("xdotool search --name '^Already running$' 2>/dev/null").empty();
    if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(shown) << read_file(out);
  // The box holds the program until the player closes it.
  EXPECT_EQ(wait_for(second, 0), -1);
  ::kill(second, SIGKILL);
  wait_for(second, 20);
  EXPECT_NE(read_file(out).find("Already running: The data folder is in use"), std::string::npos) << read_file(out);
}

}  // namespace
