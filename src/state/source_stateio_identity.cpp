// The identities of a tool-assisted state set: file digests, the running
// executable's, the input route's, content bindings and the configuration
// digest over the environment.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/hex.h"
#include "base/env_switch.h"
#include "core/psx_sha256.h"
#include "state/source_stateio.h"

// The C library's null-terminated array of "NAME=value" strings, which config_digest walks.
extern char** environ;

namespace {

// The digest and size of a regular file read in 64 KiB blocks.
bool file_digest(const char* path, uint8_t digest[32], long long* size) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the regular-file test
  // below then turns it away.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // Checks the open descriptor and not the path, so the test applies to the very file that is
  // read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  PsxSha256Context ctx;
  psx_sha256_init(&ctx);
  std::vector<uint8_t> block(65536);
  long long total = 0;
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    psx_sha256_update(&ctx, block.data(), static_cast<uint64_t>(n));
    // The size is the count of bytes hashed, not st_size, so size and digest describe the same
    // data.
    total += n;
  }
  ::close(fd);
  if (!ok) return false;
  psx_sha256_final(&ctx, digest);
  if (size) *size = total;
  return true;
}

// The variables that do not change how the machine runs.
const char* const kIgnored[] = {
    "PSX_INPUT_ROUTE_CAPTURE_DIR",       "PSX_INPUT_ROUTE_FILE",
    "PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION", "PSX_TAS_SAVE_STATE_AT",
    "PSX_TAS_SAVE_STATE_PATH",           "PSX_TAS_RESUME_STATE",
    "PSX_TAS_RESUME_MANIFEST",           "PSX_TAS_RESUME_COMPATIBLE_BUILD",
    "PSX_TAS_RESUME_DISC_RELOCATION",    "PSX_TAS_RESUME_LEGACY_CLOCK_PATH",
    "PSX_TAS_RESUME_SPU_KEYOFF_FROM",    "PSX_TAS_RESUME_LEGACY_CLOCK_SHA256",
    "PSX_SOURCE_CPU_BOUNDARY_WINDOW",    "PSX_SOURCE_GPU_COMMAND_WINDOW",
    "PSX_SOURCE_RAM_SNAPSHOT_FRAMES",    "PSX_LOAD_SLOT",
    "PSX_E_SURVEY",                      "PSX_TAS_PERTURB_RESTORE",
    "PSX_STARVATION_TIMEOUT_US",
};

// Compares whole names: PSX_LOAD_SLOT is ignored, but a longer name that merely begins with it
// would count.
bool ignored(const std::string& name) {
  for (const char* n : kIgnored)
    if (name == n) return true;
  return false;
}

const char* env_nonempty(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : nullptr;
}

// One routine, three switches.
bool config_digest(char* out, bool content_binding, const char* legacy_clock_path, bool skip_keyoff) {
  if (!out) return false;
  out[0] = '\0';
  std::vector<std::string> entries;
  for (char** e = environ; e && *e && entries.size() < 512; ++e) {
    const std::string entry = *e;
    const std::size_t eq = entry.find('=');
    // An entry without '=' gives npos here, and substr then takes the whole entry as the name.
    const std::string name = entry.substr(0, eq);
    if (name.size() <= 3 || name.compare(0, 4, "PSX_") != 0 || ignored(name)) continue;
    entries.push_back(entry);
  }
  // Sorting makes the digest independent of the order in which the variables were set.
  std::sort(entries.begin(), entries.end());
  PsxSha256Context ctx;
  psx_sha256_init(&ctx);
  for (const std::string& entry : entries) {
    const std::size_t eq = entry.find('=');
    const std::string name = entry.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : entry.substr(eq + 1);
    std::string fed = entry;
    // Leaves the whole line out, which gives the same digest as a run where the variable is not
    // set at all.
    if (skip_keyoff && name == "PSX_SPU_KEYOFF_MODEL") continue;
    // The legacy path replaces the tape's value as plain text and comes before content binding, so
    // the tape is never treated both ways.
    if (legacy_clock_path && name == "PSX_CD_SOURCE_CLOCK_TAPE") {
      fed = name + "=" + legacy_clock_path;
    } else if (content_binding && (name == "PSX_CD_SOURCE_CLOCK_TAPE" || name == "PSX_REPLAY_FILE") &&
               !value.empty()) {
      char binding[128];
      // A file named by path is fed as its content, so PSX_REPLAY_FILE=/a/run and /b/run agree
      // when the bytes do. If the file cannot be bound, the entry is fed unchanged with its path.
      if (source_stateio_content_binding(value.c_str(), binding, sizeof binding)) fed = name + "=" + binding;
    }
    // The line end keeps entries apart. Without it, PSX_A=1 followed by PSX_B=2 would feed the
    // same bytes as the single entry PSX_A=1PSX_B=2.
    fed += "\n";
    psx_sha256_update(&ctx, fed.data(), fed.size());
  }
  uint8_t digest[32];
  psx_sha256_final(&ctx, digest);
  psx::hex_encode(digest, 32, out);
  return true;
}

