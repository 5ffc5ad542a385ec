#pragma once
// The machine snapshot: the one way the whole emulated machine is saved and
// restored (save-state slots, rewind, rollback, replay anchors, self-checks).
//
// A snapshot is a little-endian container, magic "BXSP": a 36-byte header
// (magic, version, BIOS checksum, entry PC, codegen hash, ABI tag, codegen
// version, section count, layout cookie) and numbered sections, each a
// 16-byte entry (id, compressed flag, payload length) and its payload. A
// compressed payload is the body's length and one zlib stream. Every device
// owner writes and reads its own section; the container owns the header, the
// order, the compression and the small sections of the CPU, interrupt
// controller, root counters, clock and game-started flag.
//
// Loading is two-phased: a preflight reads and checks every section without
// touching the machine, then the sections are applied in a fixed order, so a
// bad snapshot is refused whole. Everything here runs on the emulator thread
// between guest instructions.

#include <cstddef>
#include <cstdint>

#include "core/psx_abi.h"

struct RbeSnapRing;

inline constexpr uint32_t kBootStateMagic = 0x50535842u;  // "BXSP"
inline constexpr uint32_t kBootStateVersion = 17;
inline constexpr uint32_t kBootStateVersionModBlob = 18;
inline constexpr uint32_t kBootStateCodegenHash = 0x68AD6057u;
inline constexpr uint32_t kBootStateAbiTag = 37;
inline constexpr uint32_t kBootStateCodegenVersion = 19;
inline constexpr std::size_t kBootStateHeaderBytes = 36;
inline constexpr std::size_t kBootStateEntryBytes = 16;
inline constexpr uint64_t kBootStateMaxBytes = 0x4000000;  // 64 MiB

// ---- Writing ----

// Writes a snapshot file (compressed sections) atomically: the path holds
// either its old contents or the whole new snapshot. 1 on success; 0 leaves
// any existing file untouched (also for a path of 1020 characters or more).
int boot_state_save(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, const char* path);
// rename(from, to); 1 on success.
int boot_state_replace_file(const char* from, const char* to);
// A compressed snapshot in a new buffer (caller frees with std::free).
int boot_state_save_buffer(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc,
                           uint8_t** out, std::size_t* out_length);
// A raw snapshot (nothing compressed, VRAM through the mirror) in a new buffer.
int boot_state_save_buffer_raw(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc,
                               uint8_t** out, std::size_t* out_length);
// A raw snapshot into a reusable buffer: *buffer and *capacity are both set
// or both absent (else 0) and are written back whatever the outcome; the
// length is set on success only.
int boot_state_capture_raw(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc,
                           uint8_t** buffer, uint64_t* capacity, uint64_t* out_length);
// A raw snapshot stored as the ring's snapshot of `tick`; the ring's result.
int psx_capture_ring_save(RbeSnapRing* ring, uint32_t tick, CPUState* cpu,
                          uint32_t bios_checksum, uint32_t entry_pc);

// The VRAM mirror of raw snapshots: rows copied by the last one (512 = the
// whole of VRAM), whether it copied only dirty rows, and its reset.
uint32_t boot_state_last_vram_dirty_rows();
uint32_t boot_state_last_vram_incremental();
void boot_state_vram_mirror_reset();

// A snapshot file to be written once when the game is first seen to start.
void boot_state_set_capture(const char* path, uint32_t bios_checksum, uint32_t entry_pc);
void boot_state_trigger_capture(CPUState* cpu);

// Monotonic clock in milliseconds.
double boot_state_mono_ms();

// ---- Checking and loading ----

// Whether the header fits this build and configuration; the reasons, comma
// separated, go to `reason` (cleared first, cut to `capacity`).
int boot_state_check_buffer(const uint8_t* buffer, uint64_t size, uint32_t bios_checksum,
                            uint32_t entry_pc, char* reason, std::size_t capacity);

// The loader's whole check without applying anything: the header, the
// integrity section and every section's preflight. 0 with the reason.
int boot_state_validate_buffer(const uint8_t* buffer, uint64_t size, uint32_t bios_checksum, uint32_t entry_pc,
                               char* reason, std::size_t capacity);

// Judges the restored PC; non-zero accepts.
using BootStatePcPredicate = int (*)(uint32_t pc);

// Loads a snapshot into the running machine: 1 on success. Refusals before
// the apply phase leave the machine untouched; a predicate refusal comes
// after it (the caller holds a rollback snapshot). `notify` tells the mod
// snapshot providers about the load.
int boot_state_load_buffer_impl(const uint8_t* buffer, std::size_t size, uint32_t bios_checksum,
                                uint32_t entry_pc, CPUState* cpu, BootStatePcPredicate accept_pc,
                                int notify);
int boot_state_load_buffer(const uint8_t* buffer, std::size_t size, uint32_t bios_checksum,
                           uint32_t entry_pc, CPUState* cpu);
int boot_state_load_buffer_checked(const uint8_t* buffer, std::size_t size,
                                   uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu,
                                   BootStatePcPredicate accept_pc);
// Re-applies a rollback snapshot after a failed load (no predicate, no notice).
void boot_state_load_buffer_quiet(const uint8_t* buffer, std::size_t size, uint32_t bios_checksum,
                                  uint32_t entry_pc, CPUState* cpu);
// The same from a file (a regular file of 36 bytes to 64 MiB).
int boot_state_load(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu);
int boot_state_load_checked(const char* path, uint32_t bios_checksum, uint32_t entry_pc,
                            CPUState* cpu, BootStatePcPredicate accept_pc);

// The saved PC alone: 1 with *pc when the CPU section is found whole.
int boot_state_peek_cpu_pc_buffer(const uint8_t* buffer, std::size_t size, uint32_t* pc);
int boot_state_peek_cpu_pc(const char* path, uint32_t* pc);

// Reads a snapshot file whole into a new buffer (caller frees): a regular
// file of 36 bytes to 64 MiB. Missing or refused files print the loader's
// reject line; 0 then.
int boot_state_read_file(const char* path, uint8_t** out, std::size_t* out_length);

// ---- Layout cookie ----
// The running configuration's cookie (memory layout and execution profile).
uint32_t boot_state_layout_cookie();
