// Launcher model operations of the cartridge profiles: identifying the
// chosen image, battery saves, the MSU-1 and ROM patches and the password
// feature. The PlayStation profile never reaches them (each checks its
// profile's offer first); they keep the launcher whole for the profiles
// that do.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/atomic_write.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/rom_patch.h"

namespace {

// Judges a selected image by its hashes and then manages the files around it: the battery save,
// patched copies and the password file. The file helpers at the top do the reading, copying and
// replacing, while results land in the shared LauncherModel as status numbers, messages and paths.
// Identification has to come before patch preparation, which demands its match verdict and builds
// names from the hash strings it stored. Host callbacks sit as untyped pointers in the model's ops
// arrays and are cast back to their function type at the call.
constexpr size_t kImportPathMax = 599;

// Gives two lowercase digits per byte, first byte first: {0x0A, 0xFF} becomes "0aff". The scratch
// buffer has three chars because snprintf also writes a terminator.
std::string hex_of(const uint8_t* bytes, size_t n) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

// An absent or empty hash never matches, so a table entry may leave out the hashes it lacks. Case
// is ignored because the computed strings are lowercase while a table may use capitals.
bool same_hex(const char* a, const char* b) { return a && *a && b && lps_streq_ci(a, b); }

const LauncherRomFingerprint* fingerprints(const LauncherModel* m) {
  return static_cast<const LauncherRomFingerprint*>(m->rom_fingerprints);
}

const char* noun(const LauncherModel* m) { return (m->media_noun && *m->media_noun) ? m->media_noun : "ROM"; }

// Folder part (with its separator), stem and extension of a path.
void split_path(const std::string& path, std::string* folder, std::string* stem, std::string* ext) {
  // Both separators count. For "/roms/v1.2/game.sfc" the parts are "/roms/v1.2/", "game" and
  // ".sfc"; joined again they give the original path.
  const size_t slash = path.find_last_of("/\\");
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  // The dot must lie beyond the first character of the file name. In "/v1.2/game" the dot is at 3
  // and the name starts at 6, so there is no extension; a name such as ".sfc" is all stem for the
  // same reason.
  const bool has_ext = dot != std::string::npos && dot > base;
  *folder = path.substr(0, base);
  *stem = path.substr(base, (has_ext ? dot : path.size()) - base);
  *ext = has_ext ? path.substr(dot) : "";
}

bool write_whole_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  return psx::atomic_write_file(path, bytes.data(), bytes.size(), nullptr);
}

// A length outside 4 to 32 counts as unset and becomes 12: 0 gives 12, 16 stays 16. Reload and
// commit both ask here, so they agree on what a complete code is.
int password_digits(const LauncherModel* m) { return (m->password_length >= 4 && m->password_length <= 32) ? m->password_length : 12; }

}  // namespace

// ---- Whole files -----------------------------------------------------------------------------------

