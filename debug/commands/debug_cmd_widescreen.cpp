// Widescreen commands: the squash aspect, the cull margin, native-wide HUD
// handling, tag statistics, the UI groups of the last list walk and the
// drawing-command census.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <memory>
#include <new>
#include <string>

#include "debug/commands/debug_commands.h"
#include "debug/commands/debug_families.h"
#include "debug/debug_json.h"
#include "debug/debug_server.h"
#include "exec/gte.h"
#include "gpu/gpu_render.h"
#include "render/gl/gl_renderer.h"
#include "render/sw/sw_renderer.h"
#include "exec/ws_backdrop_classifier.h"
#include "widescreen/ws_bg2d.h"
#include "widescreen/ws_census.h"
#include "widescreen/ws_cone.h"
#include "widescreen/ws_evidence.h"
#include "widescreen/ws_host.h"
#include "widescreen/ws_state.h"
#include "widescreen/ws_tags.h"
#include "widescreen/ws_ui_prepass.h"

namespace {

using ull = unsigned long long;

// Both terms are required and must be positive, so there is no query form. The reply repeats the
// request and reads nothing back.
void handle_ws_aspect(int id, const char* request) {
  const int num = json_get_int(request, "num", 0), den = json_get_int(request, "den", 0);
  if (num <= 0 || den <= 0) return debug_server_send_error(id, "need num>0 den>0 (4 3 = squash off)");
  gte_set_display_aspect(num, den);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d}", id, num, den);
}

// The key is required here: a missing one gives -1 and an error, and any positive value counts as
// 1.
void handle_ws_hud_mode(int id, const char* request) {
  const int tag_rects = json_get_int(request, "tag_rects", -1);
  if (tag_rects < 0) return debug_server_send_error(id, "missing tag_rects (0|1)");
  gpu_ws_set_nw_hud_tag_rects(tag_rects ? 1 : 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id, tag_rects ? 1 : 0);
}

// The default of -2 lies just below the lowest valid value, because -1 already means "clear the
// override". The margins are read after the override is set, so the reply shows its effect at
// once.
void handle_ws_margin(int id, const char* request) {
  const int value = json_get_int(request, "value", -2);
  if (value < -1) return debug_server_send_error(id, "missing value (>=0 to force, -1 to clear)");
  gpu_ws_set_margin_override(value);
  int x_margin = 0, activation_margin = 0, active = 0;
  ws_margin_debug(&x_margin, &activation_margin, &active);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"activation_margin\":%d,\"active\":%d}", id, value,
      x_margin, activation_margin, active);
}

// The odd default is needed because small negative values have meanings of their own. A request
// without m only reports the margin in force.
void handle_ws_backdrop_margin(int id, const char* request) {
  const int m = json_get_int(request, "m", -123456789);
  if (m != -123456789) g_ws_bd_margin = m;
  const int v = g_ws_bd_margin;
  // The test for -2 must come before the one for negatives, or "adaptive" would never be chosen.
  // So -2 is adaptive, -1 or -3 whole-row, 0 off and 8 widen-cols.
  const char* mode = v == -2 ? "adaptive" : v < 0 ? "whole-row" : v == 0 ? "off" : "widen-cols";
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, v, mode);
}

// Returns its own string, not a shared buffer, so that several results can be used within one send
// call.
std::string stats_json(const WsTagStats& s) {
  // The fixed text takes 100 characters, five 64-bit counters at most 20 each and two frame
  // numbers at most 10 each. That makes 220 plus the terminator, so 256 is enough; a new field
  // must be added to this sum.
  char text[256];
  std::snprintf(text, sizeof text,
                "{\"tag_calls\":%llu,\"tag_rejected\":%llu,\"hit\":%llu,\"stale\":%llu,\"guard_mismatch\":%llu,"
                "\"last_tag_frame\":%u,\"last_hit_frame\":%u}",
                static_cast<ull>(s.tag_calls), static_cast<ull>(s.tag_rejected), static_cast<ull>(s.hit),
                static_cast<ull>(s.stale), static_cast<ull>(s.guard_mismatch), s.last_tag_frame, s.last_hit_frame);
  return text;
}

