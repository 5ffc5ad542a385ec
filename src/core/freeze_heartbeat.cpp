// The fatal freeze dump and the freeze detector's building blocks.
//
// The dump is written from the fatal halt and from the crash-signal handler,
// so it is formatted with the signal-safe formatter and written with plain
// file-descriptor calls through a 64 KiB buffer, under a temporary name that
// is renamed into place when the file is complete (a failed dump leaves no
// file).
#include "core/freeze_heartbeat.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <ctime>

#include "base/sig_format.h"
#include "core/cpu_state.h"
#include "core/crash_trace.h"
#include "core/interrupts.h"
#include "core/interrupts_delivery.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_links.h"
#include "core/report_file.h"
#include "core/report_links.h"
#include "core/traps.h"

namespace {

using ull = unsigned long long;

// Holds at most 31 characters and ends up in both the dump's file name and its JSON; the JSON
// writer copies it without escaping, so a name must not contain quotes or backslashes.
char s_backend_name[32] = "psx-runtime";
int s_paused = 0;
uint32_t s_last_wedge_kind = 0;
bool s_fatal_dumped = false;
std::atomic<bool> s_dump_in_progress{false};
uint32_t s_dump_seq = 0;

// Ring capacities: the "caps" field and the tail sizes asked of the rings.
constexpr uint32_t kCapWtraceAll = 262144;
constexpr uint32_t kCapWtrace = 65536;
constexpr uint32_t kCapFrames = 3600;
constexpr uint32_t kCapSioPc = 65536;
constexpr uint32_t kCapThread = 65536;
constexpr uint32_t kCapRestore = 65536;
constexpr uint32_t kCapFnEntry = 65536;
constexpr uint32_t kCapDirtyBlock = 262144;

// Static storage, so a dump takes neither heap nor tens of kilobytes of stack, which matters in a
// crash-signal handler. The buffers are shared, and s_dump_in_progress is held while they are
// filled.
char s_stream[65536];
char s_header[4096];

// The register block: text that would pass the end of its buffer is dropped.
struct Block {
  char buf[6144];
  std::size_t len = 0;
  // A result of room or more means the text was cut. len then stays put, so the partial text is
  // not part of the block and the next piece is written over it.
  void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    const std::size_t room = sizeof buf - len;
    va_list args;
    va_start(args, format);
    const std::size_t n = psx::sig_vsnprintf(buf + len, room, format, args);
    va_end(args);
    if (n < room) len += n;
  }
  // Takes two characters per byte, high digit first (0xA5 gives "a5"), and no terminator. The run
  // is written whole or not at all, and the >= test keeps len below the buffer size, so add has at
  // least one byte of room.
  void hex(const uint8_t* bytes, int n) {
    static const char kHex[] = "0123456789abcdef";
    if (len + 2 * static_cast<std::size_t>(n) >= sizeof buf) return;
    for (int i = 0; i < n; ++i) {
      buf[len++] = kHex[bytes[i] >> 4];
      buf[len++] = kHex[bytes[i] & 15];
    }
  }
  // At most 64 bytes are read, the size of the local buffer. The "len" member is the count
  // crash_peek_guest returned, not the count asked for; a want of 0 reads no guest memory and
  // gives an empty hex string.
  void peek(uint32_t addr, uint32_t want) {
    uint8_t bytes[64];
    const int n = want ? crash_peek_guest(addr, bytes, want > 64 ? 64 : want) : 0;
    add("{\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", addr, n);
    hex(bytes, n);
    add("\"}");
  }
};
Block s_block;

