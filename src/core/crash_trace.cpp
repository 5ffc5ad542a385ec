// The run report and the process's crash and exit handling.
//
// The report is built in one static 8 MiB buffer with the signal-safe
// formatter, because the crash-signal handler builds it too. Where it is
// written from decides how: from ordinary code (exit handler, fatal halt,
// fail-fast) through psx::atomic_write_file; inside a signal handler (a crash
// signal, or the exit handlers that a soft-exit signal runs) with open,
// write, rename and close only, still under a temporary name first.
#include "core/crash_trace.h"

#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "base/atomic_write.h"
#include "base/process_exit.h"
#include "base/sig_format.h"
#include "core/build_revision.h"
#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/freeze_heartbeat.h"
#include "core/interp_report.h"
#include "core/kernel_bless.h"
#include "core/memory.h"
#include "core/psx_links.h"
#include "core/report_file.h"
#include "core/report_links.h"
#include "core/traps.h"

const char* g_psx_fatal_reason = nullptr;
uint32_t g_psx_recursion_func = 0;
uint32_t g_psx_recent_fn[kPsxRecentFnRing];
uint32_t g_psx_recent_fn_i = 0;

namespace {

using ull = unsigned long long;

constexpr const char* kReportFile = "psx_last_run_report.json";
constexpr std::size_t kReportCap = 8388608;
constexpr const char* kBootKeysNotice =
    "settings.toml has fast_boot or bios_hle lines but no settings_format = 2 line. The two lines "
    "are ignored and the game's own values are used. To choose a value yourself, save the "
    "settings once in the launcher and add the line again.";
constexpr const char* kBuildLabel = KESTRALON_BUILD_REVISION " (" __DATE__ " " __TIME__ ")";

const char* s_exit_origin = "unknown";
int s_settings_file_format = 0;
int s_settings_current_format = 0;
int s_settings_boot_keys_ignored = 0;
bool s_halted = false;
PsxFatalHaltKeeper s_keeper = nullptr;
PsxFatalHaltOnset s_onset = nullptr;
PsxFatalHaltNotice s_notice = nullptr;
char s_signal_reason[64];
// Set while a signal handler runs: the report is then written without
// allocating.
volatile sig_atomic_t s_in_signal = 0;

// The report buffer and the producers' scratch buffers.
char s_report[kReportCap];
std::size_t s_len = 0;
char s_start_refused[7072];
char s_launcher_status[3904];
char s_disc_warning[6148];
char s_interp_detail[16384];
char s_call_sites[8192];
char s_stack_profile[24576];
char s_xprobe[1048576];
char s_ce_profile[49152];
PsxInterpReportInput s_interp_input;
constexpr uint32_t kSegmentTop = 50;
uint32_t s_seg_pcs[kSegmentTop];
uint32_t s_seg_homes[kSegmentTop];
uint64_t s_seg_counts[kSegmentTop];
int s_seg_kinds[kSegmentTop];

// Formats at the current length; a text that does not fit whole is dropped.
void append_fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
void append_fmt(const char* format, ...) {
  const std::size_t room = kReportCap - s_len;
  va_list args;
  va_start(args, format);
  const std::size_t n = psx::sig_vsnprintf(s_report + s_len, room, format, args);
  va_end(args);
  if (n < room) s_len += n;
}

// A fixed piece or a copied section, kept only whole.
void append(const char* piece, std::size_t n) {
  if (s_len + n >= kReportCap) return;
  std::memcpy(s_report + s_len, piece, n);
  s_len += n;
}
void append(const char* piece) { append(piece, std::strlen(piece)); }

// Longest prefix of text[0, n) that does not end inside a UTF-8 sequence.
std::size_t utf8_whole(const char* text, std::size_t n) {
  std::size_t i = n;
  std::size_t back = 0;
  while (i > 0 && back < 4 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) {
    --i;
    ++back;
  }
  if (i == 0) return n;
  const unsigned char lead = static_cast<unsigned char>(text[i - 1]);
  if (lead < 0xC0) return n;  // ASCII (or stray continuation bytes): nothing is cut
  const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  return back + 1 >= need ? n : i - 1;
}

// Escapes `"` and `\`; control bytes become a space (or are dropped). The
// text is cut to fit `size` bytes with its terminator, never inside an
// escape or a UTF-8 character.
void escape(const char* in, char* out, std::size_t size, bool drop_controls) {
  std::size_t o = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(in ? in : ""); *p; ++p) {
    const unsigned char c = *p;
    if (c < 0x20) {
      if (drop_controls) continue;
      if (o + 1 >= size) break;
      out[o++] = ' ';
      continue;
    }
    const bool esc = c == '"' || c == '\\';
    if (o + (esc ? 2 : 1) >= size) break;
    if (esc) out[o++] = '\\';
    out[o++] = static_cast<char>(c);
  }
  o = utf8_whole(out, o);
  out[o] = '\0';
}

