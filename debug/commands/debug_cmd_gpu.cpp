// GPU state and VRAM inspection, the shaded-quad capture, the OpenGL batch
// sites, and the dispatch, stack-domain, present and coherence rings.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "debug/commands/debug_commands.h"
#include "debug/commands/debug_families.h"
#include "debug/commands/debug_ring_util.h"
#include "debug/debug_json.h"
#include "debug/debug_server.h"
#include "exec/fntrace.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "render/gl/gl_renderer.h"
#include "widescreen/local_viewport.h"
#include "widescreen/ws_host.h"

namespace {

// The lower bound is tested first, and lo must not exceed hi. The peek handlers use it to hold
// window sides to 1 to 128, so a request for 0 gives 1 and one for 500 gives 128.
int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Takes all readings into zeroed locals first and then sends them in a single reply, so a field
// that a getter leaves alone shows its initial value.
void handle_gpu_state(int id, const char*) {
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  int32_t hx1 = 0, hx2 = 0, vy1 = 0, vy2 = 0, hres1 = 0, hres2 = 0;
  gpu_get_crtc_debug(&hx1, &hx2, &vy1, &vy2, &hres1, &hres2);
  GpuDrawArea area{};
  gpu_get_draw_area(&area);
  uint64_t nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
  gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
  WsDebugInfo ws{};
  gpu_ws_get_debug(&ws);
  // The ages start at 255, not 0, so an age that is never filled in does not look like a split
  // seen just now.
  int split = 0, left_age = 255, right_age = 255;
  gpu_vertical_split_debug(&split, &left_age, &right_age);
  // Format and arguments are matched by position alone, so a field must be added to both at the
  // same place. The 64-bit counters are cast to match %llu. "depth" is derived from the depth24
  // flag as 24 or 15, and "d24_rgb_limit" is 0 unless that flag is set. In "auto_ui", the
  // candidates and transforms come from ws itself, not from ws.auto_ui.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"display_x\":%d,\"display_y\":%d,\"width\":%d,\"height\":%d,"
      "\"screen_offset_y\":%d,\"screen_height\":%u,\"screen_origin_y\":%u,\"d24_crop\":%d,"
      "\"d24_rgb_limit\":%u,\"depth\":%d,\"depth24\":%d,\"disabled\":%d,\"h_display\":[%u,%u],"
      "\"v_display\":[%u,%u],\"hres1\":%u,\"hres2\":%u,\"gpustat\":\"0x%08X\",\"gp0_writes\":%llu,"
      "\"gp0_nop\":%llu,\"gp0_fill\":%llu,\"gp0_draw\":%llu,\"gp0_env\":%llu,\"gp0_copy\":%llu,"
      "\"draw_area\":[%u,%u,%u,%u],\"draw_offset\":[%d,%d],"
      "\"vertical_split\":{\"active\":%d,\"left_age\":%d,\"right_age\":%d},"
      "\"ws\":{\"configured\":%d,\"active\":%d,\"game_mode\":%d,\"present_native_43\":%d,"
      "\"x_margin\":%d,\"activation_margin\":%d,\"squash\":[%d,%d],\"mode\":%d,\"nw_extra\":%d,"
      "\"view_anchor\":%d,\"view_left\":%d,\"view_right\":%d,\"view_shift\":%d,"
      "\"view_padding\":[%d,%d],\"bg2d_generations\":%u,\"cur_frame\":%llu,\"last_tag_frame\":%u,"
      "\"last_3d_frame\":%u,\"gte_verts\":%u,\"last_world3d_frame\":%u,\"ovh_prims\":%u,"
      "\"last_ovh_frame\":%u,\"auto_ui\":{\"configured\":%d,\"in_place\":%d,\"dense\":%d,"
      "\"ot_rank\":%d,\"candidates\":%llu,\"transforms\":%llu},\"aspect_cone\":{\"calls\":%llu,"
      "\"identity_43\":%llu,\"vanilla_keep\":%llu,\"visible_keep\":%llu,\"guard_keep\":%llu,"
      "\"hysteresis_keep\":%llu,\"outside_reject\":%llu,\"queue_reject\":%llu,"
      "\"queue_highwater\":[%u,%u,%u]},\"terrain_angle\":{\"calls\":%llu,\"identity_43\":%llu,"
      "\"max_vanilla\":%d,\"max_widened\":%d},\"backdrop\":{\"veto\":%d,\"eval_frame\":%u,"
      "\"rects\":%u,\"full\":%d,\"short\":%d,\"x\":[%d,%d],\"reveal\":%d,\"canon_pct\":%u,"
      "\"left_pct\":%u,\"right_pct\":%u,\"last_short\":%u,\"evaluations\":%llu,"
      "\"short_frames\":%llu}}}",
      id, d.display_x, d.display_y, d.width, d.height, d.screen_offset_y,
      static_cast<unsigned>(d.screen_height), static_cast<unsigned>(d.screen_origin_y),
      gpu_depth24_crop_to_picture(),
      static_cast<unsigned>(d.depth24 ? gpu_depth24_rgb_limit(d.display_x, d.width) : 0),
      d.depth24 ? 24 : 15, d.depth24, d.disabled, static_cast<unsigned>(hx1),
      static_cast<unsigned>(hx2), static_cast<unsigned>(vy1), static_cast<unsigned>(vy2),
      static_cast<unsigned>(hres1), static_cast<unsigned>(hres2), gpu_read_gpustat(),
      static_cast<unsigned long long>(gpu_get_gp0_count()), static_cast<unsigned long long>(nop),
      static_cast<unsigned long long>(fill), static_cast<unsigned long long>(draw),
      static_cast<unsigned long long>(env), static_cast<unsigned long long>(copy),
      static_cast<unsigned>(area.left), static_cast<unsigned>(area.top),
      static_cast<unsigned>(area.right), static_cast<unsigned>(area.bottom), area.offset_x,
      area.offset_y, split, left_age, right_age,
      // ws
      ws.configured, ws.active, ws.game_mode, ws.present_native_43, ws.x_margin, ws.activation_margin,
      ws.squash[0], ws.squash[1], ws.mode, ws.nw_extra, ws.view_anchor, ws.view_left, ws.view_right,
      ws.view_shift, ws.view_padding[0], ws.view_padding[1], ws.bg2d_generations,
      static_cast<unsigned long long>(ws.cur_frame), ws.last_tag_frame, ws.last_3d_frame, ws.gte_verts,
      ws.last_world3d_frame, ws.ovh_prims, ws.last_ovh_frame,
      // auto_ui
      ws.auto_ui.configured, ws.auto_ui.in_place, ws.auto_ui.dense, ws.auto_ui.ot_rank,
      static_cast<unsigned long long>(ws.candidates), static_cast<unsigned long long>(ws.transforms),
      // aspect_cone
      static_cast<unsigned long long>(ws.aspect_cone.calls), static_cast<unsigned long long>(ws.aspect_cone.identity_43),
      static_cast<unsigned long long>(ws.aspect_cone.vanilla_keep),
      static_cast<unsigned long long>(ws.aspect_cone.visible_keep),
      static_cast<unsigned long long>(ws.aspect_cone.guard_keep),
      static_cast<unsigned long long>(ws.aspect_cone.hysteresis_keep),
      static_cast<unsigned long long>(ws.aspect_cone.outside_reject),
      static_cast<unsigned long long>(ws.aspect_cone.queue_reject), ws.aspect_cone.queue_highwater[0],
      ws.aspect_cone.queue_highwater[1], ws.aspect_cone.queue_highwater[2],
      // terrain_angle
      static_cast<unsigned long long>(ws.terrain_angle.calls),
      static_cast<unsigned long long>(ws.terrain_angle.identity_43),
      ws.terrain_angle.max_vanilla, ws.terrain_angle.max_widened,
      // backdrop
      ws.backdrop.veto, static_cast<unsigned>(ws.backdrop.eval_frame), static_cast<unsigned>(ws.backdrop.rects),
      ws.backdrop.full, ws.backdrop.short_, ws.backdrop.x[0], ws.backdrop.x[1], ws.backdrop.reveal,
      static_cast<unsigned>(ws.backdrop.canon_pct), static_cast<unsigned>(ws.backdrop.left_pct),
      static_cast<unsigned>(ws.backdrop.right_pct), static_cast<unsigned>(ws.backdrop.last_short),
      static_cast<unsigned long long>(ws.backdrop.evaluations),
      static_cast<unsigned long long>(ws.backdrop.short_frames));
}

