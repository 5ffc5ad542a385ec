#pragma once
// START FROM: the save states and replays of the current game the player
// may start from, scanned from the save folder when the launcher opens, and
// the chosen entry handed to the run-time as PSX_LOAD_SLOT or
// PSX_REPLAY_FILE.

#include <cstdint>

#include "launcher/launcher_model.h"

struct LauncherStartScanInfo {
  int32_t build_hash_known;  // this build's code-generation hash was found
  int32_t states_other;      // states of the other BIOS folder or another program
  int32_t states_dropped;    // states beyond the first 24
  int32_t replays_dropped;   // replays beyond the first 24
};
static_assert(sizeof(LauncherStartScanInfo) == 16, "the scan info is the model's 16-byte context");

inline constexpr int kStartFromListCap = 24;

// The two variables the run-time reads at power-on, as a record: an empty
// value means "not set by the launcher".
struct PsxStartFromVars {
  char load_slot[512];    // PSX_LOAD_SLOT
  char replay_file[512];  // PSX_REPLAY_FILE
};

// Scans `root` (default: <game folder>/saves) and hands the list to the
// model; only when the model offers START FROM.
void psx_start_from_load(LauncherModel* model, const char* game_folder, const char* root);
// Fills at most `capacity` entries: save states of the newest state's
// program first, then replays, each newest first; returns the count.
int psx_start_scan(const char* root, const char* game_folder, LauncherStartEntry* out, int capacity,
                   LauncherStartScanInfo* info);
// 1 and the hash when the folder's overlay_codegen_hash.h defines it.
int psx_start_codegen_hash(const char* folder, uint32_t* out);
// The chosen entry's values (both empty with `skip`).
void psx_start_from_vars(const LauncherModel* model, int skip, PsxStartFromVars* out);
// Exports the record to the environment: a value is set; an empty value
// unsets the variable only when this unit had set it. Call it only where
// no other thread reads the environment (program entry does after the
// overlay worker was joined).
void psx_start_from_export(const PsxStartFromVars* vars);
// psx_start_from_vars followed by psx_start_from_export.
void psx_start_from_apply(const LauncherModel* model, int skip);
