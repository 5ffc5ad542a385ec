#pragma once
// Mod memory arenas: guest-visible memory that mods allocate outside the
// game's RAM. The mod arena (1 MiB at physical 0x1F000000, guest 0x9F000000)
// and the GPU-DMA arena (8 MiB at physical 0x00800000, guest 0x80800000) are
// bump-allocated, zero-filled, reached through the normal bus decode (only
// their used part is mapped), saved in their own snapshot section and emptied
// at each mod session start. During a render pass, stores into them are
// journaled page by page so the pass can undo them.

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kPsxModMemoryBytes = 0x100000;
inline constexpr uint32_t kPsxModGpuDmaMemoryBytes = 0x800000;

extern uint8_t mod_memory[kPsxModMemoryBytes];
extern uint32_t mod_memory_used;
extern uint8_t mod_gpu_dma_memory[kPsxModGpuDmaMemoryBytes];
extern uint32_t mod_gpu_dma_memory_used;
extern uint64_t g_render_pass_mod_pages;
extern uint64_t g_render_pass_dropped_writes[6];

uint32_t psx_mod_memory_alloc(uint32_t length, uint32_t alignment);
uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t length, uint32_t alignment);
int psx_mod_gpu_dma_memory_contains(uint32_t address, uint32_t length);
uint8_t* psx_mod_gpu_dma_read_view(uint32_t address, uint32_t length);
// Copies `length` bytes into the GPU-DMA arena at `address` (overlap-safe),
// journaling the pages first during a render pass. 0 when refused: a host
// output scope is open, the address is at or above 0xC0000000, the source
// is null, the length 0, the range not wholly in the arena's used part, or
// the journal cannot grow.
int psx_mod_write_gpu_draw_memory(uint32_t address, const void* bytes, uint32_t length);

uint32_t psx_mod_gpu_dma_resolve_address(uint32_t dma_address);
uint32_t psx_gpu_packet_key(uint32_t address);

uint32_t psx_mod_memory_snapshot_bytes();
uint32_t psx_mod_memory_layout_cookie();
void psx_mod_memory_snapshot_write(void* out);
int psx_mod_memory_snapshot_validate(const void* data, uint32_t size);
int psx_mod_memory_snapshot_read(const void* data, uint32_t size);

int psx_mod_memory_begin_session(int start);
int psx_mod_memory_reset_session();

void render_pass_store(uint32_t address, uint32_t value, uint32_t width);
void render_pass_mod_arenas_rollback();
uint64_t render_pass_mod_arenas_hash();
int rp_mod_journal(uint8_t* arena, uint32_t bit_base, uint32_t offset, uint32_t length);
