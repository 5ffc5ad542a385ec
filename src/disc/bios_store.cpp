/*
 * Finds a retail BIOS image the program can run and keeps one copy of it in a per-user folder.
 * Names only suggest a file; its content decides, through bios_backend_for_file where back ends
 * are registered, and the bundled back end is turned down. The shared folder is walked entry by
 * entry, while discovery near the executable tries a short list of names from the program's folder
 * up to the root. File system errors go into error codes, so a folder that cannot be read acts
 * like an empty one.
 */
#include "disc/bios_store.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/atomic_write.h"
#include "base/bounded_file.h"
#include "base/host_resolve.h"
#include "core/crc32.h"
#include "core/psx_bios_backend.h"
#include "core/psx_bios_module.h"
#include "disc/bios_validation.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kRetailImageBytes = 524288;

// Folders searched inside each candidate folder, in order ("" is the folder itself).
constexpr const char* kSubdirs[] = {"bios", "", "system", "firmware", "kestralon/bios", "kestralon-v4/bios"};

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// A retail image a registered back end (not the bundled one) owns.
const PsxBiosBackend* retail_backend(const fs::path& p) {
  const PsxBiosBackend* b = bios_backend_for_file(p);
  return b && b->image && !b->image->bundled ? b : nullptr;
}

// The plain name an image is kept under: the known image's (SCPH1001 for the
// expected one), else the back end's id reduced to letters and digits.
std::string stored_name(const PsxBiosImage& image) {
  for (const PsxKnownBiosImage& row : psx_known_bios_images)
    if (row.crc32 == image.crc32 && row.size == image.size) return std::string(row.plain_name) + ".BIN";
  // No known row matched. An id such as "scph-5501/a" becomes SCPH5501A.BIN, and one with no
  // letters or digits falls back to the expected image's label.
  std::string plain;
  for (const char* c = image.image_id; c && *c; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c)))
      plain += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
  return plain.empty() ? std::string(psx_expected_bios_label()) : plain + ".BIN";
}

// The base names discovery looks for: the expected image's plain and dashed
// names, each as written with ".BIN" and lower-cased with ".bin".
std::vector<std::string> candidate_names() {
  std::vector<std::string> names;
  for (const char* base : {psx_known_bios_images[0].plain_name, psx_known_bios_images[0].dashed_name}) {
    std::string upper = std::string(base) + ".BIN";
    std::string lower = base;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    lower += ".bin";
    for (const std::string& n : {upper, lower})
      if (n.size() <= 31 && names.size() < 8) names.push_back(n);
  }
  return names;
}

// With no back end registered only the expected image itself is taken.
bool is_expected_image(const fs::path& p) {
  std::string bytes;
  if (!psx::read_bounded_file(p, psx::kBiosImageFile, &bytes, nullptr)) return false;
  return bytes.size() == kRetailImageBytes &&
         crc32_compute(bytes.data(), bytes.size()) == psx_known_bios_images[0].crc32;
}

bool accepted_near(const fs::path& p) {
  if (psx_bios_registry_seeded_count() == 0) return is_expected_image(p);
  uint32_t crc = 0;  // stays 0 (no known image's CRC) unless the file was read whole
  uint64_t size = 0;
  const PsxBiosBackend* b = bios_backend_for_file(p, &crc, &size);
  // An owning back end settles it, and the bundled one means no. An image without an owner passes
  // when its CRC and size are known and modules can be built from the executable's folder.
  if (b) return b->image && !b->image->bundled;
  return !s_bios_exe_dir.empty() && psx_bios_module_supported(s_bios_exe_dir.c_str()) != 0 &&
         psx_bios_module_known_id(crc, size) != nullptr;
}

fs::path canonical_or_absolute(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  if (!ec) return c;
  // A rooted path is good enough when it cannot be made canonical; others are made absolute, or
  // returned as given if that fails too.
  if (p.has_root_directory()) return p;
  c = fs::absolute(p, ec);
  return ec ? p : c;
}

}  // namespace

fs::path shared_bios_folder() {
  std::string folder;
  const char* dir = std::getenv("KESTRALON_BIOS_DIR");
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // A variable set to an empty string counts as unset. With XDG_DATA_HOME=/data and no
  // KESTRALON_BIOS_DIR the result is /data/kestralon/bios.
  if (dir && *dir)
    folder = dir;
  else if (xdg && *xdg)
    folder = std::string(xdg) + "/kestralon/bios";
  else if (home && *home)
    folder = std::string(home) + "/.local/share/kestralon/bios";
  if (folder.empty() || folder.size() > 4095) return {};
  return folder;
}

void store_shared_retail_bios(const fs::path& source) {
  const PsxBiosBackend* backend = retail_backend(source);
  if (!backend) return;
  const fs::path folder = shared_bios_folder();
  if (folder.empty()) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that does not exist yet sets ec and skips the loop, and is then created below.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path entry = it->path();
    if (is_regular(entry) && bios_backend_for_file(entry) == backend) return;
  }
  // A failure here is not reported by itself; the write then fails and prints the line.
  fs::create_directories(folder, ec);
  std::string bytes, why;
  if (!psx::read_bounded_file(source, psx::kBiosImageFile, &bytes, &why) ||
      !psx::atomic_write_file(folder / stored_name(*backend->image), bytes, &why)) {
    std::fprintf(stderr, "kestralon: could not keep the BIOS in %s: %s\n", folder.c_str(), why.c_str());
    std::fflush(stderr);
  }
}

fs::path find_shared_retail_bios() {
  const fs::path folder = shared_bios_folder();
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) return {};
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path entry = it->path();
    if (!is_regular(entry) || entry.extension() == ".part") continue;
    std::error_code size_ec;
    // Size is the cheap test. retail_backend reads the whole file for its CRC, so it comes last.
    if (fs::file_size(entry, size_ec) != kRetailImageBytes || size_ec) continue;
    if (retail_backend(entry)) return entry;
  }
  return {};
}

fs::path discover_retail_bios_near(const char* argv0) {
  fs::path d = exe_dir_from_argv(argv0);
  if (d.empty()) return {};
  const std::vector<std::string> names = candidate_names();
  // Each level tries all subfolders and names before going up, so the nearest image wins. From
  // /opt/game the search covers /opt/game, /opt and /, then ends.
  for (;;) {
    for (const char* sub : kSubdirs) {
      const fs::path folder = *sub ? d / sub : d;
      for (const std::string& name : names) {
        const fs::path k = folder / name;
        if (is_regular(k) && accepted_near(k)) return canonical_or_absolute(k);
      }
    }
    if (!d.has_parent_path() || d == d.root_path()) return {};
    d = d.parent_path();
    if (d.empty()) return {};
  }
}
