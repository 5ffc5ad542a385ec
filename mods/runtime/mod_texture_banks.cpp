// Mod texture banks and the texture-packet arenas the GPU consults.
#include "mods/runtime/mod_texture_banks.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "core/mod_memory.h"
#include "core/psx_cycles.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_services.h"

namespace {

// Stores copies of texels by bank number and remembers which guest memory ranges may hold texture
// packets. A packet lookup first checks that the packet lies in such an arena and then takes the
// bank number from its words; the pixel lookup returns that bank's texels, asking the resolver
// first if the bank is undefined. Bank 0 stands for no bank and cannot be defined. While the
// resolver runs, a flag blocks nested resolving, forgetting and session reset.
constexpr uint64_t kBankBudget = 268435456ull;
constexpr uint32_t kMaxArenas = 16;
constexpr uint32_t kPrecisionMagic = 0x48545031u;

struct Bank {
  std::unique_ptr<uint16_t[]> texels;
  uint32_t width = 0, height = 0;
};
struct Arena {
  uint32_t address = 0, length = 0;
};

Bank banks[65536];
uint32_t bank_bytes = 0;  // at most kBankBudget
Arena arenas[kMaxArenas];
uint32_t arena_count = 0;
ModTextureBankResolver resolve_bank = nullptr;
int resolving = 0;
int bank_batching = 0;

void forget_in_renderer(uint16_t first, unsigned count) {
  const auto& link = KestralonV4::mod_runtime_host_link();
  if (link.forget_texture_bank_range) link.forget_texture_bank_range(first, count);
}

// Must run before width and height change, since they tell how much to take off bank_bytes.
void free_bank(Bank& b) {
  if (!b.texels) return;
  bank_bytes -= b.width * b.height * 2;
  b.texels.reset();
  b.width = b.height = 0;
}

float read_float(uint32_t address) {
  const uint32_t word = psx_mod_read_word(address);
  float f;
  std::memcpy(&f, &word, 4);
  return f;
}

}  // namespace

int psx_mod_define_texture_bank(uint32_t bank, uint32_t width, uint32_t height, const uint16_t* texels) {
  bank &= 0xFFFFu;
  if (bank == 0 || !texels || height == 0 || height > 512 || width == 0 || width > 1024) return 0;
  Bank& b = banks[bank];
  const size_t count = static_cast<size_t>(width) * height;
  // A defined bank is never overwritten: the same picture succeeds and a different one fails until
  // the bank is forgotten. Pointers from mod_texture_bank_pixels therefore last until then.
  if (b.texels)
    return b.width == width && b.height == height && std::memcmp(b.texels.get(), texels, count * 2) == 0 ? 1 : 0;
  // Summed in 64 bits. The largest bank, 1024 x 512, takes 1 MiB, so 256 of them fill the budget.
  if (uint64_t{bank_bytes} + count * 2 > kBankBudget) return 0;
  std::unique_ptr<uint16_t[]> copy(new (std::nothrow) uint16_t[count]);
  if (!copy) return 0;
  std::memcpy(copy.get(), texels, count * 2);
  b.texels = std::move(copy);
  b.width = width;
  b.height = height;
  bank_bytes += static_cast<uint32_t>(count * 2);
  return 1;
}

int psx_mod_forget_texture_bank_range(uint32_t first, uint32_t count) {
  first &= 0xFFFFu;
  // The sum is 64-bit so that a huge count cannot wrap past the limit: first 65535 allows count 1
  // but not 2.
  if (first == 0 || count == 0 || static_cast<uint64_t>(first) + count > 65536 || resolving) return 0;
  forget_in_renderer(static_cast<uint16_t>(first), count);
  for (uint64_t k = first; k < static_cast<uint64_t>(first) + count; ++k) free_bank(banks[k]);
  return 1;
}