void handle_ws_tag_stats(int id, const char*) {
  WsTagStats hud{}, background{};
  gpu_ws_get_tag_stats(&hud, &background);
  uint64_t hud_roles = 0, world_roles = 0;
  gpu_ws_get_role_stats(&hud_roles, &world_roles);
  const WsTagStats zero{};  // roles keep no statistics
  // The temporary strings behind the c_str pointers live until the end of this whole statement, so
  // they are still valid while the reply is being formatted.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"hud\":%s,\"background\":%s,\"hud_roles\":%s,"
                        "\"world_roles\":%s}",
                        id, static_cast<ull>(ws_frame_now()), stats_json(hud).c_str(),
                        stats_json(background).c_str(), stats_json(zero).c_str(), stats_json(zero).c_str());
}

// Builds a large reply in one buffer: the opening members first, then the members written by the
// list walk's reporter directly behind them, so nothing has to be copied.
void handle_ws_ui_groups(int id, const char*) {
  constexpr int kSize = 524288;
  // Half a mebibyte is too much for the stack. The nothrow form returns null on failure, which is
  // answered with an error instead of an exception.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kSize]);
  if (!buffer) return debug_server_send_error(id, "alloc failed");
  int head = std::snprintf(buffer.get(), kSize, "{\"id\":%d,\"ok\":true,", id);
  const int n = psx_ws_ui_groups_json(buffer.get() + head, kSize - head - 4);
  // Steps to the last character the reporter counted, not past it, so that the closing brace
  // replaces it. With a head of 20 and n of 100 the brace lands at index 119.
  head += n > 0 ? n - 1 : 0;
  // Two bytes are copied: the brace and the terminator that ends the string for the send call.
  std::memcpy(buffer.get() + head, "}", 2);
  debug_server_send_line(buffer.get());
}

// Has two forms. Action "on" or "off" switches the recording and returns; any other or missing
// action falls through to a dump, which needs start and end.
void handle_ws_census(int id, const char* request) {
  char action[16] = "";
  json_get_str(request, "action", action, sizeof action);
  if (std::strcmp(action, "on") == 0 || std::strcmp(action, "off") == 0) {
    // Only "on" and "off" reach this line, and their second letter tells them apart.
    const int on = action[1] == 'n';
    gpu_ws_census_set(on);
    return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%llu}", id, on,
                                 static_cast<ull>(gpu_ws_census_seq()));
  }
  const int start = json_get_int(request, "start", -1), end = json_get_int(request, "end", -1);
  // Both ends are required, and a negative value counts as missing, so the casts to unsigned below
  // cannot wrap.
  if (start < 0 || end < 0) return debug_server_send_error(id, "missing start/end (or action on|off)");
  char out[256] = "psx_census.csv";
  json_get_str(request, "out", out, sizeof out);
  // An empty out value is replaced by the default name, so the dump is never given an empty one.
  if (!out[0]) std::strcpy(out, "psx_census.csv");
  // Only a bare file name, written inside the data folder.
  const std::string folder = debug_server_data_dir().empty() ? "." : debug_server_data_dir();
  const int rows = gpu_ws_census_dump(static_cast<uint32_t>(start), static_cast<uint32_t>(end), folder.c_str(), out);
  if (rows < 0) return debug_server_send_error(id, "census dump: cannot open file");
  // The name comes from the request and is sent back, so it is escaped first. The size leaves room
  // for all 255 characters to double to 510.
  char name[600];
  json_escape_string(name, sizeof name, out);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"rows\":%d,\"path\":\"%s\",\"seq\":%llu}", id, rows, name,
                        static_cast<ull>(gpu_ws_census_seq()));
}

// Used as the default where negative numbers are legal values. It is private to this file, so the
// constant of the same name in the video commands may hold a different number.
constexpr int kAbsent = -123456789;