int lm_read_whole_file(const char* path, uint8_t** out, size_t* size) {
  if (!path || !*path || !out || !size) return 0;
  *out = nullptr;
  *size = 0;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  // The check uses the open descriptor, so it describes the very file that is read next.
  // Directories, devices and images above the patcher's size limit are refused before memory is
  // allocated.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<uint64_t>(st.st_size) > kRomPatchMaxImage) {
    ::close(fd);
    return 0;
  }
  const size_t n = static_cast<size_t>(st.st_size);
  // An empty file still gets one byte, because malloc(0) may return null and that would look like
  // a failed allocation. It therefore succeeds with size 0.
  uint8_t* buffer = static_cast<uint8_t*>(std::malloc(n ? n : 1));
  size_t got = 0;
  // One read may deliver less than asked, so the loop continues from where it stopped and retries
  // after a signal. If the file shrank meanwhile, read returns 0, got stays below n and the whole
  // read fails.
  while (buffer && got < n) {
    const ssize_t r = ::read(fd, buffer + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  if (!buffer || got != n) {
    std::free(buffer);
    return 0;
  }
  *out = buffer;
  *size = n;
  return 1;
}

// Takes ownership of both streams and closes them on every path. Either may be null, which counts
// as failure, so callers can pass fopen results unchecked.
int lm_copy_open_files(std::FILE* source, std::FILE* destination) {
  bool ok = source && destination;
  char block[8192];
  while (ok) {
    const size_t n = std::fread(block, 1, sizeof block, source);
    if (n && std::fwrite(block, 1, n, destination) != n) ok = false;
    // A short block means either end of file or a read error, and only ferror tells them apart. An
    // empty source is a successful copy.
    if (n < sizeof block) {
      if (std::ferror(source)) ok = false;
      break;
    }
  }
  if (source && std::fclose(source) != 0) ok = false;
  // Buffered data may reach the disk only at this close, so its failure is a failed write just
  // like one in the loop.
  if (destination && std::fclose(destination) != 0) ok = false;
  return ok ? 1 : 0;
}

// Replaces destination in three steps: full copy to a temporary file, backup of the old content,
// rename. A failure at any step returns 0 with the old destination still in place.
int lm_import_file_atomic(const char* source, const char* destination) {
  if (!source || !destination || !*source || !*destination) return 0;
  if (std::strlen(source) > kImportPathMax || std::strlen(destination) > kImportPathMax) return 0;
  const std::string tmp = std::string(destination) + ".import.tmp";
  // O_EXCL makes the open fail when the temporary name already exists, so existing content is
  // never written over. The name sits beside the destination, which keeps the later rename within
  // one file system.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return 0;
  std::FILE* out = ::fdopen(fd, "wb");
  if (!out) {
    ::close(fd);
    std::remove(tmp.c_str());
    return 0;
  }
  if (!lm_copy_open_files(std::fopen(source, "rb"), out)) {
    std::remove(tmp.c_str());
    return 0;
  }
  // The backup waits until the new content is completely copied, so an unreadable source does not
  // cost the previous .bak. A destination that does not exist yet needs no backup.
  if (lm_file_readable(destination)) {
    const std::string bak = std::string(destination) + ".bak";
    if (!lm_copy_open_files(std::fopen(destination, "rb"), std::fopen(bak.c_str(), "wb"))) {
      std::remove(tmp.c_str());
      return 0;
    }
  }
  if (std::rename(tmp.c_str(), destination) != 0) {
    std::remove(tmp.c_str());
    return 0;
  }
  return 1;
}

// ---- Identification --------------------------------------------------------------------------------

void lm_rom_requirement(const LauncherModel* m, char* out) {
  if (!out) return;
  out[0] = '\0';
  if (!m) return;
  bool any = false;
  for (int i = 0; fingerprints(m) && i < m->rom_fingerprint_count; ++i) {
    const LauncherRomFingerprint& f = fingerprints(m)[i];
    if (!f.required) continue;
    const char* hash_kind = (f.sha256 && *f.sha256) ? "SHA-256" : (f.sha1 && *f.sha1) ? "SHA-1" : "CRC32";
    const char* hash = (f.sha256 && *f.sha256) ? f.sha256 : (f.sha1 && *f.sha1) ? f.sha1 : (f.crc32 ? f.crc32 : "");
    lm_appendf(out, 640, "%s%s (%s %s)", any ? " or " : "", (f.name && *f.name) ? f.name : "the supported ROM",
               hash_kind, hash);
    any = true;
  }
  if (any) return;
  if (m->rom_requirement_sha256) {
    const std::string hex = hex_of(static_cast<const uint8_t*>(m->rom_requirement_sha256), 32);
    lm_appendf(out, 640, "the ROM it was built from (SHA-256 %s)", hex.c_str());
  } else if (m->rom_requirement_sha1) {
    const std::string hex = hex_of(static_cast<const uint8_t*>(m->rom_requirement_sha1), 20);
    lm_appendf(out, 640, "the ROM it was built from (SHA-1 %s)", hex.c_str());
  } else if (m->rom_requirement_crc32) {
    lm_appendf(out, 640, "the ROM it was built from (CRC32 %08X)", static_cast<uint32_t>(m->rom_requirement_crc32));
  }
}

// Sets media_match: 1 is the wanted image, 2 nothing to compare with, 3 a known but unsuitable
// dump, 4 unknown, 5 an archive, 6 unreadable. Fingerprints are tried before the single
// requirement, because they can also name a wrong dump.
void lm_identify_cartridge(LauncherModel* m) {
  if (!m || !m->media_selected || (m->profile && m->profile->media_is_disc)) return;
  uint8_t* data = nullptr;
  size_t size = 0;
  if (!lm_read_whole_file(m->media_path, &data, &size)) {
    m->media_match = 6;
    lm_copy(m->media_message, "This file could not be read.");
    return;
  }
  // The first bytes of the archives a player may pick by mistake.
  static const struct {
    uint8_t magic[6];
    size_t length;
    const char* kind;
  } kArchives[] = {{{0x1F, 0x8B}, 2, "gzip"},
                   {{0x50, 0x4B, 0x03, 0x04}, 4, "ZIP"},
                   {{0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}, 6, "7-Zip"},
                   {{0x52, 0x61, 0x72, 0x21, 0x1A, 0x07}, 6, "RAR"}};
  for (const auto& a : kArchives) {
    // The length test comes first so that memcmp never reads past a tiny file. Archives are caught
    // before hashing, as their hash would only lead to the less helpful "no known dump" message.
    if (size >= a.length && std::memcmp(data, a.magic, a.length) == 0) {
      std::free(data);
      m->media_match = 5;
      std::snprintf(m->media_message, sizeof m->media_message,
                    "This is a %s archive, not a %s. Extract it first, then select the %s file that was inside.", a.kind,
                    noun(m), noun(m));
      return;
    }
  }
  uint8_t sha1[20], sha256[32];
  zelvarui_sha1_compute(data, size, sha1);
  zelvarui_sha256_compute(data, size, sha256);
  const uint32_t crc = zelvarui_crc32_compute(data, size);
  std::free(data);
  zelvarui_sha1_hex(sha1, m->media_sha1_hex);
  lm_copy(m->media_sha256_hex, hex_of(sha256, 32).c_str());
  // Eight padded lowercase digits, so a CRC of 0x1234 is stored as "00001234" and can be compared
  // as text with the table's strings.
  std::snprintf(m->media_crc32_hex, sizeof m->media_crc32_hex, "%08x", crc);
  // The CRC requirement is a plain number in which 0 means none, unlike the two hash pointers,
  // where null does.
  const bool has_requirement = m->rom_requirement_sha256 || m->rom_requirement_sha1 || m->rom_requirement_crc32;
  const bool has_fingerprints = fingerprints(m) && m->rom_fingerprint_count > 0;
  if (!has_requirement && !has_fingerprints) {
    m->media_match = 2;  // nothing to verify against
    return;
  }
  char need[640];
  lm_rom_requirement(m, need);
  const char* title = m->title ? m->title : "";
  // A known dump: the one the game needs, or another one the screens can
  // name.
  for (int i = 0; has_fingerprints && i < m->rom_fingerprint_count; ++i) {
    const LauncherRomFingerprint& f = fingerprints(m)[i];
    // One equal hash is enough; the entry is passed over only if all three differ or are absent.
    if (!same_hex(f.sha256, m->media_sha256_hex) && !same_hex(f.sha1, m->media_sha1_hex) &&
        !same_hex(f.crc32, m->media_crc32_hex))
      continue;
    lm_copy(m->media_match_name, f.name ? f.name : "");
    bool any_required = false;
    // When no entry is marked required, every listed dump is acceptable. With one required entry,
    // a match on any unmarked entry gives verdict 3 instead.
    for (int j = 0; j < m->rom_fingerprint_count; ++j) any_required |= fingerprints(m)[j].required != 0;
    if (f.required || !any_required) {
      m->media_match = 1;
      return;
    }
    m->media_match = 3;
    std::snprintf(m->media_message, sizeof m->media_message, "This is %s. %s needs %s.",
                  (f.name && *f.name) ? f.name : "another dump", title, need);
    return;
  }
  if (has_requirement) {
    // Only the strongest hash provided decides. If a SHA-256 is set and differs, an equal SHA-1 or
    // CRC32 does not rescue the image.
    const bool match = (m->rom_requirement_sha256 && std::memcmp(m->rom_requirement_sha256, sha256, 32) == 0) ||
                       (!m->rom_requirement_sha256 && m->rom_requirement_sha1 &&
                        std::memcmp(m->rom_requirement_sha1, sha1, 20) == 0) ||
                       (!m->rom_requirement_sha256 && !m->rom_requirement_sha1 &&
                        static_cast<uint32_t>(m->rom_requirement_crc32) == crc);
    if (match) {
      lm_copy(m->media_match_name, m->rom_requirement_name ? m->rom_requirement_name : "");
      m->media_match = 1;
      return;
    }
  }
  m->media_match = 4;
  std::snprintf(m->media_message, sizeof m->media_message,
                "This file matches no known dump: it may be another revision or region, a hack, a translation or a "
                "bad dump. %s needs %s.",
                title, need);
}

// ---- Battery saves ---------------------------------------------------------------------------------

long launcher_native_save_size(const char* path) {
  if (!path || !*path) return -1;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return -1;
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  std::fclose(f);
  return size;
}

// Asks the host's callback first and falls back to the stored path if it fails or yields nothing.
// A callback result lives in a per-thread buffer that the next call overwrites, so import and
// clear copy it into a string at once. With no save offered the result is "", not null.
const char* launcher_model_native_save_path(const LauncherModel* m) {
  if (!m || !m->native_save_offered) return "";
  static thread_local char s_path[512];
  if (m->native_save_ops[0]) {
    const auto fn = reinterpret_cast<LauncherNativeSavePathFn>(const_cast<void*>(m->native_save_ops[0]));
    s_path[0] = '\0';
    if (fn(s_path, sizeof s_path) && s_path[0]) return s_path;
  }
  return m->native_save_path;
}

namespace {

void native_save_changed(const LauncherModel* m, const char* path) {
  if (m->native_save_ops[1])
    reinterpret_cast<LauncherNativeSaveChangedFn>(const_cast<void*>(m->native_save_ops[1]))(path);
}

}  // namespace

// The host is told of the change only after the new save is in place. A source spelled exactly
// like the save path is refused, since it would import the save onto itself.
int launcher_model_import_sram(LauncherModel* m, const char* path) {
  if (!m || !m->native_save_offered || !path || !*path) return 0;
  const std::string save = launcher_model_native_save_path(m);
  if (save.empty() || save == path) return 0;
  if (!lm_import_file_atomic(path, save.c_str())) return 0;
  native_save_changed(m, save.c_str());
  return 1;
}

int launcher_model_clear_sram(LauncherModel* m) {
  if (!m || !m->native_save_offered) return 0;
  const std::string save = launcher_model_native_save_path(m);
  if (save.empty() || !lm_file_readable(save.c_str())) return 0;
  const std::string bak = save + ".bak";
  // The save is removed only once the copy is complete. Import uses the same .bak name, so just
  // one earlier state is kept.
  if (!lm_copy_open_files(std::fopen(save.c_str(), "rb"), std::fopen(bak.c_str(), "wb"))) return 0;
  if (std::remove(save.c_str()) != 0) return 0;
  native_save_changed(m, save.c_str());
  return 1;
}

// ---- MSU-1 -----------------------------------------------------------------------------------------

void lm_refresh_msu1_patch(LauncherModel* m) {
  if (!m) return;
  m->msu1_patch_pending = 0;
  if (!m->msu1_offered || !m->msu1_patch_ops[0] || !m->media_selected || m->msu1_patch_skipped) return;
  // An image that already is a patched copy needs nothing more.
  std::string folder, stem, ext;
  split_path(m->media_path, &folder, &stem, &ext);
  // Recognises the name that applying the patch produces: "game.msu1.sfc" has the stem
  // "game.msu1", whose last five characters match.
  if (stem.size() >= 5 && stem.compare(stem.size() - 5, 5, ".msu1") == 0) return;
  m->msu1_patch_pending = 1;
}

int launcher_model_apply_msu1_patch(LauncherModel* m) {
  if (!m || !m->msu1_offered || !m->msu1_patch_ops[0] || !m->media_selected) return 0;
  const char* patch_path = reinterpret_cast<LauncherMsu1PatchFn>(const_cast<void*>(m->msu1_patch_ops[0]))();
  uint8_t *image = nullptr, *patch = nullptr;
  size_t image_size = 0, patch_size = 0;
  std::vector<uint8_t> patched;
  int result = kRomPatchInvalid;
  // The patch is read only if the image was. Whatever was not read stays null, which std::free
  // accepts, and result keeps its initial invalid value.
  if (patch_path && lm_read_whole_file(m->media_path, &image, &image_size) &&
      lm_read_whole_file(patch_path, &patch, &patch_size))
    result = ips_patch_apply(image, image_size, patch, patch_size, &patched);
  std::free(image);
  std::free(patch);
  if (result != kRomPatchOk) {
    std::fprintf(stderr, "launcher: IPS patch failed (%s)\n",
                 result == kRomPatchInvalid ? "invalid patch or unreadable file" : "checksum");
    return 0;
  }
  std::string folder, stem, ext;
  split_path(m->media_path, &folder, &stem, &ext);
  char out[512];
  // Puts the marker between stem and extension, so "/roms/game.sfc" gives "/roms/game.msu1.sfc".
  // The source image is left untouched.
  std::snprintf(out, sizeof out, "%.*s%.*s.msu1%s", static_cast<int>(folder.size()), folder.c_str(),
                static_cast<int>(stem.size()), stem.c_str(), ext.c_str());
  if (!write_whole_file(out, patched)) {
    std::fprintf(stderr, "launcher: IPS patch failed (%s)\n", "cannot write the patched copy");
    return 0;
  }
  std::fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", out);
  m->msu1_patch_pending = 0;
  // Makes the patched copy the selected image, so later steps work on it rather than on the
  // source.
  launcher_model_set_rom(m, out);
  return 1;
}

void launcher_model_skip_msu1_patch(LauncherModel* m) {
  if (!m || !m->msu1_offered) return;
  // The refresh stops at this flag, so the offer does not return on a later refresh while it is
  // set.
  m->msu1_patch_skipped = 1;
  m->msu1_patch_pending = 0;
}

// ---- ROM patches -----------------------------------------------------------------------------------

namespace {

// The three fields describe one patched image and its source. They are emptied together so that a
// path never stands beside the hashes of another source.
void clear_patched(LauncherModel* m) {
  m->settings.patched_rom_path[0] = m->settings.patched_source_id[0] = m->settings.patched_source_crc32[0] = '\0';
}

}  // namespace

void launcher_model_set_rom_patch(LauncherModel* m, const char* path) {
  if (!m || !m->rom_patch_offered) return;
  lm_copy(m->settings.rom_patch_path, path);
  // Choosing a patch also enables it, and an empty path disables it. The earlier patched image no
  // longer fits the choice, so its record goes too.
  m->settings.rom_patch_enabled = m->settings.rom_patch_path[0] ? 1 : 0;
  clear_patched(m);
  m->rom_patch_status[0] = '\0';
}

void launcher_model_clear_rom_patch(LauncherModel* m) {
  if (!m || !m->rom_patch_offered) return;
  m->settings.rom_patch_path[0] = '\0';
  m->settings.rom_patch_enabled = 0;
  clear_patched(m);
  m->rom_patch_status[0] = '\0';
}

void launcher_model_toggle_rom_patch(LauncherModel* m) {
  if (!m || !m->rom_patch_offered) return;
  m->settings.rom_patch_enabled = m->settings.rom_patch_enabled ? 0 : 1;
}

// Old results are cleared first, so after any failure no patched path is left to start from. The
// settings are filled in only when the new file has been written.
int launcher_model_prepare_rom_patch(LauncherModel* m) {
  if (!m || !m->rom_patch_offered) return 0;
  clear_patched(m);
  if (!m->settings.rom_patch_enabled || !m->settings.rom_patch_path[0]) {
    lm_copy(m->rom_patch_status, "No patch selected.");
    return 0;
  }
  // Verdict 1 is demanded: an image with nothing to verify against (2) is refused here as well.
  if (!m->media_selected || m->media_match != 1) {
    lm_copy(m->rom_patch_status, "Select a verified ROM before applying a patch.");
    return 0;
  }
  uint8_t *image = nullptr, *patch = nullptr;
  size_t image_size = 0, patch_size = 0;
  std::vector<uint8_t> patched;
  int result = kRomPatchInvalid;
  if (lm_read_whole_file(m->media_path, &image, &image_size) &&
      lm_read_whole_file(m->settings.rom_patch_path, &patch, &patch_size))
    result = rom_patch_apply(image, image_size, patch, patch_size, &patched);
  // Must be computed before the patch buffer is freed, as the cache name below needs it.
  const uint32_t patch_crc = patch ? zelvarui_crc32_compute(patch, patch_size) : 0;
  std::free(image);
  std::free(patch);
  // An empty result is rejected even if the patcher reports success.
  if (result != kRomPatchOk || patched.empty()) {
    lm_copy(m->rom_patch_status, "Patch rejected: wrong source, invalid data, or checksum failure.");
    return 0;
  }
  // The cache name says which image and which patch made it, so a second
  // preparation of the same pair finds the same file.
  std::string folder = m->user_dir;
  // No separator is added, so user_dir has to end with one for "patched" to become a folder inside
  // it.
  folder += "patched";
  // A folder left from an earlier run is fine, hence the exception for EEXIST.
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    lm_copy(m->rom_patch_status, "The patched image could not be written.");
    return 0;
  }
  std::string unused_folder, stem, ext;
  split_path(m->media_path, &unused_folder, &stem, &ext);
  char name[160];
  // An image whose SHA-1 starts with 89abcdef and a patch with CRC 0x1234 give
  // "/89abcdef-00001234.sfc" for a .sfc source.
  std::snprintf(name, sizeof name, "/%.8s-%08x%s", m->media_sha1_hex, patch_crc, ext.c_str());
  const std::string out = folder + name;
  if (out.size() > 511 || !write_whole_file(out, patched)) {
    lm_copy(m->rom_patch_status, "The patched image could not be written.");
    return 0;
  }
  lm_copy(m->settings.patched_rom_path, out.c_str());
  // The source's hashes are stored with the path, tying the patched file to the image it was made
  // from.
  lm_copy(m->settings.patched_source_id, m->media_sha1_hex);
  lm_copy(m->settings.patched_source_crc32, m->media_crc32_hex);
  lm_copy(m->rom_patch_status, "Patched image ready.");
  return 1;
}

