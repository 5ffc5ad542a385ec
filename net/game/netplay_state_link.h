#pragma once
// What the netplay driver asks of the save states (the lockstep save and
// load barrier, the sandboxes): the state library builds on netplay, so it
// hands these functions over through this table (installed by
// state_core_link_install). Until then every answer is neutral: no folder,
// nothing pending, every request refused.

#include <cstddef>
#include <cstdint>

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
};

void netplay_state_link_install(const NetplayStateLink* link);
// The installed table (neutral answers before installation).
const NetplayStateLink& netplay_state();