// Every threshold other than the marker is passed on, negative ones included. The reply reads the
// threshold back and adds the depth statistics, which help in choosing a value.
void handle_ws_far_threshold(int id, const char* request) {
  const int t = json_get_int(request, "t", kAbsent);
  if (t != kAbsent) gte_ws_set_far_threshold(t);
  int mn = 0, mx = 0, n = 0, far = 0;
  gte_ws_get_sz_stats(&mn, &mx, &n, &far);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%d,\"sz_max\":%d,\"sz_n\":%u,\"sz_far\":%u}",
                        id, gte_ws_get_far_threshold(), mn, mx, static_cast<unsigned>(n), static_cast<unsigned>(far));
}

// A request without keys is not a query here: the defaults switch the expansion on at 16:9. To
// switch it off, send on as 0.
void handle_ws_dome(int id, const char* request) {
  const int on = json_get_int(request, "on", 1), num = json_get_int(request, "num", 16),
            den = json_get_int(request, "den", 9);
  gte_ws_set_dome_expand(on, num, den);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%d,\"den\":%d}", id, on ? 1 : 0, num, den);
}

// A missing on leaves the probe as it is and only dumps, so one request can start the probe and
// later ones read it. The thr key matters only together with on.
void handle_ws_dome_probe(int id, const char* request) {
  const int on = json_get_int(request, "on", -1), thr = json_get_int(request, "thr", -1);
  if (on >= 0) gte_dome_probe(on, thr);
  uint32_t ra[48], counts[48], largest[48];
  // The result is held within 0..48: a negative count would break the loops, and one above 48
  // would run past the three arrays.
  const int n = std::max(0, std::min(48, gte_dome_probe_dump(ra, counts, largest, 48)));
  // Largest count first; equal counts keep slot order.
  for (int i = 1; i < n; ++i)
    for (int k = i; k > 0 && counts[k] > counts[k - 1]; --k) {
      // The three arrays describe the same slot and must be swapped together. Counts of 3, 9, 9
      // become 9, 9, 3, and the strict comparison keeps the first 9 ahead of the second.
      std::swap(counts[k], counts[k - 1]);
      std::swap(ra[k], ra[k - 1]);
      std::swap(largest[k], largest[k - 1]);
    }
  char text[4096];
  int len = std::snprintf(text, sizeof text, "{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[", id, n);
  // An entry takes at most 56 characters, so 48 of them need 2688 and the full list fits. The
  // length limit becomes important if the arrays or the fields grow.
  for (int i = 0; i < n && len < 4016; ++i)
    len += std::snprintf(text + len, sizeof text - static_cast<size_t>(len), "%s{\"ra\":\"0x%08X\",\"n\":%u,\"max_sz\":%d}",
                         i ? "," : "", ra[i], counts[i], static_cast<int>(largest[i]));
  std::snprintf(text + len, sizeof text - static_cast<size_t>(len), "]}");
  debug_server_send_line(text);
}

// Assembled like the reply of handle_ws_ui_groups, with the ring's reporter writing behind the
// opening members and a smaller buffer of 64 KiB.
void handle_ws_backdrop_ring(int id, const char*) {
  constexpr int kSize = 65536;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kSize]);
  if (!buffer) return debug_server_send_error(id, "alloc failed");
  int head = std::snprintf(buffer.get(), kSize, "{\"id\":%d,\"ok\":true,", id);
  const int n = psx_ws_backdrop_ring_json(buffer.get() + head, kSize - head - 4);
  // The closing brace again takes the place of the last character written, hence n - 1.
  head += n > 0 ? n - 1 : 0;
  std::memcpy(buffer.get() + head, "}", 2);
  debug_server_send_line(buffer.get());
}

// The address arrives as hexadecimal text, with or without 0x, and must name a configured site.
// The counters come back as one snapshot, so the effect of a scene is the difference between two
// queries.
void handle_ws_aspect_cone_site(int id, const char* request) {
  char text[32] = "";
  if (!json_get_str(request, "address", text, sizeof text) || !text[0])
    return debug_server_send_error(id, "missing address");
  const char* digits = (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) ? text + 2 : text;
  // strtoul stops at the first character that is not a hex digit and gives 0 when there is none,
  // so such text ends up as a lookup of address 0.
  const uint32_t address = static_cast<uint32_t>(std::strtoul(digits, nullptr, 16));
  WsAspectConeSiteDebug d{};
  if (!gpu_ws_get_aspect_cone_site_debug(address, &d))
    return debug_server_send_error(id, "aspect-cone site not configured");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"address\":\"0x%08X\",\"calls\":%llu,\"identity_43\":%llu,"
                        "\"vanilla_keep\":%llu,\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,"
                        "\"outside_reject\":%llu,\"queue_reject\":%llu}",
                        id, d.address, static_cast<ull>(d.calls), static_cast<ull>(d.identity_43),
                        static_cast<ull>(d.vanilla_keep), static_cast<ull>(d.visible_keep),
                        static_cast<ull>(d.guard_keep), static_cast<ull>(d.hysteresis_keep),
                        static_cast<ull>(d.outside_reject), static_cast<ull>(d.queue_reject));
}

