#include "disc/bios_validation.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/bounded_file.h"
#include "core/crc32.h"
#include "core/psx_bios_backend.h"
#include "core/psx_bios_module.h"

const PsxKnownBiosImage psx_known_bios_images[kPsxKnownBiosImageCount] = {
    {"SCPH1001", "SCPH-1001", 0x37157331u, 524288u},
    {"SCPH5500", "SCPH-5500", 0xFF3EEB8Cu, 524288u},
    {"SCPH5501", "SCPH-5501", 0x8D8CB7E4u, 524288u},
    {"SCPH5552", "SCPH-5552", 0xD786F0B9u, 524288u},
};

std::string s_bios_exe_dir;

namespace {

BiosPlayerMessageFn s_message_sink = nullptr;

void player_message(const char* title, const char* text) {
  if (s_message_sink) {
    s_message_sink(title, text);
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
  // A known retail image is compiled into a back end when modules can be
  // built here; this build cannot load one, so such an image is reported
  // like any other unknown one.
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
