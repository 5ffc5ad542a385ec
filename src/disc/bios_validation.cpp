#include "disc/bios_validation.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/bounded_file.h"
#include "core/crc32.h"
#include "core/psx_bios_backend.h"
#include "core/psx_bios_module.h"

std::string s_bios_exe_dir;

namespace {

BiosPlayerMessageFn s_message_sink = nullptr;
BiosPlayerMessageFn s_info_sink = nullptr;

void player_message(const char* title, const char* text) {
  if (s_message_sink) {
    s_message_sink(title, text);
    return;
  }
  std::fprintf(stderr, "%s: %s\n", title, text);
  std::fflush(stderr);
}

void info_message(const char* title, const char* text) {
  if (s_info_sink) {
    s_info_sink(title, text);
    return;
  }
  std::fprintf(stderr, "%s: %s\n", title, text);
  std::fflush(stderr);
}

bool bios_modules_supported() {
  return !s_bios_exe_dir.empty() && psx_bios_module_supported(s_bios_exe_dir.c_str()) != 0;
}

}  // namespace

void bios_set_player_message_sink(BiosPlayerMessageFn sink) { s_message_sink = sink; }
void bios_set_info_message_sink(BiosPlayerMessageFn sink) { s_info_sink = sink; }

namespace KestralonV4 {

std::string bios_model_token(const std::filesystem::path& p) {
  std::string stem = p.stem().string();
  const std::size_t dash = stem.rfind('-');
  if (dash != std::string::npos) stem = stem.substr(dash + 1);
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return stem;
}

std::filesystem::path resolve_bios_rom(const std::filesystem::path& folder, const std::string& token) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (token.empty() || folder.empty() || !fs::is_directory(folder, ec)) return {};
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    std::string ext = it->path().extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if ((ext == ".bin" || ext == ".rom") && bios_model_token(it->path()) == token) return it->path();
  }
  return {};
}

std::filesystem::path resolve_bios_rom(const std::filesystem::path& p) {
  namespace fs = std::filesystem;
  if (p.empty()) return p;
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  if (fs::exists(st) && !fs::is_directory(st)) return p;
  const std::string token = bios_model_token(p);
  const fs::path folder = p.parent_path();
  if (fs::path hit = resolve_bios_rom(folder, token); !hit.empty()) return hit;
  if (fs::path hit = resolve_bios_rom(folder / "bios", token); !hit.empty()) return hit;
  return p;
}

}  // namespace KestralonV4

const PsxBiosBackend* bios_backend_for_file(const std::filesystem::path& path, uint32_t* crc_out,
                                            uint64_t* size_out, std::string* refused) {
  const uint32_t count = psx_bios_registry_seeded_count();
  // No image larger than the largest a back end owns can match: such a file
  // (or a folder, a FIFO, a device) is refused before it is read.
  psx::BoundedFileKind kind = psx::kBiosImageFile;
  for (uint32_t i = 0; i < count; ++i) {
    const PsxBiosBackend* b = psx_bios_registry[i];
    if (b && b->image && b->image->size > kind.max_bytes) kind.max_bytes = b->image->size;
  }
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  if (st.type() == std::filesystem::file_type::not_found || st.type() == std::filesystem::file_type::none)
    return nullptr;
  std::vector<uint8_t> bytes;
  std::string why;
  if (!psx::read_bounded_file(path, kind, &bytes, &why)) {
    if (refused) *refused = why;
    return nullptr;
  }
  const uint64_t size = bytes.size();
  if (size_out) *size_out = size;
  if (size < 1) return nullptr;
  const uint32_t crc = crc32_compute(bytes.data(), size);
  if (crc_out) *crc_out = crc;
  for (uint32_t i = 0; i < count; ++i) {
    const PsxBiosBackend* b = psx_bios_registry[i];
    if (b && b->image && b->image->size == size && b->image->crc32 == crc) return b;
  }
  return nullptr;
}

bool validate_bios_for_launch(const std::filesystem::path& path) {
  uint32_t crc = 0;
  uint64_t size = 0;
  std::string refused;
  if (const PsxBiosBackend* backend = bios_backend_for_file(path, &crc, &size, &refused))
    return psx_bios_activate(backend) != 0;
  if (!refused.empty()) {
    const std::string text = "That BIOS (" + path.string() + ") cannot be used: it " + refused +
                             ".\n\nThis build accepts: " + bios_accepted_images();
    player_message("BIOS Mismatch", text.c_str());
    return false;
  }
  // A known retail image no back end owns is compiled into one from the
  // player's own file, once. A build with no bundled back end (the first-run
  // setup host) cannot build one: it asks anyway, so the player learns why.
  const char* known = size > 0 ? psx_bios_module_known_id(crc, size) : nullptr;
  if (known && !s_bios_exe_dir.empty() && (bios_modules_supported() || !psx_bios_bundled())) {
    const std::string file = path.string();
    if (psx_bios_bundled() && !psx_bios_module_is_cached(file.c_str(), s_bios_exe_dir.c_str())) {
      const std::string notice = std::string(known) +
                                 " is not part of this build, so it will be compiled from your own image now. "
                                 "This happens once and can take a minute; the game starts when it finishes.";
      info_message("Preparing your BIOS", notice.c_str());
    }
    char message[256] = {};
    if (const PsxBiosBackend* backend =
            psx_bios_module_acquire(file.c_str(), s_bios_exe_dir.c_str(), 1, message, sizeof message))
      return psx_bios_activate(backend) != 0;
    const std::string text = std::string("Could not build a backend for this BIOS: ") + message +
                             "\n\nSee the log beside the executable. Clear the BIOS field to play on the bundled "
                             "OpenBIOS.";
    player_message("BIOS Not Prepared", text.c_str());
    return false;
  }
  char text[512];
  std::snprintf(text, sizeof text,
                "That BIOS (%llu bytes, CRC32 %08X) is not an image this build was compiled from.\n\n"
                "This build accepts: %s\n\nThe compiled-in code would execute against mismatched data "
                "and crash.",
                static_cast<unsigned long long>(size), crc, bios_accepted_images().c_str());
  player_message("BIOS Mismatch", text);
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
      if (text.find(row.dashed_name) != std::string::npos) continue;
      if (!text.empty()) text += ", ";
      text += std::string(row.dashed_name) + " (" + std::to_string(row.size / 1024) +
              " KB, built on first use)";
    }
  }
  if (text.empty()) text = "(this build ships its own BIOS)";
  return text;
}

const char* psx_expected_bios_label() {
  static char label[40];
  if (!label[0]) std::snprintf(label, sizeof label, "%s", "SCPH1001.BIN");
  return label;
}
