// Session and run-control commands: the fixed answers of the removed
// stepping commands, quit, the emulator-thread ping, savestate requests and
// their status, the state-snapshot safety report, the
// RAM snapshot slots, the turbo switches, idle skipping, load transitions,
// the capture mark and the capture freeze frame.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/env_switch.h"
#include "base/process_exit.h"
#include "cdrom/cdrom.h"
#include "cdrom/cdrom_debug.h"
#include "cdrom/cdrom_host.h"
#include "core/crash_trace.h"
#include "core/interrupts_delivery.h"
#include "core/psx_idle_skip.h"
#include "core/psx_links.h"
#include "debug/commands/debug_commands.h"
#include "debug/commands/debug_families.h"
#include "debug/debug_json.h"
#include "debug/debug_server.h"
#include "debug/debug_input_route.h"
#include "debug/frame_record.h"
#include "debug/gpu_timeline.h"
#include "debug/present_image_ring.h"
#include "exec/fntrace.h"
#include "exec/lockstep.h"
#include "gpu/gpu_render.h"
#include "net/game/netplay_savestate.h"
#include "net/game/psx_netplay.h"
#include "render/gl/gl_renderer.h"
#include "state/psx_rewind.h"
#include "state/savestate.h"

namespace {

// Holds only 0 or 1: handle_turbo normalises whatever the client sends, and
// debug_server_turbo_enabled hands the value to code outside this unit.
int s_turbo_enabled = 0;
// Frame from which capture_freeze reports frozen. 0 means that no freeze is armed, so frame 0
// itself can't be chosen.
uint32_t g_capture_freeze_frame = 0;

// The capture mark: while frozen, the capture state stays as it was at the
// mark until "release".
int s_capture_frozen = 0;
// The mark's count, frame, picture path and result outlive a release. A status request still
// describes the last mark until the next one overwrites it.
uint64_t s_capture_mark_count = 0;
uint64_t s_capture_mark_frame = 0;
char s_capture_wide_path[512] = "";
int s_capture_wide_ok = 0;

// Written only by debug_server_set_fmv_quiet, which applies the environment veto before storing 0
// or 1.
int s_fmv_quiet = 0;

// The command names of the removed run control stay in the table, so a client that still sends one
// gets an error naming the alternative. None of these four handlers touches emulator state.
void handle_pause(int id, const char*) {
  debug_server_send_error(id,
                          "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, "
                          "gpu_frame_dump, etc.) instead of synthesizing a snapshot");
}
void handle_continue(int id, const char*) {
  debug_server_send_error(id, "continue is removed (pause is removed; nothing to resume)");
}
void handle_step(int id, const char*) {
  debug_server_send_error(id,
                          "step is removed; query a ring buffer over the window of interest "
                          "instead of advancing N frames synchronously");
}
void handle_run_to_frame(int id, const char*) {
  debug_server_send_error(id,
                          "run_to_frame is removed; use frame_range / read_frame_ram against the "
                          "live frame ring buffer instead");
}

// Ends the whole process, so nothing after psx_exit runs. The acknowledgement has to go out first,
// because once the server is down there is no connection left to carry it.
void handle_quit(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
  // The reply reaches the client before the server stops.
  debug_server_flush_reply();
  // Names the origin before the exit begins, so that a trace of this exit can be told apart from
  // other ways of ending.
  psx_crash_trace_set_exit_origin("tcp_quit");
  debug_server_shutdown();
  // Buffered standard output is written out here, so it doesn't depend on how psx_exit ends the
  // process.
  std::fflush(stdout);
  psx_exit(0);
}

// Reports the current frame counter, so two pings whose frame differs show that the emulator
// advanced between them.
void handle_ping(int id, const char*) {
  // No dispatch or segment-miss diagnostics are recorded yet: their counters are 0.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,"
      "\"dispatch_miss_unique\":%u,\"segment_miss_total\":%llu}",
      id, static_cast<unsigned long long>(s_frame_count), 0ull, 0u, 0ull);
}

void handle_synth_recurse(int, const char*) {}

