#include "base/atomic_write.h"

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace psx {
namespace {

void set_error(std::string* error_text, const std::string& text) {
  if (error_text) *error_text = text;
}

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
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

bool atomic_write_file(const std::filesystem::path& dest, std::string_view bytes,
                       std::string* error_text) {
  if (dest.empty() || !dest.has_filename()) {
    set_error(error_text, "destination has no filename");
    return false;
  }

  // dest.<pid>.XXXXXX.tmp in the destination's own folder, so the rename never
  // crosses file systems.
  std::string tmpl = dest.string() + "." + std::to_string(::getpid()) + ".XXXXXX.tmp";
  int fd = ::mkstemps(tmpl.data(), 4);
  if (fd < 0) {
    set_error(error_text, "temporary write failed");
    return false;
  }

  bool ok = ::fchmod(fd, target_mode(dest)) == 0;
  ok = ok && write_all(fd, bytes.data(), bytes.size());
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    ::unlink(tmpl.c_str());
    set_error(error_text, "temporary write failed");
    return false;
  }

  if (::rename(tmpl.c_str(), dest.c_str()) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    set_error(error_text, std::strerror(err));
    return false;
  }

  // Make the rename itself durable; a failure here cannot undo the replacement,
  // so it is not reported.
  std::filesystem::path folder = dest.parent_path();
  int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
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
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd >= 0) ::close(fd);
      fd = other.fd;
      other.fd = -1;
    }
    return *this;
  }
};

}  // namespace

bool atomic_write_beneath(const std::filesystem::path& root, const std::filesystem::path& relative,
                          std::string_view bytes, std::string* error_text) {
  if (root.empty() || relative.empty() || relative.is_absolute() || !relative.has_filename()) {
    set_error(error_text, "destination has no filename");
    return false;
  }
  std::vector<std::string> parts;
  for (const std::filesystem::path& part : relative) {
    const std::string& text = part.native();
    if (text.empty() || text == "." || text == ".." || text.find('\0') != std::string::npos) {
      set_error(error_text, "path must stay inside its folder");
      return false;
    }
    parts.push_back(text);
  }

  Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) {
    set_error(error_text, std::string("folder cannot be opened: ") + std::strerror(errno));
    return false;
  }
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    Fd next(::openat(dir.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd < 0) {
      const int err = errno;
      set_error(error_text, err == ELOOP || err == ENOTDIR
                                ? "path must stay inside its folder (a part of it is a link or not a folder)"
                                : std::string("folder cannot be opened: ") + std::strerror(err));
      return false;
    }
    dir = std::move(next);
  }
  const std::string& name = parts.back();

  // .<name>.<pid>.<random>.tmp beside the destination, created exclusively.
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
    unsigned long long r = 0;
    if (::getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r))
      r = static_cast<unsigned long long>(::getpid()) * 2654435761u + static_cast<unsigned>(attempt);
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%d.%016llx.tmp", static_cast<int>(::getpid()), r);
    tmp = "." + name + suffix;
    fd = ::openat(dir.fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    set_error(error_text, "temporary write failed");
    return false;
  }
  bool ok = write_all(fd, bytes.data(), bytes.size());
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    ::unlinkat(dir.fd, tmp.c_str(), 0);
    set_error(error_text, "temporary write failed");
    return false;
  }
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
