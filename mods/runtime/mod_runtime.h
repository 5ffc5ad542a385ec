#pragma once
// The mod runtime as the GPU and guest code execution reach it (through
// their links, filled by mod_core_link.cpp): mod texture packets, the
// vertical-blank hooks of active plugins and the hooks on guest code.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/psx_abi.h"
#include "exec/exec_links.h"
#include "mods/runtime/mod_netplay_profile.h"

// The texture bank of a textured packet in a mod's texture-packet arena, in
// the low 16 bits (0 for an ordinary packet).
uint32_t mod_texture_packet_bank(uint32_t source, const uint32_t* words, int count);
// Nonzero when the mod supplied floating-point screen positions (x, y for
// three vertices) and three perspective weights for the packet.
int mod_texture_packet_precision(uint32_t source, float weights[3], float positions[6]);
// Counts the vertical blank and runs every active plugin's vertical-blank hook.
void mod_runtime_on_vblank();
// Non-zero while a plugin's host output scope is open.
int psx_mod_host_output_scope();

// Start-up: initialisation, the commit before each boot, the switches the
// game configuration sets, and the title's netplay profile.
struct PsxLobbyMatchCaps;

namespace KestralonV4 {

// What the mod runtime asks of the disc layer and guest code execution,
// installed by program entry before the runtime is initialised. Until then
// no disc can be measured, every disc is accepted and the game counts as not
// started.
struct ModRuntimeHostLink {
  // The SHA-256 (lower-case hex) of a disc image's content.
  bool (*disc_content_sha256)(const std::filesystem::path& path, std::string& digest, std::string* error);
  // Whether the disc is one the build accepts; a sentence for the player.
  bool (*required_disc_matches)(const std::filesystem::path& path, std::string* error);
  // Whether the build names required disc content digests at all.
  bool (*required_disc_sha256_listed)();
  // Non-zero once the game's own code has started.
  int (*game_started)();
  // Removes the HUD draw callback a plugin installed (activation undoes it).
  void (*clear_hud_draw)();
  // The room's match settings (null outside a room), read by the netplay
  // mod negotiation.
  const PsxLobbyMatchCaps* (*match_caps)();
  // Drops the renderer's textures of a range of mod texture banks.
  void (*forget_texture_bank_range)(uint16_t first, unsigned count);
};
// The installed host link (all slots null before installation).
const ModRuntimeHostLink& mod_runtime_host_link();
// Calls the host link's clear_hud_draw when one is installed.
void mod_runtime_clear_hud_draw();
void mod_runtime_set_host_link(const ModRuntimeHostLink& link);

// Prepares the mod runtime for the mods folder beside the executable: scans
// the packages, loads the saved selections (the data folder's mods/state.toml),
// migrates old video settings and measures the game's executable file
// (`exe_path`; a missing one is not measured, and mods that name the
// executable's digest then do not apply). False with the reason in `error`
// when mods are unavailable for this run.
bool mod_runtime_initialize(const std::filesystem::path& mods_dir, const std::string& game_id,
                            uint32_t entry_pc, const std::filesystem::path& exe_path, std::string& error);
// Commits the selected mods for a boot from `disc`: the disc is measured when
// the selections need its SHA-256, the plan resolved, checked and installed
// (its main-executable writes wait for the game's entry). `persist`: a launch
// from the saved selections, which are saved; false: a netplay commit. False
// with the reason in `error` (the previous plan stays installed).
bool mod_runtime_commit(const std::filesystem::path& disc, std::string* error, bool persist);
// A vanilla netplay match: every mod effect is dropped (the committed plan
// becomes an empty one, not valid; no mods take part). Always true; `error`
// is emptied.
bool mod_runtime_clear_for_netplay(std::string* error);
// The same commit with progress reports (fraction, message; false cancels).
bool mod_runtime_prepare_for_launcher(const std::filesystem::path& disc, std::string* error,
                                      const std::function<bool(float, const std::string&)>& progress);
// Whether netplay negotiates mod content.
void mod_runtime_set_netplay_content_negotiation(bool enabled);
bool mod_runtime_netplay_content_negotiation();
// Whether hidden mod features stay hidden in the launcher.
void mod_runtime_set_hide_hidden_features(bool hide);
// The committed mod resolution's fingerprint; empty when nothing is committed.
const std::string& mod_runtime_fingerprint();
// The mods root, and the folder of state.toml.
const std::filesystem::path& mod_runtime_root();
std::filesystem::path mod_runtime_state_dir();
// The last activation failure (a function override that could not be
// armed); null when none.
const char* mod_runtime_activation_error();
// There is no cached preparation: always false.
bool mod_runtime_try_prepare_cached(const std::filesystem::path& disc);
// The netplay session plan fingerprint (empty outside a match).
std::string& session_plan_fp();
void mod_runtime_set_session_plan_fp(const std::string& fingerprint);
// The savestate scope of the running plan: empty (shared with runs without
// mods), the committed fingerprint (an isolated package), or the SHA-256 of
// the fixed-immediates text while live immediate selection is on. False with
// the reason when it cannot be established.
bool mod_runtime_savestate_scope(std::string& scope, std::string* error);
// "kestralon/fixed-immediates/v1\n" + scope + "\n" + the 64 slot selections,
// each followed by ",".
std::string fixed_immediates_text(const std::string& scope);
// Copies `text` into a caller's buffer, cut to size - 1 and NUL-terminated.
void copy_text(char* buffer, std::size_t size, const std::string& text);

}  // namespace KestralonV4

// After a savestate was loaded: the plan's main-executable writes are checked
// against the loaded memory and applied again, and plugins are told.
void mod_runtime_on_savestate_loaded();
// Non-zero once the game proper has started (a service for plugins).
int psx_mod_game_started();
// 1 when a snapshot provider registered under `name` belongs to the
// committed plan, else 0.
int mod_runtime_snapshot_package_active(const char* name);
// An active mod of the committed plan draws its own netplay view.
bool mod_runtime_netplay_view_active();
// ---- Hooks on guest code (function entries, instructions, addresses) ----


// The switches the interpreter reads before it calls a hook (whether
// function-entry or instruction hooks are registered, the function override,
// the count of active plugin guest functions) are plain flags of guest code
// execution that the mod runtime sets (exec/exec_links.h); the hooks below
// reach it through its links.
// Runs an active plugin guest function at an address: 1 when one ran
// (cpu->pc then equals its ra), else 0. It goes to the BIOS module in its
// host table.
int psx_mod_dispatch_guest_function(CPUState* cpu, uint32_t address);
// Function-entry hooks at the physical address: non-zero when a hook took the
// function over (execution continues at cpu->pc as the hook left it).
int psx_mod_function_entry(CPUState* cpu, uint32_t address);
int psx_mod_function_entry_has_hook(uint32_t address);
int psx_mod_function_entry_active();
// Instruction hooks for this address and exact word, before it executes.
int psx_mod_instruction(CPUState* cpu, uint32_t pc, uint32_t insn);
// The effective address a hooked load or store at pc must use.
uint32_t psx_mod_memory_address(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t address);
// A host replacement of the guest function: 1 ran (cpu->pc = the caller's
// ra), 0 none or declined.
int psx_mod_try_function_replacement(CPUState* cpu, uint32_t address);
// Every guest function dispatch of the compiled BIOS back end: at the first
// dispatch of the game's entry the mods' main-executable writes are verified
// and applied.
void mod_runtime_on_dispatch(uint32_t pc);
// 1 while mod_runtime_on_dispatch does nothing for any address: no plan
// initialized, or its main-executable writes applied (or refused).
int mod_runtime_dispatch_idle();