// Writes members only, without the braces of the enclosing object. The CPU pointer is reached
// through a second pointer and either may be null; every register then prints as 0, so the block
// keeps the same shape.
void build_register_block(Block& b) {
  b.len = 0;
  CPUState* const* p = g_psx_links.debug->debug_cpu_ptr;
  const CPUState* cpu = p ? *p : nullptr;
  const uint32_t sr = cpu ? cpu->cop0[kPsxCop0Sr] : 0;
  b.add("  \"cpu\":{\"pc\":\"0x%08X\",\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"sr\":\"0x%08X\",\"cause\":\"0x%08X\","
        "\"epc\":\"0x%08X\",\"iec\":%u,\"im2\":%u,\"gpr\":[",
        cpu ? cpu->pc : 0, cpu ? cpu->hi : 0, cpu ? cpu->lo : 0, sr, cpu ? cpu->cop0[kPsxCop0Cause] : 0,
        cpu ? cpu->cop0[kPsxCop0Epc] : 0, sr & 1u, (sr >> 10) & 1u);
  for (int i = 0; i < 32; ++i) b.add("%s\"0x%08X\"", i ? "," : "", cpu ? cpu->gpr[i] : 0);
  b.add("]},\n  \"scratchpad\":\"");
  if (const uint8_t* pad = memory_get_scratchpad_ptr()) b.hex(pad, kPsxScratchpadBytes);
  b.add("\"");
  // Both addresses are rounded down to a word. The ra window starts 32 bytes early to show the
  // code leading up to the return point: for ra 0x80012348 it starts at 0x80012328, and a call at
  // ra - 8 lies 24 bytes in. Small addresses are not moved back, since the subtraction would wrap.
  const uint32_t ra = (cpu ? cpu->gpr[31] : 0) & ~3u;
  const uint32_t s0 = (cpu ? cpu->gpr[16] : 0) & ~3u;
  b.add(",\n  \"ram_peeks\":{\"ra\":");
  b.peek(ra >= 32 ? ra - 32 : ra, 64);
  b.add(",\"s0\":");
  b.peek(s0 >= 16 ? s0 - 16 : s0, 48);
  // A target of 0 stands for no call found and is passed on with a length of 0, so address 0 is
  // not read in its place.
  const uint32_t target = crash_call_target_before(ra);
  b.add(",\"jal_target\":");
  b.peek(target, target ? 64 : 0);
  b.add(",\"overlay_80165000\":");
  b.peek(0x80165000u, 64);
  b.add("}");
}

// One trace ring: its key, the tail the debug server writes straight to the
// file, and the separator.
void write_tail(PsxReportFile& f, const char* key, PsxFreezeTailWriter writer, uint32_t cap) {
  psx_report_file_puts(&f, key);
  psx_report_file_flush(&f);
  if (!f.failed && writer(f.fd, cap) != 0) f.failed = true;
  psx_report_file_puts(&f, ",\n");
}

}  // namespace

void freeze_heartbeat_start(const char* name) {
  if (!name || !*name) return;
  // strncpy leaves no terminator when the name fills the space, hence the explicit one. A null or
  // empty name keeps the current one.
  std::strncpy(s_backend_name, name, sizeof(s_backend_name) - 1);
  s_backend_name[sizeof(s_backend_name) - 1] = '\0';
}

const char* freeze_heartbeat_backend_name() { return s_backend_name; }

void freeze_heartbeat_set_paused(int paused) { s_paused = paused ? 1 : 0; }
int freeze_heartbeat_paused() { return s_paused; }

const char* freeze_wedge_kind_name(uint32_t kind) {
  switch (kind) {
    case kFreezeWedgeHard: return "hard_freeze";
    case kFreezeWedgeReentryStorm: return "reentry_storm";
    case kFreezeWedgeSlowFrames: return "slow_frames";
    case kFreezeWedgeFatal: return "fatal";
    case kFreezeWedgeSpin: return "spin_freeze";
    default: return "unknown";
  }
}

// Backend "psx-runtime", time 1000 and sequence 0 give "psx_freeze_dump_psx-runtime_1000_0.json".
// The sequence separates dumps made within one second. A name that does not fit returns 0, so a
// shortened one is not used.
int freeze_dump_format_path(char* buf, uint32_t size, const char* backend, int64_t epoch_seconds,
                            uint32_t sequence) {
  if (!buf || size == 0 || !backend) return 0;
  const std::size_t n = psx::sig_snprintf(buf, size, "psx_freeze_dump_%s_%lld_%u.json", backend,
                                          static_cast<long long>(epoch_seconds), sequence);
  return n > 0 && n < size ? 1 : 0;
}

