// Video commands: the picture settings read and changed while the game runs
// (video settings, dynamic resolution, window and aspect, display timing,
// the renderers' enhancement switches and diagnostics, movies, HD textures)
// and the Vulkan renderer's frame timings. A setter changes a setting only
// when its key is present and always answers with the value now in force, so
// a request without keys is a pure query.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "assets/hd_textures.h"
#include "cdrom/cdrom.h"
#include "debug/commands/debug_commands.h"
#include "debug/commands/debug_families.h"
#include "debug/debug_json.h"
#include "debug/debug_server.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/mdec.h"
#include "video/video_applied.h"
#include "input/sio.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_renderer.h"

namespace {

// The default that marks an absent key.
constexpr int kAbsent = -999999;

// Any value other than 1 or 2 falls through to "software", so the reply always carries a name.
// Number 0 is the software renderer; handle_hd_textures also relies on 1 being OpenGL.
const char* backend_name(int backend) {
  return backend == 1 ? "opengl" : backend == 2 ? "vulkan" : "software";
}

// Sends {"id":N,"ok":true,<fragment>}; an empty fragment becomes `fallback`.
void send_fragment(int id, const char* fragment, const char* fallback) {
  // A null or empty fragment would leave a comma right before the closing brace and break the
  // JSON. For this reason the fallback must itself hold at least one member.
  if (!fragment || !*fragment) fragment = fallback;
  // The fragment goes in as bare members such as "enabled":0, without braces of its own, because
  // the object is opened and closed here.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, fragment);
}

// Gathers one snapshot from four sources: the host's video hooks, the OpenGL scale info, the
// emulated display and the active renderer. Each local starts at zero, so a source that cannot
// answer shows up as zeros and the reply keeps the same set of keys.
void handle_video_info(int id, const char*) {
  const DebugVideoLink& v = debug_video_link();
  int32_t code = 0, ref_lines = 0, requested = 0, hidpi = 0, win_w = 0, win_h = 0, px_w = 0, px_h = 0;
  // The hooks in the link are function pointers that may be unset, so each one is tested before
  // the call. Keep that test for every new hook used here.
  if (v.resolution_info) v.resolution_info(&code, &ref_lines, &requested, &hidpi, &win_w, &win_h, &px_w, &px_h);
  GlScaleInfo gl{};
  // The flag goes out as "gl", which lets a reader tell zeros that mean "no OpenGL renderer" from
  // real ones. It also gates alloc_scale, which is forced to 0 when the call fails.
  const int gl_ready = gl_renderer_scale_info(&gl) ? 1 : 0;
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  int dynamic = 0, level = 0, floor = 0, ceiling = 0;
  if (v.dynres_summary) v.dynres_summary(&dynamic, &level, &floor, &ceiling);
  const int scale = gr_scale();
  // Lines actually rendered: the display height times the scale, with a scale below 1 counted as 1
  // and a negative height as 0. A 240-line picture at scale 4 gives 960, and at scale 0 it still
  // gives 240.
  const unsigned internal_lines =
      static_cast<unsigned>(scale > 1 ? scale : 1) * static_cast<unsigned>(d.height > 0 ? d.height : 0);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"dynamic\":%d,\"level\":%d,\"floor\":%d,\"alloc_scale\":%d,\"backend\":\"%s\","
      "\"preset\":%d,\"reference_lines\":%d,\"requested_scale\":%d,\"effective_scale\":%d,\"texture_filter\":%d,"
      "\"internal_lines\":%u,\"gl\":%d,\"gl_max_dim\":%d,\"gl_max_scale\":%d,\"gl_swap_interval\":%d,"
      "\"gl_clamp_reason\":%d,\"gl_alloc_retries\":%d,\"gl_budget_mib\":%d,\"fbo_w\":%d,\"fbo_h\":%d,"
      "\"hidpi_window\":%d,\"window_w\":%d,\"window_h\":%d,\"drawable_w\":%d,\"drawable_h\":%d,"
      "\"display_x\":%u,\"display_y\":%u,\"display_w\":%u,\"display_h\":%u,\"hr_scale\":%d,\"windowed\":%d,"
      "\"hires_window_x\":%d,\"hires_window_w\":%d,\"hires_fbo_w\":%d,\"hires_fbo_h\":%d,"
      "\"hires_window_grows\":%d,\"hires_window_tiles\":%d,\"hires_window_mib\":%d}",
      id, dynamic ? 1 : 0, level, floor, gl_ready ? gl.alloc_scale : 0, backend_name(gr_backend()), code,
      ref_lines, requested, scale, gr_texture_filter(), internal_lines, gl_ready, gl.max_dim, gl.largest_scale,
      gl_renderer_get_swap_interval(), gl.clamp_reason, gl.alloc_retries, gl.budget_mib, gl.surface_w,
      gl.surface_h, hidpi, win_w, win_h, px_w, px_h, static_cast<unsigned>(d.display_x),
      static_cast<unsigned>(d.display_y), static_cast<unsigned>(d.width), static_cast<unsigned>(d.height),
      gl.internal_scale, gl.windows_mode, gl.window_x0, gl.window_cols, gl.window_px_w, gl.window_px_h,
      gl.window_grows, gl.window_count, gl.windows_mib);
}

