/*
 * Finds, loads or builds the back end for a BIOS file, with psx_bios_module_acquire running the
 * whole sequence. The file's size and CRC select a row of the known images; then an already
 * registered back end is preferred, next the module at the cache path, and last a build by a child
 * process whose result passes through the same load_module checks. The stage that fails leaves its
 * text in the shared last message, and the progress callback set beforehand is fed from the
 * builder's output. The cache path, the builder's arguments and the load checks rest on the same
 * interface constants, so these have to change together.
 */
#include "core/psx_bios_module.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/bounded_file.h"
#include "core/bios_hle.h"
#include "core/crc32.h"
#include "core/interrupts_delivery.h"
#include "core/kernel_bless.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/traps.h"

// Handed to posix_spawn, so the builder runs with the host's own environment.
extern char** environ;

namespace {

// The module interface and the cache folder name.
constexpr uint32_t kModuleAbiTag = PSX_BIOS_MODULE_ABI_TAG;
// Used twice: as part of the cache folder name, and in load_module as the value a module must
// report. A module from another generator is therefore normally not found at all, and is rejected
// if it lies at the current path.
constexpr uint32_t kCodegenHash = PSX_BIOS_MODULE_CODEGEN_HASH;
// Names the f0 part of the cache folder. build_command passes the flavor as a literal 0, in the
// arguments and in the logged text, so a change here has to be made there too.
constexpr int kFlavor = 0;
// Limits of paths and of the builder's command line.
constexpr std::size_t kCachePathLimit = 1400;
// Longer paths are still accepted as cache paths (up to 1399 characters), but make_parent_folders
// creates nothing for them, so their folders must already exist.
constexpr std::size_t kFolderCreateLimit = 1200;
// Measured on the quoted text that is logged, not on the argument vector that is run; quotes and
// escapes count towards it.
constexpr std::size_t kCommandLimit = 6143;
constexpr std::size_t kCompilerLineLimit = 1100;
constexpr std::size_t kReadChunk = 1024;
constexpr std::size_t kProgressTextLimit = 199;
// With the 31 characters of the prefix that acquire puts before it, a cut error is at most 350
// characters, which fits the last message buffer with room to spare.
constexpr std::size_t kFreshLoadErrorLimit = 319;
// A file larger than this has no identity (no image is that big).
constexpr psx::BoundedFileKind kBiosIdentityFile{"BIOS image", 0x800000u};

char s_last_message[512];
PsxBiosModuleProgressFn s_progress = nullptr;
void* s_progress_ctx = nullptr;
// One table shared by every module, refilled before each module's init. It is static because a
// module may hold on to its address after init returns.
PsxBiosModuleHost s_host_table;

void copy_text(char* out, std::size_t size, const char* text) {
  if (!out || size == 0) return;
  std::snprintf(out, size, "%s", text ? text : "");
}

// Keeps the note as the last message and prints it.
void note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 511 characters is cut. The arguments must not point into s_last_message, since the
// formatting writes over that buffer while reading them.
void note(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(s_last_message, sizeof s_last_message, fmt, ap);
  va_end(ap);
  std::printf("psx_bios_module: %s\n", s_last_message);
  std::fflush(stdout);
}

// A failure: noted, and its text handed to the caller.
const PsxBiosBackend* fail(char* err, std::size_t err_size, const std::string& text) {
  note("%s", text.c_str());
  copy_text(err, err_size, text.c_str());
  return nullptr;
}

void progress(const char* text, float fraction) {
  if (s_progress) s_progress(s_progress_ctx, text, fraction);
}

bool is_regular_file(const std::string& path) {
  // stat follows symbolic links, so a link to a regular file counts as one, while folders, devices
  // and dangling links do not.
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The row of the known image with this identity, or null.
const PsxKnownBiosImage* known_row(uint32_t crc32, uint64_t size) {
  // The match below compares pointers, not text. It works because psx_bios_module_known_id returns
  // the dashed_name pointer of the very row it found; an equal string stored elsewhere would match
  // no row.
  const char* id = psx_bios_module_known_id(crc32, size);
  for (const PsxKnownBiosImage& row : psx_known_bios_images)
    if (id && row.dashed_name == id) return &row;
  return nullptr;
}

// The identity of a BIOS file: (CRC-32, size) of the whole file. A file that
// cannot be opened, is empty or is larger than any image has none. Only an
// image of the known size is read; any other size names no known image, so
// its CRC is never needed.
bool identity(const char* path, uint32_t* crc, uint64_t* size) {
  if (!path || !*path) return false;
  uint64_t n = 0;
  if (!psx::check_bounded_file(path, kBiosIdentityFile, &n, nullptr) || n == 0) return false;
  *size = n;
  *crc = 0;
  // True with a CRC of 0 means "readable, but not a known size". Callers pass the pair to
  // known_row, which turns it down by size alone, so the 0 is never compared with a real CRC.
  if (n != kPsxBiosModuleImageSize) return true;
  std::vector<uint8_t> bytes;
  // Size and CRC are both taken from the bytes just read, so they describe the same content even
  // if the file changed after the size check above.
  if (!psx::read_bounded_file(path, kBiosIdentityFile, &bytes, nullptr) || bytes.empty()) return false;
  *size = bytes.size();
  *crc = crc32_compute(bytes.data(), bytes.size());
  return true;
}

// ---- The toolchain folder -----------------------------------------------------------------

struct Toolchain {
  std::string folder;   // <base>/overlay_toolchain
  std::string python;   // python/bin/python3
  std::string builder;  // bios_module_build.py
  std::string tcc;      // tcc/tcc, empty when absent
  std::string gcc;      // the gcc path compiler.txt names, empty when none
  // Set with an empty gcc path when the compiler is only known to be on the search path; the
  // builder is then told to use gcc without being given a path.
  bool use_gcc = false;
};

// The first line of compiler.txt, read without blocking on a FIFO and
// without reading more than the line can hold.
std::string read_compiler_line(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return {};
  struct stat st {};
  char buf[kCompilerLineLimit + 1];
  std::size_t got = 0;
  // The type is tested on the open descriptor, so it is the type of the file that is read and not
  // of whatever the path names later. Anything but a regular file leaves got at 0 and gives an
  // empty line.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    while (got < kCompilerLineLimit) {
      const ssize_t n = ::read(fd, buf + got, kCompilerLineLimit - got);
      // The end of the file and a read error both end the loop, and the bytes read up to then are
      // still used.
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  char line[kCompilerLineLimit + 1];
  psx_bios_module_compiler_line(buf, got, line, sizeof line);
  return line;
}

bool probe_toolchain(const char* base, Toolchain* t) {
  if (!base || !*base) return false;
  t->folder = std::string(base) + "/overlay_toolchain";
  t->python = t->folder + "/python/bin/python3";
  t->builder = t->folder + "/bios_module_build.py";
  // Required whichever compiler is used. On this early return the compiler fields of t are not
  // filled in, so t must not be used after false.
  if (!is_regular_file(t->python) || !is_regular_file(t->builder) ||
      !is_regular_file(t->folder + "/kestralon-bios"))
    return false;
  const std::string tcc = t->folder + "/tcc/tcc";
  t->tcc = is_regular_file(tcc) ? tcc : std::string();
  const std::string gcc = read_compiler_line(t->folder + "/compiler.txt");
  t->gcc = is_regular_file(gcc) ? gcc : std::string();
  // gcc wins over tcc whenever it is available. The search path is only asked about when
  // compiler.txt names no existing file, and tcc is chosen only when both fail.
  t->use_gcc = !t->gcc.empty() || psx_bios_module_link()->autocompile_toolchain_available() != 0;
  return t->use_gcc || !t->tcc.empty();
}

// ---- Loading ----------------------------------------------------------------------------

enum class LoadFailure { none, stale, other };

using AbiFn = uint32_t (*)();
using InitFn = int (*)(PsxOverlayCallbacks*, const PsxBiosModuleHost*);
using BackendFn = const PsxBiosBackend* (*)();

// Opens a module, checks it and registers its back end, in an order where each step relies on the
// one before. Every failure after opening closes the library again; on success the handle is
// dropped on purpose, because the registered descriptor and its functions live inside the library.
const PsxBiosBackend* load_module(const char* path, std::string* error, LoadFailure* failure) {
  *failure = LoadFailure::other;
  if (!path || !is_regular_file(path)) {
    *error = "module file missing";
    return nullptr;
  }
  char why[512] = {};
  void* lib = psx_bios_module_link()->library_open(path, why, sizeof why);
  if (!lib) {
    *error = why[0] ? why : "unknown dlopen error";
    return nullptr;
  }
  const auto abi = reinterpret_cast<AbiFn>(psx_bios_module_link()->library_symbol(lib, "psx_bios_module_abi"));
  const auto hash = reinterpret_cast<AbiFn>(psx_bios_module_link()->library_symbol(lib, "psx_bios_module_codegen_hash"));
  const auto init = reinterpret_cast<InitFn>(psx_bios_module_link()->library_symbol(lib, "psx_bios_module_init"));
  const auto backend_fn = reinterpret_cast<BackendFn>(psx_bios_module_link()->library_symbol(lib, "psx_bios_module_backend"));
  char text[160];
  // All four exports are required before any of them is called, so a library of another kind is
  // turned away without running its functions from here.
  if (!abi || !hash || !init || !backend_fn) {
    psx_bios_module_link()->library_close(lib);
    *error = "not a BIOS module (exports missing)";
    return nullptr;
  }
  // Asked before init, so that a module built for another interface never receives the callback
  // tables. This and the generator check below are the only failures marked stale, which is what
  // allows acquire to delete the file.
  if (const uint32_t tag = abi(); tag != kModuleAbiTag) {
    psx_bios_module_link()->library_close(lib);
    std::snprintf(text, sizeof text, "ABI tag %08x != host %08x", tag, kModuleAbiTag);
    *error = text;
    *failure = LoadFailure::stale;
    return nullptr;
  }
  if (const uint32_t h = hash(); h != kCodegenHash) {
    psx_bios_module_link()->library_close(lib);
    std::snprintf(text, sizeof text, "codegen hash %08x != host %08x", h, kCodegenHash);
    *error = text;
    *failure = LoadFailure::stale;
    return nullptr;
  }
  // The module may keep the table: it lives for the process.
  psx_bios_module_fill_callbacks(&s_host_table);
  if (init(psx_bios_module_link()->overlay_callbacks(), &s_host_table) == 0) {
    psx_bios_module_link()->library_close(lib);
    *error = "module init refused the callback tables";
    return nullptr;
  }
  const PsxBiosBackend* b = backend_fn();
  // The image pointer is followed by the note below and by acquire's registry search, so a
  // descriptor without it must not be registered. A missing image_id is tolerated and shown as
  // "?".
  if (!b || !b->image || !b->dispatch || !b->dispatch_call) {
    psx_bios_module_link()->library_close(lib);
    *error = "module descriptor incomplete";
    return nullptr;
  }
  if (!psx_bios_register(b)) {
    psx_bios_module_link()->library_close(lib);
    *error = "backend registry full";
    return nullptr;
  }
  note("loaded %s (%s, CRC %08X)", path, b->image->image_id ? b->image->image_id : "?", b->image->crc32);
  *failure = LoadFailure::none;
  return b;
}

// ---- Building -------------------------------------------------------------------------------

// Creates every missing folder above `path` (errors ignored: the build
// reports what matters).
void make_parent_folders(const std::string& path) {
  if (path.size() >= kFolderCreateLimit) return;
  // Starts at 1 so that a leading slash does not ask for an empty folder name. For "/a/b/m.so" it
  // creates "/a" and then "/a/b"; the last part is the file and is left alone. Folders that exist
  // already just make mkdir fail, which is ignored.
  for (std::size_t i = 1; i < path.size(); ++i)
    if (path[i] == '/' || path[i] == '\\') ::mkdir(path.substr(0, i).c_str(), 0755);
}

// One argument as the log shows it: in double quotes, with the characters a
// shell would still act on escaped, so the line can be pasted as it is.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    // For example, a$b is shown as "a\$b". This serves the log only: the argument vector carries
    // the unescaped text, because no shell reads it.
    if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out + "\"";
}

struct BuildCommand {
  std::vector<std::string> argv;
  std::string display;
};

BuildCommand build_command(const Toolchain& t, const char* bios, const char* stem, const std::string& out) {
  BuildCommand c;
  const char* arch = psx_bios_module_link()->arch_abi();
  // These arguments and the display text below are written out separately, so an option added to
  // one has to be added to the other for the log to show what was run.
  c.argv = {t.python,  t.builder, "--dump",     bios, "--toolchain", t.folder, "--stem",
            stem,      "--out",   out,          "--flavor", "0",     "--arch-abi", arch,
            "--compiler", t.use_gcc ? "gcc" : "tcc"};
  c.display = quoted(t.python) + " " + quoted(t.builder) + " --dump " + quoted(bios) + " --toolchain " +
              quoted(t.folder) + " --stem " + stem + " --out " + quoted(out) + " --flavor 0 --arch-abi " +
              arch + " --compiler " + (t.use_gcc ? "gcc" : "tcc");
  if (t.use_gcc && !t.gcc.empty()) {
    c.argv.insert(c.argv.end(), {"--gcc", t.gcc});
    c.display += " --gcc " + quoted(t.gcc);
  } else if (!t.use_gcc) {
    c.argv.insert(c.argv.end(), {"--tcc", t.tcc});
    c.display += " --tcc " + quoted(t.tcc);
  }
  return c;
}

// Echoes one piece of the builder's output and reports its progress.
void builder_line(const std::string& line) {
  // Written by length, so percent signs and NUL bytes in the builder's output pass through
  // unchanged.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  if (!s_progress) return;
  char text[kProgressTextLimit + 1];
  float fraction = -1.0f;
  if (psx_bios_module_progress_of_line(line.c_str(), text, sizeof text, &fraction)) progress(text, fraction);
}

// Runs the builder from its argument vector (never through a shell, so no
// character of a path is ever a command) with its standard output piped back;
// the builder's exit status, or -1 when it could not be started or did not
// exit normally.
int run_builder(const BuildCommand& c) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the builder; the duplicate made on its standard
  // output does not inherit that flag. The host closes its own write end after the spawn, since
  // otherwise the read loop would never see the end of the output.
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  // The builder reads nothing: it never waits on (or takes) the player's input.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  std::vector<char*> argv;
  // The pointers refer to the strings in c.argv, which must stay unchanged until the spawn
  // returns. The cast only satisfies the parameter type.
  for (const std::string& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The builder shares the host's standard error, so text the host still holds is written first to
  // keep the log in order.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = -1;
  // argv[0] has to be a path, as posix_spawn does not search PATH. It returns its error code
  // directly instead of setting errno.
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return -1;
  }
  // Lines of at most 1024 characters a read: a longer line arrives in pieces.
  std::string pending;
  char buf[4096];
  // Passes on complete lines and keeps an unfinished tail for the next read. With "abc\nde"
  // pending, "abc\n" goes out and "de" waits, until more text arrives or at_end sends it as it is.
  // A 3000-character line without a line feed goes out as two pieces of 1024, leaving 952 pending.
  auto flush_lines = [&](bool at_end) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t nl = pending.find('\n', start);
      const std::size_t avail = (nl == std::string::npos ? pending.size() : nl + 1) - start;
      if (nl == std::string::npos && avail < kReadChunk && !(at_end && avail > 0)) break;
      const std::size_t take = avail > kReadChunk ? kReadChunk : avail;
      builder_line(pending.substr(start, take));
      start += take;
    }
    pending.erase(0, start);
  };
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 comes only once every process holding the write end has closed it, so a child
    // of the builder that keeps its output open keeps the host waiting too.
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    flush_lines(false);
  }
  flush_lines(true);
  ::close(fds[0]);
  int status = 0;
  // Needed after the output ends, both for the exit status and to keep the finished builder from
  // staying behind as a zombie. A signal that interrupts the wait just repeats it.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// ---- Public interface ----------------------------------------------------------------------

