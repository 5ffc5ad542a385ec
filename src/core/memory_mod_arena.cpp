// Mod memory arenas and the render-pass store journal.
#include <cstdlib>
#include <cstring>

#include "base/fnv64.h"
#include "base/snapshot_cursor.h"
#include "core/cpu_state.h"
#include "core/memory_internal.h"
#include "core/mod_memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/psx_links.h"

using namespace psx_mem;

// The journal copies whole 4096-byte pages, so both arena sizes must stay multiples of 4096.
alignas(64) uint8_t mod_memory[kPsxModMemoryBytes];
uint32_t mod_memory_used = 0;
alignas(64) uint8_t mod_gpu_dma_memory[kPsxModGpuDmaMemoryBytes];
uint32_t mod_gpu_dma_memory_used = 0;
uint64_t g_render_pass_mod_pages = 0;
uint64_t g_render_pass_dropped_writes[6];

namespace {

constexpr uint32_t kPage = 4096;
constexpr uint32_t kJournalBits = 2304;  // 256 mod-arena pages + 2048 GPU-DMA pages
// Mod-arena pages take bits 0 to 255 and GPU-DMA pages 256 to 2303, so one bitmap serves both
// arenas without overlap.
constexpr uint32_t kGpuDmaBitBase = 256;
constexpr uint32_t kSnapshotVersion = 1;
// These are physical bases; the allocators return guest addresses, which must lose their segment
// bits before they are compared with these.
constexpr uint32_t kGpuDmaBase = 0x00800000u;
constexpr uint32_t kModBase = 0x1F000000u;

struct JournalEntry {
  uint8_t* page;
  uint32_t bit;
  uint8_t bytes[kPage];
};

// A bit is set exactly while its page has an entry among the first s_rp_mod_n of s_rp_mod_log;
// rp_mod_journal and the rollback keep the two in step.
uint32_t s_rp_mod_bits[kJournalBits / 32];
JournalEntry* s_rp_mod_log = nullptr;
uint32_t s_rp_mod_n = 0;
uint32_t s_rp_mod_cap = 0;

// Offset of [p, p + n) in the GPU-DMA arena's used part, or -1.
int64_t gpu_dma_offset(uint32_t p, uint32_t n) {
  const uint32_t o = p - kGpuDmaBase;
  const uint32_t u = mod_gpu_dma_memory_used;
  // An address below the base wraps to a huge offset and fails the window test. Comparing u - o
  // with n, after o <= u is known, avoids the overflow that p + n could cause.
  if (n == 0 || o > 0x7FFFFFu || u > kPsxModGpuDmaMemoryBytes || o > u || u - o < n) return -1;
  return o;
}

int64_t mod_offset(uint32_t p, uint32_t n) {
  const uint32_t o = p - kModBase;
  const uint32_t u = mod_memory_used;
  if (n == 0 || p < kModBase || o > u || u - o < n) return -1;
  return o;
}

uint32_t arena_alloc(uint8_t* arena, uint32_t* used, uint32_t capacity, uint32_t base,
                     uint32_t length, uint32_t alignment) {
  // Alignment 0 passes the power-of-two test and then counts as 1. Failure returns 0, which cannot
  // be mistaken for an address because both guest bases are nonzero.
  if (length == 0 || alignment > 4096 || (alignment & (alignment - 1)) != 0) return 0;
  const uint64_t align = alignment == 0 ? 1 : alignment;
  // Rounds up in 64 bits so that the sum cannot wrap: with 5 bytes used and alignment 16, (5 + 15)
  // / 16 * 16 gives offset 16.
  const uint64_t offset = (static_cast<uint64_t>(*used) + align - 1) / align * align;
  if (offset > capacity || capacity - offset < length) return 0;
  std::memset(arena + offset, 0, length);
  *used = static_cast<uint32_t>(offset + length);
  return base + static_cast<uint32_t>(offset);
}

// An address with at least 4 used arena bytes from it on is its own key; anything else folds into
// RAM. With 0x10 bytes used, 0x0080000C is kept, while 0x00800010 is masked.
uint32_t packet_key(uint32_t a) {
  const uint32_t o = a - kGpuDmaBase;
  const uint32_t u = mod_gpu_dma_memory_used;
  if (o <= 0x7FFFFFu && u <= kPsxModGpuDmaMemoryBytes && o <= u && u - o > 3) return a;
  return a & g_psx_ram_mask & 0x7FFFFFu;
}

bool grow_journal() {
  const uint32_t cap = s_rp_mod_cap == 0 ? 64 : s_rp_mod_cap * 2;
  // The result goes into a separate pointer so that a failed realloc leaves the old journal, and
  // the pages it can restore, intact. Success may move the entries, so no reference into the log
  // may be held across this call.
  void* grown = std::realloc(s_rp_mod_log, static_cast<std::size_t>(cap) * sizeof(JournalEntry));
  if (!grown) return false;
  s_rp_mod_log = static_cast<JournalEntry*>(grown);
  s_rp_mod_cap = cap;
  return true;
}

// A snapshot fits only if both used sizes equal the current ones, so the same amounts must be
// allocated before it is read. The sum is taken in 64 bits, and two empty arenas match nothing.
bool header_matches(const void* data, uint32_t size) {
  const uint32_t m = mod_memory_used;
  const uint32_t g = mod_gpu_dma_memory_used;
  if (!data || size < 16 || (m == 0 && g == 0)) return false;
  if (static_cast<uint64_t>(size) != 16ull + m + g) return false;
  PstReader r = pst_reader(data, size);
  uint32_t version = 0, constant = 0, hm = 0, hg = 0;
  pst_r_u32(r, &version);
  pst_r_u32(r, &constant);
  pst_r_u32(r, &hm);
  pst_r_u32(r, &hg);
  return version == kSnapshotVersion && constant == 0x00800000u && hm == m && hg == g;
}

}  // namespace