// UTC "YYYY-MM-DDTHH:MM:SSZ" of a time, without the locale or time-zone
// machinery (which is not safe in a signal handler).
void utc_stamp(time_t t, char* out, std::size_t size) {
  if (t < 0) {
    out[0] = '\0';
    return;
  }
  const long long secs = static_cast<long long>(t);
  long long days = secs / 86400;
  const long long rem = secs % 86400;
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  days += 719468;
  const long long era = days / 146097;
  const long long doe = days - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long y = yoe + era * 400;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long d = doy - (153 * mp + 2) / 5 + 1;
  const long long m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  psx::sig_snprintf(out, size, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", y, m, d, rem / 3600,
                    (rem / 60) % 60, rem % 60);
}

uint64_t frame_count() {
  const uint64_t* f = g_psx_links.host->s_frame_count;
  return f ? *f : 0;
}

CPUState* report_cpu() {
  CPUState* const* p = g_psx_links.debug->debug_cpu_ptr;
  return p ? *p : nullptr;
}

void append_hex(const uint8_t* bytes, int n) {
  static const char kHex[] = "0123456789abcdef";
  char pair[2];
  for (int i = 0; i < n; ++i) {
    pair[0] = kHex[bytes[i] >> 4];
    pair[1] = kHex[bytes[i] & 15];
    append(pair, 2);
  }
}

// `"name":{"addr":"0x..","len":n,"hex":".."}` for `want` bytes at addr.
void append_peek(const char* name, uint32_t addr, uint32_t want) {
  static uint8_t bytes[1024];
  const int n = want ? crash_peek_guest(addr, bytes, want > 1024 ? 1024 : want) : 0;
  append_fmt("\"%s\":{\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", name, addr, n);
  append_hex(bytes, n);
  append("\"}");
}

// Copies a finished JSON value after `  "key": `, or `fallback` when the
// producer wrote nothing.
void append_section(const char* key, const char* text, int len, const char* fallback) {
  append_fmt("  \"%s\": ", key);
  if (len > 0) append(text, static_cast<std::size_t>(len));
  else append(fallback);
  append(",\n");
}

void append_ring_tail(const char* key, uint64_t total, uint32_t ring, uint32_t (*entry)(uint64_t)) {
  const uint32_t count = total < ring ? static_cast<uint32_t>(total) : ring;
  append_fmt("  \"%s\": {\n    \"total\": %llu,\n    \"count\": %u,\n    \"addrs\": [", key,
             static_cast<ull>(total), count);
  for (uint32_t i = 0; i < count; ++i)
    append_fmt("%s\"0x%08X\"", i ? "," : "", entry(total - count + i));
  append("]\n  },\n");
}

uint32_t recent_fn_entry(uint64_t i) { return g_psx_recent_fn[i % kPsxRecentFnRing]; }
uint32_t dispatch_entry(uint64_t i) {
  return g_psx_links.debug->crash_trace_dispatch_ring_get(static_cast<uint32_t>(i & 0xFFFFu));
}

void fill_interp_input(PsxInterpReportInput& in) {
  const PsxExecReportLink* ex = g_psx_report_links.exec;
  in = PsxInterpReportInput{};
  in.guard_armed = dirty_ram_text_image_registered() ? 1 : 0;
  dirty_ram_text_image_range(&in.guard_lo, &in.guard_hi);
  in.foreign_pages = dirty_ram_text_foreign_pages();
  in.native_blocked = dirty_ram_text_native_blocked();
  in.diverged_pages = dirty_ram_text_diverged_pages();
  dirty_ram_text_exact_mismatch_stats(&in.exact_mismatches, in.last_mismatch);
  in.kernel_end = kPsxInterpKernelEnd;
  in.text_lo = g_text_image_lo;
  in.text_hi = g_overlay_region_floor;
  ex->interp_counters(in.interp);
  in.table = ex->interp_pc_table(&in.table_size);
  in.table_used = ex->interp_pc_used ? ex->interp_pc_used() : nullptr;
  ex->overlay_loader_get_miss_reasons(in.miss, in.miss + kPsxInterpMissReasons);
  ex->interp_game_start_record(&in.preload);
}