int psx_bios_module_cache_path(const char* base, const char* stem, uint32_t crc32, char* out,
                               std::size_t out_size) {
  if (!base || !*base || !stem || !*stem || !out || out_size == 0) return 0;
  // For stem SCPH1001 and CRC 0x37157331 the file name is SCPH1001_37157331.so. snprintf returns
  // the length the whole path needs, so a result of out_size or more means it was cut; out then
  // holds the cut text and must not be used.
  const int n = std::snprintf(out, out_size, "%s/cache/bios/%s/bm%d_%08x_f%d/%s_%08X.so", base,
                              psx_bios_module_link()->arch_abi(), static_cast<int>(kModuleAbiTag), kCodegenHash, kFlavor,
                              stem, crc32);
  return (n > 0 && static_cast<std::size_t>(n) < out_size && static_cast<std::size_t>(n) < kCachePathLimit) ? 1
                                                                                                            : 0;
}

int psx_bios_module_is_cached(const char* bios_path, const char* base) {
  uint32_t crc = 0;
  uint64_t size = 0;
  if (!identity(bios_path, &crc, &size)) return 0;
  const PsxKnownBiosImage* row = known_row(crc, size);
  char path[kCachePathLimit];
  if (!row || !psx_bios_module_cache_path(base, row->plain_name, crc, path, sizeof path)) return 0;
  // Only the presence of the file is tested. The module is not opened, so acquire may still reject
  // it and want a build.
  return is_regular_file(path) ? 1 : 0;
}