void freeze_heartbeat_fatal_dump(const char*) {
  // The flag is set before anything is gathered, so a crash during the dump that leads back here
  // returns at once. It also means one attempt per process, whether or not the file gets written.
  if (s_fatal_dumped) return;
  s_fatal_dumped = true;

  // Gather.
  PsxFreezeDiag diag{};
  psx_get_freeze_diag(&diag);
  int sio_pending = 0, sio_countdown = 0, card_active = 0;
  uint16_t sio_stat = 0, sio_ctrl = 0;
  const PsxSioReportLink* sio = g_psx_report_links.sio;
  sio->sio_get_freeze_diag(&sio_pending, &sio_countdown, &sio_stat, &sio_ctrl, &card_active);
  const int mc_max_state = sio->sio_get_mc_max_state();
  const int tx_writes = sio->sio_get_tx_writes();
  const uint32_t istat = i_stat;
  const uint32_t imask = i_mask;
  const uint32_t* store = g_psx_links.debug->g_debug_last_store_pc;
  const uint32_t* func = g_psx_links.debug->g_debug_current_func_addr;
  const uint64_t cycles = psx_get_cycle_count();
  const uint64_t* frames = g_psx_links.host->s_frame_count;
  const uint64_t frame = frames ? *frames : 0;
  const long long now = static_cast<long long>(std::time(nullptr));
  s_last_wedge_kind = kFreezeWedgeFatal;

  if (s_dump_in_progress.exchange(true)) return;

  const PsxExecReportLink* ex = g_psx_report_links.exec;
  const PsxDebugReportLink* dbg = g_psx_report_links.debug;
  const PsxHostReportLink* host = g_psx_report_links.host;
  uint64_t interp[5];
  ex->interp_counters(interp);
  uint64_t pump_gap = 0, pumps = 0;
  ex->interp_pump_stats(&pump_gap, &pumps);

  char name[128];
  PsxReportFile f;
  const uint32_t seq = s_dump_seq++;
  // The order matters: f is set up by the open call, so nothing may touch it unless the name
  // fitted and the open succeeded. The sequence number is used up either way.
  if (freeze_dump_format_path(name, sizeof name, s_backend_name, now, seq) &&
      psx_report_file_open(&f, name, s_stream, sizeof s_stream)) {
    const std::size_t n = psx::sig_snprintf(
        s_header, sizeof s_header,
        "{\n  \"backend\":\"%s\",\n  \"wall_clock_epoch\":%lld,\n  \"frame_count\":%llu,\n"
        "  \"psx_cycle_count\":%llu,\n  \"current_func\":\"0x%08X\",\n  \"last_store_pc\":\"0x%08X\",\n"
        "  \"total_checks\":%llu,\n  \"dispatch_count\":%u,\n  \"in_exception\":%d,\n"
        "  \"exception_entries\":%llu,\n  \"exception_reentry_blocks\":%llu,\n  \"sio_stat\":\"0x%04X\",\n"
        "  \"sio_ctrl\":\"0x%04X\",\n  \"sio_card_active\":%d,\n  \"i_stat\":\"0x%08X\",\n"
        "  \"i_mask\":\"0x%08X\",\n  \"mc_max_state\":%d,\n  \"tx_writes\":%d,\n"
        "  \"dirty_ram_blocks\":%llu,\n  \"dirty_ram_insns\":%llu,\n  \"dirty_pump_max_gap_insns\":%llu,\n"
        "  \"dirty_pump_count\":%llu,\n  \"tcp_send_stall_ms\":%llu,\n  \"tcp_clients_dropped\":%u,\n"
        "  \"bail_first\":%llu,\n  \"bail_resolved\":%llu,\n  \"bail_flattened\":%llu,\n"
        "  \"bail_anomaly\":%llu,\n  \"present_slow_count\":%u,\n  \"present_vsync_disabled\":%d,\n"
        "  \"wedge_kind\":%u,\n  \"wedge_kind_name\":\"%s\",\n"
        "  \"caps\":{\"wtrace_all\":%u,\"wtrace\":%u,\"frames\":%u,\"sio_pc\":%u,\"thread\":%u,"
        "\"restore\":%u,\"fn_entry\":%u,\"dirty_block\":%u},\n",
        s_backend_name, now, static_cast<ull>(frame), static_cast<ull>(cycles), func ? *func : 0,
        store ? *store : 0, static_cast<ull>(diag.total_checks), diag.dispatch_count,
        diag.in_exception, static_cast<ull>(diag.exception_entries),
        static_cast<ull>(diag.reentry_blocks), static_cast<unsigned>(sio_stat),
        static_cast<unsigned>(sio_ctrl), card_active, istat, imask, mc_max_state, tx_writes,
        static_cast<ull>(interp[0]), static_cast<ull>(interp[1]), static_cast<ull>(pump_gap),
        static_cast<ull>(pumps), static_cast<ull>(dbg->debug_server_get_tcp_stall_ms()),
        static_cast<unsigned>(dbg->debug_server_get_tcp_drops()), static_cast<ull>(g_psx_bail_first),
        static_cast<ull>(g_psx_bail_resolved), static_cast<ull>(g_psx_bail_flattened),
        static_cast<ull>(g_psx_bail_anomaly),
        host->g_present_slow_count ? *host->g_present_slow_count : 0,
        host->g_present_vsync_disabled ? *host->g_present_vsync_disabled : 0, s_last_wedge_kind,
        freeze_wedge_kind_name(s_last_wedge_kind), kCapWtraceAll, kCapWtrace, kCapFrames, kCapSioPc,
        kCapThread, kCapRestore, kCapFnEntry, kCapDirtyBlock);
    // A header cut at 4096 bytes would be broken JSON, so the whole dump is marked failed instead
    // of writing the part that fitted.
    if (n >= sizeof s_header) f.failed = true;
    else psx_report_file_write(&f, s_header, n);

    psx_report_file_puts(&f, "  \"heartbeat_ring\":[\n");
    psx_report_file_puts(&f, "  ],\n");
    write_tail(f, "  \"wtrace_all\":", dbg->debug_server_freeze_dump_wtrace_all_json, kCapWtraceAll);
    write_tail(f, "  \"wtrace\":", dbg->debug_server_freeze_dump_wtrace_json, kCapWtrace);
    write_tail(f, "  \"frame_history\":", dbg->debug_server_freeze_dump_frame_history_json, kCapFrames);
    write_tail(f, "  \"sio_pc_trace\":", dbg->debug_server_freeze_dump_sio_pc_json, kCapSioPc);
    write_tail(f, "  \"thread_trace\":", dbg->debug_server_freeze_dump_thread_trace_json, kCapThread);
    write_tail(f, "  \"restore_trace\":", dbg->debug_server_freeze_dump_restore_trace_json, kCapRestore);
    write_tail(f, "  \"fn_entry\":", dbg->debug_server_freeze_dump_fn_entry_json, kCapFnEntry);
    write_tail(f, "  \"dirty_block\":", dbg->debug_server_freeze_dump_dirty_block_json, kCapDirtyBlock);
    psx_report_file_puts(&f, "  \"main_stack\":[]\n");
    psx_report_file_puts(&f, ",\n");
    // The block starts directly with its "cpu" member, so the comma before it and the object's
    // closing brace after it are written here.
    build_register_block(s_block);
    psx_report_file_write(&f, s_block.buf, s_block.len);
    psx_report_file_puts(&f, "\n}\n");
    psx_report_file_commit(&f);
  }
  s_dump_in_progress.store(false);
}