// Validates both keys first and applies them together afterwards, so a bad supersample cannot
// leave a new resolution half applied. Unlike most setters here, it answers a request without keys
// with an error.
void handle_video_set(int id, const char* request) {
  // kAbsent is needed as the default because -1 and -2 are real resolution choices; a default of
  // -1 would turn a missing key into "match display".
  const int ir = json_get_int(request, "internal_resolution", kAbsent);
  const int ss = json_get_int(request, "supersample", kAbsent);
  if (ir == kAbsent && ss == kAbsent)
    return debug_server_send_error(id, "video_set needs internal_resolution and/or supersample");
  if (ir != kAbsent && !(ir == -1 || ir == -2 || (ir >= 1 && ir <= 8640)))
    return debug_server_send_error(id, "invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)");
  // Supersampling travels in thousandths, as whole numbers: 1500 stands for 1.5, and the accepted
  // range is 1.0 to 4.0.
  if (ss != kAbsent && (ss < 1000 || ss > 4000))
    return debug_server_send_error(id, "invalid supersample (1000..4000 thousandths)");
  // The current settings are loaded before the requested ones are laid over them. The apply call
  // takes the whole struct, so without this step every setting the request does not name would be
  // handed over as zero.
  PsxHostVideoSettings wanted{};
  psx_video_current(&wanted);
  if (ir != kAbsent) wanted.internal_resolution = ir;
  if (ss != kAbsent) wanted.supersampling = ss;
  // What was asked for and what is in force can differ after this call, so the applied pair is
  // fetched separately and both go into the reply. Restart carries the value returned here, while
  // restart_pending carries live_failed.
  const uint32_t restart = psx_video_apply_live(&wanted);
  int32_t applied_ir = 0, applied_ss = 0, live_capable = 0, live_failed = 0;
  psx_video_resolution_applied(&applied_ir, &applied_ss, &live_capable, &live_failed);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"restart\":%u,\"internal_resolution\":%d,\"supersample\":%d,"
      "\"applied_internal_resolution\":%d,\"applied_supersample\":%d,\"live_capable\":%d,\"restart_pending\":%d}\n",
      id, restart, wanted.internal_resolution, wanted.supersampling, applied_ir, applied_ss, live_capable,
      live_failed);
}

// The fragment starts as an empty string, so an unset hook and a hook that writes nothing both end
// in the "enabled":0 fallback of send_fragment.
void handle_dynres(int id, const char*) {
  char fragment[2048] = "";
  const DebugVideoLink& v = debug_video_link();
  if (v.dynres_status_json) v.dynres_status_json(fragment, sizeof fragment);
  send_fragment(id, fragment, "\"enabled\":0");
}

// Scale 0 is a valid request that releases the forced level, so only a negative or missing scale
// is refused.
void handle_dynres_force(int id, const char* request) {
  const int scale = json_get_int(request, "scale", -1);
  if (scale < 0) return debug_server_send_error(id, "need scale (0 releases)");
  const DebugVideoLink& v = debug_video_link();
  // An unset hook is folded into the hook's own failure value, so both cases give the same error.
  // On success the level comes from the hook and may differ from the requested scale.
  const int level = v.dynres_force ? v.dynres_force(scale) : -1;
  if (level < 0) return debug_server_send_error(id, "dynamic resolution is not on");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"level\":%d,\"forced\":%d}", id, level, scale > 0 ? 1 : 0);
}