// Takes a physical address and returns null unless all w bytes lie in the used part of one arena.
// It journals nothing itself.
uint8_t* psx_mem::mod_arena_ptr(uint32_t p, uint32_t w) {
  if (p >= kGpuDmaBase && p < kModBase) {
    const int64_t o = gpu_dma_offset(p, w);
    return o < 0 ? nullptr : mod_gpu_dma_memory + o;
  }
  if (p >= kModBase && p < 0x1F800000u) {
    const int64_t o = mod_offset(p, w);
    return o < 0 ? nullptr : mod_memory + o;
  }
  return nullptr;
}

uint32_t psx_mod_memory_alloc(uint32_t length, uint32_t alignment) {
  return arena_alloc(mod_memory, &mod_memory_used, kPsxModMemoryBytes, 0x9F000000u, length,
                     alignment);
}

uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t length, uint32_t alignment) {
  return arena_alloc(mod_gpu_dma_memory, &mod_gpu_dma_memory_used, kPsxModGpuDmaMemoryBytes,
                     0x80800000u, length, alignment);
}

int psx_mod_gpu_dma_memory_contains(uint32_t address, uint32_t length) {
  // The mask removes the segment bits, so guest address 0x80800000 is looked up as physical
  // 0x00800000.
  return gpu_dma_offset(address & 0x1FFFFFFFu, length) >= 0 ? 1 : 0;
}

// The pointer leads into the live arena, not to a copy, so later stores show through it.
uint8_t* psx_mod_gpu_dma_read_view(uint32_t address, uint32_t length) {
  const int64_t o = gpu_dma_offset(address & 0x1FFFFFFFu, length);
  return o < 0 ? nullptr : mod_gpu_dma_memory + o;
}

int psx_mod_write_gpu_draw_memory(uint32_t address, const void* bytes, uint32_t length) {
  if (g_psx_links.mod->psx_mod_host_output_scope()) return 0;
  if (address >= 0xC0000000u || !bytes || length == 0) return 0;
  const int64_t o = gpu_dma_offset(address & 0x1FFFFFFFu, length);
  if (o < 0) return 0;
  // The old pages must be saved before the copy, or a rollback would restore the new bytes. If
  // saving fails, the arena is left unchanged.
  if (g_psx_render_pass_active &&
      !rp_mod_journal(mod_gpu_dma_memory, kGpuDmaBitBase, static_cast<uint32_t>(o), length))
    return 0;
  std::memmove(mod_gpu_dma_memory + o, bytes, length);
  return 1;
}