// Returns the window row by row as one string of four hex digits per word, without separators. The
// default 8 by 1 window gives 32 digits, and the largest, 128 by 128, gives 65536.
void handle_vram_peek(int id, const char* request) {
  const int x = json_get_int(request, "x", 0);
  const int y = json_get_int(request, "y", 0);
  const int w = clamp(json_get_int(request, "w", 8), 1, 128);
  const int h = clamp(json_get_int(request, "h", 1), 1, 128);
  std::string hex;
  hex.reserve(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  char word[8];
  // Coordinates are widened before the window is added: a corner near the
  // top of the integer range must not wrap. Outside VRAM reads as 0.
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      // With x at 2147483647 and i at 1 the column is 2147483648, which fits 64 bits and the later
      // unsigned cast but would overflow an int.
      const int64_t row = static_cast<int64_t>(y) + j;
      const int64_t col = static_cast<int64_t>(x) + i;
      // Negative positions are answered here, because the cast would turn -1 into 4294967295 and
      // ask for a different place.
      const uint16_t v = (col < 0 || row < 0 || col > UINT32_MAX || row > UINT32_MAX)
                             ? 0
                             : gpu_vram_peek(static_cast<uint32_t>(col), static_cast<uint32_t>(row));
      std::snprintf(word, sizeof word, "%04x", v);
      hex += word;
    }
  // The reply echoes the clamped w and h, not the requested ones, so a client can cut the hex
  // string into rows of w * 4 digits.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"hex\":\"%s\"}", id,
                        x, y, w, h, hex.c_str());
}