void build_report(const char* reason) {
  const PsxExecReportLink* ex = g_psx_report_links.exec;
  const PsxDebugReportLink* dbg = g_psx_report_links.debug;
  s_len = 0;

  // 1-3: time, degraded reason, reason.
  char stamp[64];
  utc_stamp(std::time(nullptr), stamp, sizeof stamp);
  const char* degraded_raw = ex->autocompile_degraded_reason();
  char degraded[640];
  escape(degraded_raw, degraded, sizeof degraded, false);
  char why[384];
  escape(reason, why, sizeof why, true);
  if (!why[0]) std::memcpy(why, "(unknown)", 10);

  append("{\n");
  append_fmt("  \"reason\": \"%s\",\n", why);
  append_fmt("  \"exit_origin\": \"%s\",\n", s_exit_origin);
  append_fmt("  \"autocompile_degraded\": %d,\n", degraded_raw ? 1 : 0);
  append_fmt("  \"autocompile_degraded_reason\": \"%s\",\n", degraded_raw ? degraded : "");
  append_fmt("  \"build\": \"%s\",\n", kBuildLabel);
  append_fmt("  \"timestamp\": \"%s\",\n", stamp);
  append_fmt("  \"frame\": %llu,\n", static_cast<ull>(frame_count()));
  const int* depth = g_psx_links.exec->g_psx_dispatch_depth;
  append_fmt("  \"dispatch_depth\": %d,\n", depth ? *depth : 0);
  const uint32_t* func = g_psx_links.debug->g_debug_current_func_addr;
  const uint32_t* store = g_psx_links.debug->g_debug_last_store_pc;
  append_fmt("  \"last_func_addr\": \"0x%08X\",\n", func ? *func : 0);
  append_fmt("  \"last_store_pc\": \"0x%08X\",\n", store ? *store : 0);

  // 11: the interpreter's last abort.
  PsxInterpAbortRecord abort{};
  ex->interp_last_abort(&abort);
  char abort_reason[384];
  escape(abort.reason && *abort.reason ? abort.reason : "(none)", abort_reason, sizeof abort_reason,
         true);
  append_fmt("  \"interp_unsupported\": {\"midblock_count\": %llu, \"pc\": \"0x%08X\", \"insn\": "
             "\"0x%08X\", \"reason\": \"%s\", \"block_entry\": \"0x%08X\", \"entry_ra\": \"0x%08X\", "
             "\"entry_sp\": \"0x%08X\", \"insns_into_block\": %u},\n",
             static_cast<ull>(abort.midblock_count), abort.pc, abort.insn, abort_reason,
             abort.block_entry, abort.entry_ra, abort.entry_sp, abort.insns_into_block);

  // 12-14: the launcher's records.
  const PsxLauncherReportLink* ln = g_psx_report_links.launcher;
  std::size_t n = ln->psx_start_refusal_json(s_start_refused, sizeof s_start_refused);
  append_section("start_refused", s_start_refused, static_cast<int>(n), "null");
  n = ln->psx_start_launcher_status_json(s_launcher_status, sizeof s_launcher_status);
  append_section("launcher_status", s_launcher_status, static_cast<int>(n), "null");
  n = ln->psx_disc_warning_json(s_disc_warning, sizeof s_disc_warning);
  append_section("disc_warning", s_disc_warning, static_cast<int>(n), "null");

  // 15: ChangeThread inside a handler (switches, same thread, not taken,
  // first EPC, first target, first frame).
  uint32_t ct[6];
  psx_changethread_in_handler_stats(ct);
  append_fmt("  \"changethread_in_handler\": {\"switches\": %u, \"same_thread\": %u, \"not_taken\": %u, "
             "\"first_epc\": \"0x%08X\", \"first_frame\": %u, \"first_target\": \"0x%08X\"},\n",
             ct[0], ct[1], ct[2], ct[3], ct[5], ct[4]);

  // The I/O read hash (PSX_IO_READ_HASH=1).
  append_fmt("  \"io_read_hash\": {\"reads\": %llu, \"hash\": \"0x%016llX\"},\n",
             static_cast<ull>(g_psx_io_reads_hashed), static_cast<ull>(g_psx_io_read_hash));

  // 16-17.
  fill_interp_input(s_interp_input);
  const int interp_len = psx_interp_report_json(s_interp_detail, sizeof s_interp_detail, &s_interp_input);
  append_section("interp_detail", s_interp_detail, interp_len, "{}");
  char queue[512];
  const int queue_len = ex->overlay_capture_queue_report_json(queue, sizeof queue);
  append_section("overlay_capture_queue", queue, queue_len, "{}");

  // 18: settings.
  append_fmt("  \"settings\": {\"file_format\": %d, \"current_format\": %d, \"boot_keys_ignored\": %d, "
             "\"notice\": \"%s\"},\n",
             s_settings_file_format, s_settings_current_format, s_settings_boot_keys_ignored,
             s_settings_boot_keys_ignored ? kBootKeysNotice : "");

  // 19: kernel bless.
  uint64_t kb[8];
  uint64_t kp[5];
  uint32_t rows = 0, limit = 0;
  psx_kernel_bless_stats(kb);
  psx_kernel_bless_paranoid_stats(kp);
  const int fits = psx_kernel_bless_table_fits(&rows, &limit);
  char off_reason[256];
  escape(psx_kernel_bless_off_reason(), off_reason, sizeof off_reason, true);
  append_fmt("  \"kbless\": {\"table_entries\": %u, \"capacity\": %u, \"disabled_by_overflow\": %d, "
             "\"state\": %d, \"off_reason\": \"%s\", \"clean\": %llu, \"mismatch\": %llu, "
             "\"native_hits\": %llu, \"verifies\": %llu, \"invalidations\": %llu, \"paranoid\": %llu, "
             "\"paranoid_checks\": %llu, \"paranoid_bytes\": %llu, \"paranoid_stale_clean\": %llu, "
             "\"paranoid_stale_mismatch\": %llu},\n",
             rows, kPsxKblessMaxEntries, fits ? 0 : 1, psx_kernel_bless_state(), off_reason,
             static_cast<ull>(kb[1]), static_cast<ull>(kb[2]), static_cast<ull>(kb[3]),
             static_cast<ull>(kb[4]), static_cast<ull>(kb[5]), static_cast<ull>(kp[0]),
             static_cast<ull>(kp[1]), static_cast<ull>(kp[2]), static_cast<ull>(kp[3]),
             static_cast<ull>(kp[4]));

  // 20: the guest break vector.
  uint32_t bv[3];
  psx_break_guest_vector_stats(bv);
  append_fmt("  \"break_guest_vector\": {\"count\": %u, \"first_pc\": \"0x%08X\", \"first_code\": "
             "\"0x%05X\"},\n",
             bv[0], bv[1], bv[2]);

  // 21: the CPU.
  CPUState* cpu = report_cpu();
  if (cpu) {
    const uint32_t sr = cpu->cop0[kPsxCop0Sr];
    append_fmt("  \"cpu\": {\n    \"pc\": \"0x%08X\",\n    \"hi\": \"0x%08X\",\n    \"lo\": \"0x%08X\",\n"
               "    \"sr\": \"0x%08X\",\n    \"cause\": \"0x%08X\",\n    \"epc\": \"0x%08X\",\n"
               "    \"iec\": %u,\n    \"im2\": %u,\n    \"gpr\": [",
               cpu->pc, cpu->hi, cpu->lo, sr, cpu->cop0[kPsxCop0Cause], cpu->cop0[kPsxCop0Epc], sr & 1u,
               (sr >> 10) & 1u);
    for (int i = 0; i < 32; ++i) append_fmt("%s\"0x%08X\"", i ? "," : "", cpu->gpr[i]);
    append("]\n  },\n");
  } else {
    append("  \"cpu\": null,\n");
  }

  // 22: memory windows.
  const uint32_t ra = (cpu ? cpu->gpr[31] : 0) & ~3u;
  const uint32_t s0 = (cpu ? cpu->gpr[16] : 0) & ~3u;
  append("  \"ram_peeks\": {");
  append_peek("ra", ra >= 32 ? ra - 32 : ra, 64);
  append(",");
  append_peek("s0", s0 >= 16 ? s0 - 16 : s0, 48);
  append(",");
  const uint32_t target = crash_call_target_before(ra);
  append_peek("jal_target", target, target ? 64 : 0);
  append(",");
  append_peek("overlay_80165000", 0x80165000u, 64);
  append(",");
  append_peek("scratchpad", 0x1F800000u, kPsxScratchpadBytes);
  append("},\n");

  // 23: the first RAM bytes at the game's entry.
  uint8_t low[16];
  if (memory_low_ram_at_entry(low)) {
    append("  \"low_ram_at_entry\": \"");
    for (int g = 0; g < 4; ++g) {
      if (g) append(" ");
      append_hex(low + 4 * g, 4);
    }
    append("\",\n");
  } else {
    append("  \"low_ram_at_entry\": null,\n");
  }

  // 24: CD-ROM reads.
  uint32_t starts = 0, silent = 0, run_max = 0;
  g_psx_report_links.cdrom->cdrom_silent_read_stats(&starts, &silent, &run_max);
  append_fmt("  \"cdrom\": {\"read_starts\": %u, \"silent_reads\": %u, \"silent_run_max\": %u},\n",
             starts, silent, run_max);

  // 25: the overlay loader.
  {
    uint32_t active = 0, valid = 0, regions = 0, last_crc = 0, last_found = 0;
    int32_t checked_count = 0;
    ex->overlay_loader_get_status(&active, &valid, &regions, nullptr, 0, nullptr, 0, nullptr, 0,
                                  &checked_count, &last_crc, &last_found);
    int32_t libraries = 0, invalidations = 0, unregistered = 0, again = 0, revalidations = 0;
    uint64_t native = 0, misses = 0, stale = 0;
    uint32_t wpc = 0, waddr = 0, wsize = 0;
    ex->overlay_loader_get_counters(&libraries, &invalidations, &unregistered, &native, &misses,
                                    &stale, &wpc, &waddr, &wsize, &again, &revalidations);
    uint64_t native_kernel = 0, interp_kernel = 0;
    ex->overlay_loader_get_kernel_window_dispatch(&native_kernel, &interp_kernel);
    const int frozen = ex->overlay_loader_load_frozen() ? 1 : 0;
    const int resim = g_psx_report_links.netplay->psx_netplay_is_resimulating() ? 1 : 0;
    const PsxInterpGameStart& pre = s_interp_input.preload;
    const int closed = pre.closed ? 1 : 0;
    uint64_t preload = misses;
    if (closed) {
      preload = 0;
      for (int i = 0; i < 2 * kPsxInterpMissReasons; ++i) preload += pre.miss[i];
    }
    append_fmt("  \"overlay_loader\": {\n    \"inprogress\": \"0x%08X\",\n    \"load_freeze\": %d,\n"
               "    \"resimulating\": %d,\n    \"loads_allowed\": %d,\n    \"active\": %u,\n"
               "    \"valid_count\": %u,\n    \"registered\": %u,\n    \"regions_checked\": %u,\n"
               "    \"last_crc\": \"0x%08X\",\n    \"last_file_found\": %u,\n",
               ex->overlay_loader_get_inprogress(), frozen, resim, (frozen || resim) ? 0 : 1, active,
               valid, ex->overlay_loader_registered_count(), regions, last_crc, last_found);
    append_fmt("    \"loads\": %u,\n    \"invalidations\": %u,\n    \"revalidations\": %u,\n"
               "    \"stale_blocked\": %llu,\n    \"disp_native\": %llu,\n    \"disp_interp\": %llu,\n"
               "    \"disp_interp_preload\": %llu,\n    \"disp_interp_after_game_entry\": %llu,\n"
               "    \"disp_native_kernel\": %llu,\n    \"disp_interp_kernel\": %llu,\n"
               "    \"disp_native_overlay\": %llu,\n    \"disp_interp_overlay\": %llu\n  },\n",
               static_cast<uint32_t>(libraries), static_cast<uint32_t>(invalidations),
               static_cast<uint32_t>(revalidations), static_cast<ull>(stale), static_cast<ull>(native),
               static_cast<ull>(misses), static_cast<ull>(preload),
               static_cast<ull>(psx_interp_after_entry(misses, preload, closed)),
               static_cast<ull>(native_kernel), static_cast<ull>(interp_kernel),
               static_cast<ull>(native - native_kernel), static_cast<ull>(misses - interp_kernel));
  }

  // 26-27.
  append_fmt("  \"recursion_func\": \"0x%08X\",\n", g_psx_recursion_func);
  append_ring_tail("recent_fn", g_psx_recent_fn_i, kPsxRecentFnRing, recent_fn_entry);

  // 28: optional sections, only when their producers write text.
  int len = ex->dirty_ram_re954_json(s_call_sites, sizeof s_call_sites);
  if (len > 0) append(s_call_sites, static_cast<std::size_t>(len));
  len = g_psx_report_links.host->stack_profile_json(s_stack_profile, sizeof s_stack_profile);
  if (len > 0) append_section("stack_profile", s_stack_profile, len, "");
  len = ex->dirty_ram_xprobe_json(s_xprobe, sizeof s_xprobe);
  if (len > 0) append_section("xprobe", s_xprobe, len, "");
  len = dbg->ce_profile_json(s_ce_profile, sizeof s_ce_profile);
  if (len > 0) append_section("ce_profile", s_ce_profile, len, "");

  // 29: the dispatch ring.
  append_ring_tail("dispatch_tail", g_psx_links.debug->crash_trace_dispatch_seq_get(), 256,
                   dispatch_entry);

  // 30: jumps to addresses without code.
  {
    const uint64_t total = dbg->crash_trace_unknown_seq_get();
    const uint32_t count = total < 50 ? static_cast<uint32_t>(total) : 50;
    append_fmt("  \"unknown_dispatch_tail\": {\n    \"total\": %llu,\n    \"count\": %u,\n"
               "    \"entries\": [",
               static_cast<ull>(total), count);
    for (uint32_t i = 0; i < count; ++i) {
      PsxUnknownDispatchRecord r{};
      dbg->crash_trace_unknown_get(&r, static_cast<uint32_t>(total - count + i));
      append_fmt("%s\n      {\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\","
                 "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u}",
                 i ? "," : "", static_cast<ull>(r.seq), r.addr, r.phys, r.ra, r.a0, r.a1, r.frame);
    }
    append(count ? "\n    ]\n  },\n" : "]\n  },\n");
  }

  // 31: segment misses.
  {
    const uint32_t top =
        dbg->psx_segment_miss_summary(s_seg_pcs, s_seg_homes, s_seg_counts, s_seg_kinds, kSegmentTop);
    append_fmt("  \"segment_misses\": {\n    \"total\": %llu,\n    \"unique\": %u,\n    \"top\": [",
               static_cast<ull>(dbg->psx_segment_miss_total()), dbg->psx_segment_miss_unique());
    for (uint32_t i = 0; i < top && i < kSegmentTop; ++i) {
      const char* kind = dbg->psx_segment_miss_kind_name(s_seg_kinds[i]);
      append_fmt("%s\n      {\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%llu,\"kind\":\"%s\"}",
                 i ? "," : "", s_seg_pcs[i], s_seg_homes[i], static_cast<ull>(s_seg_counts[i]),
                 kind ? kind : "");
    }
    append(top ? "\n    ]\n  },\n" : "]\n  },\n");
  }

  // 32: the last dirty block; the last key.
  {
    PsxDirtyBlockRecord r{};
    dbg->debug_server_dirty_block_record(&r);
    append_fmt("  \"dirty_block_tail\": {\n    \"total\": %llu,\n    \"count\": %d,\n    \"entries\": [",
               static_cast<ull>(r.seq), r.seq ? 1 : 0);
    if (r.seq)
      append_fmt("\n      {\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                 "\"a1\":\"0x%08X\",\"frame\":%u}\n    ",
                 static_cast<ull>(r.seq), r.target, r.ra, r.a0, r.a1, r.frame);
    append("]\n  }\n");
  }
  append("}\n");
}

}  // namespace