// The legacy clock path, when the resume names one that checks out: no
// line breaks, the recorded digest of 64 characters, and the clock tape
// given now has that digest. "" means no substitution; false means the
// legacy form does not exist.
bool legacy_clock_path(std::string* path) {
  path->clear();
  const char* legacy = env_nonempty("PSX_TAS_RESUME_LEGACY_CLOCK_PATH");
  // No legacy path is a success with an empty string: the legacy form still exists and uses the
  // tape's own path.
  if (!legacy) return true;
  // Entries are hashed as lines, so a path with a line break could read as an additional entry.
  if (std::strpbrk(legacy, "\r\n")) return false;
  const char* want = std::getenv("PSX_TAS_RESUME_LEGACY_CLOCK_SHA256");
  const char* tape = std::getenv("PSX_CD_SOURCE_CLOCK_TAPE");
  char have[65];
  // The comparison is exact and the computed digest is in lower case, so a wanted digest in upper
  // case does not match.
  if (!want || std::strlen(want) != 64 || !tape || !source_stateio_file_sha256(tape, have) ||
      std::strcmp(have, want) != 0)
    return false;
  *path = legacy;
  return true;
}

// All four conditions must hold, with exact text for the first three variables; the resume state
// only has to be non-empty.
bool keyoff_form_exists() {
  const char* from = std::getenv("PSX_TAS_RESUME_SPU_KEYOFF_FROM");
  const char* model = std::getenv("PSX_SPU_KEYOFF_MODEL");
  const char* compatible = std::getenv("PSX_TAS_RESUME_COMPATIBLE_BUILD");
  return from && std::strcmp(from, "unversioned") == 0 && model && std::strcmp(model, "refcore-1.11.9") == 0 &&
         compatible && std::strcmp(compatible, "1") == 0 && env_nonempty("PSX_TAS_RESUME_STATE");
}

}  // namespace

int source_stateio_file_sha256(const char* path, char* out) {
  if (!out) return 0;
  out[0] = '\0';
  if (!path || !*path) return 0;
  uint8_t digest[32];
  if (!file_digest(path, digest, nullptr)) return 0;
  psx::hex_encode(digest, 32, out);
  return 1;
}

int source_stateio_exe_sha256(char* out) {
  if (!out) return 0;
  out[0] = '\0';
  // -1 means not tried, 0 failed and 1 ready. A failure is remembered like a success, so later
  // calls do not try again.
  static int s_state = -1;
  static char s_hex[65];
  if (s_state < 0) {
    char exe[1024];
    // readlink adds no NUL, so one byte is held back for the terminator set below.
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    s_state = 0;
    if (n > 0) {
      exe[n] = '\0';
      s_state = source_stateio_file_sha256(exe, s_hex) ? 1 : 0;
    }
  }
  if (s_state != 1) return 0;
  std::memcpy(out, s_hex, sizeof s_hex);
  return 1;
}

