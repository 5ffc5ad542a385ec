// Overlay and autocompile commands: the overlay loader's status, candidates,
// switches and dumps, the capture snapshot, the automatic compiler's trigger
// and status, the dirty RAM pages written to files, and the in-game menus'
// overlay state.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/crc32.h"
#include "core/dirty_ram.h"
#include "core/interrupts_delivery.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "debug/commands/debug_families.h"
#include "debug/debug_json.h"
#include "debug/debug_server.h"
#include "exec/autocompile.h"
#include "exec/overlay_capture.h"
#include "exec/overlay_loader.h"
#include "exec/overlay_loader_report.h"
#include "exec/overlay_session.h"
#include "menu/psx_savestate_menu.h"
#include "state/psx_rewind.h"

namespace {

using ull = unsigned long long;

const char* flag(int v) { return v ? "true" : "false"; }

// A path named in the request (at most 511 characters) resolved inside the
// data directory; false after answering the refusal.
bool request_path(int id, const char* request, const char* default_name, std::string* received,
                  std::string* full) {
  char path[512];
  const bool given = json_get_str(request, "path", path, sizeof path) != nullptr;
  *received = given && path[0] ? path : default_name;
  std::string error;
  if (debug_server_resolve_path(received->c_str(), default_name, full, &error)) return true;
  debug_server_send_error(id, error.c_str());
  return false;
}

// ---- Switches --------------------------------------------------------------------------

void handle_overlay_rescan(int id, const char*) {
  overlay_loader_rescan();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void handle_overlay_native_on(int id, const char*) {
  overlay_loader_set_native_exec(1);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":1}\n", id);
}

void handle_overlay_native_off(int id, const char*) {
  overlay_loader_set_native_exec(0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":0}\n", id);
}

void handle_overlay_diff_on(int id, const char*) {
  overlay_loader_set_diff_mode(1);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":1}\n", id);
}

void handle_overlay_diff_off(int id, const char*) {
  overlay_loader_set_diff_mode(0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":0}\n", id);
}

void handle_overlay_irq_suppress_on(int id, const char*) {
  overlay_loader_set_irq_suppress(1, 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1}\n", id);
}

void handle_overlay_irq_suppress_off(int id, const char*) {
  uint64_t suppressed = 0;
  overlay_loader_get_irq_suppress(nullptr, nullptr, &suppressed);
  overlay_loader_set_irq_suppress(0, 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":%llu}\n", id, ull(suppressed));
}

void handle_overlay_irq_ratelimit(int id, const char* request) {
  int n = json_get_int(request, "n", 1);
  if (n <= 0) n = 1;
  overlay_loader_set_irq_suppress(1, static_cast<uint32_t>(n));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":%d}\n", id, n);
}

void handle_overlay_native_block(int id, const char* request) {
  if (json_get_int(request, "clear", 0) != 0) overlay_loader_native_block_clear();
  uint32_t addr = 0;
  if (json_get_hex(request, "addr", &addr)) overlay_loader_native_block_add(addr);
  uint32_t blocked[64];
  const int held = overlay_loader_native_block_list(blocked, 64);
  const int copied = std::min(held, 64);
  DebugReplyText r(1200);
  r.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"hits\":%llu,\"blocked\":[", id, held,
        ull(overlay_loader_native_block_hits()));
  for (int i = 0; i < copied; ++i) r.add("%s\"0x%08X\"", i ? "," : "", blocked[i]);
  r.add("]}\n");
  debug_server_send_line(r.text.c_str());
}

void handle_overlay_native_event_granularity(int id, const char* request) {
  char mode[32];
  if (!json_get_str(request, "mode", mode, sizeof mode))
    return debug_server_send_error(id, "missing mode (conservative|normal)");
  g_event_step_conservative = std::strcmp(mode, "conservative") == 0 ? 1 : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"event_granularity\":\"%s\"}\n", id,
                        g_event_step_conservative ? "conservative" : "normal");
}

// ---- Loader dumps ------------------------------------------------------------------------

char s_native_ring_buf[2097152];
char s_shadow_buf[262144];
char s_shadow_detail_buf[8192];
char s_candidates_buf[65536];