// Keeps a word-aligned 24-bit address, so 0x00800006 and psx_gpu_packet_key(0x80800004) both look
// up 0x00800004.
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t dma_address) {
  return packet_key(dma_address & 0xFFFFFCu);
}

uint32_t psx_gpu_packet_key(uint32_t address) { return packet_key(address & 0x1FFFFFFCu); }

// ---- Snapshot section -------------------------------------------------------------

uint32_t psx_mod_memory_snapshot_bytes() {
  if (mod_memory_used == 0 && mod_gpu_dma_memory_used == 0) return 0;
  return 16 + mod_memory_used + mod_gpu_dma_memory_used;
}

// Depends on the two used sizes alone, not on the arenas' contents.
uint32_t psx_mod_memory_layout_cookie() {
  if (psx_mod_memory_snapshot_bytes() == 0) return 0;
  return (mod_memory_used * 0x01000193u) ^ mod_gpu_dma_memory_used ^ 0x4D4F4402u;
}

// The buffer must hold psx_mod_memory_snapshot_bytes() bytes. The order, four header words, mod
// arena, then GPU-DMA arena, is what header_matches and the read rely on.
void psx_mod_memory_snapshot_write(void* out) {
  const uint32_t size = psx_mod_memory_snapshot_bytes();
  if (!out || size == 0) return;
  PstWriter w = pst_writer(out, size);
  pst_w_u32(w, kSnapshotVersion);
  pst_w_u32(w, 0x00800000u);
  pst_w_u32(w, mod_memory_used);
  pst_w_u32(w, mod_gpu_dma_memory_used);
  pst_w_bytes(w, mod_memory, mod_memory_used);
  pst_w_bytes(w, mod_gpu_dma_memory, mod_gpu_dma_memory_used);
}

int psx_mod_memory_snapshot_validate(const void* data, uint32_t size) {
  return header_matches(data, size) ? 1 : 0;
}

int psx_mod_memory_snapshot_read(const void* data, uint32_t size) {
  if (!header_matches(data, size)) return 0;
  const uint32_t m = mod_memory_used;
  const uint32_t g = mod_gpu_dma_memory_used;
  // Both arenas are journaled before either is overwritten, so a failure here returns with their
  // contents unchanged.
  if (g_psx_render_pass_active) {
    if (!rp_mod_journal(mod_memory, 0, 0, m)) return 0;
    if (!rp_mod_journal(mod_gpu_dma_memory, kGpuDmaBitBase, 0, g)) return 0;
  }
  const uint8_t* body = static_cast<const uint8_t*>(data) + 16;
  std::memcpy(mod_memory, body, m);
  std::memcpy(mod_gpu_dma_memory, body + m, g);
  return 1;
}

// ---- Sessions ----------------------------------------------------------------------

int psx_mod_memory_begin_session(int start) {
  if (!start) return 1;
  if (g_psx_render_pass_active) return 0;
  render_pass_mod_arenas_rollback();
  std::memset(s_rp_mod_bits, 0, sizeof(s_rp_mod_bits));
  s_rp_mod_n = 0;
  std::memset(mod_memory, 0, sizeof(mod_memory));
  std::memset(mod_gpu_dma_memory, 0, sizeof(mod_gpu_dma_memory));
  mod_memory_used = 0;
  mod_gpu_dma_memory_used = 0;
  g_render_pass_mod_pages = 0;
  return 1;
}

int psx_mod_memory_reset_session() { return psx_mod_memory_begin_session(1); }

// ---- Render passes -----------------------------------------------------------------