using dbgring::ull;

// The GP1 trace: nothing records into it here. Before the server first
// started it does not exist; after, it is an empty ring of 524,288 entries.
bool s_gp1_trace_ready = false;

// The two answers let a client tell a trace that was never set up from one that is merely empty;
// debug_gpu_on_start switches from the first to the second.
void handle_gp1_dump(int id, const char*) {
  if (!s_gp1_trace_ready) return debug_server_send_error(id, "gp1 trace not initialized");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}", id);
}

// GP0 commands per opcode, those seen at least once, in opcode order.
void handle_gpu_opcodes(int id, const char*) {
  DebugReplyText r(4096);
  r.add("{\"id\":%d,\"ok\":true,\"opcodes\":{", id);
  bool first = true;
  for (uint32_t op = 0; op < 256; ++op) {
    const uint32_t n = gpu_get_opcode_count(op);
    if (!n) continue;
    char item[32];
    const int len = std::snprintf(item, sizeof item, "%s\"0x%02X\":%u", first ? "" : ",", op, n);
    // An item goes in whole or not at all, with two characters kept for the closing braces. The
    // limit can be reached: 256 opcodes with ten-digit counts need about 18 characters each, some
    // 4600 in all.
    if (r.text.size() + static_cast<size_t>(len) + 2 > 4096) break;
    r.text += item;
    // Cleared only after an item has been added, so skipped opcodes with a zero count leave no
    // stray comma.
    first = false;
  }
  r.add("}}");
  debug_server_send_line(r.text.c_str());
}