// FNV-1a over VRAM's bytes, low byte of each word first, rows top to bottom.
uint64_t vram_hash() {
  uint64_t hash = 0x14650FB0739D0383ull;
  // Covers all 1024 by 512 words, which is 1 MiB per call. Changing the order of the loops or of
  // the two bytes changes each hash, though comparisons within one run would still hold.
  for (uint32_t y = 0; y < 512; ++y)
    for (uint32_t x = 0; x < 1024; ++x) {
      const uint16_t w = gpu_vram_peek(x, y);
      hash = (hash ^ (w & 0xFFu)) * 0x100000001B3ull;
      hash = (hash ^ (w >> 8)) * 0x100000001B3ull;
    }
  return hash;
}

// Self-test for runtime scale changes: VRAM is hashed once, the renderer is stepped through the
// listed scales, and VRAM is hashed again after each step. A change of internal scale must not
// alter the emulated VRAM, so any different hash counts as a mismatch. With seq "2,4,1" the reply
// holds three step records.
void handle_dynres_check(int id, const char* request) {
  char seq[256];
  if (!json_get_str(request, "seq", seq, sizeof seq)) return debug_server_send_error(id, "need seq");
  GlDynresStats stats{};
  gl_renderer_dynres_stats(&stats);
  GlScaleInfo info{};
  // Without an OpenGL renderer, or with an allocated scale below 2, there is no second scale to
  // step to, so the test stops before it touches anything.
  if (!gl_renderer_scale_info(&info) || info.alloc_scale < 2)
    return debug_server_send_error(id, "runtime scale steps are not available");
  // Taken before the loop because stats is overwritten after each step; this is the scale that
  // must be put back at the end.
  const int remembered = stats.scale;
  // The hash reads VRAM through gpu_vram_peek, so the renderer is synced to the CPU side before
  // each hash. Skipping the sync at one place would compare two different stages of the data and
  // report false mismatches.
  gl_renderer_sync_cpu();
  const uint64_t hash0 = vram_hash();
  char steps[4096];
  int len = std::snprintf(steps, sizeof steps, "[");
  int mismatches = 0;
  char* save = nullptr;
  // strtok_r cuts seq in place, so the list cannot be read again after the loop. A token that is
  // not a number becomes 0 through atoi and is passed on like any other scale.
  for (char* tok = strtok_r(seq, ",", &save); tok; tok = strtok_r(nullptr, ",", &save)) {
    // Leaves at least 161 of the 4096 bytes for one more record and the closing bracket. A long
    // list can reach this limit, since 128 one-digit steps need over 7000 bytes; the remaining
    // steps are then neither run nor reported.
    if (len >= 3936) break;
    const int to = std::atoi(tok);
    // A refused step is recorded with ok 0 and does not end the test. Level comes from the stats
    // read afterwards, so it shows the scale in force even when the step failed.
    const int ok = gl_renderer_step_internal_scale_now(to) ? 1 : 0;
    gl_renderer_dynres_stats(&stats);
    gl_renderer_sync_cpu();
    const int same = vram_hash() == hash0 ? 1 : 0;
    if (!same) ++mismatches;
    // len stays above 1 once a record is written, because the opening bracket alone makes it 1;
    // this decides whether a comma is needed.
    len += std::snprintf(steps + len, sizeof steps - static_cast<size_t>(len),
                         "%s{\"to\":%d,\"ok\":%d,\"level\":%d,\"same\":%d,\"ms\":%.3f,\"rects\":%d}",
                         len > 1 ? "," : "", to, ok, stats.scale, same, stats.last_total_ms, stats.last_rects);
  }
  std::snprintf(steps + len, sizeof steps - static_cast<size_t>(len), "]");
  gl_renderer_step_internal_scale_now(remembered);
  gl_renderer_sync_cpu();
  // The way back is checked as well, so mismatches can be one higher than the number of steps:
  // three steps give at most four.
  if (vram_hash() != hash0) ++mismatches;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"hash0\":\"%016llx\",\"mismatches\":%d,\"restored\":%d,\"steps\":%s}",
                        id, static_cast<unsigned long long>(hash0), mismatches, remembered, steps);
}

