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

#include "debug/commands/debug_families.h"
#include "debug/debug_json.h"
#include "debug/debug_server.h"
#include "exec/gte.h"
#include "render/wide/ws_census.h"
#include "render/wide/ws_cone.h"
#include "render/wide/ws_evidence.h"
#include "render/wide/ws_state.h"
#include "render/wide/ws_tags.h"
#include "render/wide/ws_ui_prepass.h"

namespace {

using ull = unsigned long long;

void handle_ws_aspect(int id, const char* request) {
  const int num = json_get_int(request, "num", 0), den = json_get_int(request, "den", 0);
  if (num <= 0 || den <= 0) return debug_server_send_error(id, "need num>0 den>0 (4 3 = squash off)");
  gte_set_display_aspect(num, den);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d}", id, num, den);
}

void handle_ws_hud_mode(int id, const char* request) {
  const int tag_rects = json_get_int(request, "tag_rects", -1);
  if (tag_rects < 0) return debug_server_send_error(id, "missing tag_rects (0|1)");
  gpu_ws_set_nw_hud_tag_rects(tag_rects ? 1 : 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id, tag_rects ? 1 : 0);
}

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

void handle_ws_backdrop_margin(int id, const char* request) {
  const int m = json_get_int(request, "m", -123456789);
  if (m != -123456789) g_ws_bd_margin = m;
  const int v = g_ws_bd_margin;
  const char* mode = v == -2 ? "adaptive" : v < 0 ? "whole-row" : v == 0 ? "off" : "widen-cols";
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, v, mode);
}

std::string stats_json(const WsTagStats& s) {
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
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"hud\":%s,\"background\":%s,\"hud_roles\":%s,"
                        "\"world_roles\":%s}",
                        id, static_cast<ull>(ws_frame_now()), stats_json(hud).c_str(),
                        stats_json(background).c_str(), stats_json(zero).c_str(), stats_json(zero).c_str());
}

void handle_ws_ui_groups(int id, const char*) {
  constexpr int kSize = 524288;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kSize]);
  if (!buffer) return debug_server_send_error(id, "alloc failed");
  int head = std::snprintf(buffer.get(), kSize, "{\"id\":%d,\"ok\":true,", id);
  const int n = psx_ws_ui_groups_json(buffer.get() + head, kSize - head - 4);
  head += n > 0 ? n - 1 : 0;
  std::memcpy(buffer.get() + head, "}", 2);
  debug_server_send_line(buffer.get());
}

void handle_ws_census(int id, const char* request) {
  char action[16] = "";
  json_get_str(request, "action", action, sizeof action);
  if (std::strcmp(action, "on") == 0 || std::strcmp(action, "off") == 0) {
    const int on = action[1] == 'n';
    gpu_ws_census_set(on);
    return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%llu}", id, on,
                                 static_cast<ull>(gpu_ws_census_seq()));
  }
  const int start = json_get_int(request, "start", -1), end = json_get_int(request, "end", -1);
  if (start < 0 || end < 0) return debug_server_send_error(id, "missing start/end (or action on|off)");
  char out[256] = "psx_census.csv";
  json_get_str(request, "out", out, sizeof out);
  if (!out[0]) std::strcpy(out, "psx_census.csv");
  // Only a bare file name, written inside the data folder.
  const std::string folder = debug_server_data_dir().empty() ? "." : debug_server_data_dir();
  const int rows = gpu_ws_census_dump(static_cast<uint32_t>(start), static_cast<uint32_t>(end), folder.c_str(), out);
  if (rows < 0) return debug_server_send_error(id, "census dump: cannot open file");
  char name[600];
  json_escape_string(name, sizeof name, out);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"rows\":%d,\"path\":\"%s\",\"seq\":%llu}", id, rows, name,
                        static_cast<ull>(gpu_ws_census_seq()));
}

constexpr int kAbsent = -123456789;

void handle_ws_far_threshold(int id, const char* request) {
  const int t = json_get_int(request, "t", kAbsent);
  if (t != kAbsent) gte_ws_set_far_threshold(t);
  int mn = 0, mx = 0, n = 0, far = 0;
  gte_ws_get_sz_stats(&mn, &mx, &n, &far);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%d,\"sz_max\":%d,\"sz_n\":%u,\"sz_far\":%u}",
                        id, gte_ws_get_far_threshold(), mn, mx, static_cast<unsigned>(n), static_cast<unsigned>(far));
}

void handle_ws_dome(int id, const char* request) {
  const int on = json_get_int(request, "on", 1), num = json_get_int(request, "num", 16),
            den = json_get_int(request, "den", 9);
  gte_ws_set_dome_expand(on, num, den);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%d,\"den\":%d}", id, on ? 1 : 0, num, den);
}

void handle_ws_dome_probe(int id, const char* request) {
  const int on = json_get_int(request, "on", -1), thr = json_get_int(request, "thr", -1);
  if (on >= 0) gte_dome_probe(on, thr);
  uint32_t ra[48], counts[48], largest[48];
  const int n = std::max(0, std::min(48, gte_dome_probe_dump(ra, counts, largest, 48)));
  // Largest count first; equal counts keep slot order.
  for (int i = 1; i < n; ++i)
    for (int k = i; k > 0 && counts[k] > counts[k - 1]; --k) {
      std::swap(counts[k], counts[k - 1]);
      std::swap(ra[k], ra[k - 1]);
      std::swap(largest[k], largest[k - 1]);
    }
  char text[4096];
  int len = std::snprintf(text, sizeof text, "{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[", id, n);
  for (int i = 0; i < n && len < 4016; ++i)
    len += std::snprintf(text + len, sizeof text - static_cast<size_t>(len), "%s{\"ra\":\"0x%08X\",\"n\":%u,\"max_sz\":%d}",
                         i ? "," : "", ra[i], counts[i], static_cast<int>(largest[i]));
  std::snprintf(text + len, sizeof text - static_cast<size_t>(len), "]}");
  debug_server_send_line(text);
}

void handle_ws_backdrop_ring(int id, const char*) {
  constexpr int kSize = 65536;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kSize]);
  if (!buffer) return debug_server_send_error(id, "alloc failed");
  int head = std::snprintf(buffer.get(), kSize, "{\"id\":%d,\"ok\":true,", id);
  const int n = psx_ws_backdrop_ring_json(buffer.get() + head, kSize - head - 4);
  head += n > 0 ? n - 1 : 0;
  std::memcpy(buffer.get() + head, "}", 2);
  debug_server_send_line(buffer.get());
}

void handle_ws_aspect_cone_site(int id, const char* request) {
  char text[32] = "";
  if (!json_get_str(request, "address", text, sizeof text) || !text[0])
    return debug_server_send_error(id, "missing address");
  const char* digits = (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) ? text + 2 : text;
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

}  // namespace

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
                                            {nullptr, nullptr}};
