#pragma once
// The guest memory bus: RAM (2 MiB, or 8 MiB on request, mirrored through a
// mask), the scratchpad, the BIOS ROM, the two mod arenas, the cache control
// register and the I/O register window, with the side effects the rest of the
// machine relies on (code-invalidation bookkeeping, record/replay and data
// shard hooks, diagnostics).
//
// Memory map (v virtual, p = v AND 0x1FFFFFFF):
//   v = 0xFFFE0130                cache control (word accesses only)
//   v > 0xBFFFFFFF                KSEG2: reads 0, writes dropped, both counted
//   (v AND 0x1F800000) = 0        RAM, index p AND g_psx_ram_mask
//   p from 0x00800000             mod GPU-DMA arena (its used part)
//   other p below 0x1F000000      reads 0, writes dropped
//   p from 0x1F000000             mod arena (its used part)
//   other 0x1F000000-0x1F7FFFFF   expansion region 1: reads all ones
//   0x1F800000-0x1F8003FF         scratchpad
//   0x1F801000-0x1F803FFF         I/O registers
//   0x1FC00000-0x1FC7FFFF         BIOS ROM (writes dropped)
//   anything else                 reads 0, writes dropped
// Values are little-endian; half-word and byte reads return their value in
// the low bits. Plain accessors charge no cycles.

#include <cstdint>

inline constexpr uint32_t kPsxRamCapacity = 0x800000;  // `ram` is always 8 MiB
inline constexpr uint32_t kPsxRam2M = 0x200000;
inline constexpr uint32_t kPsxScratchpadBytes = 1024;
inline constexpr uint32_t kPsxBiosRomBytes = 524288;
inline constexpr uint32_t kPsxCacheCtrlAddr = 0xFFFE0130u;

// RAM for code that reads it directly.
extern uint8_t* g_psx_ram;
extern uint32_t g_psx_ram_size;  // 0x200000 or 0x800000
extern uint32_t g_psx_ram_mask;  // 0x1FFFFF or 0x7FFFFF

extern uint64_t g_guest_store_count;
extern int g_psx_track_last_store;
extern uint32_t g_guest_last_store_addr;
extern uint32_t g_guest_last_store_val;
extern uint64_t g_kseg2_ignored_reads;
extern uint64_t g_kseg2_ignored_writes;
extern int g_host_store_depth;
// Installed by the overlay loader while a compiled overlay runs: brings the
// cycles the overlay counted locally to the clock before a store.
extern void (*g_overlay_flush_pending_cycles)();

// The six guest accessors (the memory slots of CPUState).
uint32_t psx_read_word(uint32_t address);
uint32_t psx_read_half(uint32_t address);
uint32_t psx_read_byte(uint32_t address);
void psx_write_word(uint32_t address, uint32_t value);
void psx_write_half(uint32_t address, uint32_t value);
void psx_write_byte(uint32_t address, uint32_t value);

uint32_t psx_guest_read_word(uint32_t address);
uint32_t psx_guest_read_half(uint32_t address);
uint32_t psx_guest_read_byte(uint32_t address);

// The store itself, after the record/replay/render-pass routing.
void psx_write_word_raw(uint32_t address, uint32_t value);
void psx_write_half_raw(uint32_t address, uint32_t value);
void psx_write_byte_raw(uint32_t address, uint32_t value);

