#pragma once
// What the run report, the freeze dump and the BIOS phase line read of the
// subsystems built on top of the core.
//
// Like the link tables of psx_links.h, each owner fills its table in a small
// `*_report_link.cpp` unit of its own folder and installs it; the program
// installs them all at start-up, before the crash handlers
// (`host_install_report_links`), so that a report written at any moment of
// the run, even before the session, reads the real producers. Until a table
// is installed the report sees that neighbour as absent: counters read 0,
// texts are null and JSON producers write nothing.
//
// Everything here is read from the crash-signal handler too: the slots must
// not allocate or take locks.

#include <cstddef>
#include <cstdint>

#include "core/interp_report.h"
#include "core/psx_abi.h"

// The last instruction the interpreter refused (or the instruction guard).
struct PsxInterpAbortRecord {
  uint64_t midblock_count;  // times it stopped in the middle of a block
  uint32_t pc;
  uint32_t insn;
  const char* reason;  // null or empty: none
  uint32_t block_entry;
  uint32_t entry_ra;
  uint32_t entry_sp;
  uint32_t insns_into_block;
};

// The hook the game-start actions call first: (cpu, pc, physical pc).
using PsxGameEntryHook = void (*)(CPUState* cpu, uint32_t pc, uint32_t phys);

// Guest code execution (src/exec): the dispatch, the interpreter, the overlay
// loader, automatic compilation, capture and the execution probes.
struct PsxExecReportLink {
  // Blocks run, instructions run, aborts, guard yields, native hand-offs.
  void (*interp_counters)(uint64_t out[5]);
  void (*interp_last_abort)(PsxInterpAbortRecord* out);
  // The dispatch's per-address table and its size.
  const PsxInterpPcEntry* (*interp_pc_table)(uint32_t* size);
  // A copy of the dispatch's game-start record.
  void (*interp_game_start_record)(PsxInterpGameStart* out);
  // The dispatch pump's largest instruction gap and its pump count.
  void (*interp_pump_stats)(uint64_t* max_gap_insns, uint64_t* pumps);
  void (*overlay_loader_get_status)(uint32_t* active, uint32_t* valid_count,
                                    uint32_t* regions_checked, char* cache_dir, int cache_dir_size,
                                    char* game_id, int game_id_size, uint32_t* checked,
                                    int checked_max, int32_t* checked_count, uint32_t* last_crc,
                                    uint32_t* last_file_found);
  void (*overlay_loader_get_counters)(int32_t* libraries, int32_t* invalidations,
                                      int32_t* unregistered, uint64_t* native_dispatches,
                                      uint64_t* misses, uint64_t* stale_blocked,
                                      uint32_t* last_write_pc, uint32_t* last_write_addr,
                                      uint32_t* last_write_size, int32_t* libraries_again,
                                      int32_t* revalidations);
  void (*overlay_loader_get_miss_reasons)(uint64_t above_kernel[13], uint64_t kernel[13]);
  void (*overlay_loader_get_kernel_window_dispatch)(uint64_t* native, uint64_t* misses);
  // Registered native candidates.
  uint32_t (*overlay_loader_registered_count)();
  int (*overlay_loader_load_frozen)();
  uint32_t (*overlay_loader_get_inprogress)();
  // Null when the automatic compiler is not degraded.
  const char* (*autocompile_degraded_reason)();
  // JSON producers: the length written, or 0 / -1 for nothing.
  int (*overlay_capture_queue_report_json)(char* buf, int size);
  int (*dirty_ram_re954_json)(char* buf, int size);
  int (*dirty_ram_xprobe_json)(char* buf, int size);
  void (*fntrace_set_game_entry_hook)(PsxGameEntryHook hook);
  // One bit per slot of the per-address table that was ever used (slot i is
  // bit i % 64 of word i / 64), or null when there is no such record.
  const uint64_t* (*interp_pc_used)();
};

// A jump to an address without code.
struct PsxUnknownDispatchRecord {
  uint64_t seq;
  uint32_t addr, phys, ra, a0, a1, frame;
};
// The debug server's record of the last dirty block.
struct PsxDirtyBlockRecord {
  uint64_t seq;
  uint32_t target, ra, a0, a1, frame;
};
// Writes the newest entries of one trace ring, at most `cap`, oldest first,
// as one JSON array at the current position of the open file descriptor
// ("[]" when the ring is empty); 0, or -1 when writing failed.
using PsxFreezeTailWriter = int (*)(int fd, uint32_t cap);