// The GP0 command ring keeps nothing here: its counters and frame dumps are
// empty.
void handle_gpu_ring_stats(int id, const char*) {
  // Both ends of the span start at 0, which is what an untouched span reports. They are cut to 32
  // bits in the reply.
  uint64_t oldest = 0, newest = 0;
  gpu_gp0_ring_frame_span(&oldest, &newest);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"max_words\":%u,\"oldest_frame\":%u,"
      "\"newest_frame\":%u}",
      id, ull(gpu_gp0_ring_total()), gpu_gp0_ring_capacity(), gpu_gp0_ring_max_words(),
      static_cast<uint32_t>(oldest), static_cast<uint32_t>(newest));
}

void handle_gpu_frame_dump(int id, const char* request) {
  // The default of -1 folds a missing frame and a negative one into the same error, while frame 0
  // stays valid.
  const int frame = json_get_int(request, "frame", -1);
  if (frame < 0) return debug_server_send_error(id, "missing frame");
  const int count = dbgring::count_key(request, "count", 8192, 1, 65536);
  std::vector<uint8_t> entries;
  try {
    entries.reserve(static_cast<size_t>(count) * 104);
  } catch (const std::bad_alloc&) {
    return debug_server_send_error(id, "alloc failed");
  }
  // The JSON object is split over two sends and is complete only after the second, so no return
  // may come between them.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"count\":%d,\"max_words\":%u,\"entries\":[", id,
                        static_cast<uint32_t>(frame), 0, gpu_gp0_ring_max_words());
  debug_server_send_line("]}");
}

// ---- Shaded-quad capture ----------------------------------------------------------

void handle_capture_quads(int id, const char*) {
  // This only arms the capture, and the reply carries no quads. They are fetched with a separate
  // get_quads request.
  gpu_arm_shaded_quad_capture();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void handle_get_quads(int id, const char*) {
  const SqCapRecord* quads = nullptr;
  const int count = gpu_get_shaded_quad_capture(&quads);
  DebugReplyText r(8192);
  r.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"quads\":[", id, count);
  // An entry needs at most 154 characters even with eleven-character coordinates, so one started
  // at 7935 still leaves room for the closing brackets within 8192. "count" is the number
  // captured, so it can exceed the number of quads listed.
  for (int i = 0; i < count && r.text.size() <= 7935; ++i) {
    const SqCapRecord& q = quads[i];
    // The mask drops the top byte, which would otherwise widen the six-digit field: 0x12ABCDEF is
    // shown as 0xABCDEF. Vertices are listed as x, y pairs in record order.
    r.add("%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\",\"0x%06X\"]}", i ? "," : "",
          q.x[0], q.y[0], q.x[1], q.y[1], q.x[2], q.y[2], q.x[3], q.y[3], q.colour[0] & 0xFFFFFFu,
          q.colour[1] & 0xFFFFFFu, q.colour[2] & 0xFFFFFFu, q.colour[3] & 0xFFFFFFu);
  }
  r.add("]}");
  debug_server_send_line(r.text.c_str());
}

// The OpenGL renderer's packed VRAM words of a rectangle, with its coherency
// state after the peek.
void handle_gl_fbo_peek(int id, const char* request) {
  const int x = json_get_int(request, "x", 0);
  const int y = json_get_int(request, "y", 0);
  const int w = clamp(json_get_int(request, "w", 8), 1, 128);
  const int h = clamp(json_get_int(request, "h", 1), 1, 128);
  std::vector<uint16_t> words;
  try {
    // Both sides are already clamped, so the buffer holds between 1 and 16384 words. It must have
    // its full size here, since the renderer writes straight into it.
    words.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  } catch (const std::bad_alloc&) {
    return debug_server_send_error(id, "alloc failed");
  }
  // The range check is left to the renderer, unlike in handle_vram_peek, where positions outside
  // read as 0. A single false result covers both causes named in the message.
  if (!gl_renderer_fbo_peek(x, y, w, h, words.data()))
    return debug_server_send_error(id, "GL pipeline inactive or rect out of range");
  int32_t dirty = 0, pending[5] = {0, 0, 0, 0, 0}, pack[5] = {0, 0, 0, 0, 0};
  gl_renderer_diag(&dirty, pending, pack);
  std::string hex;
  hex.reserve(words.size() * 4);
  char word[8];
  for (uint16_t v : words) {
    std::snprintf(word, sizeof word, "%04x", v);
    hex += word;
  }
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"gpu_dirty\":%d,\"pending\":[%d,%d,%d,%d,%d],"
      "\"pack\":[%d,%d,%d,%d,%d],\"hex\":\"%s\"}",
      id, x, y, w, h, dirty, pending[0], pending[1], pending[2], pending[3], pending[4], pack[0], pack[1], pack[2],
      pack[3], pack[4], hex.c_str());
}

