/*
 * Turns a BIOS argument into a file on disk and decides whether the program can run on that file.
 * resolve_bios_path tries the path as given, then by model token, then in the folders above the
 * executable. validate_bios_for_launch gets the file's size and CRC-32 and activates the back end
 * that matches both; a known image without one is first compiled into a module, if that is
 * possible. Refusals are shown to the player as warnings. The registry and s_bios_exe_dir are the
 * shared state behind these decisions.
 */
#include "disc/bios_validation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/bounded_file.h"
#include "base/host_resolve.h"
#include "core/crc32.h"
#include "core/psx_bios_backend.h"
#include "core/psx_bios_module.h"
#include "disc/disc_player.h"

namespace fs = std::filesystem;

// The folder handed to the module calls that need one. While it is empty no module is built, and
// bios_accepted_images leaves out the images built on first use.
std::string s_bios_exe_dir;

namespace {

bool bios_modules_supported() {
  return !s_bios_exe_dir.empty() && psx_bios_module_supported(s_bios_exe_dir.c_str()) != 0;
}

bool exists_quiet(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

fs::path absolute_or_self(const fs::path& p) {
  std::error_code ec;
  fs::path abs = KestralonV4::host_absolute(p, ec);
  return ec ? p : abs;
}

// Whether some known or registered image has this many bytes; the largest
// such size goes to *largest.
bool image_size_known(uint64_t size, uint64_t* largest) {
  // Registry entries that are null or have no image are skipped. largest may be null.
  bool known = false;
  uint64_t most = 0;
  for (const PsxKnownBiosImage& row : psx_known_bios_images) {
    known = known || row.size == size;
    if (row.size > most) most = row.size;
  }
  const uint32_t count = psx_bios_registry_seeded_count();
  for (uint32_t i = 0; i < count; ++i) {
    const PsxBiosBackend* b = psx_bios_registry[i];
    if (!b || !b->image) continue;
    known = known || b->image->size == size;
    if (b->image->size > most) most = b->image->size;
  }
  if (largest) *largest = most;
  return known;
}

// The CRC-32 of the first `size` bytes of the open file, streamed; false
// when fewer bytes can be read.
bool stream_crc(int fd, uint64_t size, uint32_t* crc) {
  uint8_t chunk[64 * 1024];
  // CRC-32 starts from all ones and is inverted at the end. The raw state is carried between
  // chunks, so chunk boundaries do not affect the result.
  uint32_t state = 0xFFFFFFFFu;
  uint64_t done = 0;
  while (done < size) {
    // Asks for no more than is left, so bytes added to the file after its size was taken are not
    // counted. A 524288-byte image takes eight full chunks of 65536.
    const uint64_t want = size - done < sizeof chunk ? size - done : sizeof chunk;
    const ssize_t n = ::read(fd, chunk, want);
    if (n < 0 && errno == EINTR) continue;
    // End of file before size bytes is a failure just like a read error, and *crc stays untouched.
    if (n <= 0) return false;
    state = crc32_update(state, chunk, static_cast<uint64_t>(n));
    done += static_cast<uint64_t>(n);
  }
  *crc = ~state;
  return true;
}

// bios_backend_for_file; *read_whole tells whether the CRC was computed.
const PsxBiosBackend* backend_for_file(const fs::path& path, uint32_t* crc_out, uint64_t* size_out,
                                       std::string* refused, bool* read_whole);

}  // namespace

namespace KestralonV4 {

// The part of the stem after its last dash, in upper case: "bios/SCPH-1001.bin" gives 1001.
// Without a dash the whole stem is the token, so "scph1001.bin" gives SCPH1001 and the two do not
// match.
std::string bios_model_token(const fs::path& p) {
  std::string stem = p.stem().string();
  const size_t dash = stem.rfind('-');
  if (dash != std::string::npos) stem = stem.substr(dash + 1);
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return stem;
}

// Returns the first match in directory order, which the file system decides. The comparison is
// exact, so token must already be in upper case, as bios_model_token makes it.
fs::path resolve_bios_rom(const fs::path& folder, const std::string& token) {
  std::error_code ec;
  if (token.empty() || folder.empty() || !fs::is_directory(folder, ec)) return {};
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code kind;
    if (!it->is_regular_file(kind)) continue;  // links followed
    std::string ext = it->path().extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if ((ext == ".bin" || ext == ".rom") && bios_model_token(it->path()) == token) return it->path();
  }
  return {};
}

// Gives p back when it is a file already or when no match is found, which is why callers compare
// the result with p. For a missing /roms/SCPH-1001.BIN it would take /roms/bios/X-1001.rom, as
// both reduce to 1001.
fs::path resolve_bios_rom(const fs::path& p) {
  if (p.empty()) return p;
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  if (fs::exists(st) && !fs::is_directory(st)) return p;
  const std::string token = bios_model_token(p);
  // A bare name has no folder: only "bios" in the working folder is searched.
  const fs::path folder = p.parent_path();
  if (fs::path found = resolve_bios_rom(folder, token); !found.empty()) return found;
  if (fs::path found = resolve_bios_rom(folder / "bios", token); !found.empty()) return found;
  return p;
}

}  // namespace KestralonV4

