/*
 * Builds a text key from a file's device, inode, size, modification time and change time, so two
 * keys are equal only when all five match.
 */
#include "base/file_identity.h"

#include <cstdio>

namespace psx {

std::string stat_identity(const struct stat& st) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%llu %llu %lld %lld.%09ld %lld.%09ld", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
                static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
                static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec);
  return buf;
}

}  // namespace psx
