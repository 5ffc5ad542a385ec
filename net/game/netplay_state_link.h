#pragma once
// What the netplay driver asks of the save states (the lockstep save and
// load barrier, the sandboxes): the state library builds on netplay, so it
// hands these functions over through this table (installed by
// state_core_link_install). Until then every answer is neutral: no folder,
// nothing pending, every request refused.

#include <cstddef>
#include <cstdint>

#include "core/psx_abi.h"

struct RbeSnapRing;

struct NetplayStateLink {
  int (*title_blocked)();
  const char* (*root_dir)();
  const char* (*dir)();
  void (*get_integrity)(uint32_t* bios_checksum, uint32_t* entry_pc);
  void (*configure)(const char* root, uint32_t bios_checksum, uint32_t entry_pc, const char* bios_token,
                    uint32_t openbios_wordsum);
  const char* (*bios_token)();
  uint32_t (*openbios_wordsum)();
  int (*slot_exists)(int slot);
  int (*slot_compatible)(int slot, char* reason, std::size_t size);
  int (*read_slot)(int slot, uint8_t** out, std::size_t* out_length);
  int (*write_slot)(int slot, const uint8_t* bytes, std::size_t length);
  int (*request_save_protocol)(int slot);
  int (*request_load_protocol)(int slot);
  int (*request_load_blob_protocol)(const uint8_t* bytes, std::size_t size);
  int (*pending)();
  int (*take_load_completed)();
  int (*take_load_failed)();
  int (*take_save_failed)();
  uint32_t (*last_save_pc)();
  // The whole loader's check of a snapshot without applying it (header,
  // integrity, every section); 0 with the reasons when refused.
  int (*validate_snapshot)(const uint8_t* bytes, uint64_t size, uint32_t bios_checksum, uint32_t entry_pc,
                           char* reason, std::size_t capacity);
  // Rollback's raw snapshots: one of the live machine (with the given CPU
  // block) stored as the ring's snapshot of a tick; one in a new heap buffer;
  // a load through the whole loader (a refusal leaves the machine as it
  // was); and what the last raw snapshot's VRAM mirror copied.
  int (*capture_ring_save)(RbeSnapRing* ring, uint32_t tick, CPUState* cpu, uint32_t bios_checksum,
                           uint32_t entry_pc);
  int (*save_buffer_raw)(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out,
                         std::size_t* out_length);
  int (*load_buffer)(const uint8_t* buffer, std::size_t size, uint32_t bios_checksum, uint32_t entry_pc,
                     CPUState* cpu);
  uint32_t (*vram_dirty_rows)();
  uint32_t (*vram_incremental)();
  // What a load of a snapshot into the running machine is followed by, as
  // the save states and rewind do it (cycle clock, interrupts, drive, the
  // front end's notice).
  void (*after_restore)();
};

void netplay_state_link_install(const NetplayStateLink* link);
// The installed table (neutral answers before installation).
const NetplayStateLink& netplay_state();