// The OpenGL renderer's whole VRAM against the CPU copy.
void handle_gl_vram_diff(int id, const char*) {
  uint32_t count = 0;
  // An inverted box, with left and top beyond right and bottom, stands for "no mismatch". It is
  // what the reply shows if the renderer leaves it unchanged.
  int32_t box[4] = {1024, 512, -1, -1};
  // Room for eight samples: each takes two positions (x, y) and two values (renderer, CPU), as the
  // key "samples_xy_fbo_cpu" spells out.
  int32_t positions[16] = {};
  uint16_t values[16] = {};
  // The result carries two facts: 0 or less means no active pipeline, otherwise it is the sample
  // count plus one. So 1 means the comparison ran without samples, and 4 means three samples.
  const int r = gl_renderer_vram_diff(&count, box, positions, values);
  if (r <= 0) return debug_server_send_error(id, "GL pipeline inactive");
  int32_t dirty = 0;
  gl_renderer_diag(&dirty, nullptr, nullptr);
  char samples[512];
  size_t used = 0;
  samples[0] = '\0';
  for (int i = 0; i < r - 1; ++i) {
    const int n = std::snprintf(samples + used, sizeof samples - used, "%s[%d,%d,\"0x%04X\",\"0x%04X\"]",
                                i ? "," : "", positions[2 * i], positions[2 * i + 1], values[2 * i],
                                values[2 * i + 1]);
    // snprintf returns the length it wanted, not what it wrote, so a sum of 512 or more means the
    // sample was cut. used is then left at the end of the last whole sample.
    if (n < 0 || used + static_cast<size_t>(n) >= sizeof samples) break;
    used += static_cast<size_t>(n);
  }
  // Cuts off the partial sample that a failed or truncated write may have left behind, which would
  // break the JSON.
  samples[used] = '\0';
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"mismatches\":%u,\"bbox\":[%d,%d,%d,%d],\"gpu_dirty\":%d,\"samples_xy_fbo_cpu\":[%s]}",
      id, static_cast<unsigned>(count), box[0], box[1], box[2], box[3], dirty, samples);
}

// The OpenGL renderer's batch flush sites: textured, then flat.
void handle_batch_sites(int id, const char*) {
  DebugReplyText r(8192);
  r.add("{\"id\":%d,\"ok\":true", id);
  for (int flat = 0; flat < 2; ++flat) {
    int32_t ids[128];
    uint64_t counts[128];
    const int n = gl_renderer_batch_sites(flat, ids, counts, 128);
    r.add(",\"%s\":[", flat ? "flat" : "tex");
    // Both lists share one text and one limit. An entry takes at most 35 characters, so there is
    // still room for the brackets. If the textured list uses up the space, the flat list is still
    // opened and closed but stays empty.
    for (int i = 0; i < n && r.text.size() < 8128; ++i) r.add("%s[%d,%llu]", i ? "," : "", ids[i], ull(counts[i]));
    r.add("]");
  }
  r.add("}");
  debug_server_send_line(r.text.c_str());
}

// ---- Dispatch and stack-domain rings ----------------------------------------------

