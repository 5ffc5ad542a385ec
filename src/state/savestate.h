#pragma once
// Save states: twelve slots and a quick slot of machine snapshots in a
// folder per BIOS, named by the game's entry PC, the disc and the mod
// content, with thumbnails; and the requests the menus, hotkeys, the debug
// server, netplay and replays post, which the save-state poll carries out at
// a safe point inside the guest's interrupt check.

#include <cstddef>
#include <cstdint>

#include "core/psx_abi.h"

inline constexpr int kSavestateSlots = 12;   // slots 0..11
inline constexpr int kSavestateQuickSlot = 12;
inline constexpr int kSavestateThumbWidth = 128;
inline constexpr int kSavestateThumbHeight = 96;
inline constexpr uint32_t kSavestateThumbMagic = 0x48545350u;  // "PSTH"

// ---- Configuration and scope ----

// Root folder (empty: the current folder), BIOS checksum and entry PC that key
// the states, the BIOS token naming the per-BIOS folder ("openbios" or
// "scph1001"; none: the root itself, for netplay's sandbox) and the open
// replacement BIOS's word sum (for the one-time migration of older files).
void savestate_configure(const char* root, uint32_t bios_checksum, uint32_t entry_pc,
                         const char* bios_token, uint32_t openbios_wordsum);
void savestate_set_disc_scope(int disc);
int savestate_disc_scope();
void savestate_set_disc_roster(const int32_t* discs, int count);
void savestate_set_cross_disc(int on);
void savestate_note_disc_mounted(int disc);
// No text or "" (no mods), or 64 lower-case hex digits (a verified mod
// plan); anything else makes every slot operation fail. Returns validity.
int savestate_set_content_scope(const char* digest);
const char* savestate_dir();
const char* savestate_root_dir();
const char* savestate_bios_token();
uint32_t savestate_openbios_wordsum();
void savestate_get_integrity(uint32_t* bios_checksum, uint32_t* entry_pc);

// ---- Slot queries ----

int savestate_slot_path(int slot, char* out, std::size_t size);
int savestate_slot_disc(int slot);
int savestate_slot_exists(int slot);
int savestate_slot_mtime(int slot, int64_t* seconds);
int savestate_slot_compatible(int slot, char* reason, std::size_t size);
int savestate_capture_thumb(int slot);
void savestate_render_thumb(uint32_t* pixels);
int savestate_read_thumb(int slot, uint32_t* pixels, int width, int height);
// The slot's whole ".pst" (1 byte to 16 MiB) in a new buffer the caller frees.
int savestate_read_slot(int slot, uint8_t** out, std::size_t* out_length);
int savestate_write_slot(int slot, const uint8_t* bytes, std::size_t length);

// ---- Requests ----

int savestate_request_save(int slot);
int savestate_request_load(int slot);
int savestate_request_save_protocol(int slot);
int savestate_request_load_protocol(int slot);
int savestate_request_load_blob_protocol(const uint8_t* bytes, std::size_t size);
int savestate_request_load_blob_quiet(const uint8_t* bytes, std::size_t size);
int savestate_request_anchor();
// 0 while nothing is ready, -1 once after a failure, 1 once with the
// snapshot (caller frees).
int savestate_take_anchor(uint8_t** out, std::size_t* out_length);
using SavestateCheckpointFn = void (*)(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc);
int savestate_request_checkpoint(SavestateCheckpointFn fn);

int savestate_pending();
int savestate_take_load_completed();
int savestate_take_load_failed();
int savestate_take_save_failed();
uint32_t savestate_last_save_pc();

struct SavestateStatus {
  uint32_t generation;
  int32_t pending;
  int32_t last_ok;
  uint32_t last_op_load;
  int32_t last_slot;
};
void savestate_get_status(SavestateStatus* out);
// The status as JSON members without braces.
void savestate_status_json(char* out, std::size_t size);

int savestate_title_blocked();
void savestate_set_title_blocked(int blocked);

// The request flag the interrupt check reads.
extern int g_psx_savestate_pending;

// Carries out a posted request when the machine is at a safe point. A
// successful load resumes the guest scheduler at the loaded PC and does not
// return while the scheduler runs.
void savestate_poll(CPUState* cpu, uint32_t hint_pc);

// The first usable resume PC of the candidates, 0 when none; and whether a
// PC is one a restored machine may continue from.
uint32_t savestate_resolve_resume_pc(const CPUState* cpu, uint32_t hint_pc);
int savestate_resume_pc_ok(uint32_t pc);

// Back to the unconfigured start of a boot: folders, keys, content scope,
// title block, requests, results and status (the disc scope, roster and
// cross-disc switch, which the session sets apart, stay).
void savestate_reset();
