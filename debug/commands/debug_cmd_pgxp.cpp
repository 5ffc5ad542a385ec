// Precise-geometry commands: PGXP's switches and statistics, geometry and
// texture correction, the shadow probe, the store, triangle and word-miss
// rings, and the precise NCLIP statistics.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debug/commands/debug_families.h"
#include "debug/commands/debug_ring_util.h"
#include "debug/debug_json.h"
#include "debug/debug_server.h"
#include "exec/gte.h"
#include "exec/pgxp.h"
#include "gpu/gpu.h"
#include "render/gl/gl_renderer.h"
#include "widescreen/widescreen.h"

namespace {

using dbgring::ull;

// "tolerance": after the quoted key, spaces, quotes and colons are skipped;
// a number starting with a digit, "-" or "." is read there.
bool tolerance_key(const char* request, double* out) {
  // Without the key the function returns false and leaves *out alone, so the caller must look at
  // the result before using the value.
  const char* at = json_find_key(request, "tolerance");
  if (!at) return false;
  while (*at == ' ' || *at == '"' || *at == ':') ++at;
  // strtod by itself would also take a leading plus sign or a word such as nan; values starting
  // that way are turned away before it runs.
  if (!((*at >= '0' && *at <= '9') || *at == '-' || *at == '.')) return false;
  char* end = nullptr;
  const double v = std::strtod(at, &end);
  // A lone "-" or "." passes the character test but converts to nothing, and strtod then leaves
  // end at the start.
  if (end == at) return false;
  *out = v;
  return true;
}

// The integer switches read as -1 when absent, which means "leave as it is", so a request without
// keys is a query. Any positive value counts as 1. The setters run before the state is read for
// the reply, so the client sees the result of its own request.
void handle_pgxp(int id, const char* request) {
  const int geometry = json_get_int(request, "geometry", -1);
  const int texture = json_get_int(request, "texture", -1);
  // Setting geometry also writes the texture switch. With geometry=1 alone, the texture state is
  // read after the geometry call and written back; with geometry=1 and texture=0, one goes on and
  // the other off. Texture without geometry touches only the texture switch.
  if (geometry >= 0) {
    gte_geometry_correction_set(geometry ? 1 : 0);
    gpu_texture_correction_set(texture >= 0 ? (texture ? 1 : 0) : gpu_texture_correction_enabled());
  } else if (texture >= 0) {
    gpu_texture_correction_set(texture ? 1 : 0);
  }
  const int cpu_mode = json_get_int(request, "cpu_mode", -1);
  const int fallback = json_get_int(request, "position_fallback", -1);
  const int preserve = json_get_int(request, "preserve_projection", -1);
  const int culling = json_get_int(request, "culling", -1);
  if (cpu_mode >= 0) pgxp_set_cpu_mode(cpu_mode ? 1 : 0);
  if (fallback >= 0) pgxp_set_position_fallback(fallback ? 1 : 0);
  if (preserve >= 0) pgxp_set_preserve_projection(preserve ? 1 : 0);
  if (culling >= 0) pgxp_set_culling(culling ? 1 : 0);
  // The tolerance can be fractional, so it has its own parser, and it changes only when that
  // parser reports a number.
  double tolerance = 0;
  if (tolerance_key(request, &tolerance)) pgxp_set_tolerance(static_cast<float>(tolerance));

  // The five clear reasons are tied to their names in the reply by position alone: config, area,
  // fill, threshold, present.
  uint64_t tris = 0, clears = 0, seams = 0, reasons[5] = {};
  gl_renderer_pgxp_render_stats(&tris, &clears, &seams);
  gl_renderer_pgxp_depth_clear_reasons(reasons);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
      "\"preserve_projection\":%d,\"culling\":%d,\"suppress\":%u,\"active\":%d,\"depth_buffer\":%d,"
      "\"depth_tris\":%llu,\"depth_clears\":%llu,\"seam_tris\":%llu,\"depth_clear_reasons\":{\"config\":%llu,"
      "\"area\":%llu,\"fill\":%llu,\"threshold\":%llu,\"present\":%llu}}",
      id, pgxp_enabled(), pgxp_cpu_mode(), static_cast<double>(pgxp_tolerance()), pgxp_position_fallback(),
      pgxp_preserve_projection(), pgxp_culling(), static_cast<unsigned>(pgxp_test_suppress_depth()),
      pgxp_test_active(), gl_renderer_get_pgxp_depth(), static_cast<ull>(tris), static_cast<ull>(clears),
      static_cast<ull>(seams), static_cast<ull>(reasons[0]), static_cast<ull>(reasons[1]),
      static_cast<ull>(reasons[2]), static_cast<ull>(reasons[3]), static_cast<ull>(reasons[4]));
}