void handle_disp_ring(int id, const char* request) {
  // The total is read once, so the reply's "total" and the range of the loop agree.
  const uint64_t total = g_disp_tail_seq;
  int count = dbgring::count_key(request, "count", 64, 1, static_cast<int>(kDispTailSize));
  // Keeps total - count from wrapping below zero. With 10 records and 64 asked for, count becomes
  // 10 and the listing starts at record 0. Once the ring has filled, the upper bound in count_key
  // is enough.
  if (total < kDispTailSize) count = std::min<int>(count, static_cast<int>(total));
  const size_t cap = static_cast<size_t>(count) * 130 + 256;
  DebugReplyText r;
  if (!dbgring::reserve_reply(&r, cap, id)) return;
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
  // Goes from oldest to newest and stops unless 200 characters remain, more than the 116 an entry
  // can take. "seq" is the loop's own number, since the sequence is what selects the slot.
  for (uint64_t seq = total - count; seq < total && r.text.size() + 200 <= cap; ++seq) {
    const DispTailRecord& e = g_disp_tail[seq % kDispTailSize];
    r.add("%s{\"seq\":%llu,\"cycle\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\"}",
          seq == total - count ? "" : ",", ull(seq), ull(e.cycle), e.pc, e.ra, e.sp);
  }
  r.add("]}");
  debug_server_send_line(r.text.c_str());
}

void handle_sp_ring(int id, const char* request) {
  const uint64_t total = g_spdom_seq;
  // The smallest of the three wins: what was asked for, what was ever recorded, and what the ring
  // can still hold. With nothing recorded n is 0, so the loop does not run and the reply has an
  // empty list.
  const uint64_t n = std::min<uint64_t>(
      {static_cast<uint64_t>(dbgring::count_key(request, "count", 64, 1, static_cast<int>(kSpdomRingSize))), total,
       kSpdomRingSize});
  // The loop tests this limit before an entry is added, so the last one may run past it. An entry
  // takes at most 181 characters, which the extra 256 in the reservation absorb together with the
  // closing brackets.
  const size_t used_limit = static_cast<size_t>(n) * 200;
  DebugReplyText r;
  if (!dbgring::reserve_reply(&r, used_limit + 256, id)) return;
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
  for (uint64_t seq = total - n; seq < total && r.text.size() < used_limit; ++seq) {
    const SpdomRecord& e = g_spdom_ring[seq % kSpdomRingSize];
    // Here "seq" is the number stored in the record, whereas handle_disp_ring prints its loop
    // counter.
    r.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"prev_sp\":\"0x%08X\",\"new_sp\":\"0x%08X\","
          "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"tcb\":\"0x%08X\"}",
          seq == total - n ? "" : ",", ull(e.seq), ull(e.cycle), e.frame, e.prev_sp, e.new_sp, e.pc, e.ra, e.thread);
  }
  r.add("]}");
  debug_server_send_line(r.text.c_str());
}

// ---- Present and coherence rings ---------------------------------------------------

void handle_present_ring(int id, const char* request) {
  static const char* const kPaths[4] = {"blank", "native43", "wide", "canonical"};
  const int n = dbgring::count_key(request, "n", 300, 1, 4096);
  const DebugHostLink& host = debug_host_link();
  // The host's functions are optional. Without a total function the total is 0, and the reply is a
  // valid, empty list.
  const uint64_t total = host.present_ring_total ? host.present_ring_total() : 0;
  // The limit lies 128 characters below the reserved size, which leaves room for the entry that
  // crosses it. For n = 1 it is 96, still above the length of the opening text, so one event can
  // be listed.
  const size_t limit = static_cast<size_t>(n) * 128 - 32;
  DebugReplyText r;
  if (!dbgring::reserve_reply(&r, static_cast<size_t>(n) * 128 + 96, id, "alloc failed")) return;
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, ull(total));
  bool first = true;
  // With 5000 records and n at 300 the listing runs from 4700 to 4999. With 100 records it starts
  // at 0, because the unsigned difference would wrap.
  for (uint64_t seq = total > static_cast<uint64_t>(n) ? total - n : 0; seq < total && r.text.size() < limit; ++seq) {
    DebugPresentRecord e{};
    // A record that cannot be fetched is skipped, so the list may be shorter than n. This is why
    // the comma depends on first and not on the sequence number.
    if (!host.present_ring_get || !host.present_ring_get(seq, &e)) continue;
    // Events are plain arrays, so the order of the values is the contract with the client, and the
    // constant 0 must keep its place for the later ones not to shift. A path outside the name
    // table prints "?".
    r.add("%s[%llu,%u,\"%s\",%u,%u,%u,%u,%u,%u,%ld,%u,%u,%u,%u]", first ? "" : ",", ull(seq), e.frame,
          e.path < 4 ? kPaths[e.path] : "?", e.placed_width, e.width, e.height, e.game_mode, e.native43, 0u,
          static_cast<long>(e.frames_since_tag), e.nw_extra, e.gte_verts, e.ovh_prims, e.backdrop_veto);
    first = false;
  }
  r.add("]}");
  debug_server_send_line(r.text.c_str());
}