// ---- Password --------------------------------------------------------------------------------------

namespace {

// Asks the host again on each call; a null or empty answer becomes null, so callers need a single
// test.
const char* password_file(const LauncherModel* m) {
  if (!m->password_ops[0]) return nullptr;
  const char* path = reinterpret_cast<LauncherPasswordFileFn>(const_cast<void*>(m->password_ops[0]))();
  return (path && *path) ? path : nullptr;
}

// Calls `fn` for every line of the password file's text (without its line
// feed).
template <typename Fn>
void each_line(const std::string& text, Fn fn) {
  size_t at = 0;
  // A last line without a line feed is still delivered, while a final line feed adds no empty
  // line: "a\n\nb\n" yields "a", "" and "b". A carriage return stays part of its line.
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    fn(text.substr(at, (end == std::string::npos ? text.size() : end) - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
}

// The code shown in groups of four digits.
void show_code(LauncherModel* m, const std::string& digits) {
  std::string shown;
  for (size_t i = 0; i < digits.size(); ++i) {
    // The test on i avoids a leading dash: "123456789012" is shown as "1234-5678-9012".
    if (i && i % 4 == 0) shown += '-';
    shown += digits[i];
  }
  lm_copy(m->password_text, shown.c_str());
}

}  // namespace

// The shown text is emptied first, so a missing file or one without a valid code leaves it blank.
void launcher_model_password_reload(LauncherModel* m) {
  if (!m || !m->password_ops[0]) return;
  m->password_text[0] = '\0';
  const char* path = password_file(m);
  uint8_t* data = nullptr;
  size_t size = 0;
  if (!path || !lm_read_whole_file(path, &data, &size)) return;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::free(data);
  each_line(text, [&](const std::string& line) {
    if (line.compare(0, 8, "TRVPASS=") != 0) return;
    std::string digits;
    // Keeping digits only drops dashes, spaces and a carriage return at the line's end. A code of
    // the wrong length is ignored; if several lines qualify, the last one is shown.
    for (char c : line.substr(8))
      if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
    if (static_cast<int>(digits.size()) == password_digits(m)) show_code(m, digits);
  });
}

// Accepts the code as it is displayed, so "1234-5678-9012" and "123456789012" are equal. Any other
// character or a wrong digit count returns 0 before the file is touched.
int launcher_model_password_commit(LauncherModel* m, const char* text) {
  if (!m || !m->password_ops[0] || !text) return 0;
  std::string digits;
  for (const char* p = text; *p; ++p) {
    if (std::isdigit(static_cast<unsigned char>(*p)))
      digits += *p;
    else if (*p != '-' && *p != ' ')
      return 0;
  }
  if (static_cast<int>(digits.size()) != password_digits(m)) return 0;
  const char* path = password_file(m);
  if (!path) return 0;
  // Every other line of the file stays as it was.
  std::string kept;
  uint8_t* data = nullptr;
  size_t size = 0;
  if (lm_read_whole_file(path, &data, &size)) {
    const std::string old(reinterpret_cast<const char*>(data), size);
    std::free(data);
    each_line(old, [&](const std::string& line) {
      // Old code lines are dropped wherever they stand and the new one goes at the end, leaving
      // exactly one. Each kept line gets a line feed, so the code cannot run into an unfinished
      // last line.
      if (line.compare(0, 8, "TRVPASS=") != 0) kept += line + "\n";
    });
  }
  if (!psx::atomic_write_file(path, kept + "TRVPASS=" + digits + "\n", nullptr)) return 0;
  // The display changes only after the write succeeded, so it does not show a code that was not
  // saved.
  show_code(m, digits);
  return 1;
}