void handle_overlay_native_ring(int id, const char*) {
  s_native_ring_buf[0] = '\0';
  const int len = overlay_loader_dump_native_ring(s_native_ring_buf, sizeof s_native_ring_buf);
  DebugReplyText r;
  if (!r.reserve(static_cast<size_t>(std::max(len, 0)) + 128)) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
    return;
  }
  r.add("{\"id\":%d,\"ok\":true,\"ring\":", id);
  r.text += s_native_ring_buf;
  r.text += "}";
  debug_server_send_line(r.text.c_str());
}

void handle_overlay_shadow_dump(int id, const char*) {
  s_shadow_buf[0] = '\0';
  overlay_loader_dump_shadow(s_shadow_buf, sizeof s_shadow_buf);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"shadow\":%s}\n", id, s_shadow_buf);
}

void handle_overlay_shadow_detail(int id, const char*) {
  s_shadow_detail_buf[0] = '\0';
  overlay_loader_dump_shadow_detail(s_shadow_detail_buf, sizeof s_shadow_detail_buf);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"detail\":%s}\n", id, s_shadow_detail_buf);
}

void handle_overlay_candidates(int id, const char* request) {
  uint32_t pc = 0;
  const bool has_pc = json_get_hex(request, "pc", &pc);
  const int lazy = json_get_int(request, "lazy", 0);
  s_candidates_buf[0] = '\0';
  if (!has_pc)
    overlay_loader_dump_candidates(s_candidates_buf, sizeof s_candidates_buf);
  else if (lazy != 0)
    overlay_loader_dump_lazy_at(pc, s_candidates_buf, sizeof s_candidates_buf);
  else
    overlay_loader_dump_candidates_at(pc, s_candidates_buf, sizeof s_candidates_buf);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"candidates\":%s}\n", id, s_candidates_buf);
}

void handle_overlay_fp_dump(int id, const char* request) {
  std::string received, full;
  if (!request_path(id, request, "overlay_fp.json", &received, &full)) return;
  std::string text;
  const int entries = overlay_loader_fp_json(&text);
  std::string why;
  if (!debug_server_write_file(full, text, &why))
    return debug_server_send_error(id, ("cannot write " + received + ": " + why).c_str());
  char file[1024];
  json_escape_string(file, sizeof file, received.c_str());
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, file, entries);
}

void handle_overlay_cps_probe(int id, const char* request) {
  uint32_t addr = 0;
  if (json_get_hex(request, "addr", &addr)) overlay_loader_cps_probe_set(addr);
  uint32_t pc = 0, chosen = 0, ci = 0, nranges = 0, matched = 0, outcome = 0, in_range = 0;
  uint64_t count = 0;
  overlay_loader_cps_probe_get(&pc, &count, &chosen, &ci, &nranges, &matched, &outcome, &in_range);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"probe_pc\":\"0x%08X\",\"count\":%llu,\"chosen_addr\":\"0x%08X\",\"ci\":%d,"
      "\"chosen_nranges\":%d,\"cands_in_range\":%d,\"crc_matched\":%d,\"outcome\":%d}\n",
      id, pc, ull(count), chosen, static_cast<int>(ci), static_cast<int>(nranges), static_cast<int>(in_range),
      static_cast<int>(matched), static_cast<int>(outcome));
}

void handle_overlay_capture_dump(int id, const char*) {
  std::string why;
  if (overlay_capture_write_json(&why) < 0)
    return debug_server_send_error(
        id, (std::string("cannot write the capture store ") + overlay_capture_path() + ": " + why).c_str());
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capture_entries\":%d}\n", id, overlay_capture_count());
}

void handle_overlay_static_entries(int id, const char*) {
  debug_server_send_error(id, "no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)");
}

// ---- Status -------------------------------------------------------------------------------