// Debug server and diagnostic rings (debug).
struct PsxDebugReportLink {
  uint64_t (*crash_trace_unknown_seq_get)();
  void (*crash_trace_unknown_get)(PsxUnknownDispatchRecord* out, uint32_t seq);
  uint64_t (*psx_segment_miss_total)();
  uint32_t (*psx_segment_miss_unique)();
  uint32_t (*psx_segment_miss_summary)(uint32_t* pcs, uint32_t* homes, uint64_t* counts,
                                       int* kinds, uint32_t max);
  const char* (*psx_segment_miss_kind_name)(int kind);
  void (*debug_server_dirty_block_record)(PsxDirtyBlockRecord* out);
  int (*ce_profile_json)(char* buf, int size);
  uint64_t (*debug_server_get_tcp_stall_ms)();
  int (*debug_server_get_tcp_drops)();
  PsxFreezeTailWriter debug_server_freeze_dump_wtrace_all_json;
  PsxFreezeTailWriter debug_server_freeze_dump_wtrace_json;
  PsxFreezeTailWriter debug_server_freeze_dump_frame_history_json;
  PsxFreezeTailWriter debug_server_freeze_dump_sio_pc_json;
  PsxFreezeTailWriter debug_server_freeze_dump_thread_trace_json;
  PsxFreezeTailWriter debug_server_freeze_dump_restore_trace_json;
  PsxFreezeTailWriter debug_server_freeze_dump_fn_entry_json;
  PsxFreezeTailWriter debug_server_freeze_dump_dirty_block_json;
};

// Host frame and presentation (src/host).
struct PsxHostReportLink {
  int (*stack_profile_json)(char* buf, int size);
  const uint32_t* g_present_slow_count;
  const int* g_present_vsync_disabled;
};

// Launcher and start code (launcher): each writes a JSON value (an object, a
// string or null) and returns its length.
struct PsxLauncherReportLink {
  std::size_t (*psx_start_refusal_json)(char* buf, std::size_t size);
  std::size_t (*psx_start_launcher_status_json)(char* buf, std::size_t size);
  std::size_t (*psx_disc_warning_json)(char* buf, std::size_t size);
};

// CD-ROM drive (src/cdrom).
struct PsxCdromReportLink {
  void (*cdrom_silent_read_stats)(uint32_t* read_starts, uint32_t* silent_reads,
                                  uint32_t* silent_run_max);
};

// Serial port (src/input).
struct PsxSioReportLink {
  void (*sio_get_freeze_diag)(int* irq_pending, int* countdown, uint16_t* stat, uint16_t* ctrl,
                              int* card_active);
  int (*sio_get_mc_max_state)();
  int (*sio_get_tx_writes)();
};

// Game-side netplay (net/game).
struct PsxNetplayReportLink {
  int (*psx_netplay_is_resimulating)();
};

struct PsxReportLinks {
  const PsxExecReportLink* exec;
  const PsxDebugReportLink* debug;
  const PsxHostReportLink* host;
  const PsxLauncherReportLink* launcher;
  const PsxCdromReportLink* cdrom;
  const PsxSioReportLink* sio;
  const PsxNetplayReportLink* netplay;
};

// Never null.
extern PsxReportLinks g_psx_report_links;

// Each installs the owner's table (kept by pointer); null puts the absent
// neighbour back. Installing the guest code execution's table also hands it
// the game-entry hook of the BIOS phase report when that is installed.
void psx_report_link_install_exec(const PsxExecReportLink* link);
void psx_report_link_install_debug(const PsxDebugReportLink* link);
void psx_report_link_install_host(const PsxHostReportLink* link);
void psx_report_link_install_launcher(const PsxLauncherReportLink* link);
void psx_report_link_install_cdrom(const PsxCdromReportLink* link);
void psx_report_link_install_sio(const PsxSioReportLink* link);
void psx_report_link_install_netplay(const PsxNetplayReportLink* link);
void psx_report_links_reset();

extern const PsxExecReportLink kPsxAbsentExecReportLink;
extern const PsxDebugReportLink kPsxAbsentDebugReportLink;
extern const PsxHostReportLink kPsxAbsentHostReportLink;
extern const PsxLauncherReportLink kPsxAbsentLauncherReportLink;
extern const PsxCdromReportLink kPsxAbsentCdromReportLink;
extern const PsxSioReportLink kPsxAbsentSioReportLink;
extern const PsxNetplayReportLink kPsxAbsentNetplayReportLink;