int source_stateio_route_sha256(char* out) {
  if (!out) return 0;
  out[0] = '\0';
  static int s_state = -1;  // -1 not computed, 0 failed, 1 ok
  static char s_hex[65];
  if (s_state < 0) {
    const char* route = psx::env_get("PSX_INPUT_ROUTE_FILE");
    // The first call settles the answer for the whole run, so setting the variable afterwards has
    // no effect.
    s_state = (route && *route && source_stateio_file_sha256(route, s_hex)) ? 1 : 0;
  }
  if (s_state != 1) return 0;
  std::memcpy(out, s_hex, sizeof s_hex);
  return 1;
}

int source_stateio_content_binding(const char* path, char* out, std::size_t capacity) {
  static char s_path[1024];
  static char s_binding[128];
  if (!path || !*path || !out || capacity == 0) return 0;
  out[0] = '\0';
  // The cache holds one path and compares only its text. A file is hashed again only after another
  // path has taken its place, which happens when a digest binds both a clock tape and a replay
  // file.
  if (!s_binding[0] || std::strcmp(s_path, path) != 0) {
    uint8_t digest[32];
    long long size = 0;
    if (std::strlen(path) >= sizeof s_path || !file_digest(path, digest, &size)) return 0;
    char hex[65];
    psx::hex_encode(digest, 32, hex);
    std::snprintf(s_binding, sizeof s_binding, "content:%s:%lld", hex, size);
    std::snprintf(s_path, sizeof s_path, "%s", path);
  }
  // Counts the NUL: a file of 12345 bytes gives 8 + 64 + 1 + 5 = 78 characters and needs a
  // capacity of 79.
  if (std::strlen(s_binding) + 1 > capacity) return 0;
  std::memcpy(out, s_binding, std::strlen(s_binding) + 1);
  return 1;
}

int source_stateio_config_digest_hex(char* out) { return config_digest(out, true, nullptr, false) ? 1 : 0; }

// Feeds file variables by path instead of content, with the tape's path replaced when a legacy one
// was verified.
int source_stateio_config_digest_legacy_hex(char* out) {
  if (out) out[0] = '\0';
  std::string path;
  if (!legacy_clock_path(&path)) return 0;
  return config_digest(out, false, path.empty() ? nullptr : path.c_str(), false) ? 1 : 0;
}

int source_stateio_config_digest_spu_keyoff_legacy_hex(char* out, int legacy_clock) {
  // Emptied before the checks, so a form that does not exist leaves an empty text and not an old
  // digest.
  if (out) out[0] = '\0';
  if (!keyoff_form_exists()) return 0;
  if (!legacy_clock) return config_digest(out, true, nullptr, true) ? 1 : 0;
  std::string path;
  if (!legacy_clock_path(&path)) return 0;
  return config_digest(out, false, path.empty() ? nullptr : path.c_str(), true) ? 1 : 0;
}

// Tries the forms in order and reports the first match. When neither a tape nor a replay file is
// set, the current and legacy forms are equal and kind is 0. Without a match, kind is left
// untouched.
int source_stateio_config_digest_accepts(const char* digest, int* kind) {
  if (!digest) return 0;
  char form[65];
  // Compares whatever form holds, so it must run after the call that fills it; the && in each line
  // below keeps that order.
  const auto match = [&](int k) {
    if (std::strcmp(form, digest) != 0) return false;
    if (kind) *kind = k;
    return true;
  };
  if (source_stateio_config_digest_hex(form) && match(0)) return 1;
  if (source_stateio_config_digest_legacy_hex(form) && match(1)) return 1;
  if (source_stateio_config_digest_spu_keyoff_legacy_hex(form, 0) && match(2)) return 1;
  if (source_stateio_config_digest_spu_keyoff_legacy_hex(form, 1) && match(3)) return 1;
  return 0;
}