const char* psx_crash_trace_build_label() { return kBuildLabel; }

int crash_peek_guest(uint32_t address, uint8_t* out, uint32_t length) {
  if (!out || length == 0) return 0;
  const uint32_t phys = address & 0x1FFFFFFFu;
  if (phys - 0x1F800000u <= 0x3FFu) {
    const uint8_t* pad = memory_get_scratchpad_ptr();
    if (!pad) return 0;
    const uint32_t off = phys - 0x1F800000u;
    if (length > kPsxScratchpadBytes - off) length = kPsxScratchpadBytes - off;
    std::memcpy(out, pad + off, length);
    return static_cast<int>(length);
  }
  if ((address & 0x1F800000u) != 0) return 0;
  if (!g_psx_ram || g_psx_ram_size == 0) return 0;
  const uint32_t off = phys & g_psx_ram_mask & 0x7FFFFFu;
  if (static_cast<uint64_t>(off) + length > g_psx_ram_size) {
    if (off >= g_psx_ram_size) return 0;
    length = g_psx_ram_size - off;
  }
  std::memcpy(out, g_psx_ram + off, length);
  return static_cast<int>(length);
}

uint32_t crash_call_target_before(uint32_t ra) {
  if (ra < 8) return 0;
  uint8_t w[4];
  if (crash_peek_guest(ra - 8, w, 4) != 4) return 0;
  const uint32_t word = static_cast<uint32_t>(w[0]) | (static_cast<uint32_t>(w[1]) << 8) |
                        (static_cast<uint32_t>(w[2]) << 16) | (static_cast<uint32_t>(w[3]) << 24);
  const uint32_t op = word >> 26;
  if (op != 2 && op != 3) return 0;
  return ((word << 2) & 0x0FFFFFFCu) | ((ra - 8) & 0xF0000000u);
}

