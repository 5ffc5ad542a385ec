/*
 * Fetches a disc's cover picture by its serial and stores it at a given destination. Serials are
 * normalised, turned into addresses under a configurable base, downloaded one after another to a
 * ".part" file, checked as PNG or JPEG and renamed into place. The blocking call and the
 * background job share that path and differ only in who waits. The job's state sits behind one
 * mutex and is read by polling. Results are the codes 1 to 8 that launcher_cover_state_text puts
 * into words.
 */
#include "launcher/host/launcher_cover.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "launcher/host/launcher_spawn.h"

#ifndef KESTRALON_COVER_BASE
// Only a default: a build can define its own base, and launcher_cover_set_base(nullptr) returns to
// whichever was compiled in.
#define KESTRALON_COVER_BASE "https://raw.githubusercontent.com/xlenore/psx-covers/main"
#endif

namespace {

std::string s_base = KESTRALON_COVER_BASE;

// The process has one job, guarded by g_cover_lock. The worker runs on its own copies and touches
// these fields only to store its result.
struct CoverJob {
  char serials[4][16];
  int count;
  std::string destination;
  LauncherCoverFetchFn fetch;
  void* user;
  char result_serial[16];
  int result;
  int state;  // 0 idle, 1 running, 2 done
  // Separate from state, so the end of a job can be reported once while polls go on returning its
  // result.
  bool finished;
};
std::mutex g_cover_lock;
CoverJob g_cover_job{};

// Walks PATH by hand and takes absolute entries only, so an empty or relative entry never picks up
// a curl from the working directory.
bool find_curl(std::string* out) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string all = path;
  size_t at = 0;
  while (at <= all.size()) {
    size_t end = all.find(':', at);
    if (end == std::string::npos) end = all.size();
    const std::string dir = all.substr(at, end - at);
    // Moved on before the checks, so that a skipped entry cannot be visited again.
    at = end + 1;
    // "<entry>/curl" and its terminator must fit in 1024 bytes.
    if (dir.empty() || dir[0] != '/' || dir.size() + 6 > 1024) continue;
    const std::string tool = dir + "/curl";
    struct stat st {};
    // Directories can pass the X_OK test too, hence the check for a regular file.
    if (::stat(tool.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(tool.c_str(), X_OK) == 0) {
      if (out) *out = tool;
      return true;
    }
    if (end == all.size()) break;
  }
  return false;
}

// The address must have at least one character after the scheme and at most 159 in all. Only
// letters, digits and "-./_" may follow the scheme, so a base with a port, a query or a percent
// escape is refused by the curl fetcher.
bool address_ok(const char* a) {
  const size_t n = std::strlen(a);
  if (n <= 8 || n > 159 || std::strncmp(a, "https://", 8) != 0) return false;
  for (const char* p = a + 8; *p; ++p)
    if (!std::isalnum(static_cast<unsigned char>(*p)) && !std::strchr("-./_", *p)) return false;
  return true;
}

// A kept result: the fetch ends with `code`.
int fetch_all(const std::vector<std::string>& serials, const std::string& dest, LauncherCoverFetchFn fetch,
              void* user, char out_serial[16]) {
  if (serials.empty()) return 6;
  // The part file lies beside the destination, so the rename stays within one directory and a
  // reader does not see a half-written cover.
  const std::string part = dest + ".part";
  bool attempted = false, bad = false, failed = false, no_tool = false;
  for (const std::string& s : serials) {
    char url[256];
    // A serial that gives no address does not count as an attempt; if none gives one, the result
    // is 6.
    if (!launcher_cover_url(s.c_str(), url, sizeof url)) continue;
    attempted = true;
    ::unlink(part.c_str());
    const int st = fetch(user, url, part.c_str());
    if (st == kLauncherCoverNoTool) {
      ::unlink(part.c_str());
      // The remaining serials would need the same tool, so the loop ends here.
      no_tool = true;
      break;
    }
    if (st == kLauncherCoverDownloaded) {
      // A completed download may still be something else, such as an error page; then the next
      // serial gets its turn.
      if (launcher_cover_check_file(part.c_str(), nullptr, nullptr)) {
        // The earlier cover is replaced by the rename; only when that fails
        // (something else in its place) is it removed for a second try.
        if (::rename(part.c_str(), dest.c_str()) != 0) {
          std::remove(dest.c_str());
          if (::rename(part.c_str(), dest.c_str()) != 0) {
            ::unlink(part.c_str());
            return 8;
          }
        }
        if (out_serial) std::snprintf(out_serial, 16, "%s", s.c_str());
        return 2;
      }
      bad = true;
    } else if (st == kLauncherCoverFailed) {
      failed = true;
    }
    ::unlink(part.c_str());
  }
  if (!attempted) return 6;
  // The most telling failure wins, whatever the order of the serials: a bad file before a failed
  // transfer, then a missing tool. 3 is left for when no attempt ended in any of these, for
  // example when the source had none of the covers.
  if (bad) return 5;
  if (failed) return 4;
  return no_tool ? 7 : 3;
}

// keep limits the serials accepted, not those looked at, so invalid and repeated ones use up no
// place. "SLUS_012.34" and "slus-01234" both become "SLUS-01234" and are kept once.
std::vector<std::string> normalised(const char* const* serials, int count, size_t keep) {
  std::vector<std::string> out;
  for (int i = 0; serials && i < count && out.size() < keep; ++i) {
    char n[11];
    if (!launcher_cover_serial(serials[i], n)) continue;
    bool dup = false;
    for (const std::string& s : out) dup = dup || s == n;
    if (!dup) out.emplace_back(n);
  }
  return out;
}

uint32_t be16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }

}  // namespace