// Both settings are applied before anything is read, so the reply describes the state after the
// change. The switch goes through a host hook that may be unset, in which case on does nothing and
// native_wide reads 0.
void handle_ws_nw(int id, const char* request) {
  const DebugVideoLink& video = debug_video_link();
  const int on = json_get_int(request, "on", -1);
  const int correction = json_get_int(request, "projection_correction", -1);
  if (on >= 0 && video.set_native_wide) video.set_native_wide(on);
  if (correction >= 0) psx_mod_set_native_wide_projection_correction(correction);
  WsDebugInfo info{};
  gpu_ws_get_debug(&info);
  uint64_t vertices = 0;
  const int corrected = gpu_ws_native_wide_projection_correction(&vertices);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d,\"projection_correction\":%d,"
      "\"projection_vertices\":%llu,\"nclip_rescues\":%llu,\"oversize_triangles\":%llu}",
      id, video.native_wide ? video.native_wide() : 0, info.mode, info.nw_extra, corrected,
      static_cast<ull>(vertices), static_cast<ull>(gpu_ws_native_wide_nclip_rescues()),
      static_cast<ull>(gl_renderer_wide_triangle_recovery_count()));
}

// With the software renderer drawing, the gate snapshot is its own: the
// backdrop primitives it stretched in the last frame and its wide surface.
void software_gate(GlBackdropGate* g) {
  // For the other backends the snapshot stays as the caller filled it. Call this after
  // gl_renderer_backdrop_stretch, which fills the same struct and would otherwise overwrite these
  // values.
  if (gr_backend() != 0) return;
  sw_wide_backdrop_counts(&g->applied, &g->prims);
  g->wide_w = sw_wide_width();
  int base = 0, off = 0;
  g->wide_cur = sw_wide_current(&base, &off);
  g->base = base;
  g->off = off;
}

// Each missing key is passed as -1, so a request without keys changes nothing. The call returns
// the four settings in v, in the order on, pct, thresh, mode, together with the gate snapshot.
void handle_ws_backdrop_stretch(int id, const char* request) {
  int v[4];
  GlBackdropGate g{};
  gl_renderer_backdrop_stretch(json_get_int(request, "on", -1), json_get_int(request, "pct", -1),
                               json_get_int(request, "thresh", -1), json_get_int(request, "mode", -1), v, &g);
  software_gate(&g);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,\"dbg\":{\"applied\":%d,"
      "\"prims\":%d,\"wide_cur\":%d,\"base\":%d,\"wide_w\":%d,\"off\":%d,\"bd_lo\":\"%08x\",\"bd_hi\":\"%08x\","
      "\"src_lo\":\"%08x\",\"src_hi\":\"%08x\"}}",
      id, v[0], v[1], v[2], v[3], g.applied, g.prims, g.wide_cur, g.base, g.wide_w, g.off, g_ws_backdrop_lo,
      g_ws_backdrop_hi, g_bdg_src_lo, g_bdg_src_hi);
}

// A hexadecimal text key (an optional 0x), or false when absent or empty.
bool hex_key(const char* request, const char* key, uint32_t* out) {
  // On false the output is left untouched, so callers must act on the result and not on the value.
  char text[40] = "";
  if (!json_get_str(request, key, text, sizeof text) || !text[0]) return false;
  const char* digits = (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) ? text + 2 : text;
  *out = static_cast<uint32_t>(std::strtoul(digits, nullptr, 16));
  return true;
}

