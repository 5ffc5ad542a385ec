// The overlay worker's environment files (.kestralon.env, .env): which may be
// read at all, and what they say about the capture store.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "host/startup/host_paths.h"
#include "host/overlay/overlay_worker.h"

namespace fs = std::filesystem;

// The outputs are written only when their key appears, so values the caller put in beforehand
// survive and also count towards the result.
bool parse_overlay_env_text(const std::string& text, std::string* captures, std::string* capture_root) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The last line may lack a newline; it then ends with the text.
    if (end == std::string::npos) end = text.size();
    const std::string line = trim_copy(std::string_view(text).substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    // Only the first '=' splits, so PSX_OVERLAY_CAPTURES=a=b yields the value a=b. Lines without
    // one are ignored.
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim_copy(std::string_view(line).substr(0, eq));
    std::string value = trim_copy(std::string_view(line).substr(eq + 1));
    // One matching pair of quotes is removed. The size check keeps a lone quote character from
    // counting as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (key == "PSX_OVERLAY_CAPTURES")
      *captures = value;
    else if (key == "PSX_OVERLAY_CAPTURE_ROOT")
      *capture_root = value;
  }
  return !captures->empty() || !capture_root->empty();
}

// False with an empty reason means the file could not be examined, which callers can pass over
// silently; the other refusals fill in the reason.
bool overlay_env_file_trusted(const fs::path& path, std::string* why) {
  if (why) why->clear();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;  // not there: nothing to say
  char text[128];
  if (!S_ISREG(st.st_mode)) {
    if (why) *why = "not a regular file";
    return false;
  }
  if (st.st_uid != ::getuid() && st.st_uid != 0) {
    std::snprintf(text, sizeof text, "owned by user %u, not by this user", static_cast<unsigned>(st.st_uid));
    if (why) *why = text;
    return false;
  }
  // Either write bit is enough to refuse: mode 0664 fails on the group bit, 0644 passes.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    if (why) *why = "writable by other users";
    return false;
  }
  return true;
}