// Works like handle_dynres: an unset hook or an empty fragment is answered with a null timing, so
// the key is there either way.
void handle_display_timing(int id, const char*) {
  char fragment[4096] = "";
  const DebugVideoLink& v = debug_video_link();
  if (v.display_timing_json) v.display_timing_json(fragment, sizeof fragment);
  send_fragment(id, fragment, "\"timing\":null");
}

// Missing keys default to 0 and fail the range test, so both sizes are required and there is no
// query form.
void handle_window_size(int id, const char* request) {
  const int w = json_get_int(request, "w", 0);
  const int h = json_get_int(request, "h", 0);
  const DebugVideoLink& v = debug_video_link();
  // The order matters: the range is tested first and the hook last, so the window is resized only
  // for valid sizes. All failures share one error text, including a hook that returns 0. The reply
  // repeats the requested size and does not read it back.
  if (w < 64 || w > 16384 || h < 64 || h > 16384 || !v.window_size || !v.window_size(w, h))
    return debug_server_send_error(id, "need a window and 64<=w,h<=16384");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"w\":%d,\"h\":%d}", id, w, h);
}

// Fixed and adaptive aspects share one hook. The width test multiplies crosswise to stay in whole
// numbers: 16:9 passes because 48 is at least 36, while 5:4 fails because 15 is less than 16.
void handle_display_aspect(int id, const char* request) {
  const int num = json_get_int(request, "num", 0);
  const int den = json_get_int(request, "den", 0);
  const int adaptive = json_get_int(request, "adaptive", 0) != 0 ? 1 : 0;
  // The fixed aspect is checked here, before anything changes; the adaptive
  // one by the mod interface (0:0 there lifts the upper bound).
  const bool valid = adaptive || (num >= 1 && num <= 99 && den >= 1 && den <= 99 && num * 3 >= den * 4);
  const DebugVideoLink& v = debug_video_link();
  // The hook's own refusal gives the same error as a failed check. In adaptive mode it is the only
  // judge of num and den, because the test above lets any pair through.
  if (!valid || !v.display_aspect || !v.display_aspect(num, den, adaptive))
    return debug_server_send_error(id, "invalid display aspect (4:3 or wider, terms 1..99)");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d,\"adaptive\":%d}", id, num, den, adaptive);
}

// Both values go through one call, with -1 for each part that stays as it is. That is why the
// setter is called even for a pure query.
void handle_scanline(int id, const char* request) {
  const int on = json_get_int(request, "on", -1);
  const int pct = json_get_int(request, "pct", -1);
  // Percent becomes a fraction, so 50 is passed as 0.5. A pct outside 0..100 is treated like a
  // missing one and raises no error.
  psx_video_set_scanlines(on < 0 ? -1 : (on ? 1 : 0), pct >= 0 && pct <= 100 ? pct / 100.0 : -1.0);
  float strength = 0.0f;
  // The reply is read back from the renderer. Rounding matters on the way to percent: a float
  // holding 0.29 lies slightly below it and would be cut to 28.
  const int now_on = gl_renderer_get_scanlines(&strength);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"scanlines\":%d,\"strength_pct\":%d}", id, now_on ? 1 : 0,
                        static_cast<int>(std::lround(100.0 * strength)));
}

// A negative or missing mode only queries. The mode is passed on unchecked and then read back, so
// the reply shows what the renderer holds.
void handle_texture_filter(int id, const char* request) {
  const int mode = json_get_int(request, "mode", -1);
  if (mode >= 0) gr_set_texture_filter(mode);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gr_texture_filter());
}