// The pointer is valid only until the base is next set.
const char* launcher_cover_base() { return s_base.c_str(); }
// The worker reads the base without the lock, so change it only while no job is running.
void launcher_cover_set_base(const char* base) { s_base = base ? base : KESTRALON_COVER_BASE; }

// Accepts four letters, an optional '-' or '_', and five digits with an optional dot after the
// third. The result is built aside, so out is left untouched on failure.
bool launcher_cover_serial(const char* text, char out[11]) {
  if (!text || !out) return false;
  char r[11];
  for (int i = 0; i < 4; ++i) {
    // A text that is too short stops here at its terminator, before anything beyond it is read.
    // The limit of 127 keeps out letters that only the current locale knows.
    if (!std::isalpha(static_cast<unsigned char>(text[i])) || static_cast<unsigned char>(text[i]) > 127) return false;
    r[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
  }
  const char* p = text + 4;
  if (*p == '-' || *p == '_') ++p;
  r[4] = '-';
  int digits = 0;
  bool dot = false;
  for (; *p && digits < 5; ++p) {
    if (*p == '.') {
      if (dot || digits != 3) return false;
      dot = true;
      continue;
    }
    if (*p < '0' || *p > '9') return false;
    r[5 + digits++] = *p;
  }
  // The loop stops after five digits, so a sixth digit or a trailing suffix is still at p and
  // refuses the text.
  if (digits != 5 || *p) return false;
  r[10] = '\0';
  std::memcpy(out, r, 11);
  return true;
}

bool launcher_cover_url(const char* serial, char* out, size_t size) {
  if (!out || size == 0) return false;
  // Set before the checks, so a failed call leaves an empty string.
  out[0] = '\0';
  char n[11];
  if (!launcher_cover_serial(serial, n)) return false;
  const std::string url = s_base + "/covers/default/" + n + ".jpg";
  // 159 is also the limit in address_ok.
  if (url.size() > 159 || url.size() >= size) return false;
  std::memcpy(out, url.c_str(), url.size() + 1);
  return true;
}

bool launcher_cover_tool_available() { return find_curl(nullptr); }

int launcher_cover_fetch_curl(void*, const char* address, const char* destination) {
  std::string tool;
  // Checked first, so a missing curl is reported as such even when the address is bad too.
  if (!find_curl(&tool)) return kLauncherCoverNoTool;
  if (!address || !address_ok(address)) return kLauncherCoverFailed;
  if (!destination || !*destination || std::strlen(destination) >= 1040) return kLauncherCoverFailed;
  ::unlink(destination);
  // The child's standard output goes to this file and holds only the HTTP status, as -o sends the
  // picture itself to the destination.
  const std::string code_path = std::string(destination) + ".code";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, code_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // The arguments reach curl without a shell, so the path needs no quoting. Redirects are
  // followed, but both the first request and the redirects are held to https.
  const char* argv[] = {"curl", "-s", "-S", "-L", "--max-time", "20", "--proto", "=https", "--proto-redir",
                        "=https", "-o", destination, "-w", "%{http_code}", address, nullptr};
  LauncherChildEnv env(kLauncherSpawnLoaderPrefixes, kLauncherSpawnLoaderPrefixCount);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, tool.c_str(), &fa, nullptr, const_cast<char**>(argv), env.envp());
  posix_spawn_file_actions_destroy(&fa);
  bool run_ok = false;
  if (rc == 0) {
    int status = 0;
    pid_t got = 0;
    // 600 polls of 50 ms are about 30 seconds, beyond curl's own limit of 20, so the kill below is
    // for a child that ignores its limit. The wait after the kill reaps it.
    for (int polls = 0; polls < 600; ++polls) {
      got = ::waitpid(pid, &status, WNOHANG);
      if (got != 0) break;
      ::usleep(50 * 1000);
    }
    if (got == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    } else if (got == pid) {
      run_ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
  }
  char code[9] = {};
  std::FILE* f = std::fopen(code_path.c_str(), "rb");
  const size_t n = f ? std::fread(code, 1, 8, f) : 0;
  if (f) std::fclose(f);
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // Exactly three leading digits: "200" passes, "20" and "2000" do not.
  const bool code_ok = n >= 3 && digit(code[0]) && digit(code[1]) && digit(code[2]) && (n == 3 || !digit(code[3]));
  ::unlink(code_path.c_str());
  if (!code_ok) {
    ::unlink(destination);
    return kLauncherCoverFailed;
  }
  const int http = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  // The status alone is not enough: a transfer cut off after a 200 makes curl exit with an error
  // and counts as failed.
  if (http == 200 && run_ok) return kLauncherCoverDownloaded;
  ::unlink(destination);
  return (http == 404 && run_ok) ? kLauncherCoverNotFound : kLauncherCoverFailed;
}

// Reads the size from the picture's header without decoding the image. Both outputs are zeroed
// first and filled only on success.
bool launcher_cover_check_file(const char* path, int* width, int* height) {
  if (width) *width = 0;
  if (height) *height = 0;
  if (!path) return false;
  // O_NONBLOCK keeps the open from hanging on a pipe, which the regular-file check then refuses.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  std::vector<uint8_t> d;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 1024 && st.st_size <= 8388608) {
    d.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < d.size()) {
      const ssize_t r = ::read(fd, d.data() + got, d.size() - got);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    // The file may shrink while it is read; only the bytes that arrived are kept, and the length
    // is tested again.
    d.resize(got);
  }
  ::close(fd);
  if (d.size() < 1024) return false;
  int w = 0, h = 0;
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // The first PNG chunk must be IHDR with a length of 13. Its width is at byte 16 and its height
  // at 20, hence the minimum of 24 bytes.
  if (d.size() >= 24 && !std::memcmp(d.data(), kPng, 8) && be16(d.data() + 8) == 0 && be16(d.data() + 10) == 13 &&
      !std::memcmp(d.data() + 12, "IHDR", 4)) {
    const auto be32 = [&](size_t at) { return be16(d.data() + at) << 16 | be16(d.data() + at + 2); };
    const uint32_t pw = be32(16), ph = be32(20);
    // A huge value becomes 0, which the range check at the end refuses, so the cast cannot
    // overflow.
    w = pw > 1000000 ? 0 : static_cast<int>(pw);
    h = ph > 1000000 ? 0 : static_cast<int>(ph);
  } else if (d[0] == 0xFF && d[1] == 0xD8) {
    size_t at = 2;
    bool found = false;
    // Steps through the JPEG segments up to the frame header that holds the size. The step limit
    // bounds the work on a file full of tiny segments or fill bytes.
    for (int step = 0; step < 4096 && !found; ++step) {
      if (at + 2 > d.size() || d[at] != 0xFF) return false;
      const uint8_t m = d[at + 1];
      // Extra 0xFF bytes may pad a marker, so move by one and look again.
      if (m == 0xFF) {
        at += 1;
        continue;
      }
      // These markers stand alone and have no length field.
      if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
        at += 2;
        continue;
      }
      // Picture data or the end of the image before a frame header means there is no size to read.
      if (m == 0x00 || m == 0xD8 || m == 0xD9 || m == 0xDA) return false;
      if (at + 4 > d.size()) return false;
      const size_t len = be16(d.data() + at + 2);
      // The length counts its own two bytes but not the marker, so a segment takes 2 + len bytes.
      if (len < 2 || at + 2 + len > d.size()) return false;
      if (m == 0xC0 || m == 0xC1 || m == 0xC2) {
        if (len < 8) return false;
        const uint8_t comps = d[at + 9];
        // Eight fixed bytes plus three per component: a picture with 3 components needs a length
        // of exactly 17.
        if (comps < 1 || comps > 4 || len != 8u + 3u * comps) return false;
        h = static_cast<int>(be16(d.data() + at + 5));
        w = static_cast<int>(be16(d.data() + at + 7));
        found = true;
      } else if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
        return false;
      }
      at += 2 + len;
    }
    if (!found) return false;
  } else {
    return false;
  }
  if (w < 64 || w > 4096 || h < 64 || h > 4096) return false;
  if (width) *width = w;
  if (height) *height = h;
  return true;
}