// This handler changes nothing; it joins counters from the geometry correction, the texture
// correction and PGXP into one reply. "lookups" appears three times with separate sources: at the
// top from the geometry correction, under "pgxp" from vertex_queries, and under "word" from
// word_queries.
void handle_geom_correction(int id, const char*) {
  uint32_t lookups = 0, hits = 0, unrec = 0, ambig = 0;
  gte_geometry_correction_stats(&lookups, &hits, &unrec, &ambig);
  // The slots are filled in the order in which "texcorr" prints them: attempts, armed,
  // no_correction, no_source, no_depth.
  uint64_t t[5] = {};
  gpu_texture_correction_stats(&t[0], &t[1], &t[2], &t[3], &t[4]);
  PGXPStats s{};
  pgxp_get_stats(&s);
  DebugReplyText r(4096);
  r.add("{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"texture_correction\":%d,\"geometry_vertex_hits\":%u,"
        "\"perspective_triangles\":%u,\"texcorr\":{\"attempts\":%llu,\"armed\":%llu,\"no_correction\":%llu,"
        "\"no_source\":%llu,\"no_depth\":%llu},\"lookups\":%u,\"miss_unrecorded\":%u,\"miss_ambiguous\":%u,",
        id, gte_geometry_correction_enabled(), gpu_texture_correction_enabled(), hits,
        static_cast<unsigned>(gpu_texture_correction_hits()), static_cast<ull>(t[0]), static_cast<ull>(t[1]),
        static_cast<ull>(t[2]), static_cast<ull>(t[3]), static_cast<ull>(t[4]), lookups, unrec, ambig);
  r.add("\"pgxp\":{\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
        "\"preserve_projection\":%d,\"culling\":%d,",
        pgxp_enabled(), pgxp_cpu_mode(), static_cast<double>(pgxp_tolerance()), pgxp_position_fallback(),
        pgxp_preserve_projection(), pgxp_culling());
  // Several reply names differ from the fields behind them: "native" is vertex_rejects,
  // "trunc_reject" is vertex_window_fail, "depth_only" is vertex_tolerance_fail_depth and
  // "produced" is sxy_pushes. The eighteen values are matched to the format by order, so a counter
  // has to be inserted at the same place in both lists.
  r.add("\"lookups\":%llu,\"dataflow_hit\":%llu,\"fallback_hit\":%llu,\"native\":%llu,\"value_mismatch\":%llu,"
        "\"trunc_reject\":%llu,\"tolerance_reject\":%llu,\"depth_only\":%llu,\"w_valid\":%llu,\"produced\":%llu,"
        "\"swc2_stores\":%llu,\"ppp_produced\":%llu,\"ppp_window_fallback\":%llu,\"tri_precise\":%llu,"
        "\"tri_mixed\":%llu,\"tri_native\":%llu,\"rect_bypass\":%llu,\"rect_partial\":%llu,",
        static_cast<ull>(s.vertex_queries), static_cast<ull>(s.vertex_shadow_hits),
        static_cast<ull>(s.vertex_fallback_hits), static_cast<ull>(s.vertex_rejects),
        static_cast<ull>(s.vertex_value_mismatch), static_cast<ull>(s.vertex_window_fail),
        static_cast<ull>(s.vertex_tolerance_fail), static_cast<ull>(s.vertex_tolerance_fail_depth),
        static_cast<ull>(s.vertex_with_depth), static_cast<ull>(s.sxy_pushes), static_cast<ull>(s.gte_stores),
        static_cast<ull>(s.ppp_accepted), static_cast<ull>(s.ppp_rejected),
        static_cast<ull>(s.triangles_all_precise), static_cast<ull>(s.triangles_some_precise),
        static_cast<ull>(s.triangles_none_precise), static_cast<ull>(s.rect_bypass_full),
        static_cast<ull>(s.rect_bypass_partial));
  // "nclip_disagree" comes from nclip_sign_flips and "nclip_corrected" from nclip_culled. The
  // three closing braces end "word", "pgxp" and the reply, so this piece must stay last.
  r.add("\"nclip_precise\":%llu,\"nclip_disagree\":%llu,\"nclip_corrected\":%llu,\"word\":{\"lookups\":%llu,"
        "\"hit\":%llu,\"untracked\":%llu,\"mismatch\":%llu,\"partial\":%llu,\"no_z\":%llu}}}",
        static_cast<ull>(s.nclip_precise), static_cast<ull>(s.nclip_sign_flips), static_cast<ull>(s.nclip_culled),
        static_cast<ull>(s.word_queries), static_cast<ull>(s.word_with_depth), static_cast<ull>(s.word_missing),
        static_cast<ull>(s.word_mismatch), static_cast<ull>(s.word_not_precise),
        static_cast<ull>(s.word_without_depth));
  debug_server_send_line(r.text.c_str());
}