// Validates slot and then op, and only then posts a request. Each failed check sends its own error
// and returns, so one request gets one reply and a bad one queues nothing. With netplay active the
// request goes through the netplay layer instead of straight to the save-state code.
void handle_savestate(int id, const char* request) {
  const int slot = json_get_int(request, "slot", -1);
  // A missing slot and a negative one both end here, since -1 is the default for an absent key.
  if (slot < 0) return debug_server_send_error(id, "missing slot");
  // Valid slots are 0 to 11. The limit is written both in this test and in the error arguments, so
  // the two must change together.
  if (slot > 11) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"slot %d out of range (0..%d)\"}", id,
                          slot, 11);
    return;
  }
  char op[16];
  if (!json_get_str(request, "op", op, sizeof op)) return debug_server_send_error(id, "missing op");
  // Past this test op is exactly "save" or "load", which is why the first letter alone decides
  // below. A further operation starting with 's' would be taken for a save there.
  if (std::strcmp(op, "save") != 0 && std::strcmp(op, "load") != 0)
    return debug_server_send_error(id, "op must be save|load");
  int posted;
  if (psx_netplay_active()) {
    // A guest is refused before anything is posted; only the host may start a save or load during
    // a netplay session.
    if (!psx_netplay_is_host())
      return debug_server_send_error(id, "savestate refused (netplay guest; host-only)");
    // The host coordinates the save or load with its peers.
    posted = op[0] == 's' ? psx_netplay_request_save(slot) : psx_netplay_request_load(slot);
  } else {
    posted = op[0] == 's' ? savestate_request_save(slot) : savestate_request_load(slot);
  }
  // A zero result covers every refusal from either route, so the message lists the possible causes
  // instead of naming one.
  if (!posted)
    return debug_server_send_error(id,
                                   "savestate request refused (LLE run cannot load states; check "
                                   "slot / configuration / netplay host)");
  // Only queued: the save or load happens at the next save-state poll.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%d}", id, op, slot);
}

void handle_savestate_status(int id, const char*) {
  char members[256];
  // The text is placed directly between "ok":true and the closing brace. It must therefore be a
  // list of name and value pairs without braces of its own, and it has to fit in 256 bytes with
  // its terminator.
  savestate_status_json(members, sizeof members);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members);
}

void handle_rewind_status(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"enabled\":%s,\"open\":%s,\"title_blocked\":%s,\"snaps\":%u,"
      "\"hd_residency_bytes\":%u}\n",
      id, psx_rewind_enabled() ? "true" : "false", psx_rewind_is_open() ? "true" : "false",
      psx_rewind_title_blocked() ? "true" : "false", static_cast<unsigned>(psx_rewind_snap_count()),
      psx_rewind_hd_residency_bytes());
}

// Gathers what decides whether a state snapshot may be taken now: whether a mod's function-entry
// callback is active, how deep the host calls are nested, and the site and PC of the
// interrupt-resume context with its own verdict. The "safe" member is that verdict alone; the
// callback flag and depth are reported beside it and not combined into it.
void handle_snapshot_status(int id, const char*) {
  const int callback = g_psx_links.mod->psx_mod_function_entry_active() ? 1 : 0;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"callback_active\":%s,\"host_call_depth\":%d,\"site\":%u,"
      "\"pc\":\"0x%08X\",\"safe\":%s}",
      id, callback ? "true" : "false", psx_snapshot_host_call_depth(),
      psx_irq_resume_context_snapshot_site(), psx_irq_resume_context_snapshot_pc(),
      psx_irq_resume_context_snapshot_safe() ? "true" : "false");
}

// Builds the reply in one buffer, with n as the running length. The text stays under 230
// characters even with the longest id and four inactive slots, so n can't pass the buffer's end.
// More slots or members need that sum done again, because snprintf returns the untruncated length
// and the remaining size would wrap.
void handle_get_snapshots(int id, const char*) {
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"snapshots\":[", id);
  for (int i = 0; i < 4; ++i)
    n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n),
                       "%s{\"slot\":%d,\"addr\":\"0x%08X\",\"active\":%s}", i ? "," : "", i,
                       s_snapshot_addrs[i], s_snapshot_active[i] ? "true" : "false");
  std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "]}");
  debug_server_send_line(buf);
}

// Points one of the four RAM snapshot slots at an address. The address arrives as hexadecimal
// text, not as a JSON number.
void handle_set_snapshot(int id, const char* request) {
  const int slot = json_get_int(request, "slot", -1);
  if (slot < 0 || slot > 3) return debug_server_send_error(id, "invalid slot (0-3)");
  char text[32];
  if (!json_get_str(request, "addr", text, sizeof text))
    return debug_server_send_error(id, "missing addr");
  const uint32_t addr = debug_parse_hex(text);
  s_snapshot_addrs[slot] = addr;
  // Address 0 switches the slot off instead of selecting address 0. For example, slot 2 with
  // "0x80010000" becomes active, and a later "0" for slot 2 makes it inactive again.
  s_snapshot_active[slot] = addr != 0 ? 1 : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, addr);
}