// Blocks until done and leaves the background job's state alone. It tries every distinct valid
// serial, whereas the job stops at four.
int launcher_cover_fetch_sync(const char* const* serials, int count, const char* destination,
                              LauncherCoverFetchFn fetch, void* user, char out_serial[16]) {
  if (out_serial) out_serial[0] = '\0';
  if (!destination || !*destination || std::strlen(destination) > 1024) return 8;
  if (!serials || count <= 0) return 6;
  return fetch_all(normalised(serials, count, static_cast<size_t>(count)), destination,
                   fetch ? fetch : launcher_cover_fetch_curl, user, out_serial);
}

// Refuses while a job is running; a finished one is replaced along with its result. user is handed
// over as a bare pointer and must stay valid until the job ends.
bool launcher_cover_job_start(const char* const* serials, int count, const char* destination,
                              LauncherCoverFetchFn fetch, void* user) {
  if (!destination || !*destination || std::strlen(destination) >= 1025) return false;
  std::vector<std::string> kept;
  {
    std::lock_guard<std::mutex> lock(g_cover_lock);
    if (g_cover_job.state == 1) return false;
    kept = normalised(serials, count, 4);
    g_cover_job.count = static_cast<int>(kept.size());
    for (size_t i = 0; i < kept.size(); ++i) std::snprintf(g_cover_job.serials[i], 16, "%s", kept[i].c_str());
    g_cover_job.destination = destination;
    g_cover_job.fetch = fetch ? fetch : launcher_cover_fetch_curl;
    g_cover_job.user = user;
    g_cover_job.result_serial[0] = '\0';
    g_cover_job.finished = false;
    g_cover_job.result = 4;
    // Set under the same lock as the check above, so two callers cannot both start a job.
    g_cover_job.state = 1;
  }
  try {
    std::thread([kept, dest = std::string(destination), fetch = g_cover_job.fetch, user] {
      char serial[16] = {};
      const int result = dest.empty() || dest.size() > 1024 ? 8 : fetch_all(kept, dest, fetch, user, serial);
      // Locked only after the fetch, so polls do not wait for the download.
      std::lock_guard<std::mutex> lock(g_cover_lock);
      g_cover_job.result = result;
      std::memcpy(g_cover_job.result_serial, serial, sizeof serial);
      g_cover_job.state = 2;
      g_cover_job.finished = true;
    }).detach();
  } catch (...) {
    // No thread could be started. Without the return to idle, later starts would be refused as if
    // a job were running.
    std::lock_guard<std::mutex> lock(g_cover_lock);
    g_cover_job.state = 0;
    return false;
  }
  return true;
}