// Two keys share one renderer setter, so a request that names only one of them has to supply the
// other from the current state.
void handle_texture_lod(int id, const char* request) {
  const int mode = json_get_int(request, "mode", -1);
  const int aniso = json_get_int(request, "aniso", -1);
  // The missing half is filled with the value now in force. With aniso 8 alone, the present mode
  // is passed back unchanged beside the 8. Mode is reduced to 0 or 1, whereas aniso goes through
  // as given.
  if (mode >= 0 || aniso >= 0)
    gl_renderer_set_texture_lod(mode >= 0 ? (mode ? 1 : 0) : gl_renderer_texture_lod(),
                                aniso >= 0 ? aniso : gl_renderer_anisotropy());
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"aniso\":%d}", id, gl_renderer_texture_lod(),
                        gl_renderer_anisotropy());
}

// The mode is passed through as a number, not as a switch, so it must not be reduced to 0 or 1 as
// the on keys are.
void handle_dithering(int id, const char* request) {
  const int mode = json_get_int(request, "mode", -1);
  if (mode >= 0) gl_renderer_set_dithering(mode);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gl_renderer_dithering());
}

// Any positive on counts as 1 and a negative one as absent, a pattern shared by the switches that
// follow.
void handle_accurate_blending(int id, const char* request) {
  const int on = json_get_int(request, "on", -1);
  if (on >= 0) gl_renderer_set_accurate_blending(on ? 1 : 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_renderer_accurate_blending());
}

// Besides the switch, the reply carries the renderer's frame counter, so two queries some time
// apart show whether it is moving.
void handle_fmv_chroma(int id, const char* request) {
  const int on = json_get_int(request, "on", -1);
  if (on >= 0) gl_renderer_set_fmv_chroma_smoothing(on ? 1 : 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"frames\":%llu}", id,
                        gl_renderer_fmv_chroma_smoothing() ? 1 : 0,
                        static_cast<unsigned long long>(gl_renderer_fmv_chroma_frames()));
}

void handle_gl_texwin_batch(int id, const char* request) {
  const int on = json_get_int(request, "on", -1);
  if (on >= 0) gl_renderer_set_texture_window_batching(on ? 1 : 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_renderer_get_texture_window_batching() ? 1 : 0);
}

void handle_gl_wide_fast(int id, const char* request) {
  const int on = json_get_int(request, "on", -1);
  if (on >= 0) gl_renderer_set_wide_fast(on ? 1 : 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_renderer_get_wide_fast());
}

// A pure query that joins two diagnostic calls: the first fills the rates and the swap count, the
// second the source fields. The locals start at zero so that a field left unwritten prints as 0.
void handle_gl_interp(int id, const char*) {
  int enabled = 0, suspended = 0, history = 0, flip = 0;
  double host_hz = 0.0, target_hz = 0.0;
  uint64_t swaps = 0, captures = 0, duplicates = 0;
  uint32_t flip_period = 0;
  gl_renderer_interpolation_diag(&enabled, &suspended, &history, &host_hz, &target_hz, &swaps);
  gl_renderer_interpolation_source_diag(&flip, &flip_period, &captures, &duplicates);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"suspended\":%d,\"history\":%d,\"host_hz\":%.3f,\"target_hz\":%.3f,"
      "\"swaps\":%llu,\"source\":\"%s\",\"flip_period\":%u,\"captures\":%llu,\"duplicates\":%llu}",
      id, enabled, suspended, history, host_hz, target_hz, static_cast<unsigned long long>(swaps),
      flip ? "flip" : "vblank", flip_period, static_cast<unsigned long long>(captures),
      static_cast<unsigned long long>(duplicates));
}

// The returned length decides, not the buffer: unless it is positive the text is ignored and the
// fallback sent, even if something was written.
void handle_frame_gen(int id, const char*) {
  char fragment[4096] = "";
  const int n = gl_renderer_frame_gen_json(fragment, sizeof fragment);
  send_fragment(id, n > 0 ? fragment : "", "\"enabled\":0");
}

void handle_render_thread(int id, const char*) {
  char fragment[4096] = "";
  const int n = gl_renderer_render_thread_json(fragment, sizeof fragment);
  send_fragment(id, n > 0 ? fragment : "", "\"active\":0");
}