namespace {

// The crash handler runs on a stack of its own: a stack that overflowed (deep
// recursion in a parser, a runaway guest call chain) has no room left for it,
// and the reports would never be written.
constexpr std::size_t kCrashStackBytes = 512 * 1024;

void install_crash_stack() {
  static void* s_stack = nullptr;
  if (!s_stack) {
    void* p = mmap(nullptr, kCrashStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    s_stack = p;
  }
  stack_t ss{};
  ss.ss_sp = s_stack;
  ss.ss_size = kCrashStackBytes;
  ss.ss_flags = 0;
  sigaltstack(&ss, nullptr);
}

void set_handler(int signal_number, void (*handler)(int), int flags) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  sigaction(signal_number, &sa, nullptr);
}

}  // namespace

int psx_crash_trace_install_handlers() {
  install_crash_stack();
  set_handler(SIGSEGV, psx_signal_handler, SA_ONSTACK);
  set_handler(SIGABRT, psx_signal_handler, SA_ONSTACK);
  set_handler(SIGINT, psx_soft_exit_handler, SA_RESTART);
  set_handler(SIGTERM, psx_soft_exit_handler, SA_RESTART);
  set_handler(SIGUSR1, psx_soft_exit_handler, SA_RESTART);
  return std::atexit(psx_atexit_handler);
}