// Samples run from oldest to newest, and the tests run from most to least severe, the first match
// deciding. A window of 5 frames with 200000 events is therefore a re-entry storm, although it
// would also pass as slow frames.
uint32_t freeze_wedge_classify(const FreezeSample* samples, int count, int distinct_functions,
                               FreezeSpinChecker checker) {
  if (!samples || count < 2) return kFreezeWedgeNone;
  const FreezeSample& first = samples[0];
  const FreezeSample& last = samples[count - 1];
  // Progress that went backwards counts as a hard freeze too, which also keeps the unsigned
  // subtraction below from wrapping.
  if (last.progress <= first.progress) return kFreezeWedgeHard;
  const uint64_t frames = last.progress - first.progress;
  // An event counter that went backwards, as after a reset, skips this test. The limit is an
  // average above 20000 events per frame: over 5 frames, 100000 events pass and 100001 are a
  // storm. The 128-bit product cannot overflow for any frame count.
  if (last.events >= first.events) {
    const unsigned __int128 events = last.events - first.events;
    if (events > static_cast<unsigned __int128>(frames) * 20000u) return kFreezeWedgeReentryStorm;
  }
  if (frames < 10) return kFreezeWedgeSlowFrames;
  // One sample whose state differs from the first is enough to show that the guest is still doing
  // something, which rules out a spin.
  for (int i = 1; i < count; ++i)
    if (samples[i].state0 != first.state0 || samples[i].state1 != first.state1) return kFreezeWedgeNone;
  // The range matches freeze_window_fn_diversity: -1 (nothing usable) is treated like a low count,
  // while 9 (more than eight functions) rules out a spin.
  if (distinct_functions >= -1 && distinct_functions <= 8) {
    if (!checker) return kFreezeWedgeSpin;
    // The window counts frames at both ends, so a progress of 59 gives 60; the clamp keeps the
    // addition within 32 bits. Only a checker result of 0 confirms the spin.
    const uint32_t window = frames >= 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(frames + 1);
    return checker(window, count, distinct_functions) == 0 ? kFreezeWedgeSpin : kFreezeWedgeNone;
  }
  return kFreezeWedgeNone;
}

// Returns 1 from the ninth distinct value on, and 0 for earlier values and their duplicates. Once
// count is 9 nothing more is stored, so the array needs nine slots and no more.
int freeze_distinct_add(FreezeDistinctSet* set, uint32_t value) {
  if (!set) return 0;
  if (set->count > 8) return 1;
  for (uint32_t i = 0; i < set->count; ++i)
    if (set->values[i] == value) return 0;
  set->values[set->count++] = value;
  return set->count > 8 ? 1 : 0;
}