void handle_turbo(int id, const char* request) {
  int v = json_get_int(request, "enabled", -1);
  // "on" is an alternative key, read only when "enabled" is absent. An explicit -1 looks the same
  // as an absent key, while other nonzero values count as on: {"on":5} replies with enabled 1.
  if (v == -1) v = json_get_int(request, "on", -1);
  if (v == -1) return debug_server_send_error(id, "missing enabled");
  s_turbo_enabled = v != 0 ? 1 : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, s_turbo_enabled);
}

void handle_turbo_state(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, s_turbo_enabled);
}

// Both a switch and a query: n of 0 or 1 sets the sink, and another value or no n just reports.
// The state belongs to the host and is reached through pointers that may be null.
void handle_turbo_audio_sink(int id, const char* request) {
  const DebugHostLink& host = debug_host_link();
  const int n = json_get_int(request, "n", -1);
  // Without the host's pointer the request is dropped without an error, and the reply then shows
  // enabled as 0. A client should read the reply to learn whether its setting took effect.
  if ((n == 0 || n == 1) && host.turbo_audio_sink_enabled) *host.turbo_audio_sink_enabled = n;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%llu}\n", id,
      host.turbo_audio_sink_enabled ? *host.turbo_audio_sink_enabled : 0,
      host.turbo_audio_sink_active ? *host.turbo_audio_sink_active : 0,
      static_cast<unsigned long long>(host.turbo_audio_sink_frames ? *host.turbo_audio_sink_frames : 0));
}

// Works like handle_turbo_audio_sink, with the same n key and the same null handling. It adds
// whether a disc load is in progress and whether the game has started, so the switch can be told
// apart from the conditions around it.
void handle_turbo_loads(int id, const char* request) {
  const DebugHostLink& host = debug_host_link();
  const int n = json_get_int(request, "n", -1);
  if ((n == 0 || n == 1) && host.turbo_loads_enabled) *host.turbo_loads_enabled = n;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,"
      "\"turbo_frames\":%llu}\n",
      id, host.turbo_loads_enabled ? *host.turbo_loads_enabled : 0, cdrom_load_in_progress(),
      fntrace_is_game_started(),
      static_cast<unsigned long long>(host.turbo_loads_frames ? *host.turbo_loads_frames : 0));
}

void handle_idle_skip(int id, const char* request) {
  const int enable = json_get_int(request, "enable", -1);
  // Anything but 0 or 1 leaves the switch alone, so a request without "enable" is a plain query.
  if (enable == 0 || enable == 1) g_idle_skip_enabled = enable;
  // The stored switch may also be negative. The test for greater than 0 reports such a value as 0.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"skips\":%llu,\"cycles_skipped\":%llu,"
      "\"last_pc\":\"0x%08X\",\"last_quantum\":%u}",
      id, g_idle_skip_enabled > 0 ? 1 : 0, static_cast<unsigned long long>(g_idle_skip_count),
      static_cast<unsigned long long>(g_idle_skip_cycles), g_idle_skip_last_pc,
      g_idle_skip_last_quantum);
}

// lockstep and lockstep_func: record_only of 0 or more sets the switch; lo
// and hi both 0 or more set the frame window (one alone changes nothing);
// the reply carries the checker's report.
void lockstep_reply(int id, const char* request, const char* member, void (*set_record_only)(int),
                    void (*set_window)(int, int), int (*report)(char*, int), int size) {
  const int lo = json_get_int(request, "lo", -1);
  const int hi = json_get_int(request, "hi", -1);
  const int record_only = json_get_int(request, "record_only", -1);
  // The settings are applied before the report is fetched, so the reply already reflects this
  // request.
  if (record_only >= 0) set_record_only(record_only);
  if (lo >= 0 && hi >= 0) set_window(lo, hi);
  // Allocated per request at the size the caller asks for. The report function gets the same size
  // as its limit and must return the length it wrote.
  std::string text(static_cast<size_t>(size), '\0');
  const int n = report(text.data(), size);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  // The report stands as a bare JSON value after the member name. An empty one would make the
  // reply invalid, so an empty object takes its place.
  if (text.empty()) text = "{}";
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%s}", id, member, text.c_str());
}

void handle_lockstep(int id, const char* request) {
  lockstep_reply(id, request, "lockstep", ls_set_record_only, ls_set_window, ls_get_diverge_json, 4096);
}

// Same request keys as handle_lockstep, but wired to the per-function checker's setters and
// report, with twice the report space.
void handle_lockstep_func(int id, const char* request) {
  lockstep_reply(id, request, "lockstep_func", ls_func_set_record_only, ls_func_set_window,
                 ls_get_func_json, 8192);
}