// Puts the movie-skip settings next to live decoder, CD and pad counters, so one query shows both
// what is configured and whether a movie is moving data.
void handle_fmv_state(int id, const char*) {
  int32_t auto_skip = 0, no_xa_hold = 0;
  uint32_t table = 0, movie_id = 0;
  const char* path = nullptr;
  const DebugVideoLink& v = debug_video_link();
  // The hook only lends the path pointer, which is used for the escaped copy below and not kept.
  // It stays null when the hook is unset.
  if (v.fmv_config) v.fmv_config(&auto_skip, &table, &movie_id, &no_xa_hold, &path);
  // Paths may hold backslashes or quotes, which would break the JSON, so the escaped copy is what
  // gets sent. The buffer is static and each call overwrites it.
  static char escaped[1024];
  json_escape_string(escaped, sizeof escaped, path ? path : "(null)");
  MdecDebugState m{};
  mdec_debug_get_state(&m);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"config_path\":\"%s\",\"auto_skip_fmv\":%d,\"fmv_skip_no_xa_hold\":%d,"
      "\"fmv_skip_total_table\":\"0x%08X\",\"fmv_skip_movie_id\":\"0x%08X\",\"mdec_decode_count\":%u,"
      "\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%u,\"xa_stream_active\":%d,"
      "\"cd_dataready_fires\":%llu,\"cd_irq_delivered\":%llu,\"pad1\":\"0x%04X\"}",
      id, escaped, auto_skip, no_xa_hold, table, movie_id, mdec_get_decode_count(), m.decode_macroblocks,
      m.dma_out_words, cdrom_xa_stream_active() ? 1 : 0,
      static_cast<unsigned long long>(cdrom_get_dataready_fires()),
      static_cast<unsigned long long>(g_cdrom_deliver_count), static_cast<unsigned>(sio_get_pad_buttons()));
}

// Query and setter in one: the state is read first, changed if a key asks for it, read again and
// reported. For replacements and dump, -1 means "leave alone"; reload is a one-time action that
// any nonzero value triggers.
void handle_hd_textures(int id, const char* request) {
  const int replacements = json_get_int(request, "replacements", -1);
  const int dump = json_get_int(request, "dump", -1);
  const int reload = json_get_int(request, "reload", 0);
  GpuHdTextureDiag diag{};
  gpu_hd_textures_get_diag(&diag);
  if (replacements != -1 || dump != -1 || reload != 0) {
    if (replacements < -1 || replacements > 1 || dump < -1 || dump > 1)
      return debug_server_send_error(id, "replacements and dump must be 0 or 1");
    // A change needs a pack folder that is already set, because the reopening below uses the
    // current root. A pure query skips this test and works without a pack.
    if (!diag.root || !*diag.root)
      return debug_server_send_error(id, "no texture pack is configured; enable the mod and click Play");
    // A separate copy, so the path handed to the configure call does not depend on storage behind
    // the diag pointer, which that call might replace.
    const std::string root = diag.root;
    char error[512] = "";
    // Starts at success because switching only the dump has no result to check.
    int ok = 1;
    // Without a replacements value the lighter calls are enough: set the dump switch, then reopen
    // if asked. With one, the configure call takes root, replacements and dump together, and the
    // reload key is not looked at.
    if (replacements == -1) {
      if (dump != -1) gpu_hd_textures_set_dump_enabled(dump);
      if (reload) ok = gpu_hd_textures_reload(error, sizeof error);
    } else {
      // The call needs a dump value either way, so a missing key is replaced by the current switch
      // to keep it unchanged.
      ok = gpu_hd_textures_configure(root.c_str(), replacements, dump != -1 ? dump : gpu_hd_textures_dump_enabled(),
                                     error, sizeof error);
    }
    if (!ok) return debug_server_send_error(id, error[0] ? error : "texture pack could not be reopened");
    // Read again because the first snapshot predates the change; without this the reply would
    // report the old switches and counts.
    gpu_hd_textures_get_diag(&diag);
  }
  // Static because together they take 12 KiB. Both are shared between calls, so this handler must
  // not run twice at the same time.
  static char root[8192], message[4096];
  json_escape_string(root, sizeof root, diag.root ? diag.root : "");
  json_escape_string(message, sizeof message, diag.diagnostic ? diag.diagnostic : "");
  // Converts the 64-bit counters to the type that %llu expects, which differs from uint64_t on
  // some platforms.
  const auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  const auto tf = [](int v) { return v ? "true" : "false"; };
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"root\":\"%s\",\"active\":%s,\"replacements\":%s,\"dump\":%s,\"format\":%d,"
      "\"backend\":\"%s\",\"replacement_backend_supported\":%s,\"replacement_count\":%llu,\"draw_queries\":%llu,"
      "\"matched_draws\":%llu,\"ready_draws\":%llu,\"applied_draws\":%llu,\"dumped_textures\":%llu,"
      "\"pending_dump_sources\":%llu,\"composition_hits\":%llu,\"composition_builds\":%llu,"
      "\"composition_pixels\":%llu,\"gl_uploads\":%llu,\"gl_evictions\":%llu,\"decoded_images\":%llu,"
      "\"decode_evictions\":%llu,\"decoded_bytes\":%llu,\"diagnostic\":\"%s\"}",
      id, root, tf(diag.active), tf(diag.replacements), tf(diag.dump), diag.format, backend_name(gr_backend()),
      tf(gr_backend() == 1), u(diag.replacement_count), u(diag.draw_queries), u(diag.matched_draws),
      u(diag.ready_draws), u(diag.applied_draws), u(diag.dumped_textures), u(diag.pending_dump_sources),
      u(diag.composition_hits), u(diag.composition_builds), u(diag.composition_pixels), u(diag.gl_uploads),
      u(diag.gl_evictions), u(diag.decoded_images), u(diag.decode_evictions), u(diag.decoded_bytes), message);
}