// A CPU store of w bytes (1, 2 or 4) of `value` at guest address v, made
// here only when it is a plain store to RAM: nothing on the way is live (no
// overlay flush, render pass, load/store shadow mode, shard recording,
// isolated cache, DMA or host store in progress, debug store checks, card
// event guard), v is aligned, in the RAM window (below KSEG2), not in the
// lowest 16 bytes, not the store watch's word and not on a page the overlay
// loader watches. Then it does exactly what psx_write_* does (store count,
// last-store tracking, dirty-page and executed-code bookkeeping, the bytes)
// and answers true; host code outside the memory unit does not run.
// Otherwise it does nothing and answers false: the caller stores the
// general way.
bool psx_store_ram_plain(uint32_t v, uint32_t value, uint32_t w);
// The same for one width each (4, 2 and 1 bytes).
bool psx_store_ram_plain_word(uint32_t v, uint32_t value);
bool psx_store_ram_plain_half(uint32_t v, uint32_t value);
bool psx_store_ram_plain_byte(uint32_t v, uint32_t value);
// Whether nothing on the store path is live now (the address-independent
// part of psx_store_ram_plain; tests and callers that want to know).
bool psx_store_hooks_quiet();
// The same for compiled overlay code (its library's cycle flush, installed
// while it runs, counts nothing and is left out of the test).
bool psx_store_hooks_quiet_compiled();
// The plain store (all widths, and one width each) for a caller that asked
// psx_store_hooks_quiet(), had true, and has run no host code since (only
// host code switches what it asks): the address and page tests and the
// effects as above, without asking again.
bool psx_store_ram_plain_asked(uint32_t v, uint32_t value, uint32_t w);
// The same for a caller that also knows the dispatch bitmaps of the page it
// stores into empty since the page's executed-code bits were last cleared
// (nothing dispatched into it since): a clear of the page then zeroes only
// its executed-code bits, the dispatch bitmaps staying as they are (empty).
bool psx_store_ram_plain_asked_undispatched(uint32_t v, uint32_t value, uint32_t w);
bool psx_store_ram_plain_word_asked(uint32_t v, uint32_t value);
bool psx_store_ram_plain_half_asked(uint32_t v, uint32_t value);
bool psx_store_ram_plain_byte_asked(uint32_t v, uint32_t value);
// The plain stores for compiled overlay code that asked
// psx_store_hooks_quiet_compiled(): a page the overlay loader watches is
// taken too, with the store path's whole bookkeeping for it (the loader is
// told, as by psx_write_*). They answer 1 (stored) or 0 as the inline
// record's stores do, so the record points at them directly.
int psx_store_ram_compiled_word(uint32_t v, uint32_t value);
int psx_store_ram_compiled_half(uint32_t v, uint32_t value);
int psx_store_ram_compiled_byte(uint32_t v, uint32_t value);
// Tests: the card event guard's switch is read again at the next store that
// asks.
void psx_store_card_guard_reset_for_tests();

// A DMA transfer's ascending word stores into RAM as one block. The first
// answers how many of n words from RAM index p on may be stored that way now
// (0: the caller stores word by word with psx_write_word): only when nothing
// on the store path is live but the DMA itself, above the kernel's pages, up
// to the RAM's end, short of the store watch's word and of any page the
// overlay loader watches. The second stores such a block (no host code run
// since the first answered): exactly what psx_write_word makes for each word
// in turn (store count, last-store tracking, PGXP invalidation, dirty-page
// and executed-code bookkeeping, the bytes).
uint32_t psx_dma_ram_block_words(uint32_t p, uint32_t n);
void psx_dma_store_ram_words(uint32_t p, const uint32_t* words, uint32_t n);

// The RAM words [lo, hi) (RAM indices) that a running DMA transfer is still
// to read, one at a time at cycles of its own: every store into them (by the
// CPU, compiled code or the host, on any path) first brings the DMA unit and
// the devices its transfers reach to the present, so the transfer may move
// its words at its own events and still read each one as it stood at its
// cycle. Plain stores into the range's pages take the general path (the
// pages read 0 in g_plain_store_pages meanwhile). Set answers false and
// watches nothing for an empty range or one past the RAM's end.
bool psx_dma_source_watch_set(uint32_t lo, uint32_t hi);
void psx_dma_source_watch_clear();
extern uint32_t g_dma_source_lo;
extern uint32_t g_dma_source_hi;
// Whether a store of w bytes at RAM index p writes a watched word.
inline bool psx_dma_source_hit(uint32_t p, uint32_t w) {
  return p < g_dma_source_hi && p + w > g_dma_source_lo;
}

// Guest writes made on the host's behalf: cache isolation does not apply and
// PGXP shadows of the words written are invalidated.
void psx_host_write_word(uint32_t address, uint32_t value);
void psx_host_write_half(uint32_t address, uint32_t value);
void psx_host_write_byte(uint32_t address, uint32_t value);

// Side-effect-free word read of RAM, the scratchpad or the BIOS ROM (aligned,
// below 0xC0000000); 1 when the word exists.
int psx_peek_word(uint32_t address, uint32_t* out);
// Instruction word at an aligned address of RAM (no mirroring) or the ROM.
int memory_peek_instruction_word(uint32_t address, uint32_t* out);
// The word decode of psx_read_word without record, replay and data-shard
// hooks; an I/O address still reaches its device.
uint32_t psx_peek_word_untraced(uint32_t address);
// psx_read_word of a word in the RAM window where that read is the RAM's
// word and nothing else (no load/store record or replay, no data-shard
// recording, no RAM read watch): 1 with the word, else 0 (read it through
// psx_read_word).
int psx_read_word_plain_ram(uint32_t address, uint32_t* out);