int psx_bios_module_supported(const char* base) {
  if (!psx_bios_bundled() || !base || !*base) return 0;
  Toolchain t;
  return probe_toolchain(base, &t) ? 1 : 0;
}

const PsxBiosBackend* psx_bios_module_load(const char* path, char* err, std::size_t err_size) {
  std::string error;
  LoadFailure failure;
  const PsxBiosBackend* b = load_module(path, &error, &failure);
  // The reason goes to err only. Unlike acquire, a failure here leaves the last message as it was.
  if (!b) copy_text(err, err_size, error.c_str());
  return b;
}

const PsxBiosBackend* psx_bios_module_acquire(const char* bios_path, const char* base, int allow_build,
                                              char* err, std::size_t err_size) {
  if (!psx_bios_bundled()) return fail(err, err_size, "no bundled backend (setup host)");
  uint32_t crc = 0;
  uint64_t size = 0;
  if (!identity(bios_path, &crc, &size)) return fail(err, err_size, "cannot read the BIOS file");
  const PsxKnownBiosImage* row = known_row(crc, size);
  if (!row) return fail(err, err_size, "no shipped profile matches this image (size/CRC)");
  // Searched before the disk cache, so that asking again for the same image returns the existing
  // back end and does not load and register its module a second time.
  const uint32_t count = psx_bios_registry_seeded_count();
  for (uint32_t i = 0; i < count; ++i) {
    const PsxBiosBackend* b = psx_bios_registry[i];
    if (b && b->image && b->image->crc32 == crc && b->image->size == kPsxBiosModuleImageSize) return b;
  }
  char module[kCachePathLimit];
  if (!psx_bios_module_cache_path(base, row->plain_name, crc, module, sizeof module))
    return fail(err, err_size, "cache path too long");

  if (is_regular_file(module)) {
    std::string error;
    LoadFailure failure;
    if (const PsxBiosBackend* b = load_module(module, &error, &failure)) return b;
    // A rejected module is not the end: control falls through to the build. When building is not
    // allowed, the caller gets "not built yet", which also replaces this note as the last message,
    // so the real reason remains only in the printed output.
    note("cached module %s rejected: %s (rebuilding)", module, error.c_str());
    // Only a module of another interface or generator is known to be stale.
    // Anything else (a damaged file, one refused before opening) is left for
    // the builder to replace or for the player to look at, never deleted on
    // a guess.
    if (failure == LoadFailure::stale) ::unlink(module);
  }
  if (!allow_build) return fail(err, err_size, "not built yet");

  Toolchain t;
  if (!probe_toolchain(base, &t))
    return fail(err, err_size, "no overlay toolchain beside the executable (or no compiler)");
  make_parent_folders(module);
  const BuildCommand cmd = build_command(t, bios_path, row->plain_name, module);
  // Tested before anything is started; at this point only the cache folders have been created.
  if (cmd.display.size() > kCommandLimit) return fail(err, err_size, "build command too long");

  note("building %s backend from %s with %s (one-time; this can take a while)", row->plain_name, bios_path,
       t.use_gcc ? "gcc" : "tcc");
  // Lies below the 0.05 of the builder's first stage, so the reported fraction does not step back
  // when its output begins.
  progress("Starting the BIOS build\u2026", 0.02f);
  std::printf("psx_bios_module: %s\n", cmd.display.c_str());
  std::fflush(stdout);

  const int status = run_builder(cmd);
  if (status != 0) {
    char text[96];
    std::snprintf(text, sizeof text, "bios_module_build.py exited %d (see log above)", status);
    return fail(err, err_size, text);
  }
  // An exit status of 0 is not enough by itself: the module has to exist at the path given with
  // --out, and then pass the same checks as a cached one.
  if (!is_regular_file(module)) return fail(err, err_size, "builder reported success but wrote no module");
  std::string error;
  LoadFailure failure;
  if (const PsxBiosBackend* b = load_module(module, &error, &failure)) return b;
  if (error.size() > kFreshLoadErrorLimit) error.resize(kFreshLoadErrorLimit);
  return fail(err, err_size, "freshly built module rejected: " + error);
}

