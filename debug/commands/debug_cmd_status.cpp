// Status commands of the subsystems outside the emulated machine: the game
// options, the kernel blessing of compiled BIOS
// code, netplay, mod counters and resident packs. Each forwards to its
// subsystem's report and wraps it in a reply.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/game_options.h"
#include "core/guest_trace.h"
#include "core/kernel_bless.h"
#include "debug/commands/debug_families.h"
#include "debug/debug_json.h"
#include "debug/debug_server.h"
#include "mods/runtime/mod_resident.h"
#include "mods/runtime/mod_services.h"
#include "net/game/netplay_savestate.h"
#include "net/game/netplay_session.h"
#include "net/game/psx_netplay.h"
#include "net/game/psx_netplay_rb.h"

namespace {

using ull = unsigned long long;

// The report goes out unescaped as the value of "go", so it has to be a complete JSON object by
// itself. A report of no characters is replaced by {}, because a key without a value would make
// the whole reply unreadable.
void handle_game_options(int id, const char*) {
  char text[3072];
  // A length equal to the buffer size is refused as well, since the terminator takes one byte:
  // 3071 characters pass, 3072 do not.
  const int n = game_options_debug_json(text, sizeof text);
  // A store larger than the buffer would arrive cut: answer an error then
  // rather than a broken document.
  if (n < 0 || n >= static_cast<int>(sizeof text)) return debug_server_send_error(id, "game options exceed response capacity");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"go\":%s}", id, n > 0 ? text : "{}");
}

void handle_kernel_bless(int id, const char*) {
  // Positions in this array are tied to the reply keys below: s[0] goes out as "entries", s[7] as
  // "patch_skips". Reordering either side alone still compiles and puts figures under the wrong
  // names.
  uint64_t s[8] = {};
  psx_kernel_bless_stats(s);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"entries\":%llu,\"clean\":%llu,\"mismatch\":%llu,\"native_hits\":%llu,"
      "\"verifies\":%llu,\"invalidations\":%llu,\"patch_ranges\":%llu,\"patch_skips\":%llu}",
      id, ull(s[0]), ull(s[1]), ull(s[2]), ull(s[3]), ull(s[4]), ull(s[5]), ull(s[6]), ull(s[7]));
}

void handle_netplay_status(int id, const char*) {
  // Each escaped copy has twice the room of its source, enough for every character to turn into a
  // two-character escape: 31 characters of arch become at most 62 plus the terminator.
  char arch[32] = "off", arch_esc[64];
  int max_players = 0, players = 0;
  psx_netplay_diag_snapshot(arch, sizeof arch, &max_players, &players);
  // An empty name from the snapshot has overwritten the preset, so the default is put back before
  // the text is escaped.
  if (!arch[0]) std::snprintf(arch, sizeof arch, "off");
  char stall[64] = "", stall_esc[128];
  unsigned tick = 0;
  int lead = 0;
  psx_netplay_admit_wait_info(stall, sizeof stall, &tick, &lead);
  // These start at zero so that the reply carries defined numbers even where the call leaves them
  // untouched; the return value alone decides the "desync" flag.
  uint32_t desync_tick = 0, local = 0, remote = 0;
  const int desync = psx_netplay_input_desync(&desync_tick, &local, &remote);
  json_escape_string(arch_esc, sizeof arch_esc, arch);
  json_escape_string(stall_esc, sizeof stall_esc, stall);
  uint32_t gate_promotes = 0, stick_rewinds = 0;
  // The two counts are read only while netplay is active. Otherwise they go out as 0, so a client
  // has to look at "active" before it reads anything into them.
  if (psx_netplay_active()) psx_netplay_rb_wire_counts(&gate_promotes, &stick_rewinds);
  char reply[768];
  std::snprintf(reply, sizeof reply,
                "{\"id\":%d,\"ok\":true,\"active\":%d,\"host\":%d,\"rollback\":%d,\"architecture\":\"%s\","
                "\"max_players\":%d,\"players\":%d,\"tick\":%u,\"resolved_through\":%u,\"stall\":\"%s\","
                "\"remote_lead\":%d,\"desync\":%d,\"desync_tick\":%u,\"local_hash\":%u,\"remote_hash\":%u,"
                "\"gate_promotes\":%u,\"stick_rewinds\":%u}",
                id, psx_netplay_active() ? 1 : 0, psx_netplay_is_host() ? 1 : 0, psx_netplay_rollback_mode(),
                arch_esc, max_players, players, tick, psx_netplay_resolved_through(), stall_esc, lead,
                desync ? 1 : 0, desync_tick, local, remote, gate_promotes, stick_rewinds);
  // The finished text is passed as an argument, not as the format, because a percent sign in the
  // stall text would otherwise be taken for a conversion.
  debug_server_send_fmt("%s", reply);
}