fs::path resolve_bios_path(const char* argument, const char* argv0) {
  if (!argument || !*argument) return {};
  const fs::path p(argument);
  if (exists_quiet(p)) return absolute_or_self(p);
  const fs::path r = KestralonV4::resolve_bios_rom(p);
  if (r != p) return absolute_or_self(r);
  if (p.has_root_directory()) return p;
  const fs::path exe_dir = exe_dir_from_argv(argv0);
  if (const fs::path found = find_upward(exe_dir, p); !found.empty()) return found / p;
  // Climbs again, now matching by model token in each folder instead of by exact name. It stops at
  // the root, whose parent is itself.
  fs::path folder = absolute_or_self(exe_dir);
  for (;;) {
    const fs::path candidate = folder / p;
    const fs::path resolved = KestralonV4::resolve_bios_rom(candidate);
    if (resolved != candidate && exists_quiet(resolved)) return resolved;
    if (!folder.has_parent_path() || folder.parent_path() == folder) break;
    folder = folder.parent_path();
  }
  const fs::path nested = fs::path("kestralon-v4") / p;
  if (const fs::path found = find_upward(exe_dir, nested); !found.empty()) return found / nested;
  return p;
}

namespace {

const PsxBiosBackend* backend_for_file(const fs::path& path, uint32_t* crc_out, uint64_t* size_out,
                                       std::string* refused, bool* read_whole) {
  *read_whole = false;
  // A file larger than every image (or a folder, a FIFO, a device) is
  // refused before it is opened, and so is a name that stands for nothing:
  // a missing file is no image of 0 bytes.
  psx::BoundedFileKind kind = psx::kBiosImageFile;
  uint64_t largest = 0;
  // Size 0 is a dummy: the call is made for largest, which raises the limit when a listed image is
  // bigger than kBiosImageFile allows.
  image_size_known(0, &largest);
  if (largest > kind.max_bytes) kind.max_bytes = largest;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (st.type() == fs::file_type::not_found || st.type() == fs::file_type::none) {
    if (refused) *refused = "does not exist";
    return nullptr;
  }
  std::string why;
  if (!psx::check_bounded_file(path, kind, nullptr, &why)) {
    if (refused) *refused = why;
    return nullptr;
  }
  // O_NONBLOCK keeps the open from waiting on a FIFO that took the file's place after the check
  // above.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (refused) *refused = std::string("cannot be opened (") + std::strerror(errno) + ")";
    return nullptr;
  }
  struct stat fst {};
  // Asks the descriptor and not the path, so type and size belong to the file that is read even if
  // the name was replaced in between.
  if (::fstat(fd, &fst) != 0 || !S_ISREG(fst.st_mode)) {
    if (refused) *refused = "is not a regular file";
    ::close(fd);
    return nullptr;
  }
  const uint64_t size = static_cast<uint64_t>(fst.st_size);
  if (size_out) *size_out = size;
  // A file of no image's size matches no back end, but it is read all the
  // same (it is bounded above): the player is told its real CRC-32 and size,
  // not a CRC nobody computed.
  uint32_t crc = 0;
  *read_whole = size >= 1 && size <= kind.max_bytes && stream_crc(fd, size, &crc);
  ::close(fd);
  if (!*read_whole) return nullptr;
  // Reported before the size test, so a file of unknown size still yields its CRC. When the read
  // fell short, crc_out stays as the caller set it, although size_out is filled already.
  if (crc_out) *crc_out = crc;
  if (!image_size_known(size, nullptr)) return nullptr;
  const uint32_t count = psx_bios_registry_seeded_count();
  for (uint32_t i = 0; i < count; ++i) {
    const PsxBiosBackend* b = psx_bios_registry[i];
    if (b && b->image && b->image->size == size && b->image->crc32 == crc) return b;
  }
  return nullptr;
}

}  // namespace

const PsxBiosBackend* bios_backend_for_file(const fs::path& path, uint32_t* crc_out, uint64_t* size_out,
                                            std::string* refused) {
  bool read_whole = false;
  return backend_for_file(path, crc_out, size_out, refused, &read_whole);
}