void psx_crash_trace_set_exit_origin(const char* origin) {
  if (origin) s_exit_origin = origin;
}

const char* psx_crash_trace_exit_origin() { return s_exit_origin; }

void psx_crash_trace_note_settings(int file_format, int current_format, int boot_keys_ignored) {
  s_settings_file_format = file_format;
  s_settings_current_format = current_format;
  s_settings_boot_keys_ignored = boot_keys_ignored ? 1 : 0;
}

void psx_crash_trace_dump(const char* reason) {
  build_report(reason);
  if (s_in_signal)
    psx_report_file_write_whole(kReportFile, s_report, s_len);
  else
    psx::atomic_write_file(kReportFile, s_report, s_len, nullptr);
}

void psx_crash_text_write(const char* text) {
  std::string line = text ? text : "";
  line += '\n';
  psx::atomic_write_file("psx_crash.txt", line, nullptr);
}

void psx_fatal_halt_set_keeper(PsxFatalHaltKeeper keeper) { s_keeper = keeper; }

void psx_fatal_halt_forget() {
  s_halted = false;
  g_psx_fatal_reason = nullptr;
}

void psx_fatal_halt_set_onset(PsxFatalHaltOnset onset) { s_onset = onset; }

void psx_fatal_halt_set_notice(PsxFatalHaltNotice notice) { s_notice = notice; }

