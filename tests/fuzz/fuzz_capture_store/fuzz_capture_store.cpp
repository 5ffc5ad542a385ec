// libFuzzer target: the overlay capture store as the overlay toolchain's
// translator reads it, and the translation of every window it accepts. The
// store comes from whoever can write the capture folder, so any bytes must
// give a clean answer; and whatever the translator makes of a window must be
// a manifest the run-time's own reader accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "toolchain/kestralon_game/capture_store.h"
#include "exec/overlay_cache.h"
#include "toolchain/kestralon_game/translate.h"

// The manifest reader's neighbours, not part of what is fuzzed.
uint8_t* g_psx_ram = nullptr;
uint32_t g_psx_ram_size = 0;
uint32_t g_psx_ram_mask = 0;
bool overlay_read_regular_file(const char*, std::size_t, std::string*) { return false; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<CaptureWindow> windows;
  std::string error;
  if (!parse_capture_store(text, &windows, &error)) {
    if (!windows.empty() || error.empty()) std::abort();
    return 0;
  }
  TranslateConfig config;
  for (const CaptureWindow& w : windows) {
    if (w.bytes.empty() || w.start + w.bytes.size() > 0x800000) std::abort();
    for (const TranslatedUnit& u : translate_window(w, config)) {
      if (u.functions.empty()) continue;
      OverlayManifest m;
      if (!parse_manifest_text(u.manifest.data(), u.manifest.size(), &m)) std::abort();
      if (m.entries.size() != u.functions.size() || m.seg != u.segment || m.provenance != 1) std::abort();
      for (const ManifestEntry& e : m.entries)
        if (!man_structurally_valid(e)) std::abort();
    }
  }
  return 0;
}