fs::path shipped_open_bios_image(const char* argv0) {
  const PsxBiosBackend* bundled = psx_bios_bundled();
  if (!bundled) return {};
  const fs::path image = resolve_bios_path(kShippedOpenBiosImage, argv0);
  // The path alone proves nothing: the file's content must map to the bundled back end, compared
  // by pointer.
  if (image.empty() || bios_backend_for_file(image) != bundled) return {};
  return image;
}

bool validate_bios_for_launch(const fs::path& path) {
  uint32_t crc = 0;
  uint64_t size = 0;
  std::string refused;
  bool read_whole = false;
  if (const PsxBiosBackend* backend = backend_for_file(path, &crc, &size, &refused, &read_whole))
    return psx_bios_activate(backend) != 0;
  // refused is filled when the file is missing, fails the checks or cannot be opened. A file that
  // was read but matched nothing leaves it empty and goes on.
  if (!refused.empty()) {
    const std::string text = "That BIOS (" + path.string() + ") cannot be used: it " + refused +
                             ".\n\nThis build accepts: " + bios_accepted_images();
    disc_player_warning("BIOS Mismatch", text.c_str());
    return false;
  }
  // A known retail image no back end owns is compiled into one from the
  // player's own file, once. A build with no bundled back end (the first-run
  // setup host) cannot build one: it asks anyway, so the player learns why.
  const char* known = read_whole ? psx_bios_module_known_id(crc, size) : nullptr;
  if (known && !s_bios_exe_dir.empty() && (bios_modules_supported() || !psx_bios_bundled())) {
    const std::string file = path.string();
    // The notice is for a compile that is about to happen; a cached module needs none.
    if (psx_bios_bundled() && !psx_bios_module_is_cached(file.c_str(), s_bios_exe_dir.c_str())) {
      // A notice, not a player message: a later refusal does not quote it.
      const std::string text = std::string(known) +
                               " is not part of this build, so it will be compiled from your own image now. This "
                               "happens once and can take a minute; the game starts when it finishes.";
      std::fprintf(stderr, "%s: %s\n", "Preparing your BIOS", text.c_str());
      std::fflush(stderr);
      if (!disc_player_headless() && !disc_player_hidden_window())
        disc_player_box(1, "Preparing your BIOS", text.c_str());
    }
    char message[256] = {};
    if (const PsxBiosBackend* built =
            psx_bios_module_acquire(file.c_str(), s_bios_exe_dir.c_str(), 1, message, sizeof message))
      return psx_bios_activate(built) != 0;
    const std::string text = std::string("Could not build a backend for this BIOS: ") + message +
                             "\n\nSee the log beside the executable. Clear the BIOS field to play on the bundled "
                             "Open BIOS.";
    disc_player_warning("BIOS Not Prepared", text.c_str());
    return false;
  }
  char text[512];
  std::snprintf(text, sizeof text,
                "That BIOS (%llu bytes, CRC32 %08X) is not an image this build was compiled from.\n\n"
                "This build accepts: %s\n\nThe compiled-in code would execute against mismatched data "
                "and crash.",
                static_cast<unsigned long long>(size), crc, bios_accepted_images().c_str());
  disc_player_warning("BIOS Mismatch", text);
  return false;
}

std::string bios_accepted_images() {
  std::string text;
  const uint32_t count = psx_bios_registry_seeded_count();
  for (uint32_t i = 0; i < count; ++i) {
    const PsxBiosBackend* b = psx_bios_registry[i];
    if (!b || !b->image || b->image->bundled) continue;
    if (!text.empty()) text += ", ";
    text += b->image->image_id ? b->image->image_id : "";
    text += " (" + std::to_string(b->image->size / 1024) + " KB)";
  }
  if (bios_modules_supported()) {
    for (const PsxKnownBiosImage& row : psx_known_bios_images) {
      // Skips a known image whose dashed name is in the text already, such as a registered one
      // listed under its id.
      if (text.find(row.dashed_name) != std::string::npos) continue;
      if (!text.empty()) text += ", ";
      text += std::string(row.dashed_name) + " (" + std::to_string(row.size / 1024) + " KB, built on first use)";
    }
  }
  if (text.empty()) text = "(this build ships its own BIOS)";
  return text;
}

// The buffer is filled on the first call and lives for the whole run, so callers may keep the
// pointer and must not free it.
const char* psx_expected_bios_label() {
  static char label[40];
  if (!label[0]) std::snprintf(label, sizeof label, "%s", "SCPH1001.BIN");
  return label;
}
