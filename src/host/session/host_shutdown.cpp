#include "host/session/host_shutdown.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/atomic_write.h"
#include "base/env_switch.h"
#include "base/process_exit.h"
#include "core/crash_trace.h"
#include "core/traps.h"
#include "debug/debug_session.h"
#include "exec/overlay_session.h"
#include "host/audio/audio_output.h"
#include "host/present/present_cadence.h"
#include "input/memcard.h"
#include "input/session_pads.h"
#include "menu/host_osd.h"
#include "net/game/netplay_content.h"
#include "net/game/netplay_session.h"
#include "state/session_state.h"

int g_netplay_from_lobby = 0;
const char* g_netplay_exit_reason_text = nullptr;
bool s_netplay_overlay_pinned = false;

// The match's netplay service and its hold on the compiled-overlay tier.
void netplay_match_end() {
  psx_netplay_shutdown();
  if (s_netplay_overlay_pinned) {
    overlay_loader_tier_release(1);
    s_netplay_overlay_pinned = false;
  }
}

void shutdown_runtime() {
  replay_session_shutdown();
  host_osd_set_rec(0);
  psx_local_mouse_clear();
  netplay_match_end();
  psx_rewind_shutdown();
  memcard_flush_all();
  // A card save that still cannot reach its file is kept in another one and
  // named; the run then does not end as if all were well.
  if (memcard_keep_unsaved() > 0) psx_exit_note_failure();
  autocompile_shutdown();
  overlay_autocapture_shutdown();
  overlay_capture_wait_pending();
  overlay_capture_write_json();
  host_audio_close();
  close_player(&g_players[0]);
  close_player(&g_players[1]);
  debug_server_shutdown();
}

namespace {
std::string s_exit_text;
}  // namespace

int netplay_soft_exit_text(const char* reason, const char* text) {
  const char* key = reason ? reason : "netplay_escape";
  if (std::strcmp(key, "netplay_peer_disconnect") == 0 && psx_netplay_rb_boot_dig0_mismatch_since_ms() != 0)
    key = "netplay_boot_mismatch";
  // A peer that found the content differ leaves: that is why, not its
  // leaving.
  if (std::strcmp(key, "netplay_peer_disconnect") == 0 && psx_netplay_content_mismatch())
    key = "netplay_content_mismatch";
  const char* sentence = (text && *text) ? text : netplay_exit_reason_text(key);
  s_exit_text = sentence ? sentence : "";
  g_netplay_exit_reason_text = s_exit_text.empty() ? nullptr : s_exit_text.c_str();
  psx_crash_trace_set_exit_origin(key);
  if (g_netplay_vsync_forced_off) {
    g_netplay_vsync_forced_off = 0;
    apply_present_cadence();
  }
  netplay_match_end();
  if (g_netplay_from_lobby) {
    std::printf("kestralon: netplay ended (%s) — returning to lobby\n", key);
    std::fflush(stdout);
    psx_request_return_to_lobby();
    return 0;
  }
  if (g_netplay_exit_reason_text) {
    std::fprintf(stderr, "kestralon: %s\n", g_netplay_exit_reason_text);
    std::fflush(stderr);
  }
  shutdown_runtime();
  psx_exit(0);
}

int netplay_soft_exit(const char* reason) { return netplay_soft_exit_text(reason, nullptr); }

namespace {

// An unsigned number as the parity switches take it: decimal, hexadecimal
// after "0x", octal after a leading "0".
bool parse_address(const char* text, uint32_t* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (end == text) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

uint32_t env_u32(const char* name, uint32_t fallback) {
  const char* v = psx::env_get(name);
  if (!v || !*v) return fallback;
  return static_cast<uint32_t>(std::strtoull(v, nullptr, 0));
}

void host_arm_diagnostic_traces() {
  const bool parity = psx::env_set("PSX_PARITY_TRACE");
  if (parity) {
    const uint32_t tcb = env_u32("PSX_PARITY_TCB", 0xA000E35Cu);
    const uint32_t trigger = env_u32("PSX_PARITY_TRIGGER", 0x800CD3F8u);
    uint32_t watch[6] = {0x801FEB78u, 0x8006D9ACu, 0x800CD3F8u, 0x800CD3FCu, 0x800CD404u, 0x800200F4u};
    int count = 6;
    const char* list = psx::env_get("PSX_PARITY_WATCH");
    if (list && *list) {
      count = 0;
      const char* p = list;
      while (*p && count < 6) {
        const char* comma = std::strchr(p, ',');
        const std::string item(p, comma ? static_cast<size_t>(comma - p) : std::strlen(p));
        uint32_t v = 0;
        if (!item.empty() && parse_address(item.c_str(), &v)) watch[count++] = v;
        if (!comma) break;
        p = comma + 1;
      }
    }
    parity_trace_config(tcb, trigger, 136, 0, watch, count);
    parity_trace_arm(1);
    std::printf("kestralon: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", tcb, trigger, count);
    std::fflush(stdout);
  }
  if (parity || psx::env_set("PSX_DEVTRACE")) {
    device_trace_arm(1);
    std::printf("kestralon: device-event trace ARMED\n");
    std::fflush(stdout);
  }
}

std::string exit_trace_json(CPUState* cpu, uint64_t fntrace_seq, const FntraceRecord* ring,
                            uint64_t ring_size) {
  char line[256];
  std::string out = "{\n";
  const uint32_t sp = cpu->gpr[29];
  std::snprintf(line, sizeof line,
                "  \"final_pc\": \"0x%08X\",\n  \"final_ra\": \"0x%08X\",\n  \"final_sp\": \"0x%08X\",\n"
                "  \"fntrace_seq\": %llu,\n",
                cpu->pc, cpu->gpr[31], sp, static_cast<unsigned long long>(fntrace_seq));
  out += line;
  out += "  \"tail\": [\n";
  const uint64_t n = (ring && ring_size) ? (fntrace_seq < 128 ? fntrace_seq : 128) : 0;
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t seq = fntrace_seq - n + i;
    const FntraceRecord& r = ring[seq % ring_size];
    std::snprintf(line, sizeof line,
                  "    {\"seq\": %llu, \"frame\": %u, \"target\": \"0x%08X\", \"ra\": \"0x%08X\", "
                  "\"sp\": \"0x%08X\", \"a0\": \"0x%08X\", \"a1\": \"0x%08X\"}%s\n",
                  static_cast<unsigned long long>(seq), r.frame, r.target, r.ra, r.sp, r.a0, r.a1,
                  i + 1 < n ? "," : "");
    out += line;
  }
  out += "  ],\n  \"stack\": [\n";
  const uint32_t base = (sp - 64u) & ~3u;
  for (uint32_t i = 0; i < 40; ++i) {
    const uint32_t addr = base + i * 4u;
    const uint32_t val = cpu->read_word ? cpu->read_word(addr) : 0;
    std::snprintf(line, sizeof line, "    {\"addr\": \"0x%08X\", \"val\": \"0x%08X\"}%s\n", addr, val,
                  i + 1 < 40 ? "," : "");
    out += line;
  }
  out += "  ]\n}\n";
  return out;
}

void write_exit_trace(CPUState* cpu) {
  const std::string text = exit_trace_json(cpu, g_fntrace_seq, g_fntrace_ring, kFntraceRingSize);
  psx::atomic_write_file("psx_cps_exit_trace.json", text, nullptr);
}
