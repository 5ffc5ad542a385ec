// The residency blob beside a save state (see hd_residency.h): "PHDR",
// version 2, the CRC-32 of VRAM, the H pack's identity, then its HDT1
// tracking. A load is taken only for the same pack and the same VRAM.
#include "assets/hd_residency.h"

#include <cstdlib>
#include <cstring>

#include "assets/hd_session_internal.h"
#include "assets/hd_texture_pack.h"

namespace {

// Packs the tracked uploads of the open H pack into a blob and puts them back later. Both
// directions take the pack and the bound VRAM from the session and fail without either. Integers
// are stored low byte first in a 16-byte header, and the tracking state fills the rest.
constexpr std::size_t kVramWordCount = 1024u * 512u;

void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

int gpu_hd_textures_residency_save(uint8_t** blob, std::size_t* length) {
  // Both outputs are cleared first, so a failure leaves null and zero.
  if (blob) *blob = nullptr;
  if (length) *length = 0;
  if (!blob || !length) return 0;
  HdTexturePack* pack = hd_session_h_pack();
  const std::uint16_t* vram = hd_session_vram();
  if (!pack || !vram) return 0;
  std::uint8_t* state = nullptr;
  std::size_t size = 0;
  if (!hd_texture_pack_tracking_state_save(pack, &state, &size)) return 0;
  // Allocated with malloc because the caller releases the blob with free.
  auto* out = static_cast<std::uint8_t*>(std::malloc(16 + size));
  if (!out) {
    std::free(state);
    return 0;
  }
  std::memcpy(out, "PHDR", 4);
  put32(out + 4, 2);
  put32(out + 8, hd_texture_crc32_words_le(vram, kVramWordCount));
  put32(out + 12, hd_texture_pack_identity(pack));
  std::memcpy(out + 16, state, size);
  std::free(state);
  *blob = out;
  *length = 16 + size;
  return 1;
}

int gpu_hd_textures_residency_load(const uint8_t* blob, std::size_t length) {
  HdTexturePack* pack = hd_session_h_pack();
  const std::uint16_t* vram = hd_session_vram();
  if (!blob || length < 16 || !pack || !vram) return 0;
  if (std::memcmp(blob, "PHDR", 4) != 0 || get32(blob + 4) != 2) return 0;
  if (get32(blob + 12) != hd_texture_pack_identity(pack)) return 0;
  // This hashes all 1 MiB of VRAM, so the cheap header comparisons come first.
  if (get32(blob + 8) != hd_texture_crc32_words_le(vram, kVramWordCount)) return 0;
  // The state must pass its check before the load may change the pack's tracking.
  if (!hd_texture_pack_tracking_state_check(blob + 16, length - 16)) return 0;
  return hd_texture_pack_tracking_state_load(pack, blob + 16, length - 16) ? 1 : 0;
}