void handle_gl_coh_ring(int id, const char* request) {
  // Indexed by the event's kind, so the order must follow the renderer's numbering. Kind 0 and
  // kinds of 12 or more both print "?".
  static const char* const kTypes[12] = {"?",    "flush",  "fill",    "copy_src", "copy", "draw",
                                         "pack", "ensure", "present", "upload",   "peek", "diff"};
  const int n = dbgring::count_key(request, "n", 200, 1, 8192);
  // The default of -1, like any negative value, turns the frame filter off.
  const int frame_min = json_get_int(request, "frame_min", -1);
  const uint64_t total = gl_renderer_coh_total();
  const size_t cap = (static_cast<size_t>(n) + 1) * 64;
  DebugReplyText r;
  if (!dbgring::reserve_reply(&r, cap, id, "alloc failed")) return;
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, ull(total));
  bool first = true;
  for (uint64_t seq = total > static_cast<uint64_t>(n) ? total - n : 0; seq < total && r.text.size() + 128 <= cap;
       ++seq) {
    GlCohEvent e{};
    if (!gl_renderer_coh_get(seq, &e)) continue;
    // The sign is tested before the cast, since -1 would become 4294967295 and reject nearly every
    // event. The filter applies within the newest n events and does not search further back, so
    // reaching older frames takes a larger n.
    if (frame_min >= 0 && e.frame < static_cast<uint32_t>(frame_min)) continue;
    r.add("%s[%llu,%u,\"%s\",%d,%d,%d,%d]", first ? "" : ",", ull(seq), e.frame, e.kind < 12 ? kTypes[e.kind] : "?",
          e.x0, e.y0, e.x1, e.y1);
    first = false;
  }
  r.add("]}");
  debug_server_send_line(r.text.c_str());
}

}  // namespace

// Sets the flag for good, as nothing here clears it. Until it is called, gp1_dump answers with an
// error.
void debug_gpu_on_start() { s_gp1_trace_ready = true; }

// The handlers have internal linkage and are reached only through this table, so a new one needs
// an entry here, placed before the null pair that closes the list.
const DebugCommand kGpuCommands[] = {{"gpu_state", handle_gpu_state},
                                     {"vram_peek", handle_vram_peek},
                                     {"gp1_dump", handle_gp1_dump},
                                     {"gl_fbo_peek", handle_gl_fbo_peek},
                                     {"gl_vram_diff", handle_gl_vram_diff},
                                     {"gpu_opcodes", handle_gpu_opcodes},
                                     {"gpu_ring_stats", handle_gpu_ring_stats},
                                     {"gpu_frame_dump", handle_gpu_frame_dump},
                                     {"capture_quads", handle_capture_quads},
                                     {"get_quads", handle_get_quads},
                                     {"batch_sites", handle_batch_sites},
                                     {"disp_ring", handle_disp_ring},
                                     {"sp_ring", handle_sp_ring},
                                     {"present_ring", handle_present_ring},
                                     {"gl_coh_ring", handle_gl_coh_ring},
                                     {nullptr, nullptr}};