void handle_overlay_loader_status(int id, const char*) {
  uint32_t active = 0, registered = 0, regions_checked = 0, last_crc = 0, file_found = 0;
  char cache_dir[512] = {}, game_id[64] = {};
  uint32_t checked[8] = {};
  int32_t checked_count = 0;
  overlay_loader_get_status(&active, &registered, &regions_checked, cache_dir, sizeof cache_dir, game_id,
                            sizeof game_id, checked, 8, &checked_count, &last_crc, &file_found);
  // Every text from the loader is escaped: a quote or a control character in
  // a folder name, game id or message must not break the reply.
  char cache_esc[767], game_esc[384], msg_esc[511];
  json_escape_string(cache_esc, sizeof cache_esc, cache_dir);
  json_escape_string(game_esc, sizeof game_esc, game_id);
  json_escape_string(msg_esc, sizeof msg_esc, overlay_loader_last_msg());
  DebugReplyText r(4096);
  r.add("{\"id\":%d,\"ok\":true,\"active\":%d,\"registered\":%d,\"regions_checked\":%d,\"last_crc\":\"0x%08X\","
        "\"file_found\":%d,\"cache_dir\":\"%s\",\"game_id\":\"%s\",\"last_msg\":\"%s\"",
        id, static_cast<int>(active), static_cast<int>(registered), static_cast<int>(regions_checked), last_crc,
        static_cast<int>(file_found), cache_esc, game_esc, msg_esc);
  if (checked_count > 0) {
    r.add(",\"checked\":[");
    for (int i = 0; i < std::min<int32_t>(checked_count, 8); ++i) r.add("%s\"0x%08X\"", i ? "," : "", checked[i]);
    r.add("]");
  }
  int32_t loads = 0, invalidations = 0, unregistered = 0, regions = 0, revalidations = 0;
  uint64_t native = 0, fallback = 0, stale = 0;
  uint32_t write_pc = 0, write_addr = 0, write_size = 0;
  overlay_loader_get_counters(&loads, &invalidations, &unregistered, &native, &fallback, &stale, &write_pc,
                              &write_addr, &write_size, &regions, &revalidations);
  r.add(",\"regions\":%d,\"loads\":%u,\"invalidations\":%u,\"revalidations\":%u,\"unregistered_funcs\":%u,"
        "\"dispatch_native\":%llu,\"dispatch_interp_fallback\":%llu,\"stale_blocked\":%llu,"
        "\"last_write_pc\":\"0x%08X\",\"last_write_addr\":\"0x%08X\",\"last_write_size\":%u",
        regions, static_cast<unsigned>(loads), static_cast<unsigned>(invalidations),
        static_cast<unsigned>(revalidations), static_cast<unsigned>(unregistered), ull(native), ull(fallback),
        ull(stale), write_pc, write_addr, write_size);
  int32_t r0_valid = 0, r0_writes = 0, reval_attempts = 0, reval_miss = 0;
  int32_t r0_fn_lo = 0, r0_fn_hi = 0;
  uint32_t r0_crc = 0, last_reval = 0;
  overlay_loader_get_reload_debug(&r0_valid, &r0_writes, &r0_fn_lo, &r0_fn_hi, &r0_crc, &reval_attempts,
                                  &reval_miss, &last_reval);
  r.add(",\"r0_valid\":%d,\"r0_writes_since_invalid\":%u,\"r0_fn_lo\":\"0x%08X\",\"r0_fn_hi\":\"0x%08X\","
        "\"r0_crc_live\":\"0x%08X\",\"reval_attempts\":%u,\"reval_crc_miss\":%u,\"last_reval_crc\":\"0x%08X\","
        "\"gen_fastpath\":%llu,\"range_links\":%d,\"range_index_overflow\":%d,\"lazy_manifests\":%d,"
        "\"lazy_manifest_overflow\":%d,\"candidate_overflow\":%llu,\"pair_aliases\":%llu,"
        "\"segment_alias_interp\":%llu,\"segment_native\":%llu",
        r0_valid, static_cast<unsigned>(r0_writes), static_cast<uint32_t>(r0_fn_lo), static_cast<uint32_t>(r0_fn_hi),
        r0_crc, static_cast<unsigned>(reval_attempts), static_cast<unsigned>(reval_miss), last_reval,
        ull(overlay_loader_gen_fastpath()), static_cast<int>(overlay_loader_range_link_count()),
        overlay_loader_range_index_overflow(), overlay_loader_lazy_manifest_count(),
        overlay_loader_lazy_manifest_overflow(), ull(overlay_loader_candidate_overflow()),
        ull(overlay_loader_pair_aliases()), ull(overlay_loader_segment_alias_interp()),
        ull(overlay_loader_segment_native()));
  PsxDeliveryDiag d{};
  psx_interrupt_delivery_diag(&d);
  r.add(",\"irq_need_defer\":%llu,\"irq_need_delivery\":%llu,\"irq_skip_none\":%llu,\"irq_skip_sr\":%llu,"
        "\"irq_skip_cooldown\":%llu,\"irq_skip_nested\":%llu",
        ull(d.deferred_needed), ull(d.interrupt_needed), ull(d.skipped_none), ull(d.skipped_sr),
        ull(d.skipped_cooldown), ull(d.skipped_nested));
  uint64_t ci[6] = {};
  overlay_loader_get_ci_skip_diag(&ci[0], &ci[1], &ci[2], &ci[3], &ci[4], &ci[5]);
  r.add(",\"ci_skip_unit\":%llu,\"ci_skip_supp\":%llu,\"ci_skip_none\":%llu,\"ci_skip_sr\":%llu,"
        "\"ci_skip_deliv\":%llu,\"ci_enter\":%llu,\"call_unit_depth\":%d",
        ull(ci[0]), ull(ci[1]), ull(ci[2]), ull(ci[3]), ull(ci[4]), ull(ci[5]), overlay_loader_call_unit_depth());
  r.add(",\"image_warm_loaded\":%ld,\"image_warm_pending\":%ld}\n", static_cast<long>(g_overlay_image_warm_loaded),
        static_cast<long>(g_overlay_image_warm_pending));
  debug_server_send_line(r.text.c_str());
}