// Slots are read one by one from a starting key until count is reached, the text grows too long or
// a key has no slot. A short list is therefore a normal answer and not an error.
void handle_pgxp_shadow(int id, const char* request) {
  char space[16] = "";
  json_get_str(request, "space", space, sizeof space);
  // "gpr" selects 1 and "gte" selects 2. Any other text, or no key, selects 0, where "addr" is the
  // starting key and "index" is ignored.
  const int kind = std::strcmp(space, "gpr") == 0 ? 1 : (std::strcmp(space, "gte") == 0 ? 2 : 0);
  const int index = json_get_int(request, "index", 0);
  uint32_t addr = 0;
  json_get_hex(request, "addr", &addr);
  const int count = dbgring::count_key(request, "count", 1, 1, 256);
  DebugReplyText r;
  // Nothing is sent on this path: reserve_reply is handed the id and has to answer a failure
  // itself.
  if (!dbgring::reserve_reply(&r, 28800, id)) return;
  r.add("{\"id\":%d,\"ok\":true,\"slots\":[", id);
  // The length is tested before an entry is added, so the text can end somewhat above 28671; the
  // reservation is larger than that for this reason.
  for (int i = 0; i < count && r.text.size() <= 28671; ++i) {
    // Addresses advance by a word: from 0x80010000 the fourth key is 0x8001000C. Register keys
    // advance by one, so index 8 gives 8, 9, 10.
    const uint32_t key = kind == 0 ? addr + 4u * static_cast<uint32_t>(i) : static_cast<uint32_t>(index + i);
    int live = 0;
    uint32_t value = 0, flags = 0, depth = 0;
    int32_t x = 0, y = 0;
    // A negative index would turn into a huge unsigned key, so it ends the list; index -1 gives an
    // empty one.
    if (kind != 0 && index + i < 0) break;
    // The first key without a slot ends the list.
    if (!pgxp_debug_shadow(kind, key, &live, &value, &flags, &x, &y, &depth)) break;
    r.add("%s{\"key\":\"0x%08X\",\"live\":%d,\"value\":\"0x%08X\",\"flags\":%u,\"x16\":%d,\"y16\":%d,\"z\":%u}",
          i ? "," : "", key, live, value, flags, x, y, depth);
  }
  r.add("]}");
  debug_server_send_line(r.text.c_str());
}