// The callback stays set after a build, so ctx must remain valid until another call replaces it.
void psx_bios_module_set_progress(PsxBiosModuleProgressFn fn, void* ctx) {
  s_progress = fn;
  s_progress_ctx = ctx;
}

// Points at the shared buffer that the next note overwrites; copy the text if it has to last.
const char* psx_bios_module_last_message() { return s_last_message; }

void psx_bios_module_fill_callbacks(PsxBiosModuleHost* host) {
  if (!host) return;
  PsxBiosModuleHost& h = *host;
  // Clears the whole table first, so a slot not assigned below is null. Values from the link table
  // are copied as they stand now: installing another link later does not change a filled table.
  h = PsxBiosModuleHost{};
  h.size = sizeof(PsxBiosModuleHost);
  h.reserved = 0;
  h.psx_arith_overflow = psx_arith_overflow;
  h.psx_break = psx_break;
  h.psx_unaligned_access = psx_unaligned_access;
  h.psx_rfe_escape_check = psx_rfe_escape_check;
  h.dirty_ram_dispatch = psx_bios_module_link()->dirty_ram_dispatch;
  h.dirty_ram_is_dirty = dirty_ram_is_dirty;
  h.dirty_ram_text_native_ok = dirty_ram_text_native_ok;
  h.psx_kernel_bless_dispatchable = psx_kernel_bless_dispatchable;
  h.psx_game_address_in_text = psx_bios_module_link()->psx_game_address_in_text;
  h.fntrace_is_game_started = psx_bios_module_link()->fntrace_is_game_started;
  h.fntrace_record = psx_bios_module_link()->fntrace_record;
  h.debug_server_trace_dispatch = psx_bios_module_link()->debug_server_trace_dispatch;
  h.debug_server_log_probe = psx_bios_module_link()->debug_server_log_probe;
  h.psx_segment_miss_record_kind = psx_bios_module_link()->psx_segment_miss_record_kind;
  // Slots for variables hold addresses, so a module sees later changes of the hook, the mask and
  // the counters without the table being filled again.
  h.g_psx_bios_hle_hook = &g_psx_bios_hle_hook;
  h.g_psx_dispatch_depth = psx_bios_module_link()->g_psx_dispatch_depth;
  h.g_dispatch_static_hits = psx_bios_module_link()->g_dispatch_static_hits;
  h.g_debug_current_func_addr = psx_bios_module_link()->g_debug_current_func_addr;
  h.g_psx_bail_flattened = &g_psx_bail_flattened;
  h.g_psx_ram_mask = &g_psx_ram_mask;
  h.s_frame_count = psx_bios_module_link()->s_frame_count;
  h.g_psx_mod_guest_functions = psx_bios_module_link()->g_psx_mod_guest_functions;
  h.psx_mod_dispatch_guest_function = psx_bios_module_link()->psx_mod_dispatch_guest_function;
  h.g_psx_func_override_hook = psx_bios_module_link()->g_psx_func_override_hook;
}