// An enable of 0 or 1 is applied before the statistics are read; any other value only queries
// them.
void handle_warm_cd_route(int id, const char* request) {
  const int enable = json_get_int(request, "enable", -1);
  if (enable == 0 || enable == 1) cdrom_warm_route_set_enabled(enable);
  char members[512];
  const int n = cdrom_warm_route_stats_json(members, sizeof members);
  // On a failed or empty report the buffer's content is not relied on, and the emptiness test
  // below then picks the plain reply.
  if (n <= 0) members[0] = '\0';
  // The members stand inside the reply object; an empty report leaves none.
  if (members[0])
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}\n", id, members);
  else
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

// Sends the newest transitions, oldest first, as one JSON reply in several pieces. Once the
// opening piece is out an error reply is no longer possible, so the closing piece must go out even
// when no entry was sent.
void handle_load_transitions(int id, const char* request) {
  const DebugHostLink& host = debug_host_link();
  const int count = std::clamp(json_get_int(request, "count", 128), 1, 512);
  const uint64_t total = host.load_transition_total ? host.load_transition_total() : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"edges\":[", id,
                        static_cast<unsigned long long>(total));
  // The comparison keeps the unsigned subtraction from wrapping. With a total of 1000 and a count
  // of 128, first is 872 and the loop visits 872 to 999; with a total of 50 it starts at 0.
  const uint64_t first = total > static_cast<uint64_t>(count) ? total - static_cast<uint64_t>(count) : 0;
  bool any = false;
  for (uint64_t seq = first; seq < total; ++seq) {
    DebugLoadTransition e{};
    // An entry the host can't supply is skipped without a placeholder, so fewer edges than
    // requested may arrive.
    if (!host.load_transition_get || !host.load_transition_get(seq, &e)) continue;
    debug_server_send_fmt(
        "%s{\"seq\":%llu,\"frame\":%u,\"host_ms\":%u,\"read\":%u,\"load\":%u,\"turbo\":%u,"
        "\"load_run\":%u}",
        any ? "," : "", static_cast<unsigned long long>(seq), e.frame, e.host_ms, e.read, e.load,
        e.turbo, e.load_run);
    // The comma depends on an entry having been sent, not on the sequence number. If the first
    // ones are skipped, the list still doesn't begin with a comma.
    any = true;
  }
  debug_server_send_fmt("]}\n");
}

// Takes a capture mark: notes the frame, writes the native-wide picture when
// the renderer composes one, and freezes the capture state.
void take_capture_mark() {
  // The frame is stored first because the file name is made from it: a mark at frame 1200 writes
  // capture_mark_1200_wide.png.
  s_capture_mark_frame = s_frame_count;
  ++s_capture_mark_count;
  char name[64];
  std::snprintf(name, sizeof name, "capture_mark_%llu_wide.png",
                static_cast<unsigned long long>(s_capture_mark_frame));
  // If the server can't resolve the name, the bare file name is used, which is relative to the
  // working directory.
  std::string path, error;
  if (!debug_server_resolve_path(name, name, &path, &error)) path = name;
  // This copy is for status replies and is cut at 511 characters. The picture itself is written to
  // the full path.
  std::snprintf(s_capture_wide_path, sizeof s_capture_wide_path, "%s", path.c_str());
  gl_renderer_sync_cpu();
  // Cleared before the attempt, so a renderer without a wide picture can't inherit the success of
  // an earlier mark.
  s_capture_wide_ok = 0;
  if (gr_wide_supported()) {
    int w = 0, h = 0;
    // The writer returns null on success and otherwise an error text, which is reduced here to the
    // 0 or 1 of wide_ok.
    s_capture_wide_ok = debug_write_wide_png(path, &w, &h) == nullptr ? 1 : 0;
  }
  // The GPU timeline and the presented-image ring keep the moment too (the
  // GP0 ring is not recorded yet).
  gpu_timeline_set_frozen(1);
  present_image_ring_set_frozen(1);
  s_capture_frozen = 1;
}