// The slots of the newest `count` entries of a ring (`capacity` a power of
// two, `total` entries ever written) that `keep` accepts, newest first;
// false, with the error reply sent, when the list cannot be had.
template <typename Note, typename Keep>
bool pick_newest(const Note* ring, uint64_t total, uint32_t capacity, size_t count, const Keep& keep, int id,
                 std::vector<uint32_t>* picked) {
  // total counts writes since the start, not entries still present, so it is capped at the
  // capacity. A null ring counts as empty, which lets callers pass one without a check.
  const uint64_t held = ring ? std::min<uint64_t>(total, capacity) : 0;
  try {
    // The most that can be accepted is reserved inside the try, so the push_back calls below never
    // have to allocate outside it.
    picked->reserve(static_cast<size_t>(std::min<uint64_t>(count, held)));
  } catch (...) {
    debug_server_send_error(id, "oom");
    return false;
  }
  // count limits accepted entries, not inspected ones. A strict filter can therefore walk back
  // through the whole ring to find its matches.
  for (uint64_t k = 0; k < held && picked->size() < count; ++k) {
    // With total 1000 and capacity 256, the newest entry is 999 & 255 = slot 231. The mask
    // replaces a modulo and works only because the capacity is a power of two.
    const uint32_t slot = static_cast<uint32_t>((total - 1 - k) & (capacity - 1));
    if (keep(ring[slot])) picked->push_back(slot);
  }
  return true;
}

// Matches are gathered newest first through pick_newest and printed in reverse, so the client gets
// the latest matching stores in the order they were written.
void handle_pgxp_store_ring(int id, const char* request) {
  const PGXPStoreNote* ring = nullptr;
  uint32_t capacity = 0;
  const uint64_t total = pgxp_store_ring(&ring, &capacity);
  // A missing ring is an error here, while the triangle and miss rings answer with an empty list.
  if (!ring || capacity == 0) return debug_server_send_error(id, "pgxp store ring not allocated (engine never armed)");
  // The address window includes addr_lo and excludes addr_hi: 0x100 and 0x104 accept 0x100 to
  // 0x103.
  uint32_t lo = 0, hi = 0xFFFFFFFFu, pc = 0;
  json_get_hex(request, "addr_lo", &lo);
  json_get_hex(request, "addr_hi", &hi);
  // The presence of the key is kept apart from its value, so that a search for pc 0 differs from
  // no pc filter.
  const bool want_pc = json_get_hex(request, "pc", &pc);
  const int frame = json_get_int(request, "frame", -1);
  const int count = dbgring::count_key(request, "count", 1024, 1, 65536);
  std::vector<uint32_t> picked;
  const auto keep = [&](const PGXPStoreNote& n) {
    return n.address >= lo && n.address < hi && (!want_pc || n.pc == pc) &&
           (frame < 0 || n.frame == static_cast<uint32_t>(frame));
  };
  DebugReplyText r;
  // The picking has to come first because the reservation depends on how many entries matched.
  // Both calls are given the id and report their own failure, so the handler just returns.
  if (!pick_newest(ring, total, capacity, static_cast<size_t>(count), keep, id, &picked) ||
      !dbgring::reserve_reply(&r, picked.size() * 200 + 256, id))
    return;
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"stores\":[", id, static_cast<ull>(total),
        static_cast<int>(picked.size()));
  // The decrement inside the test lets an unsigned index run down to 0 and skips the loop when
  // nothing matched. The highest index is printed first, so that one gets no comma.
  for (size_t i = picked.size(); i-- > 0;) {
    const PGXPStoreNote& n = ring[picked[i]];
    r.add("%s{\"seq\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"a\":\"0x%08X\",\"v\":\"0x%08X\",\"op\":\"0x%02X\",\"reg\":%u,"
          "\"src_live\":%u,\"src_flags\":%u,\"dst_flags\":%u,\"x16\":%d,\"y16\":%d}",
          i + 1 == picked.size() ? "" : ",", static_cast<ull>(n.seq), n.frame, n.pc, n.address, n.value, n.opcode,
          n.reg, n.src_live, n.src_flags, n.dst_flags, n.x16, n.y16);
  }
  r.add("]}");
  debug_server_send_line(r.text.c_str());
}