int psx_bios_module_progress_of_line(const char* line, char* text, std::size_t text_size, float* fraction) {
  if (!line) return 0;
  while (*line == ' ') ++line;
  if (*line == '\0' || *line == '\n' || (*line == '\r' && (line[1] == '\n' || line[1] == '\0'))) return 0;
  // Such a line is still echoed by builder_line, but does not replace the progress text on show.
  if (std::strstr(line, "opcode 0x2F")) return 0;
  // The line itself: without its line end, at most 199 characters.
  std::size_t n = std::strcspn(line, "\r\n");
  if (n > kProgressTextLimit) n = kProgressTextLimit;
  const std::string own(line, n);
  struct Stage {
    const char* prefix;
    float fraction;
    const char* text;  // null: the line itself
  };
  static const Stage kStages[] = {
      {"dump:", 0.05f, nullptr},
      {"emit:", 0.15f, "Recompiling your BIOS image\u2026"},
      {"compile:", 0.30f, "Compiling the BIOS backend (this is the long step)\u2026"},
      {"self-check:", 0.90f, "Checking the built backend\u2026"},
      {"PSX_BIOS_MODULE_PUBLISHED", 1.0f, "BIOS backend ready."},
  };
  const char* chosen = own.c_str();
  float f = -1.0f;
  // The first matching prefix decides. "compile: x" gives 0.30 with the fixed text, "dump: x"
  // gives 0.05 with the line itself, and a line with no known prefix is shown as it is with -1,
  // meaning no estimate.
  for (const Stage& s : kStages) {
    if (std::strncmp(line, s.prefix, std::strlen(s.prefix)) != 0) continue;
    f = s.fraction;
    if (s.text) chosen = s.text;
    break;
  }
  copy_text(text, text_size, chosen);
  if (fraction) *fraction = f;
  return 1;
}

void psx_bios_module_compiler_line(const char* bytes, std::size_t size, char* out, std::size_t out_size) {
  if (!out || out_size == 0) return;
  // Set before the input is looked at, so null or empty bytes leave an empty string that the
  // caller can use.
  out[0] = '\0';
  if (!bytes) return;
  // The line ends at a line feed, or at a NUL as a path would.
  std::size_t n = 0;
  while (n < size && n < kCompilerLineLimit && bytes[n] != '\n' && bytes[n] != '\0') ++n;
  while (n > 0 && (bytes[n - 1] == ' ' || bytes[n - 1] == '\r' || bytes[n - 1] == '\n')) --n;
  // bytes need not end in a NUL, so the line is copied by length first. "/usr/bin/gcc \r\n" is
  // scanned to 14 characters and trimmed to the 12 of the path; leading spaces are kept.
  const std::string line(bytes, n);
  copy_text(out, out_size, line.c_str());
}