// Copies a counter's name without control characters, quotes and
// backslashes, at most 94 characters.
void clean_name(char* out, const char* name) {
  // The caller's buffer must hold at least 95 bytes, 94 characters and the terminator. Dropped
  // characters do not count towards the 94, and a null name gives an empty string.
  size_t n = 0;
  for (const char* p = name ? name : ""; *p && n < 94; ++p) {
    // Compared as unsigned, bytes from 0x80 up pass through, which keeps UTF-8 names whole unless
    // the length limit cuts them. As a signed char they would be negative and fall under the
    // control character test.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == '"' || c == '\\' || c == 0x7F) continue;
    out[n++] = static_cast<char>(c);
  }
  out[n] = '\0';
}

void handle_mod_counters(int id, const char*) {
  // The three arrays are parallel: index i in each belongs to the same counter. They are not
  // initialised, so only the entries that the snapshot reports as listed may be read.
  constexpr unsigned kMax = 128;
  const char* names[kMax];
  uint64_t counts[kMax], last[kMax], overflow = 0;
  const unsigned listed = psx_mod_counters_snapshot(names, counts, last, kMax, &overflow);
  DebugReplyText out;
  if (!out.reserve(static_cast<size_t>(listed) * 160 + 256)) return debug_server_send_error(id, "alloc failed");
  out.add("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"counters\":[", id, ull(s_frame_count));
  // The second bound keeps the loop inside the arrays should the snapshot ever report more
  // counters than it was given room for.
  for (unsigned i = 0; i < listed && i < kMax; ++i) {
    char name[96];
    clean_name(name, names[i]);
    out.add("%s{\"name\":\"%s\",\"count\":%llu,\"last_frame\":%llu}", i ? "," : "", name, ull(counts[i]),
            ull(last[i]));
  }
  out.add("],\"overflow\":%llu}", ull(overflow));
  debug_server_send_fmt("%s", out.text.c_str());
}

void handle_resident_events(int id, const char* request) {
  const int count = json_get_int(request, "count", 4096);
  if (count <= 0) return debug_server_send_error(id, "count must be positive");
  // A missing frame_hi is handed on as -1, while a negative frame_lo is raised to 0 before the
  // cast, which would otherwise turn it into a huge frame number.
  const int lo = json_get_int(request, "frame_lo", 0);
  const int hi = json_get_int(request, "frame_hi", -1);
  // The report's size is not known beforehand, so a failed call is retried with a buffer four
  // times as large: 64 KiB, 256 KiB, 1 MiB, 4 MiB and finally 16 MiB.
  size_t size = 65536;
  for (int attempt = 0; attempt < 5; ++attempt, size *= 4) {
    std::string report;
    try {
      report.resize(size);
    } catch (...) {
      return debug_server_send_error(id, "resident events too large");
    }
    if (!psx_resident_events_json(&report[0], size, lo < 0 ? 0u : static_cast<uint64_t>(lo), hi, count)) continue;
    // The string still has the full buffer length here. Cutting it at the terminator keeps the
    // zero bytes behind the report out of the reply.
    report.resize(std::strlen(report.c_str()));
    if (report.empty() || report[0] != '{') break;
    std::string reply;
    try {
      // Dropping the report's opening brace merges its members into the reply object: {"a":1} for
      // id 7 becomes {"id":7,"ok":true,"a":1}. This is why a report that does not begin with a
      // brace was turned away above.
      reply = "{\"id\":" + std::to_string(id) + ",\"ok\":true," + report.substr(1);
    } catch (...) {
      return debug_server_send_error(id, "alloc failed");
    }
    // An empty report object leaves no member after "ok".
    if (report == "{}") reply = "{\"id\":" + std::to_string(id) + ",\"ok\":true}";
    return debug_server_send_fmt("%s", reply.c_str());
  }
  debug_server_send_error(id, "resident events too large");
}

void handle_resident_status(int id, const char*) {
  // Same growing buffer as for the resident events, but from 4 KiB in six steps up to 4 MiB. Here
  // the report stays whole and becomes the value of "packs".
  size_t size = 4096;
  for (int attempt = 0; attempt < 6; ++attempt, size *= 4) {
    std::string report;
    try {
      report.resize(size);
    } catch (...) {
      return debug_server_send_error(id, "resident status too large");
    }
    if (!psx_resident_status_json(&report[0], size)) continue;
    report.resize(std::strlen(report.c_str()));
    std::string reply;
    try {
      reply = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"packs\":" + report + "}";
    } catch (...) {
      return debug_server_send_error(id, "alloc failed");
    }
    return debug_server_send_fmt("%s", reply.c_str());
  }
  debug_server_send_error(id, "resident status too large");
}

}  // namespace

// The row of null pointers marks the end of the table, so new commands go in front of it.
const DebugCommand kStatusCommands[] = {{"game_options", handle_game_options},
                                        {"kernel_bless", handle_kernel_bless},
                                        {"netplay_status", handle_netplay_status},
                                        {"mod_counters", handle_mod_counters},
                                        {"resident_events", handle_resident_events},
                                        {"resident_status", handle_resident_status},
                                        {nullptr, nullptr}};