void handle_pgxp_tri_ring(int id, const char* request) {
  const PGXPTriangleNote* ring = nullptr;
  uint32_t capacity = 0;
  // ring may come back null. pick_newest then finds nothing and the reply has a count of 0.
  const uint64_t total = pgxp_tri_ring(&ring, &capacity);
  const int frame = json_get_int(request, "frame", -1);
  const int pass = json_get_int(request, "pass", -1);
  // The box filter is switched on by "x0" alone; the other three bounds have no effect without it.
  // Bounds left out fall back to -2048 and 2047.
  const bool box = json_find_key(request, "x0") != nullptr;
  const int x0 = json_get_int(request, "x0", -2048), y0 = json_get_int(request, "y0", -2048);
  const int x1 = json_get_int(request, "x1", 2047), y1 = json_get_int(request, "y1", 2047);
  const int count = dbgring::count_key(request, "count", 4096, 1, 16384);
  std::vector<uint32_t> picked;
  const auto keep = [&](const PGXPTriangleNote& t) {
    if (frame >= 0 && t.frame != static_cast<uint32_t>(frame)) return false;
    if (pass >= 0 && t.pass != static_cast<uint32_t>(pass)) return false;
    if (!box) return true;
    // One vertex inside the box, edges included, is enough. The test looks at vertices and not at
    // area: a triangle (0,0), (100,0), (0,100) does not match a box from 10 to 20, although it
    // covers it.
    for (const PGXPTriangleVertex& v : t.v)
      if (v.x >= x0 && v.x <= x1 && v.y >= y0 && v.y <= y1) return true;
    return false;
  };
  DebugReplyText r;
  // At 400 bytes for a triangle, the full 16384 matches reserve 6553856 bytes.
  if (!pick_newest(ring, total, capacity, static_cast<size_t>(count), keep, id, &picked) ||
      !dbgring::reserve_reply(&r, picked.size() * 400 + 256, id))
    return;
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"tris\":[", id, static_cast<ull>(total),
        static_cast<int>(picked.size()));
  for (size_t i = picked.size(); i-- > 0;) {
    const PGXPTriangleNote& t = ring[picked[i]];
    r.add("%s{\"seq\":%llu,\"f\":%u,\"a\":\"0x%08X\",\"op\":\"0x%02X\",\"pass\":%u,\"v\":[",
          i + 1 == picked.size() ? "" : ",", static_cast<ull>(t.seq), t.frame, t.address, t.opcode, t.pass);
    for (int k = 0; k < 3; ++k) {
      const PGXPTriangleVertex& v = t.v[k];
      // A vertex is a positional array: slot, word, x, y, x16, y16, source, depth. Clients depend
      // on that order, so a new value disturbs them least at the end.
      r.add("%s[%u,\"0x%08X\",%d,%d,%d,%d,%u,%u]", k ? "," : "", v.slot, v.word, v.x, v.y, v.x16, v.y16, v.source,
            v.depth);
    }
    r.add("]}");
  }
  r.add("]}");
  debug_server_send_line(r.text.c_str());
}

