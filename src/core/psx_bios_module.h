#pragma once
// BIOS modules: back ends compiled once from the player's own BIOS image,
// cached on disk and loaded at start-up.
//
// Only the four retail images of psx_known_bios_images can be built. The
// builder script of the toolchain folder beside the executable
// ("overlay_toolchain/") translates the image into a shared object, which is
// cached at
//   <base>/cache/bios/<arch>/bm3_68ad6057_f0/<STEM>_<CRC>.so
// and loaded with the overlay loader's library opener (which refuses, before
// the library's code can run, any file or folder that another user could
// have planted). A loaded module receives two tables, the overlay callbacks
// and PsxBiosModuleHost (core/psx_abi.h), registers its PsxBiosBackend and is
// never unloaded.
//
// Every note is kept as the last message and printed as
// "psx_bios_module: <note>" on standard output. Main thread only (the build
// blocks the caller).

#include <cstddef>
#include <cstdint>

#include "core/psx_abi.h"

// ---- The known images ---------------------------------------------------------------

// The retail images a BIOS back end can be built from; the first row is the
// build's expected image ("SCPH1001.BIN", the one the shared store looks for).
struct PsxKnownBiosImage {
  const char* plain_name;   // "SCPH1001": file names and the builder's --stem
  const char* dashed_name;  // "SCPH-1001": the model name
  uint32_t crc32;           // of the whole file
  uint32_t size;            // bytes
};
inline constexpr int kPsxKnownBiosImageCount = 4;
extern const PsxKnownBiosImage psx_known_bios_images[kPsxKnownBiosImageCount];
// The size of every known image.
inline constexpr uint32_t kPsxBiosModuleImageSize = 0x80000u;

// The model name of a known image ("SCPH-1001"), or null (the size must be
// 0x80000).
const char* psx_bios_module_known_id(uint32_t crc32, uint64_t size);

// ---- Cache and toolchain -------------------------------------------------------------

// The cache path of the module of an image:
// "<base>/cache/bios/<arch>/bm3_68ad6057_f0/<stem>_<CRC>.so". 1 when it fits
// (shorter than 1400 characters and the buffer), else 0; 0 for any null or
// zero argument.
int psx_bios_module_cache_path(const char* base, const char* stem, uint32_t crc32, char* out,
                               std::size_t out_size);
// 1 when the BIOS file is a known image whose module is cached (a regular
// file at the cache path).
int psx_bios_module_is_cached(const char* bios_path, const char* base);
// 1 when modules can be built from `base`: a bundled back end is registered
// and the toolchain folder under `base` has the builder and a compiler.
int psx_bios_module_supported(const char* base);

// ---- Build and load ------------------------------------------------------------------

// Loads a module file and registers its back end: the descriptor, or null
// with the reason in err (truncated to err_size - 1; nothing written when err
// or err_size is 0).
const PsxBiosBackend* psx_bios_module_load(const char* path, char* err, std::size_t err_size);
// The back end for a BIOS file: one already registered for its image, the
// cached module, or (when allow_build) a module built now. Null with the
// reason in err.
const PsxBiosBackend* psx_bios_module_acquire(const char* bios_path, const char* base,
                                              int allow_build, char* err, std::size_t err_size);

// Progress of a build: fn(ctx, text, fraction), fraction in 0..1 or -1 when
// no estimate is known. Called on the building thread. Null: none.
using PsxBiosModuleProgressFn = void (*)(void* ctx, const char* text, float fraction);
void psx_bios_module_set_progress(PsxBiosModuleProgressFn fn, void* ctx);
// The last note (empty before the first).
const char* psx_bios_module_last_message();
// Fills a module's host table: size 200, reserved 0, the 24 slots.
void psx_bios_module_fill_callbacks(PsxBiosModuleHost* host);

// ---- What the core needs of the subsystems above it ------------------------------------
//
// The library opener, the overlay callbacks and the host-table slots owned
// outside the core reach it through this table (see core/psx_links.h), which
// guest code execution installs. Until it is installed no module can be
// opened and the outside slots are neutral.
struct PsxBiosModuleLink {
  // The overlay loader's shared-library layer.
  void* (*library_open)(const char* path, char* err, std::size_t err_size);
  void* (*library_symbol)(void* lib, const char* name);
  void (*library_close)(void* lib);
  PsxOverlayCallbacks* (*overlay_callbacks)();
  // The overlay cache's architecture tag ("linux-x64").
  const char* (*arch_abi)();
  // Whether a gcc-class compiler is on the search path.
  int (*autocompile_toolchain_available)();
  // Host-table slots.
  int (*dirty_ram_dispatch)(CPUState* cpu, uint32_t pc, uint32_t stop_pc);
  int (*psx_game_address_in_text)(uint32_t address);
  int (*fntrace_is_game_started)(void);
  void (*fntrace_record)(CPUState* cpu, uint32_t pc);
  void (*debug_server_trace_dispatch)(CPUState* cpu, uint32_t pc);
  void (*debug_server_log_probe)(uint32_t kind, uint32_t pc, uint32_t value);
  void (*psx_segment_miss_record_kind)(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp,
                                       uint32_t frame, uint32_t kind);
  int* g_psx_dispatch_depth;
  uint64_t* g_dispatch_static_hits;
  uint32_t* g_debug_current_func_addr;
  uint64_t* s_frame_count;
  int* g_psx_mod_guest_functions;
  int (*psx_mod_dispatch_guest_function)(CPUState* cpu, uint32_t address);
  PsxFuncOverrideHookFn* g_psx_func_override_hook;
};
// Kept by pointer; null puts the absent table back.
void psx_link_install_bios_module(const PsxBiosModuleLink* link);
extern const PsxBiosModuleLink kPsxAbsentBiosModuleLink;
const PsxBiosModuleLink* psx_bios_module_link();

// ---- Pieces of the build, for tests and fuzzing -----------------------------------------

// The progress a builder output line reports: 1 with *text (at most
// text_size - 1 characters) and *fraction set, 0 for a line that reports none
// (empty after leading spaces, or about opcode 0x2F).
int psx_bios_module_progress_of_line(const char* line, char* text, std::size_t text_size,
                                     float* fraction);
// The gcc path named by the first line of compiler.txt's bytes: the line (at
// most 1100 characters) without trailing spaces, CR and LF; empty when there
// is none.
void psx_bios_module_compiler_line(const char* bytes, std::size_t size, char* out,
                                   std::size_t out_size);
