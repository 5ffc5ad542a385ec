// libFuzzer target: the `.ranges` manifest reader. Manifests come from the
// overlay cache on disk, so any bytes must give a clean answer: no crash, no
// read past the input, no entry that breaks the reader's own rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "exec/overlay_cache.h"

// The reader's neighbours, not part of what is fuzzed: no guest RAM, no files.
uint8_t* g_psx_ram = nullptr;
uint32_t g_psx_ram_size = 0;
uint32_t g_psx_ram_mask = 0;
bool overlay_read_regular_file(const char*, std::size_t, std::string*) { return false; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  OverlayManifest m;
  const bool ok = parse_manifest_text(reinterpret_cast<const char*>(data), size, &m);
  if (!ok && !m.entries.empty()) std::abort();
  if (ok) {
    if (m.entries.empty()) std::abort();
    if (!man_structurally_valid(m.entries.back())) std::abort();
    for (const ManifestEntry& e : m.entries) {
      if (e.count < 0 || e.count > kManifestMaxRanges) std::abort();
      if ((e.entry & 0xE0000000u) != m.seg) std::abort();
    }
  }
  return 0;
}