void handle_pgxp_miss_ring(int id, const char* request) {
  const PGXPWordMiss* ring = nullptr;
  uint32_t capacity = 0;
  const uint64_t total = pgxp_word_miss_ring(&ring, &capacity);
  // A negative count becomes 0 and gives an empty list; converted to size_t unchanged it would be
  // enormous. There is no upper limit here because pick_newest stops at what the ring holds.
  const int requested = std::max(0, json_get_int(request, "count", 256));
  std::vector<uint32_t> picked;
  // There is no filter on misses, so the newest entries are taken as they come.
  const auto keep = [](const PGXPWordMiss&) { return true; };
  DebugReplyText r;
  if (!pick_newest(ring, total, capacity, static_cast<size_t>(requested), keep, id, &picked) ||
      !dbgring::reserve_reply(&r, picked.size() * 160 + 256, id))
    return;
  // The reason code is the index into this list, so the order must follow the codes. Code 2 prints
  // "mismatch", and a code above 4 falls back to "?".
  static const char* const kReasons[] = {"?", "untracked", "mismatch", "partial", "no_z"};
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<ull>(total));
  for (size_t i = picked.size(); i-- > 0;) {
    const PGXPWordMiss& m = ring[picked[i]];
    r.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"packet\":\"0x%08X\",\"shadow\":\"0x%08X\",\"flags\":%u,\"live\":%u,"
          "\"reason\":\"%s\"}",
          i + 1 == picked.size() ? "" : ",", static_cast<ull>(m.seq), m.address, m.packet, m.shadow, m.flags, m.live,
          kReasons[m.reason <= 4 ? m.reason : 0]);
  }
  r.add("]}");
  debug_server_send_line(r.text.c_str());
}

// The reply is built before "reset" and "exact" are applied, unlike in handle_pgxp. A resetting
// request thus returns the counts it is about to discard, and "exact" shows the setting from
// before the request.
void handle_nclip_stats(int id, const char* request) {
  uint64_t hits = 0, fallbacks = 0, disagreements = 0;
  gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
  // The size passed to the two calls must match these arrays, since the returned numbers are used
  // directly as loop bounds below.
  GteNclipStat funcs[256], sites[256];
  const uint32_t nf = gte_nclip_func_stats(funcs, 256);
  const uint32_t ns = gte_nclip_site_stats(sites, 256);
  DebugReplyText r;
  // A row is estimated at 72 bytes; two full tables reserve 512 * 72 + 256 = 37120.
  if (!dbgring::reserve_reply(&r, (nf + ns) * 72u + 256u, id, "alloc failed")) return;
  r.add("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"exact\":%d,\"hits\":%llu,\"fallbacks\":%llu,\"disagreements\":%llu,"
        "\"funcs\":[",
        id, ws_precise_nclip_cfg ? 1 : 0, gte_nclip_exact_enabled(), static_cast<ull>(hits),
        static_cast<ull>(fallbacks), static_cast<ull>(disagreements));
  for (uint32_t i = 0; i < nf; ++i)
    r.add("%s[\"0x%08X\",%u,%u,%u,%u]", i ? "," : "", funcs[i].key, funcs[i].calls, funcs[i].second, funcs[i].third,
          funcs[i].frame);
  r.add("],\"sites\":[");
  for (uint32_t i = 0; i < ns; ++i)
    r.add("%s[\"0x%08X\",%u,%u,%u,%u]", i ? "," : "", sites[i].key, sites[i].calls, sites[i].second, sites[i].third,
          sites[i].frame);
  r.add("]}");
  // This has to stay below the two table loops and the counter line, or the client would receive
  // emptied statistics.
  if (json_get_int(request, "reset", 0) != 0) gte_nclip_stats_reset();
  const int exact = json_get_int(request, "exact", -1);
  if (exact >= 0) gte_nclip_exact_set_enabled(exact ? 1 : 0);
  debug_server_send_line(r.text.c_str());
}

}  // namespace

// The handlers have internal linkage and are reached through these pointers; the null pair must
// remain the last row.
const DebugCommand kPgxpCommands[] = {{"pgxp", handle_pgxp},
                                      {"geom_correction", handle_geom_correction},
                                      {"pgxp_shadow", handle_pgxp_shadow},
                                      {"pgxp_store_ring", handle_pgxp_store_ring},
                                      {"pgxp_tri_ring", handle_pgxp_tri_ring},
                                      {"pgxp_miss_ring", handle_pgxp_miss_ring},
                                      {"nclip_stats", handle_nclip_stats},
                                      {nullptr, nullptr}};