// Walks the half-open range from the later of from and lowest_from up to to: 100 to 200 with a
// lowest of 150 samples 150 to 199. The result is 1 to 8 for the distinct functions, 9 for more,
// or -1 when no sample was usable.
int freeze_window_fn_diversity(uint64_t from, uint64_t to, uint64_t lowest_from,
                               FreezeFnSampler sampler) {
  const uint64_t start = from > lowest_from ? from : lowest_from;
  if (!sampler || start >= to) return -1;
  FreezeDistinctSet set{};
  bool usable = false;
  for (uint64_t i = start; i < to; ++i) {
    uint32_t fn = 0;
    int skip = 0;
    if (!sampler(i, &fn, &skip) || skip) continue;
    usable = true;
    if (freeze_distinct_add(&set, fn)) return 9;
  }
  return usable ? static_cast<int>(set.count) : -1;
}

namespace {

// Which kinds may trigger a dump: 1, 2, 3 and 5; the fatal kind 4 never.
bool kind_triggers(uint32_t kind) { return kind == 1 || kind == 2 || kind == 3 || kind == 5; }

// Leaves the done flags, the failure counts and pending_kind alone, so a new episode does not
// grant a new dump by itself.
void end_episode(FreezeDumpPolicy* p) {
  p->in_episode = 0;
  p->episode_kind = 0;
  p->episode_quiet = 0;
}

}  // namespace

// A return of 1 asks the caller to dump and then report through freeze_dump_policy_record_result.
// Paused observations change nothing, so time spent paused counts neither as quiet nor as frozen.
int freeze_dump_policy_observe(FreezeDumpPolicy* p, uint32_t kind, int paused) {
  if (!p || paused) return 0;
  if (kind == 0) {
    if (p->quiet_since_trigger < 600) ++p->quiet_since_trigger;
    // After 600 quiet observations without a trigger between them, a class that used up its dump
    // gets one more. The rearmed flags are not cleared here, so this happens once per class.
    if (p->quiet_since_trigger >= 600) {
      if (p->done_hard && !p->rearmed_hard) {
        p->done_hard = 0;
        p->failures_hard = 0;
        p->rearmed_hard = 1;
      }
      if (p->done_other && !p->rearmed_other) {
        p->done_other = 0;
        p->failures_other = 0;
        p->rearmed_other = 1;
      }
    }
    // Shorter gaps stay within the episode: 19 quiet observations followed by a trigger restart
    // the count and ask for no second dump.
    if (p->in_episode && ++p->episode_quiet >= 20) end_episode(p);
    return 0;
  }
  if (kind > 5 || !kind_triggers(kind)) return 0;
  p->episode_quiet = 0;
  p->quiet_since_trigger = 0;
  if (p->in_episode) {
    // Within an episode only a rise to a hard freeze gets past this point. Kind 5 followed by 3 is
    // ignored, 5 followed by 1 may dump again, and an episode that is already hard stays silent.
    if (kind != 1 || p->episode_kind == 1) return 0;
    p->episode_kind = 1;
  } else {
    p->in_episode = 1;
    p->episode_kind = kind;
  }
  // Hard freezes have their own allowance; kinds 2, 3 and 5 share the other, so a slow-frames dump
  // also uses up the one for a spin.
  const uint32_t done = kind == 1 ? p->done_hard : p->done_other;
  if (done) {
    ++p->dumps_suppressed;
    return 0;
  }
  p->pending_kind = kind;
  return 1;
}

// pending_kind tells which allowance to charge, and clearing it makes a repeated report harmless.
// A successful write leaves the episode open, so the same freeze is not dumped again.
void freeze_dump_policy_record_result(FreezeDumpPolicy* p, int written) {
  if (!p || p->pending_kind == 0) return;
  const bool hard = p->pending_kind == 1;
  if (written) {
    (hard ? p->done_hard : p->done_other) = 1;
    ++p->dumps_written;
  } else {
    ++p->dump_failures;
    uint32_t& failures = hard ? p->failures_hard : p->failures_other;
    // The third failure closes the class as if it had dumped, which stops endless retries. Until
    // then, ending the episode lets the next triggering observation start a new one and ask again.
    if (++failures >= 3) (hard ? p->done_hard : p->done_other) = 1;
    end_episode(p);
  }
  p->pending_kind = 0;
}