// A request without op is treated as "status". Each accepted op gets the same full reply, so mark
// and release also show the state they produced.
void handle_capture_mark(int id, const char* request) {
  char op[16];
  if (!json_get_str(request, "op", op, sizeof op)) std::snprintf(op, sizeof op, "status");
  if (std::strcmp(op, "mark") == 0) {
    // A second mark while frozen changes nothing, so the first moment is kept. Marks at frames
    // 1200 and 1300 leave mark_frame at 1200 and count up by one; only after a release does a new
    // mark take effect.
    if (!s_capture_frozen) take_capture_mark();
  } else if (std::strcmp(op, "release") == 0) {
    // Undoes the three freezes that take_capture_mark sets. All three must change together, or a
    // ring would stay frozen while the reply says otherwise.
    s_capture_frozen = 0;
    gpu_timeline_set_frozen(0);
    present_image_ring_set_frozen(0);
  } else if (std::strcmp(op, "status") != 0) {
    return debug_server_send_error(id, "op must be status|mark|release");
  }
  // Neither the display ring nor the GP0 ring holds frames yet: both spans
  // are 0 and 0.
  std::string wide(sizeof s_capture_wide_path * 6 + 1, '\0');
  json_escape_string(wide.data(), wide.size(), s_capture_wide_path);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"frozen\":%d,\"mark_frame\":%llu,\"count\":%llu,"
      "\"wide_path\":\"%s\",\"wide_ok\":%d,\"display_ring\":[%u,%u],\"gp0_ring\":[%u,%u],"
      "\"frame\":%llu}",
      id, s_capture_frozen, static_cast<unsigned long long>(s_capture_mark_frame),
      static_cast<unsigned long long>(s_capture_mark_count), wide.c_str(), s_capture_wide_ok, 0u,
      0u, 0u, 0u, static_cast<unsigned long long>(s_frame_count));
}

// Sets the freeze frame when "frame" is 0 or more, and reports it in either case. Sending 0
// disarms it.
void handle_capture_freeze(int id, const char* request) {
  const int frame = json_get_int(request, "frame", -1);
  if (frame >= 0) g_capture_freeze_frame = static_cast<uint32_t>(frame);
  // Worked out afresh for each request. With a freeze frame of 600, frame 599 reports 0, and 600
  // and later report 1.
  const int frozen = (g_capture_freeze_frame != 0 && s_frame_count >= g_capture_freeze_frame) ? 1 : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_frame\":%u,\"cur_frame\":%llu,\"frozen\":%d}",
                        id, g_capture_freeze_frame, static_cast<unsigned long long>(s_frame_count),
                        frozen);
}

}  // namespace

int debug_capture_frozen() { return s_capture_frozen; }

int debug_server_turbo_enabled() { return s_turbo_enabled != 0 ? 1 : 0; }

// Takes the same mark as the "mark" op for callers inside the program, with the same rule that an
// existing mark is kept. The result is the frozen flag, which is 1 after either path.
int debug_server_capture_mark() {
  if (!s_capture_frozen) take_capture_mark();
  return s_capture_frozen;
}

// A waiting input route starts; an armed frame-fingerprint reset empties
// the fingerprint ring (the result says whether it did).
int debug_server_note_savestate_loaded() {
  debug_input_route_note_load();
  return debug_frame_fingerprint_note_load();
}

int debug_server_set_fmv_quiet(int on) {
  // The environment is consulted once, on the first call, so changing the variable later has no
  // effect. Only a value beginning with '0' forbids quieting.
  static const bool allowed = psx::env_first("PSX_DEBUG_FMV_QUIET") != '0';
  // The veto applies only to switching on; switching off works regardless. The returned state
  // tells the caller whether the request was honoured.
  s_fmv_quiet = (on != 0 && allowed) ? 1 : 0;
  return s_fmv_quiet;
}

int debug_server_fmv_quiet() { return s_fmv_quiet != 0 ? 1 : 0; }

void debug_session_on_start() { frame_record_on_start(); }

// Pairs each command name with its handler. The pair of null pointers marks the end of the table
// and must stay last, so new commands go above it.
const DebugCommand kSessionCommands[] = {
    {"pause", handle_pause},
    {"continue", handle_continue},
    {"step", handle_step},
    {"run_to_frame", handle_run_to_frame},
    {"quit", handle_quit},
    {"ping", handle_ping},
    {"synth_recurse", handle_synth_recurse},
    {"savestate", handle_savestate},
    {"savestate_status", handle_savestate_status},
    {"snapshot_status", handle_snapshot_status},
    {"rewind_status", handle_rewind_status},
    {"get_snapshots", handle_get_snapshots},
    {"set_snapshot", handle_set_snapshot},
    {"turbo", handle_turbo},
    {"turbo_state", handle_turbo_state},
    {"turbo_audio_sink", handle_turbo_audio_sink},
    {"turbo_loads", handle_turbo_loads},
    {"idle_skip", handle_idle_skip},
    {"lockstep", handle_lockstep},
    {"lockstep_func", handle_lockstep_func},
    {"warm_cd_route", handle_warm_cd_route},
    {"load_transitions", handle_load_transitions},
    {"capture_mark", handle_capture_mark},
    {"capture_freeze", handle_capture_freeze},
    {nullptr, nullptr}};
