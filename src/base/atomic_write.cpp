/*
 * Replaces files in one step: the bytes go to a temporary in the destination's own folder, are
 * synced, and the temporary is then renamed to the final name, so a reader finds either the old
 * content or the new. One path works with full paths, through create_temp_beside and publish_temp;
 * the other walks down from a root folder by descriptors and refuses links on the way. A failed
 * write or rename unlinks the temporary. Its name carries the process id, which
 * remove_stale_temporaries reads back to clear leftovers of processes that are gone.
 */
#include "base/atomic_write.h"

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace psx {
namespace {

// A plain pointer without a lock: set it while no other thread is publishing.
PublishHook s_publish_hook = nullptr;

void set_error(std::string* error_text, const std::string& text) {
  if (error_text) *error_text = text;
}

// The reason a temporary could not be made or written, in words the player
// can act on when the disk is full.
std::string write_failure(int err) {
  return err == ENOSPC || err == EDQUOT ? std::string("the disk is full") : std::string("temporary write failed");
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped. EINTR means
// nothing was written and the call is repeated.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The mode a plainly created file would get: the old file's mode when one is
// being replaced, otherwise 0666 filtered by the process umask.
mode_t target_mode(const std::filesystem::path& dest) {
  struct stat st;
  if (::stat(dest.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  // The umask can be read only by setting it, so it is set to 0 and put back at once. A mask of
  // 022 gives 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

// The caller owns the descriptor returned and must close it, then publish or unlink `tmp_path`.
// After -1 no temporary is left behind.
int create_temp_beside(const std::filesystem::path& dest, std::string* tmp_path, std::string* error_text) {
  if (dest.empty() || !dest.has_filename()) {
    set_error(error_text, "destination has no filename");
    return -1;
  }
  // dest.<pid>.XXXXXX.tmp in the destination's own folder, so the rename never
  // crosses file systems.
  std::string tmpl = dest.string() + "." + std::to_string(::getpid()) + ".XXXXXX.tmp";
  // The 4 is the length of ".tmp" after the six X's. The X's are replaced in place, so from here
  // on `tmpl` is the real name.
  int fd = ::mkostemps(tmpl.data(), 4, O_CLOEXEC);
  if (fd < 0) {
    set_error(error_text, write_failure(errno));
    return -1;
  }
  // mkostemps makes the file readable by its owner alone, and without this the published file
  // would stay so. fchmod ignores the umask, which is why target_mode applies it.
  if (::fchmod(fd, target_mode(dest)) != 0) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    set_error(error_text, "temporary write failed");
    return -1;
  }
  if (tmp_path) *tmp_path = tmpl;
  return fd;
}

// Uses up the temporary either way: it becomes `dest`, or it is unlinked on failure. Its content
// should be synced beforehand, as atomic_write_file does. Without `replace`, a name already taken
// fails with "exists".
bool publish_temp(const std::string& tmp_path, const std::filesystem::path& dest, bool replace, bool sync_folder,
                  std::string* error_text) {
  if (PublishHook hook = s_publish_hook) hook(tmp_path.c_str(), dest.c_str());
  int rc = 0;
  if (replace) {
    rc = ::rename(tmp_path.c_str(), dest.c_str());
  } else {
    // The kernel checks the name and renames in one step; a separate test would leave a gap in
    // which another process could create the file.
    rc = ::renameat2(AT_FDCWD, tmp_path.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without the no-replace rename: a hard link fails the
      // same way when the name is taken.
      rc = ::link(tmp_path.c_str(), dest.c_str());
      // The link gave the file a second name, so the temporary one is dropped.
      if (rc == 0) ::unlink(tmp_path.c_str());
    }
  }
  if (rc != 0) {
    // Saved first, because unlink may overwrite errno.
    const int err = errno;
    ::unlink(tmp_path.c_str());
    set_error(error_text, err == EEXIST ? std::string("exists") : std::string(std::strerror(err)));
    return false;
  }
  if (sync_folder) {
    // Make the rename itself durable; a failure here cannot undo the
    // replacement, so it is not reported.
    std::filesystem::path folder = dest.parent_path();
    // A bare name such as "a.cfg" has an empty parent path, meaning the current folder.
    int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return true;
}

void set_publish_hook(PublishHook hook) { s_publish_hook = hook; }


namespace {

// Writes, syncs and closes a temporary; 0, or the errno of the first step
// that failed.
int write_sync_close(int fd, std::string_view bytes) {
  int err = 0;
  // EIO stands in for an errno of 0, which the caller would take for success.
  if (!write_all(fd, bytes.data(), bytes.size()) || ::fsync(fd) != 0) err = errno ? errno : EIO;
  // Closes even after a failed write, so the caller has no descriptor left to release; an earlier
  // error takes precedence over one from close.
  if (::close(fd) != 0 && err == 0) err = errno ? errno : EIO;
  return err;
}

}  // namespace

bool atomic_write_file(const std::filesystem::path& dest, std::string_view bytes,
                       std::string* error_text) {
  std::string tmp;
  const int fd = create_temp_beside(dest, &tmp, error_text);
  if (fd < 0) return false;
  if (const int err = write_sync_close(fd, bytes)) {
    ::unlink(tmp.c_str());
    set_error(error_text, write_failure(err));
    return false;
  }
  return publish_temp(tmp, dest, true, true, error_text);
}

namespace {

bool all_digits(std::string_view s) {
  if (s.empty() || s.size() > 10) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Hex means lower case here, as "%016llx" writes it. An empty text passes, so the callers check
// the length as well.
bool all_of(std::string_view s, bool hex_only) {
  for (char c : s) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    const bool alnum = hex || (c >= 'A' && c <= 'Z') || (c >= 'g' && c <= 'z');
    if (hex_only ? !hex : !alnum) return false;
  }
  return true;
}

// "<pid>" when `name` is one of this program's temporary names, else "".
std::string_view temporary_pid(std::string_view name) {
  // <name>.tmp.<pid>.<n>
  if (const std::size_t last = name.rfind('.'); last != std::string_view::npos && all_digits(name.substr(last + 1))) {
    // In "save.dat.tmp.812.3" this finds the dot before 812. That position must be at least 5 to
    // leave room for ".tmp" and one character of a name.
    const std::size_t pid_dot = name.rfind('.', last - 1);
    if (pid_dot != std::string_view::npos && pid_dot >= 5 && name.substr(pid_dot - 4, 4) == ".tmp" &&
        all_digits(name.substr(pid_dot + 1, last - pid_dot - 1)))
      return name.substr(pid_dot + 1, last - pid_dot - 1);
    return {};
  }
  // <name>.<pid>.XXXXXX.tmp and .<name>.<pid>.<16 hex>.tmp
  if (name.size() < 5 || name.substr(name.size() - 4) != ".tmp") return {};
  // For "save.dat.812.aB3xYz.tmp" the random part is "aB3xYz" and the pid "812".
  const std::string_view head = name.substr(0, name.size() - 4);
  const std::size_t rand_dot = head.rfind('.');
  if (rand_dot == std::string_view::npos) return {};
  const std::string_view rand = head.substr(rand_dot + 1);
  const bool mkstemp_form = rand.size() == 6 && all_of(rand, false);
  const bool beneath_form = rand.size() == 16 && all_of(rand, true) && name[0] == '.';
  if (!mkstemp_form && !beneath_form) return {};
  const std::size_t pid_dot = head.rfind('.', rand_dot - 1);
  // A dot at position 0 would leave no file name in front of the pid.
  if (pid_dot == std::string_view::npos || pid_dot == 0) return {};
  const std::string_view pid = head.substr(pid_dot + 1, rand_dot - pid_dot - 1);
  return all_digits(pid) ? pid : std::string_view{};
}

// Signal 0 sends nothing and just tests whether the process exists; EPERM means it does but
// belongs to another user. Zero and negative numbers would address process groups, so they count
// as running and the file stays.
bool process_running(long pid) {
  if (pid <= 0) return true;  // not a process of ours: leave it
  if (pid == static_cast<long>(::getpid())) return true;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

// Looks at the folder's direct entries and answers how many files were removed; 0 also when the
// folder cannot be opened.
int remove_stale_temporaries(const std::filesystem::path& folder) {
  if (folder.empty()) return 0;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return 0;
  const int dfd = ::dirfd(d);
  int removed = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view pid = temporary_pid(e->d_name);
    // strtol needs a terminated string, which a view into the name is not, hence the copy.
    if (pid.empty() || process_running(std::strtol(std::string(pid).c_str(), nullptr, 10))) continue;
    struct stat st {};
    // Links and folders that merely carry a temporary's name are left alone.
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlinkat(dfd, e->d_name, 0) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

namespace {

// A file descriptor closed with its holder.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // Closes the folder held so far before taking the new one, which is how a walk steps down
  // without piling up descriptors. The source is set to -1 so that its destructor does not close
  // the same descriptor.
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd >= 0) ::close(fd);
      fd = other.fd;
      other.fd = -1;
    }
    return *this;
  }
};

// The parts of a relative path inside a folder: false (with the reason)
// for an absolute path or a part that is empty, "." or "..".
bool parts_beneath(const std::filesystem::path& relative, std::vector<std::string>* parts,
                   std::string* error_text) {
  if (relative.is_absolute()) {
    set_error(error_text, "path must stay inside its folder");
    return false;
  }
  for (const std::filesystem::path& part : relative) {
    const std::string& text = part.native();
    // A trailing slash yields an empty last part, so "a/b/" is refused. A NUL would end the name
    // early in the system call: "..", NUL, "x" would pass as a name and open "..".
    if (text.empty() || text == "." || text == ".." || text.find('\0') != std::string::npos) {
      set_error(error_text, "path must stay inside its folder");
      return false;
    }
    parts->push_back(text);
  }
  return true;
}

// Opens the folder `name` inside `dir` without following a link; false with
// the reason.
bool enter_folder(Fd* dir, const std::string& name, std::string* error_text) {
  // O_NOFOLLOW guards just the last component of a path, so this must be given one part at a time.
  Fd next(::openat(dir->fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (next.fd < 0) {
    const int err = errno;
    set_error(error_text, err == ELOOP || err == ENOTDIR
                              ? "path must stay inside its folder (a part of it is a link or not a folder)"
                              : std::string("folder cannot be opened: ") + std::strerror(err));
    return false;
  }
  *dir = std::move(next);
  return true;
}

// The root itself may be reached through links; the limits apply to the parts below it.
bool open_root(const std::filesystem::path& root, Fd* dir, std::string* error_text) {
  *dir = Fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir->fd >= 0) return true;
  set_error(error_text, std::string("folder cannot be opened: ") + std::strerror(errno));
  return false;
}

}  // namespace

bool make_folders_beneath(const std::filesystem::path& root, const std::filesystem::path& relative,
                          std::string* error_text) {
  std::vector<std::string> parts;
  if (root.empty() || !parts_beneath(relative, &parts, error_text)) return false;
  Fd dir(-1);
  if (!open_root(root, &dir, error_text)) return false;
  for (const std::string& part : parts) {
    // A name that exists is accepted here, and enter_folder then refuses it if it is a link or a
    // file. Folders made before a failure stay.
    if (::mkdirat(dir.fd, part.c_str(), 0777) != 0 && errno != EEXIST) {
      set_error(error_text, std::string("folder cannot be made: ") + std::strerror(errno));
      return false;
    }
    if (!enter_folder(&dir, part, error_text)) return false;
  }
  return true;
}

// The folders on the way must exist already; make_folders_beneath can make them.
bool atomic_write_beneath(const std::filesystem::path& root, const std::filesystem::path& relative,
                          std::string_view bytes, std::string* error_text) {
  if (root.empty() || relative.empty() || relative.is_absolute() || !relative.has_filename()) {
    set_error(error_text, "destination has no filename");
    return false;
  }
  std::vector<std::string> parts;
  if (!parts_beneath(relative, &parts, error_text)) return false;
  Fd dir(-1);
  if (!open_root(root, &dir, error_text)) return false;
  // Stops before the last part: "a/b/c.bin" enters a, then b, and leaves "c.bin" as the name to
  // write.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i)
    if (!enter_folder(&dir, parts[i], error_text)) return false;
  const std::string& name = parts.back();

  // .<name>.<pid>.<random>.tmp beside the destination, created exclusively.
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
    unsigned long long r = 0;
    // Without random bytes the name comes from the pid and the attempt number, so each retry still
    // tries another one.
    if (::getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r))
      r = static_cast<unsigned long long>(::getpid()) * 2654435761u + static_cast<unsigned>(attempt);
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%d.%016llx.tmp", static_cast<int>(::getpid()), r);
    tmp = "." + name + suffix;
    // O_EXCL refuses any existing entry, links included. The mode is 0666 less the umask; an old
    // file's mode is not consulted on this path.
    fd = ::openat(dir.fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    set_error(error_text, write_failure(errno));
    return false;
  }
  if (const int err = write_sync_close(fd, bytes)) {
    ::unlinkat(dir.fd, tmp.c_str(), 0);
    set_error(error_text, write_failure(err));
    return false;
  }
  // Both names are relative to the descriptor already open, so the rename stays in that folder
  // even if its path changes meanwhile. A link at the destination is replaced, not followed.
  if (::renameat(dir.fd, tmp.c_str(), dir.fd, name.c_str()) != 0) {
    const int err = errno;
    ::unlinkat(dir.fd, tmp.c_str(), 0);
    set_error(error_text, std::strerror(err));
    return false;
  }
  ::fsync(dir.fd);
  return true;
}

}  // namespace psx