void psx_fatal_halt_note_onset() {
  if (s_onset) s_onset();
}

void psx_fatal_halt(const char* reason) {
  psx_fatal_halt_note_onset();
  const char* text = reason ? reason : "(fatal)";
  if (!s_halted) {
    s_halted = true;
    g_psx_fatal_reason = text;
    psx_crash_trace_dump(g_psx_fatal_reason);
    freeze_heartbeat_fatal_dump(g_psx_fatal_reason);
  }
  int listening = 0;
  int port = 0;
  int error = 0;
  g_psx_links.debug->debug_server_get_status(&listening, &port, &error);
  if (!listening) {
    // The run ends here: the player is told why, on the terminal and (when
    // the host shows one) in the window, not only in the run report.
    std::fprintf(stderr, "FATAL: %s — emulation halted; the game has stopped (details in %s).\n",
                 g_psx_fatal_reason, kReportFile);
    std::fflush(stderr);
    if (s_keeper) s_keeper(text);
    if (s_notice) s_notice(g_psx_fatal_reason);
    // The exit handler finds the fatal reason and leaves the report as it is.
    psx_exit(1);
  }
  std::fprintf(stderr,
               "FATAL: %s — emulation halted; TCP debug server stays live on port %d for "
               "post-mortem ring queries.\n",
               g_psx_fatal_reason, port);
  std::fflush(stderr);
  if (s_keeper) s_keeper(text);
  // Post-mortem: only the debug server runs from here on, on this thread; a
  // command (quit) or a signal ends the process.
  for (;;) {
    psx_soft_exit_poll();
    g_psx_links.debug->debug_server_poll();
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

void psx_signal_handler(int signal_number) {
  s_in_signal = 1;
  psx::sig_snprintf(s_signal_reason, sizeof s_signal_reason, "signal_%d", signal_number);
  // The crash text holds the reason as the report gives it, unless an
  // earlier fatal halt already wrote its own.
  if (!g_psx_fatal_reason) {
    char line[72];
    const std::size_t n = psx::sig_snprintf(line, sizeof line, "%s\n", s_signal_reason);
    psx_report_file_write_whole("psx_crash.txt", line, n < sizeof line ? n : sizeof line - 1);
  }
  psx_crash_trace_dump(s_signal_reason);
  if (!g_psx_fatal_reason) g_psx_fatal_reason = s_signal_reason;
  freeze_heartbeat_fatal_dump(s_signal_reason);
  // Die the way the process would have without the handler.
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

namespace {

volatile sig_atomic_t s_soft_exit_pending = 0;

// How long a soft exit waits for the run's next poll point. A loaded
// machine can take a while to reach it (a slow frame, a launcher frame);
// only a run that is stuck (a blocking dialog, a hung call) waits this long.
constexpr unsigned kSoftExitGraceSeconds = 5;

// The fallback when the run does not reach a poll point in time, and the
// answer to a second signal: the exit is made from the signal handler after
// all. It cannot run the program's exit handlers and destructors there (the
// interrupted code may hold their locks, and threads the run started are
// still running), so it writes the run report the exit handler would have
// written and ends the process at once.
[[noreturn]] void soft_exit_now() {
  s_in_signal = 1;
  if (!g_psx_fatal_reason) psx_crash_trace_dump("atexit");
  _exit(0);
}

void soft_exit_overdue(int) { soft_exit_now(); }

}  // namespace

// Exiting inside the handler runs every exit handler and library destructor
// (the GPU driver's among them) at whatever point the signal interrupted, and
// can hang on a lock the interrupted code holds. So the exit is made at the
// run's next poll point (the host frame, a paused frame, a launcher frame,
// the post-mortem loop), which comes within a frame and ends the run as its
// own quit would; should none come within the grace time, or should the
// signal come again, it is made here.
void psx_soft_exit_handler(int signal_number) {
  psx_crash_trace_set_exit_origin(signal_number == SIGINT    ? "signal_sigint"
                                  : signal_number == SIGTERM ? "signal_sigterm"
                                                             : "signal_soft");
  if (s_soft_exit_pending) soft_exit_now();
  s_soft_exit_pending = 1;
  std::signal(SIGALRM, soft_exit_overdue);
  alarm(kSoftExitGraceSeconds);
}

int psx_soft_exit_requested() { return s_soft_exit_pending ? 1 : 0; }

void psx_soft_exit_poll() {
  if (!s_soft_exit_pending) return;
  alarm(0);
  psx_exit(0);
}

void psx_atexit_handler() {
  if (!g_psx_fatal_reason) psx_crash_trace_dump("atexit");
}