void handle_overlay_status(int id, const char*) {
  int open = 0, slot = 0, unavailable = 0;
  psx_savestate_menu_get_state(&open, &slot, &unavailable);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"save_menu_open\":%s,\"save_slot\":%d,\"save_unavailable\":%s,\"rewind_open\":%s,"
      "\"rewind_blocked\":%s}",
      id, flag(open), slot, flag(unavailable), flag(psx_rewind_is_open()), flag(psx_rewind_title_blocked()));
}

// ---- Dirty RAM pages to files ---------------------------------------------------------------

void handle_overlay_dump(int id, const char* request) {
  uint64_t lo = 0x98000;
  json_get_num(request, "lo", &lo);
  char dir_text[512];
  const bool given = json_get_str(request, "dir", dir_text, sizeof dir_text) != nullptr;
  const std::string received = given && dir_text[0] ? dir_text : "overlays";
  std::string dir, error;
  if (!debug_server_resolve_path(received.c_str(), "overlays", &dir, &error))
    return debug_server_send_error(id, error.c_str());
  if (!debug_server_make_dir(dir, &error))
    return debug_server_send_error(id, ("cannot create " + received + ": " + error).c_str());

  const uint64_t pages = 32ull * dirty_ram_get_bitmap_word_count();
  auto dirty = [](uint64_t p) {
    return ((dirty_ram_get_bitmap_word(static_cast<uint32_t>(p / 32)) >> (p % 32)) & 1u) != 0;
  };
  const uint8_t* ram = memory_get_ram_ptr();
  // The list stops before the reply would outgrow 65,536 bytes, so a long
  // list of runs still closes as valid JSON.
  constexpr size_t kReplyMax = 65536;
  constexpr size_t kRegionMax = 96;
  DebugReplyText r(kReplyMax);
  r.add("{\"id\":%d,\"ok\":true,\"regions\":[", id);
  bool first = true;
  for (uint64_t p = lo >> 12; p < pages;) {
    if (!dirty(p)) {
      ++p;
      continue;
    }
    const uint64_t start = p;
    while (p < pages && dirty(p)) ++p;
    if (r.text.size() + kRegionMax + 4 > kReplyMax) break;
    const uint32_t offset = static_cast<uint32_t>(start * 4096);
    const uint32_t size = static_cast<uint32_t>((p - start) * 4096);
    const uint32_t crc = ram ? crc32_compute(ram + offset, size) : 0;
    char name[16];
    std::snprintf(name, sizeof name, "%08X.bin", crc);
    if (ram && !debug_server_write_file(dir + "/" + name,
                                        std::string_view(reinterpret_cast<const char*>(ram + offset), size), &error))
      return debug_server_send_error(id, ("cannot write " + received + "/" + name + ": " + error).c_str());
    r.add("%s{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%08X\",\"file\":\"%s\"}", first ? "" : ",", offset, size,
          crc, name);
    first = false;
  }
  r.add("]}\n");
  debug_server_send_line(r.text.c_str());
}