void psx_mod_set_texture_bank_resolver(ModTextureBankResolver resolver) { resolve_bank = resolver; }
void psx_mod_set_texture_bank_batching(int enabled) { bank_batching = enabled ? 1 : 0; }

uint32_t psx_mod_alloc_texture_packet_memory(uint32_t length, uint32_t alignment) {
  if (psx_mod_host_output_scope() || arena_count >= kMaxArenas || length < 40) return 0;
  const uint32_t address = psx_mod_gpu_dma_memory_alloc(length, alignment);
  if (address == 0) return 0;
  // Drops the top three address bits, as the lookups do, so mirrors of the same memory match:
  // 0x80001000 and 0xA0001000 both become 0x1000.
  arenas[arena_count++] = Arena{address & 0x1FFFFFFFu, length};
  return address;
}

const uint16_t* mod_texture_bank_pixels(uint16_t bank, int* width, int* height) {
  if (!width || !height || bank == 0) return nullptr;
  Bank& b = banks[bank];
  if (!b.texels && resolve_bank && !resolving) {
    // The resolver may define banks but cannot start itself again through this function. Its
    // result is ignored; only whether texels now exist counts.
    resolving = 1;
    resolve_bank(bank);
    resolving = 0;
  }
  *width = static_cast<int>(b.width);
  *height = static_cast<int>(b.height);
  return b.texels.get();
}

int mod_texture_bank_batchable(int textured, int mask_check, int blend_mode) {
  return bank_batching && textured && !mask_check && (blend_mode == 0 || blend_mode == 1 || blend_mode == 3) ? 1 : 0;
}

uint32_t mod_texture_packet_bank(uint32_t source, const uint32_t* words, int count) {
  if (count != 9 || !words || (words[0] >> 26) != 13) return 0;
  const uint32_t phys = source & 0x1FFFFFFFu;
  for (uint32_t k = 0; k < arena_count; ++k) {
    const Arena& a = arenas[k];
    // All 36 bytes of the nine words must fit. Testing the length first keeps the subtraction from
    // wrapping.
    if (phys < a.address || a.length < 36 || phys - a.address > a.length - 36) continue;
    // Top bytes 1 in word 6 and 2 in word 3 give 1 * 256 + 2 = 258.
    return (words[6] >> 24) * 256 + (words[3] >> 24);
  }
  return 0;
}

int mod_texture_packet_precision(uint32_t source, float weights[3], float positions[6]) {
  const uint32_t phys = source & 0x1FFFFFFFu;
  bool inside = false;
  for (uint32_t k = 0; k < arena_count && !inside; ++k) {
    const Arena& a = arenas[k];
    // The packet's 36 bytes, the 4-byte mark and nine floats make 76 bytes, which must end inside
    // the arena.
    inside = a.length > 79 && phys >= a.address && phys - a.address <= a.length - 76;
  }
  if (!inside || !weights || !positions || psx_mod_read_word(source + 36) != kPrecisionMagic) return 0;
  for (int i = 0; i < 9; ++i) {
    // Weights sit at offsets 40 to 48 and positions at 52 to 72. A later value can still fail, so
    // the outputs count only when 1 is returned.
    const float v = read_float(source + 40 + 4 * i);
    if (!std::isfinite(v)) return 0;
    if (i < 3) {
      if (!(v > 0.0f && v <= 1.0f)) return 0;
      weights[i] = v;
    } else {
      if (v < -2048.0f || v > 2048.0f) return 0;
      positions[i - 3] = v;
    }
  }
  return 1;
}

int mod_texture_banks_reset_session() {
  if (resolving || g_psx_render_pass_active) return 0;
  // The renderer is told before the texels are freed.
  forget_in_renderer(1, 65535);
  for (Bank& b : banks) free_bank(b);
  bank_bytes = 0;
  arena_count = 0;
  resolve_bank = nullptr;
  bank_batching = 0;
  return 1;
}

int mod_texture_banks_begin_session(int reset) { return reset ? mod_texture_banks_reset_session() : 1; }
