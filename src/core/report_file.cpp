/*
 * Builds a file under a temporary name and moves it over the destination only once every byte is
 * written and synced. Open fills the state, writes gather in the caller's buffer, and commit or
 * abandon ends the file. The first failed write sets a sticky flag that turns later writes into
 * no-ops and makes commit delete the temporary.
 */
#include "core/report_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/sig_format.h"

namespace {

bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

bool psx_report_file_open(PsxReportFile* f, const char* dest, char* buf, std::size_t cap) {
  if (!f || !dest || !*dest) return false;
  *f = PsxReportFile{};
  f->buf = buf;
  f->cap = buf ? cap : 0;
  // A result that fills the array or more means the name was cut, so the open is refused.
  if (psx::sig_snprintf(f->dest, sizeof f->dest, "%s", dest) >= sizeof f->dest) return false;
  if (psx::sig_snprintf(f->tmp, sizeof f->tmp, "%s.%d.tmp", dest, static_cast<int>(::getpid())) >=
      sizeof f->tmp)
    return false;
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  f->fd = ::open(f->tmp, flags, 0666);
  if (f->fd < 0 && errno == EEXIST) {
    // A leftover of an earlier process with the same id: it is ours to drop.
    ::unlink(f->tmp);
    f->fd = ::open(f->tmp, flags, 0666);
  }
  return f->fd >= 0;
}

void psx_report_file_flush(PsxReportFile* f) {
  if (!f || f->fd < 0) return;
  // After a failure the bytes are dropped, yet the length still returns to 0.
  if (f->len > 0 && !f->failed && !write_all(f->fd, f->buf, f->len)) f->failed = true;
  f->len = 0;
}

void psx_report_file_write(PsxReportFile* f, const void* data, std::size_t n) {
  if (!f || f->fd < 0 || f->failed || n == 0) return;
  const char* p = static_cast<const char*>(data);
  // With cap 100 and len 90, 20 more bytes flush the 90 first, then start the buffer anew. Data
  // larger than the buffer goes straight out, which also covers a null buffer, whose cap is 0.
  if (f->len + n > f->cap) {
    psx_report_file_flush(f);
    if (n > f->cap) {
      if (!write_all(f->fd, p, n)) f->failed = true;
      return;
    }
  }
  std::memcpy(f->buf + f->len, p, n);
  f->len += n;
}

void psx_report_file_puts(PsxReportFile* f, const char* text) {
  if (text) psx_report_file_write(f, text, std::strlen(text));
}

void psx_report_file_abandon(PsxReportFile* f) {
  if (!f || f->fd < 0) return;
  ::close(f->fd);
  f->fd = -1;
  ::unlink(f->tmp);
}

bool psx_report_file_commit(PsxReportFile* f) {
  if (!f || f->fd < 0) return false;
  psx_report_file_flush(f);
  bool ok = !f->failed && ::fsync(f->fd) == 0;
  // Close comes first in the expression so that the descriptor is released even when ok is already
  // false.
  ok = ::close(f->fd) == 0 && ok;
  f->fd = -1;
  ok = ok && std::rename(f->tmp, f->dest) == 0;
  if (!ok) ::unlink(f->tmp);
  return ok;
}

bool psx_report_file_write_whole(const char* dest, const char* data, std::size_t n) {
  PsxReportFile f;
  if (!psx_report_file_open(&f, dest, nullptr, 0)) return false;
  psx_report_file_write(&f, data, n);
  return psx_report_file_commit(&f);
}