// Narrows the stretch to chosen primitives by address range and clut for debugging. It works
// through shared globals that are read back for the reply, so values left out of a request stay in
// force from earlier ones.
void handle_ws_dbg_stretch(int id, const char* request) {
  const int mode = json_get_int(request, "mode", -1), pct = json_get_int(request, "pct", -1);
  if (mode >= 0) g_dbg_mode = mode;
  int v[4];
  GlBackdropGate g{};
  // Any mode of 0 or more also switches the stretch on and puts the stretch's own mode at 1; the
  // mode from the request lives in g_dbg_mode. The threshold is always left alone.
  gl_renderer_backdrop_stretch(mode >= 0 ? 1 : -1, pct, -1, mode >= 0 ? 1 : -1, v, &g);
  software_gate(&g);
  uint32_t value = 0;
  // The mask drops the top three address bits, so mirrored addresses compare equal: 0x80012345
  // becomes 0x00012345. These lines run after the gate snapshot, so applied in the reply predates
  // a range set by the same request.
  if (hex_key(request, "lo", &value)) g_dbg_lo = value & 0x1FFFFFFFu;
  if (hex_key(request, "hi", &value)) g_dbg_hi = value & 0x1FFFFFFFu;
  if (hex_key(request, "clut", &value)) g_dbg_clut = static_cast<uint16_t>(value);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08x\",\"hi\":\"%08x\","
      "\"clut\":\"%04x\",\"matched\":%d,\"matched_tagged\":%d,\"applied\":%d}",
      id, g_dbg_mode, v[0], v[1], g_dbg_lo, g_dbg_hi, static_cast<unsigned>(g_dbg_clut), g_dbg_matched,
      g_dbg_matched_tagged, g.applied);
}

// The validation runs only on request. Without it the reply shows a total of 0 and a bad count of
// -1, which tells "not checked" from "checked, none bad".
void handle_trv6_freshfix(int id, const char* request) {
  const int on = json_get_int(request, "on", -1), validate = json_get_int(request, "validate", 0);
  if (on >= 0) gpu_ws_trv6_set_freshfix(on);
  int total = 0, bad = -1;
  if (validate > 0) total = gpu_ws_trv6_validate(&bad);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%ld,\"validate_total\":%d,"
      "\"validate_bad\":%d}",
      id, gpu_ws_trv6_freshfix_get(), static_cast<long>(gpu_ws_trv6_refill_cols()), total, bad);
}

// The mode is passed on as given and then read back, so the reply shows the value the renderer
// kept.
void handle_gl_ws_ablate(int id, const char* request) {
  const int mode = json_get_int(request, "mode", -1);
  if (mode >= 0) gl_renderer_set_ws_ablate(mode);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gl_renderer_get_ws_ablate());
}

}  // namespace

// The null pair ends the table, as in the video commands. An entry placed after it would not be
// found by a search that stops there.
const DebugCommand kWidescreenCommands[] = {{"ws_aspect", handle_ws_aspect},
                                            {"ws_hud_mode", handle_ws_hud_mode},
                                            {"ws_margin", handle_ws_margin},
                                            {"ws_backdrop_margin", handle_ws_backdrop_margin},
                                            {"ws_tag_stats", handle_ws_tag_stats},
                                            {"ws_ui_groups", handle_ws_ui_groups},
                                            {"ws_census", handle_ws_census},
                                            {"ws_far_threshold", handle_ws_far_threshold},
                                            {"ws_dome", handle_ws_dome},
                                            {"ws_dome_probe", handle_ws_dome_probe},
                                            {"ws_backdrop_ring", handle_ws_backdrop_ring},
                                            {"ws_aspect_cone_site", handle_ws_aspect_cone_site},
                                            {"ws_nw", handle_ws_nw},
                                            {"ws_backdrop_stretch", handle_ws_backdrop_stretch},
                                            {"ws_dbg_stretch", handle_ws_dbg_stretch},
                                            {"trv6_freshfix", handle_trv6_freshfix},
                                            {"gl_ws_ablate", handle_gl_ws_ablate},
                                            {nullptr, nullptr}};