int rp_mod_journal(uint8_t* arena, uint32_t bit_base, uint32_t offset, uint32_t length) {
  if (length == 0) return 1;
  const uint32_t first = offset >> 12;
  const uint32_t last = static_cast<uint32_t>((static_cast<uint64_t>(offset) + length - 1) >> 12);
  for (uint32_t page = first; page <= last; ++page) {
    const uint32_t bit = bit_base + page;
    if (bit >= kJournalBits) return 0;
    // A page saved earlier is skipped, because a second copy would hold bytes the pass has already
    // changed.
    if (s_rp_mod_bits[bit >> 5] & (1u << (bit & 31))) continue;
    // Room is made before the bit is set; otherwise a failed growth would leave the page marked as
    // saved with no copy to restore.
    if (s_rp_mod_n == s_rp_mod_cap && !grow_journal()) return 0;
    s_rp_mod_bits[bit >> 5] |= 1u << (bit & 31);
    JournalEntry& e = s_rp_mod_log[s_rp_mod_n++];
    e.page = arena + static_cast<std::size_t>(page) * kPage;
    e.bit = bit;
    std::memcpy(e.bytes, e.page, kPage);
    ++g_render_pass_mod_pages;
  }
  return 1;
}

// Restores page contents and clears their bits, but leaves the used sizes and
// g_render_pass_mod_pages alone. With an empty journal it does nothing.
void render_pass_mod_arenas_rollback() {
  for (uint32_t i = s_rp_mod_n; i-- > 0;) {
    JournalEntry& e = s_rp_mod_log[i];
    std::memcpy(e.page, e.bytes, kPage);
    s_rp_mod_bits[e.bit >> 5] &= ~(1u << (e.bit & 31));
  }
  s_rp_mod_n = 0;
}

uint64_t render_pass_mod_arenas_hash() {
  // The first arena's hash seeds the second, giving one value over both used parts.
  uint64_t h = psx_fnv64_bytes(kPsxFnv64Basis, mod_memory, mod_memory_used);
  return psx_fnv64_bytes(h, mod_gpu_dma_memory, mod_gpu_dma_memory_used);
}

void render_pass_store(uint32_t address, uint32_t value, uint32_t width) {
  value &= width_mask(width);
  // Lets through addresses outside the low 8 MiB RAM window and below 0xC0000000, the only ones
  // that can reach an arena.
  if (address <= 0xBFFFFFFFu && (address & 0x1F800000u) != 0) {
    const uint32_t p = address & 0x1FFFFFFFu;
    int64_t o = gpu_dma_offset(p, width);
    uint8_t* arena = mod_gpu_dma_memory;
    uint32_t base = kGpuDmaBitBase;
    if (o < 0) {
      o = mod_offset(p, width);
      arena = mod_memory;
      base = 0;
    }
    if (o >= 0) {
      // A store that cannot be journaled is dropped, since the pass could not undo it.
      if (!rp_mod_journal(arena, base, static_cast<uint32_t>(o), width)) return;
      store_le(arena + o, width, 0, value, width);
      return;
    }
  }
  PsxRenderPassStoreContext ctx;
  ctx.ram = ram;
  ctx.ram_size = g_psx_ram_size;
  ctx.scratchpad = scratchpad;
  ctx.scratchpad_size = kPsxScratchpadBytes;
  ctx.io_write = render_pass_mmio_write;
  // Cache isolation applies only to the CPU's own stores, so it is ignored inside a DMA transfer
  // or a host store.
  ctx.isolated = sr_ptr && (*sr_ptr & kPsxSrIsc) && *g_psx_links.dma->g_dma_exec_depth == 0 &&
                 g_host_store_depth == 0;
  if (ctx.isolated) {
    if (*g_psx_links.exec->g_ls_mode == 1) g_psx_links.exec->ls_shadow_record_unreplayable();
    psx_icache_isc_store(cache_ctrl, address, value);
    // With bit 7 set and bit 0 clear, the isolated store also lands in the scratchpad, low byte
    // first and wrapping at 1 KiB: half-word 0x1234 at offset 0x3FF puts 0x34 there and 0x12 at
    // offset 0.
    if ((cache_ctrl & 0x81u) == 0x80u)
      for (uint32_t i = 0; i < width; ++i)
        scratchpad[(address + i) & 0x3FFu] = static_cast<uint8_t>(value >> (8 * i));
  }
  const int category = g_psx_links.render_pass->render_pass_store_to(&ctx, address, value, width);
  if (category >= 0 && category < 6) ++g_render_pass_dropped_writes[category];
}