// ---- Automatic compilation -----------------------------------------------------------------

void handle_autocompile_run(int id, const char*) {
  const CodeProvider* p = code_provider_active();
  const int started = p && p->request ? p->request() : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":\"%s\"}\n", id, started,
                        p && p->name ? p->name : "");
}

char s_compile_buf[4096];

void handle_autocompile_status(int id, const char*) {
  int enabled = 0, active = 0, write_state = 0, job_pending = 0, provider_pending = 0;
  uint32_t triggers = 0, backoff = 0, futile = 0, job_attempts = 0, provider_attempts = 0;
  uint64_t last_pressure = 0;
  overlay_autocapture_get_status(&enabled, &triggers, &last_pressure);
  overlay_autocapture_get_futility(&backoff, &futile);
  overlay_autocapture_get_gates(&active, &write_state, &job_pending, &job_attempts, &provider_pending,
                                &provider_attempts);
  const uint64_t since = overlay_autocapture_ms_since_sample();
  const int wedged = enabled && since > 30000 ? 1 : 0;
  s_compile_buf[0] = '\0';
  autocompile_status_json(s_compile_buf, sizeof s_compile_buf);
  if (s_compile_buf[0] == '\0') std::snprintf(s_compile_buf, sizeof s_compile_buf, "{}");
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%d,\"triggers\":%u,\"futile_skips\":%u,\"backoff_mult\":%u,"
      "\"last_pressure\":%llu,\"last_insns_pressure\":%llu,\"autocapture\":{\"wedged\":%d,\"gate\":\"%s\","
      "\"ms_since_sample\":%llu,\"capture_active\":%d,\"write_state\":%d,\"write_job_pending\":%d,"
      "\"write_job_attempts\":%u,\"provider_pending\":%d,\"provider_attempts\":%u},\"compile\":%s}\n",
      id, enabled, triggers, futile, backoff, ull(last_pressure), ull(overlay_autocapture_last_insns_delta()), wedged,
      overlay_autocapture_gate_name(), ull(since), active, write_state, job_pending, job_attempts, provider_pending,
      provider_attempts, s_compile_buf);
}

}  // namespace

const DebugCommand kOverlayCommands[] = {
    {"overlay_loader_status", handle_overlay_loader_status},
    {"overlay_candidates", handle_overlay_candidates},
    {"overlay_rescan", handle_overlay_rescan},
    {"overlay_native_on", handle_overlay_native_on},
    {"overlay_native_off", handle_overlay_native_off},
    {"overlay_native_block", handle_overlay_native_block},
    {"overlay_native_ring", handle_overlay_native_ring},
    {"overlay_native_event_granularity", handle_overlay_native_event_granularity},
    {"overlay_diff_on", handle_overlay_diff_on},
    {"overlay_diff_off", handle_overlay_diff_off},
    {"overlay_shadow_dump", handle_overlay_shadow_dump},
    {"overlay_shadow_detail", handle_overlay_shadow_detail},
    {"overlay_fp_dump", handle_overlay_fp_dump},
    {"overlay_cps_probe", handle_overlay_cps_probe},
    {"overlay_irq_suppress_on", handle_overlay_irq_suppress_on},
    {"overlay_irq_suppress_off", handle_overlay_irq_suppress_off},
    {"overlay_irq_ratelimit", handle_overlay_irq_ratelimit},
    {"overlay_capture_dump", handle_overlay_capture_dump},
    {"overlay_dump", handle_overlay_dump},
    {"overlay_static_entries", handle_overlay_static_entries},
    {"overlay_status", handle_overlay_status},
    {"autocompile_run", handle_autocompile_run},
    {"autocompile_status", handle_autocompile_status},
    {nullptr, nullptr}};