// Returns 0 for idle, 1 for running, and otherwise the job's result, which stays readable until
// the next start.
int launcher_cover_job_poll(char out_serial[16]) {
  std::lock_guard<std::mutex> lock(g_cover_lock);
  if (out_serial) out_serial[0] = '\0';
  if (g_cover_job.state == 0) return 0;
  if (g_cover_job.state == 1) return 1;
  if (out_serial) std::memcpy(out_serial, g_cover_job.result_serial, 16);
  return g_cover_job.result;
}

bool launcher_cover_job_take_finished() {
  std::lock_guard<std::mutex> lock(g_cover_lock);
  // Reading clears the flag, so one finished job yields true once.
  const bool f = g_cover_job.finished;
  g_cover_job.finished = false;
  return f;
}

const char* launcher_cover_state_text(int code) {
  switch (code) {
    case 1: return "Fetching the cover...";
    case 2: return "Cover saved.";
    case 3: return "No cover for this disc at the source.";
    case 4: return "The cover could not be fetched (no network?).";
    case 5: return "The file that came back is not a picture.";
    case 6: return "This disc has no serial to look up.";
    case 7: return "This system has no curl to fetch the cover with.";
    case 8: return "The cover could not be saved in the game folder.";
    // Covers 0, the idle poll result, so a caller can show the text without a special case.
    default: return "";
  }
}
