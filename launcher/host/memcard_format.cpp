// A blank, formatted 128 KiB memory-card image for a new card. The card is
// written whole to an exclusively created temporary file beside the path
// and then linked onto the path, so an existing file is never replaced and
// a failed write leaves no file behind.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/atomic_write.h"
#include "input/memcard.h"
#include "launcher/launcher_model.h"

int zelvarui_memcard_format_file(const char* path) { return zelvarui_memcard_format_file_why(path, nullptr); }

int zelvarui_memcard_format_file_why(const char* path, std::string* why) {
  std::string ignored;
  std::string& reason = why ? *why : ignored;
  reason.clear();
  if (!path || !*path) {
    reason = "no file name";
    return -1;
  }
  uint8_t* image = static_cast<uint8_t*>(std::malloc(kMemcardBytes));
  if (!image) {
    reason = "out of memory";
    return -1;
  }
  memcard_format(image);
  std::string tmp;
  const int fd = psx::create_temp_beside(path, &tmp, &reason);
  bool ok = fd >= 0;
  if (ok) {
    size_t done = 0;
    while (ok && done < kMemcardBytes) {
      const ssize_t n = ::write(fd, image + done, kMemcardBytes - done);
      ok = n > 0;
      if (ok) done += static_cast<size_t>(n);
    }
    if (!ok) reason = "the card could not be written in full";
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) {
      ok = psx::publish_temp(tmp, path, /*replace=*/false, /*sync_folder=*/true, &reason);
    } else {
      if (reason.empty()) reason = "the card could not be saved to the disk";
      ::unlink(tmp.c_str());
    }
  }
  std::free(image);
  return ok ? 0 : -1;
}