// The texture code writes the list items into the buffer and the brackets are added here. Missing
// coordinates mean position 0,0.
void handle_hd_uploads(int id, const char* request) {
  static char items[16384];
  const int count = (int)gpu_hd_textures_debug_uploads_at(json_get_int(request, "x", 0), json_get_int(request, "y", 0),
                                                     items, sizeof items);
  // A negative count is reported as 0. The buffer is static and may still hold an earlier list, so
  // its text is used only when the count is positive.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[%s]}", id, count < 0 ? 0 : count,
                        count > 0 ? items : "");
}

// The newest `count` (60) frame records of the Vulkan renderer, oldest
// first; an empty array without a Vulkan renderer.
void handle_vk_perf(int id, const char* request) {
  constexpr int kBytes = 49152;
  const int count = json_get_int(request, "count", 60);
  // The 48 KiB buffer comes from the heap to spare the stack. It has to live until the reply is
  // sent and is freed right after; a failed allocation is answered with an error.
  char* text = static_cast<char*>(std::malloc(kBytes));
  if (!text) return debug_server_send_error(id, "oom");
  vk_perf_json(text, kBytes, static_cast<unsigned>(count));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"vk_perf\":%s}", id, text);
  std::free(text);
}

}  // namespace

// Pairs each command name with its handler. The names are what clients send, so renaming one
// breaks them. The null pair marks the end, as the table carries no length; new entries go before
// it.
const DebugCommand kVideoCommands[] = {{"video_info", handle_video_info},
                                       {"video_set", handle_video_set},
                                       {"dynres", handle_dynres},
                                       {"dynres_force", handle_dynres_force},
                                       {"dynres_check", handle_dynres_check},
                                       {"display_timing", handle_display_timing},
                                       {"window_size", handle_window_size},
                                       {"display_aspect", handle_display_aspect},
                                       {"scanline", handle_scanline},
                                       {"texture_filter", handle_texture_filter},
                                       {"texture_lod", handle_texture_lod},
                                       {"dithering", handle_dithering},
                                       {"accurate_blending", handle_accurate_blending},
                                       {"fmv_chroma", handle_fmv_chroma},
                                       {"gl_texwin_batch", handle_gl_texwin_batch},
                                       {"gl_wide_fast", handle_gl_wide_fast},
                                       {"gl_interp", handle_gl_interp},
                                       {"frame_gen", handle_frame_gen},
                                       {"render_thread", handle_render_thread},
                                       {"fmv_state", handle_fmv_state},
                                       {"hd_textures", handle_hd_textures},
                                       {"hd_uploads", handle_hd_uploads},
                                       {"vk_perf", handle_vk_perf},
                                       {nullptr, nullptr}};