// Resets guest memory and loads the BIOS image (once per session). A file
// that cannot be opened or is shorter than 512 KiB is fatal.
void memory_init(const char* bios_path);
void memory_set_sr_ptr(uint32_t* sr);
uint32_t memory_get_sr();
uint8_t* memory_get_ram_ptr();
uint8_t* memory_get_scratchpad_ptr();
uint32_t memory_get_ram_bytes();
int psx_ram_8mb_active();
uint32_t memory_get_bios_checksum();
const uint8_t* memory_get_bios_rom();

int psx_mod_set_main_ram_8mb(int on);
void psx_ram_reset_size_request();
void psx_ram_apply_size_request();

void memory_note_game_entry();
int memory_low_ram_at_entry(uint8_t out[16]);
void memory_set_low_ram_view_old(int on);
const uint8_t* memory_low_ram_view();
void memory_clear_low_boot_scratch();

// ---- I/O register routing (0x1F801000-0x1F803FFF) -------------------------

extern uint64_t g_mmio_access_count;
// PSX_IO_READ_HASH=1 (read at each session start): every I/O register read,
// made or repeated by the loop watch, is folded into a hash (its cycle,
// address, width and value) that the run report shows beside their count, so
// two runs can be compared read for read. Off: both stay 0.
extern int g_psx_io_read_hash_on;
extern uint64_t g_psx_io_read_hash;
extern uint64_t g_psx_io_reads_hashed;
void psx_io_read_hash_reset();
extern uint64_t g_io_openbus_reads;
extern uint64_t g_io_openbus_writes;
extern uint64_t g_vblank_ack_count;

uint32_t mmio_read32(uint32_t address);
uint32_t mmio_read16(uint32_t address);
uint32_t mmio_read8(uint32_t address);
void mmio_write32(uint32_t address, uint32_t value);
void mmio_write16(uint32_t address, uint32_t value);
void mmio_write8(uint32_t address, uint32_t value);
// The I/O write path handed to a render pass's store policy.
void render_pass_mmio_write(uint32_t address, uint32_t value, int width);
// I_MASK := the bits of x under mask merged in, recorded in the write trace.
void interrupt_write_mask_masked(uint32_t x, uint32_t mask, int width_bits);

// ---- Repeating a loop that only reads (the interpreter) ---------------------
//
// A guest loop whose passes read the same registers and find the same values
// until the next device event can be repeated without running its passes
// again, as long as its reads leave nothing behind but what every read does:
// the devices they reach brought to the present, the access count and the
// read trace. The interpreter records the routed reads of one pass, asks
// whether each is such a read, and then has the repeated passes' reads made.

struct PsxIoRead {
  uint32_t address;
  uint32_t width;
  uint32_t value;
  uint64_t cycle;  // psx_cycle_count when it was read
};
inline constexpr uint32_t kPsxIoReadLogSize = 8;
struct PsxIoReadLog {
  uint32_t count;
  bool overflow;  // more than kPsxIoReadLogSize reads
  PsxIoRead reads[kPsxIoReadLogSize];
};
// Every routed read is appended to `log` until it is set to null.
void psx_io_read_log(PsxIoReadLog* log);
// Whether reading the register at `address` with `width` bytes only returns
// its value (apart from what every read does, and counts the repeat makes
// up) and the value can change only at a device event: I_MASK, the memory
// control and RAM size registers, I_STAT and the serial port's registers but
// its data (which pops) while the port has no interrupt counting down on its
// reads (and, for its status, no acknowledge that a read or time takes away
// without an event), and the DMA unit's registers without its reference
// machines.
int psx_io_read_is_stationary(uint32_t address, uint32_t width);
// The reads of `passes` more passes of a loop (passes >= 1), pass p (from 0)
// starting `p * pass_cycles` cycles after the recorded one: every read is
// counted and traced at its own cycle, and the reads of the last pass go
// through the routing again at their cycles, bringing the devices along as
// they did. 0 when a read of the last pass found another value (nothing is
// repeated then beyond that pass). The clock is left as it was.
int psx_io_repeat_reads(const PsxIoReadLog& pass, uint64_t passes, uint64_t pass_cycles);
// 1 while psx_io_repeat_reads runs: what a device does for the host at a
// read (the serial port's debug polls) waits for its next access after it.
extern int g_psx_io_repeating;
