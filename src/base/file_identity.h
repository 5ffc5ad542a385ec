#pragma once
// A file's identity as text: what tells a file read earlier from one that
// may have changed since (a new file in its place, or a write to it).
#include <string>

#include <sys/stat.h>

namespace psx {

// "dev ino size mtime ctime" of these attributes (times with nanoseconds).
std::string stat_identity(const struct stat& st);

}  // namespace psx
