// Render-pass and OpenXR commands: the pass counters and the last failure,
// and the VR facade's statistics, eye views, controller input and hands.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "debug/commands/debug_families.h"
#include "debug/commands/debug_ring_util.h"
#include "debug/debug_json.h"
#include "debug/debug_server.h"
#include "exec/dirty_ram_interp.h"
#include "exec/precise_slice.h"
#include "input/pad_external_input.h"
#include "render/gl/gl_pass.h"
#include "render/gl/gl_renderer.h"
#include "render/pass/render_stereo.h"
#include "render/pass/render_transaction.h"
#include "render/pass/vr_mod.h"
#include "widescreen/vr_facade.h"

namespace {

using dbgring::ull;

// Passing a null pointer to a %s conversion is undefined, so optional strings go through here
// before they are formatted or escaped. An empty string is not null and is returned as it is. The
// result is one of the two pointers given, not a copy, so it lives only as long as the string
// behind it.
const char* text_or(const char* s, const char* fallback) { return s ? s : fallback; }

// Nothing is sent from here: the JSON value is written into out, and handle_render_pass_stats
// splices it into its reply with a bare %s. The text must therefore be a complete JSON value by
// itself. snprintf cuts at cap without an error, so a new field here means checking that the
// caller's buffer still holds the whole object.
void send_last_failure(char* out, std::size_t cap, const RenderPassStats& st) {
  const RenderPassAttempt& a = st.last_failure;
  // A null reason marks that no failure has been recorded. The unquoted word null is itself valid
  // JSON, so the reply reads "last_failure":null and a client can tell this apart from a failure
  // whose fields are all zero.
  if (!a.reason) {
    std::snprintf(out, cap, "null");
    return;
  }
  // Each text gets its own escaped copy because a quote or backslash in a reason would otherwise
  // end the JSON string early. The two GL strings may be null even when the outer reason is set,
  // for example when a pass failed before GL was involved, and then appear as "".
  char reason[128], gl_reason[128], gl_resource[128];
  json_escape_string(reason, sizeof(reason), a.reason);
  json_escape_string(gl_reason, sizeof(gl_reason), text_or(a.gl.reason, ""));
  json_escape_string(gl_resource, sizeof(gl_resource), text_or(a.gl.resource, ""));
  // Format and arguments are matched by position only, across more than thirty values. Add or move
  // a field in both lists together. The 64-bit counters are cast to ull so that %llu fits on
  // platforms where uint64_t is a different type.
  std::snprintf(
      out, cap,
      "{\"reason\":\"%s\",\"attempt\":%llu,\"plan\":%llu,\"guest_cycle\":%llu,\"status\":%u,\"alpha_q16\":%u,"
      "\"struct_size\":%u,\"rect\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u},\"gl\":{\"reason\":\"%s\",\"resource\":"
      "\"%s\",\"status\":%u,\"active\":%d,\"open_gen\":%d,\"generation\":%d,\"valid\":%d,\"promoted\":%d,"
      "\"hr_scale\":%d,\"out_scale\":%d,\"source_path\":%d,\"wide\":%d,\"requested_w\":%d,\"requested_h\":%d,"
      "\"capture_w\":%d,\"capture_h\":%d,\"generation_rect\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d},"
      "\"fbo_status\":%u,\"gl_error_before\":%u,\"gl_error\":%u}}",
      reason, static_cast<ull>(a.attempt), static_cast<ull>(a.plan), static_cast<ull>(a.guest_cycle), a.status,
      a.alpha_q16, a.struct_size, a.x, a.y, a.w, a.h, gl_reason, gl_resource, static_cast<unsigned>(a.gl.status),
      a.gl.active, a.gl.open_generation, a.gl.generation, a.gl.valid, a.gl.promoted, a.gl.hires_scale,
      a.gl.output_scale, a.gl.source_path, a.gl.wide, a.gl.requested_w, a.gl.requested_h, a.gl.capture_w,
      a.gl.capture_h, a.gl.gen_x, a.gl.gen_y, a.gl.gen_w, a.gl.gen_h, static_cast<unsigned>(a.gl.fbo_status),
      static_cast<unsigned>(a.gl.gl_error_before), static_cast<unsigned>(a.gl.gl_error));
}

// The OpenGL side of passes (generations, presents, cost, admission) reads
// as zero with another renderer.
void handle_render_pass_stats(int id, const char*) {
  // Value-initialised, because the block below may be skipped and these fields are printed either
  // way.
  GlPassGenDiag gen{};
  GlPassPlanDiag plan{};
  uint64_t journaled = 0, reused = 0, image_bytes = 0;
  int image_textures = 0;
  // The gate is the GL context itself: without one, none of the five gl_renderer queries is made
  // and the zeros above stand. The renderer-independent counters from render_pass_get_stats are
  // read outside this block, so they are reported in both cases.
  if (gl_renderer_gl_context()) {
    gl_renderer_pass_diag(&gen);
    gl_renderer_pass_plan_diag(&plan);
    journaled = gl_renderer_pass_journaled();
    reused = gl_renderer_pass_backups_reused();
    image_textures = gl_renderer_pass_image_textures(&image_bytes);
  }
  RenderPassStats st{};
  render_pass_get_stats(&st);
  // The failure record crosses the interface as 32 raw bytes and is then copied into the typed
  // struct. memcpy avoids the alignment and aliasing trouble of casting the byte array. The copy
  // length is sizeof(fail), so SpanFailureRecord must not grow beyond 32 bytes, or the copy would
  // read past raw.
  uint8_t raw[32] = {};
  dirty_ram_span_last_failure(raw);
  SpanFailureRecord fail{};
  std::memcpy(&fail, raw, sizeof(fail));
  // The abort detail is free text placed between quotes in the reply, so it is escaped first like
  // the failure reasons.
  char detail[1153];
  json_escape_string(detail, sizeof(detail), st.last_abort_detail);
  // Holds either a whole JSON object or the word null, which is why the format below has no quotes
  // around its %s.
  char failure[2048];
  send_last_failure(failure, sizeof(failure), st);
  char admission[768];
  // Several keys differ from the fields behind them: zero_credit_refusals is budget_refused,
  // prior_pass_ms is pass_ms, frame_ms is window_ms, wanted is candidates and planned is result.
  // These come from the GL plan diagnostics, whereas the keys plans, wanted and planned at the top
  // level of the reply come from RenderPassStats, so the two sets need not agree.
  std::snprintf(admission, sizeof(admission),
                "{\"plans\":%llu,\"frame\":%llu,\"zero_credit_refusals\":%llu,\"idle_ms\":%.3f,\"present_ms\":%.3f,"
                "\"prior_pass_ms\":%.3f,\"present_reserve_ms\":%.3f,\"spare_ms\":%.3f,\"frame_ms\":%.3f,"
                "\"cost_ms\":%.3f,\"budget_ms\":%.3f,\"wanted\":%u,\"planned\":%u}",
                static_cast<ull>(plan.calls), static_cast<ull>(plan.frame), static_cast<ull>(plan.budget_refused),
                plan.idle_ms, plan.present_ms, plan.pass_ms, plan.present_reserve_ms, plan.spare_ms, plan.window_ms,
                plan.cost_ms, plan.budget_ms, static_cast<unsigned>(plan.candidates),
                static_cast<unsigned>(plan.result));
  // One flat object mixes three sources: st for the pass counters, gen and the GL locals for the
  // presentation side, and the two psx_mod status calls, which are made while the arguments are
  // evaluated. The dropped array is named by position, 0 to 5 being spu, cd, timer, dma, gpu and
  // other, so reordering it at its source would silently relabel the counts. In span_fail, stop is
  // fail.end and after is fail.unexpected_pc.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"plans\":%llu,\"planned\":%llu,\"wanted\":%llu,\"refused\":%llu,\"passes\":%llu,"
      "\"aborted\":%llu,\"discarded\":%llu,\"watchdog\":%llu,\"vram_leaks\":%llu,\"nesting_repairs\":%llu,"
      "\"device_reads\":%llu,\"last_device_read\":\"0x%08X\",\"last_device_read_width\":%u,"
      "\"verify_checks\":%llu,\"verify_mismatch\":%llu,\"dropped\":{\"spu\":%llu,\"cd\":%llu,\"timer\":%llu,"
      "\"dma\":%llu,\"gpu\":%llu,\"other\":%llu},\"last_pass_ms\":%.3f,\"avg_pass_ms\":%.3f,"
      "\"avg_begin_ms\":%.3f,\"avg_guest_ms\":%.3f,\"avg_end_ms\":%.3f,\"avg_restore_ms\":%.3f,"
      "\"guest_cycles_last\":%llu,\"disabled\":%d,\"promotions\":%llu,\"pass_presents\":%llu,"
      "\"blended_presents\":%llu,\"expired\":%llu,\"late_presents\":%llu,\"unmatched_flips\":%llu,"
      "\"early_presents\":%llu,\"cost_us\":%llu,\"cost_rewarms\":%llu,\"frame_images\":%llu,\"journaled\":%llu,"
      "\"image_textures\":%u,\"image_bytes\":%llu,\"status\":%u,\"backups_reused\":%llu,\"pass_attempts\":%llu,\"argument_refused\":%llu,"
      "\"status_refused\":%llu,\"begin_refused\":%llu,\"checkpoint_refused\":%llu,\"spans\":%llu,"
      "\"span_failures\":%llu,\"local_views\":%llu,\"local_attempts\":%llu,\"local_status\":%u,"
      "\"admission\":%s,\"last_failure\":%s,\"last_abort_detail\":\"%s\",\"span_fail\":{\"reason\":%u,"
      "\"pc\":\"0x%08X\",\"start\":\"0x%08X\",\"stop\":\"0x%08X\",\"ra\":\"0x%08X\",\"after\":\"0x%08X\","
      "\"insns\":%llu}}",
      id, static_cast<ull>(st.plans), static_cast<ull>(st.planned), static_cast<ull>(st.wanted),
      static_cast<ull>(st.refused), static_cast<ull>(st.passes), static_cast<ull>(st.aborted),
      static_cast<ull>(st.discarded), static_cast<ull>(st.watchdog), static_cast<ull>(st.vram_leaks),
      static_cast<ull>(st.nesting_repairs), static_cast<ull>(st.device_reads), st.last_device_read,
      st.last_device_read_width, static_cast<ull>(st.verify_checks), static_cast<ull>(st.verify_mismatch),
      static_cast<ull>(st.dropped[0]), static_cast<ull>(st.dropped[1]), static_cast<ull>(st.dropped[2]),
      static_cast<ull>(st.dropped[3]), static_cast<ull>(st.dropped[4]), static_cast<ull>(st.dropped[5]),
      st.last_pass_ms, st.avg_pass_ms, st.avg_begin_ms, st.avg_guest_ms, st.avg_end_ms, st.avg_restore_ms,
      static_cast<ull>(st.guest_cycles_last), st.disabled, static_cast<ull>(gen.promotions),
      static_cast<ull>(gen.presents), static_cast<ull>(gen.blends), static_cast<ull>(gen.expired),
      static_cast<ull>(gen.late), static_cast<ull>(gen.unmatched), static_cast<ull>(gen.early),
      static_cast<ull>(gen.cost_us), static_cast<ull>(gen.rewarms), static_cast<ull>(gen.images),
      static_cast<ull>(journaled), static_cast<unsigned>(image_textures), static_cast<ull>(image_bytes),
      psx_mod_render_pass_status(), static_cast<ull>(reused),
      static_cast<ull>(st.pass_attempts), static_cast<ull>(st.argument_refused), static_cast<ull>(st.status_refused),
      static_cast<ull>(st.begin_refused), static_cast<ull>(st.checkpoint_refused), static_cast<ull>(st.spans),
      static_cast<ull>(st.span_failures), static_cast<ull>(st.local_views), static_cast<ull>(st.local_attempts),
      static_cast<unsigned>(psx_mod_render_local_view_status()), admission, failure, detail, fail.reason, fail.pc, fail.start,
      fail.end, fail.ra, fail.unexpected_pc, static_cast<ull>(fail.insns));
}

// The published pair comes from the OpenGL stereo diagnostics (all zero
// with another renderer), the captures from the dumped pairs' records.
void handle_stereo_stats(int id, const char*) {
  // Static storage keeps a hundred records off the stack, but the array is shared by all calls, so
  // the handler must not run twice at once. Leftovers from an earlier call do no harm because the
  // loop reads just the first n entries.
  static GlStereoCaptureRecord records[100];
  // The second argument is the array's capacity and must follow its size. Without a GL context n
  // is 0 and the list comes out as [].
  const int n = gl_renderer_gl_context() ? gl_renderer_stereo_capture_records(records, 100) : 0;
  std::string captures = "[";
  for (int i = 0; i < n; ++i) {
    const GlStereoCaptureRecord& r = records[i];
    char entry[320];
    // The comma is written in front of each entry except the first, so no trailing comma has to be
    // removed. The stamps carry the pair id (stamp_a) and the guest cycle (stamp_b), as they do in
    // the published pair below. The eye indices are constants: view[0] is reported as left and
    // view[1] as right.
    std::snprintf(entry, sizeof(entry),
                  "%s{\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%u,\"height\":%u,\"left_eye\":0,"
                  "\"right_eye\":1,\"view_offset\":[[%d,%d,%d],[%d,%d,%d]]}",
                  i ? "," : "", static_cast<ull>(r.stamp_a), static_cast<ull>(r.stamp_b),
                  static_cast<unsigned>(r.width), static_cast<unsigned>(r.height), r.view[0][0], r.view[0][1],
                  r.view[0][2], r.view[1][0], r.view[1][1], r.view[1][2]);
    // The test runs before appending and leaves room for the closing bracket: the list can reach
    // 32765 characters here and 32766 with the bracket. Since nothing has been sent yet, the error
    // is the single reply to the request, not a tail on a half-written one.
    if (captures.size() + std::strlen(entry) >= 32766) {
      debug_server_send_error(id, "capture metadata response overflow");
      return;
    }
    captures += entry;
  }
  captures += "]";
  GlStereoDiag gd{};
  // As with the capture list, the query is skipped without a GL context, and the zeroed gd then
  // reports published.valid as 0.
  if (gl_renderer_gl_context()) gl_renderer_stereo_diag(&gd);
  RenderStereoStats st{};
  render_stereo_get_stats(&st);
  char failure[128], reason[128];
  // Both strings can be null until something has failed; they then turn into "".
  json_escape_string(failure, sizeof(failure), text_or(st.last_failure, ""));
  json_escape_string(reason, sizeof(reason), text_or(st.last_failed_reason, ""));
  // The published object is filled from gd and the other counters from st, so last_pair_id and
  // published.pair_id may differ. The eye hashes are sent as 16-digit hex strings, which keeps all
  // 64 bits in JSON readers that hold numbers as doubles. captures is already a JSON array and
  // goes in unquoted.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"attempts\":%llu,\"pairs\":%llu,\"refused\":%llu,\"failed\":%llu,\"shed\":%llu,"
      "\"status\":%u,\"last_pair_id\":%llu,\"last_guest_cycle\":%llu,\"eye_cycles\":[%llu,%llu],"
      "\"eye_hashes\":[\"%016llx\",\"%016llx\"],\"eye_view\":[[%d,%d,%d],[%d,%d,%d]],\"last_eye\":%d,"
      "\"last_failure\":\"%s\",\"last_failed_attempt\":%llu,\"last_failed_eye\":%d,\"last_failed_reason\":\"%s\","
      "\"retained_pair_id\":%llu,\"shedding\":%d,\"shed_streak\":%llu,\"shed_streak_ms\":%u,"
      "\"shed_streak_max\":%llu,\"stale_frames\":%llu,\"budget_resets\":%llu,\"budget_ms\":%.3f,"
      "\"budget_source\":%u,\"checkpoint_saves\":%llu,\"checkpoint_reuses\":%llu,\"checkpoint_ram_bytes\":%llu,"
      "\"last_pair_age_ms\":%llu,\"last_pair_ms\":%.3f,\"avg_pair_ms\":%.3f,\"published\":{\"valid\":%u,"
      "\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%u,\"height\":%u,\"staged_mask\":%u,\"mode\":%u,"
      "\"presents\":%llu},\"captures\":%s}",
      id, static_cast<ull>(st.attempts), static_cast<ull>(st.pairs), static_cast<ull>(st.refused),
      static_cast<ull>(st.failed), static_cast<ull>(st.shed), static_cast<unsigned>(psx_mod_render_stereo_status()),
      static_cast<ull>(st.last_pair_id), static_cast<ull>(st.last_guest_cycle), static_cast<ull>(st.eye_cycles[0]),
      static_cast<ull>(st.eye_cycles[1]), static_cast<ull>(st.eye_hashes[0]), static_cast<ull>(st.eye_hashes[1]),
      st.eye_view[0][0], st.eye_view[0][1], st.eye_view[0][2], st.eye_view[1][0], st.eye_view[1][1],
      st.eye_view[1][2], st.last_eye, failure, static_cast<ull>(st.last_failed_attempt), st.last_failed_eye, reason,
      static_cast<ull>(st.retained_pair_id), st.shedding, static_cast<ull>(st.shed_streak), st.shed_streak_ms,
      static_cast<ull>(st.shed_streak_max), static_cast<ull>(st.stale_frames), static_cast<ull>(st.budget_resets),
      st.budget_ms, st.budget_source, static_cast<ull>(st.checkpoint_saves), static_cast<ull>(st.checkpoint_reuses),
      static_cast<ull>(st.checkpoint_ram_bytes), static_cast<ull>(st.last_pair_age_ms), st.last_pair_ms,
      st.avg_pair_ms, static_cast<unsigned>(gd.valid), static_cast<ull>(gd.stamp_a), static_cast<ull>(gd.stamp_b),
      static_cast<unsigned>(gd.view_w), static_cast<unsigned>(gd.view_h), static_cast<unsigned>(gd.stage_mask),
      static_cast<unsigned>(gd.mode), static_cast<ull>(gd.presents), captures.c_str());
}

// Forces passes to be refused, or lifts that again, for testing. The switch is set before the
// status is read, so the reply shows the status with the new setting in place.
void handle_render_pass_refuse(int id, const char* request) {
  // A request without "on" turns refusal on; it has to be lifted with "on":0. Other non-zero
  // values are reduced to 1, and the reply echoes that reduced value.
  const int on = json_get_int(request, "on", 1) != 0 ? 1 : 0;
  render_pass_renderer()->pass_force_refuse(on);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"status\":%u}", id, on, psx_mod_render_pass_status());
}

// A dump folder is a bare folder name inside the data folder: no path
// separators, not "." or "..".
bool dump_folder(int id, const char* request, std::string* folder) {
  // The buffer is larger than the 399-character limit below, so a name of 400 characters can
  // arrive whole and be refused instead of being shortened into an acceptable one.
  char path[512] = {0};
  // An absent path and an empty one get the same answer. On each failure this function sends the
  // error itself, so a caller just returns on false; sending another error would answer the
  // request twice.
  if (!json_get_str(request, "path", path, sizeof(path)) || !path[0]) {
    debug_server_send_error(id, "missing path");
    return false;
  }
  const std::string name(path);
  // Both separators are rejected on every platform, so a name behaves the same wherever the
  // program runs. The comparison with "." and ".." is for the whole name, which means a name such
  // as "..a" passes this step.
  if (name.size() > 399 || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name == "." || name == "..") {
    debug_server_send_error(id, "path must be a folder name in the data folder");
    return false;
  }
  std::string error;
  // Turns the bare name into the full path that the renderer receives. Callers may use folder only
  // after a true result. The resolver's own error text stays local, and the client gets the same
  // message as for a badly formed name.
  if (!debug_server_resolve_path(name.c_str(), nullptr, folder, &error)) {
    debug_server_send_error(id, "path must be a folder name in the data folder");
    return false;
  }
  return true;
}

void handle_render_pass_dump(int id, const char* request) {
  std::string folder;
  // The error reply has already been sent. The folder is checked before the count, so even a
  // request that disarms has to carry a valid path.
  if (!dump_folder(id, request, &folder)) return;
  const int count = json_get_int(request, "count", 1);
  // A count of 0 or less disarms, which every renderer can answer.
  if (!render_pass_renderer()->pass_dump_arm(folder.c_str(), count) && count > 0) {
    // Reached only when arming failed for a positive count. With "count":0 the arm call is still
    // made, but a false result is ignored and the reply is ok with count 0.
    debug_server_send_error(id, "render pass dumps need the OpenGL renderer");
    return;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d}", id, count);
}

void handle_stereo_dump(int id, const char* request) {
  std::string folder;
  if (!dump_folder(id, request, &folder)) return;
  const int count = json_get_int(request, "count", 1);
  // Unlike the render pass dump, a count of 0 is refused here, so this command cannot disarm. The
  // upper bound equals the number of capture records that handle_stereo_stats can list; raise the
  // two together.
  if (count < 1 || count > 100) {
    debug_server_send_error(id, "count must be 1..100");
    return;
  }
  // With the count known to be at least 1, a false result is always reported as an error.
  if (!render_pass_renderer()->stereo_dump_arm(folder.c_str(), count)) {
    debug_server_send_error(id, "stereo dumps need the OpenGL renderer");
    return;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d}", id, count);
}

// Shared by openxr_stats and openxr_control, so a control request is answered with the same fields
// as a plain query.
void send_openxr_stats(int id) {
  PsxOpenxrStats s{};
  psx_openxr_stats(&s);
  char runtime[300], failure[300];
  // The runtime name is a fixed array inside the struct. Writing the last byte guarantees a
  // terminator before json_escape_string reads it as a C string, at the cost of one character if
  // the array was full.
  s.runtime[sizeof(s.runtime) - 1] = '\0';
  json_escape_string(runtime, sizeof(runtime), s.runtime);
  json_escape_string(failure, sizeof(failure), text_or(s.last_failure, ""));
  // A null stage is shown as "off". swapchain_format is printed as a signed 64-bit value and the
  // result codes as signed ints, while the counters are unsigned, so a new field needs the
  // conversion that fits its type.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"compiled\":%u,\"enabled\":%u,\"initialized\":%u,\"running\":%u,\"state\":%u,"
      "\"tracking\":%u,\"frame_open\":%u,\"result\":%d,\"stage\":\"%s\",\"runtime\":\"%s\",\"last_failure\":\"%s\","
      "\"last_failure_result\":%d,\"view_flags\":%llu,\"waits\":%llu,\"submitted\":%llu,\"empty\":%llu,"
      "\"failures\":%llu,\"session_generation\":%llu,\"submitted_session_generation\":%llu,"
      "\"predicted_time\":%llu,\"ipd_m\":%.6f,\"origin_up_dot\":%.6f,\"origin_inversion_streak\":%u,"
      "\"origin_ambiguous\":%u,\"units_per_meter\":%.6f,\"gl_version\":%llu,\"min_gl_version\":%llu,"
      "\"max_gl_version\":%llu,\"swapchain_format\":%lld,\"submitted_layer\":%u,\"quad_submitted\":%llu,"
      "\"submitted_source\":%u,\"native_submitted\":%llu,\"submitted_native_frame\":%llu,"
      "\"quad_distance_m\":%.6f,\"quad_width_m\":%.6f,\"quad_height_m\":%.6f,\"losses\":%llu,"
      "\"submitted_surfaces\":%u,\"surface_uploads\":%llu,\"surface_failures\":%llu}",
      id, s.compiled, s.enabled, s.initialized, s.running, s.state, s.tracking, s.frame_open, s.result,
      text_or(s.stage, "off"), runtime, failure, s.last_failure_result, static_cast<ull>(s.view_flags),
      static_cast<ull>(s.waits), static_cast<ull>(s.submitted), static_cast<ull>(s.empty),
      static_cast<ull>(s.failures), static_cast<ull>(s.session_generation),
      static_cast<ull>(s.submitted_session_generation), static_cast<ull>(s.predicted_time),
      static_cast<double>(s.ipd_m), static_cast<double>(s.origin_up_dot), s.origin_inversion_streak,
      s.origin_ambiguous, s.units_per_meter, static_cast<ull>(s.gl_version), static_cast<ull>(s.min_gl_version),
      static_cast<ull>(s.max_gl_version), static_cast<long long>(s.swapchain_format), s.submitted_layer,
      static_cast<ull>(s.quad_submitted), s.submitted_source, static_cast<ull>(s.native_submitted),
      static_cast<ull>(s.submitted_native_frame), s.quad_distance_m, s.quad_width_m, s.quad_height_m,
      static_cast<ull>(s.losses), s.submitted_surfaces, static_cast<ull>(s.surface_uploads),
      static_cast<ull>(s.surface_failures));
}

// Gives the shared sender the signature that the command table expects; the request text is not
// used.
void handle_openxr_stats(int id, const char*) { send_openxr_stats(id); }

// The header and both eyes come from a single snapshot, so the poses, views and submitted ids in
// one reply belong together. The object is sent in pieces: the header opens the eyes array, the
// loop adds one element per eye, and the last call closes it. An early return between them would
// leave the JSON unfinished.
void handle_openxr_views(int id, const char*) {
  PsxOpenxrStats s{};
  psx_openxr_stats(&s);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"predicted_time\":%llu,\"submitted_pair_id\":%llu,\"submitted_guest_cycle\":%llu,"
      "\"submitted_predicted_time\":%llu,\"eyes\":[",
      id, static_cast<ull>(s.predicted_time), static_cast<ull>(s.submitted_pair_id),
      static_cast<ull>(s.submitted_guest_cycle), static_cast<ull>(s.submitted_predicted_time));
  // For each eye the reply shows the pose and field of view as floats next to the integer view, so
  // the two forms can be compared. Values are printed as stored, with no conversion here.
  for (int e = 0; e < 2; ++e) {
    const PsxOpenxrEyePose& p = s.eye_pose[e];
    const float* f = s.eye_fov_lrud[e];
    const PsxVrView& v = s.eye_view[e];
    debug_server_send_fmt(
        "%s{\"eye\":%d,\"position_m\":[%.6f,%.6f,%.6f],\"orientation_xyzw\":[%.6f,%.6f,%.6f,%.6f],"
        "\"fov_lrud\":[%.6f,%.6f,%.6f,%.6f],\"rotation_q12\":[%d,%d,%d,%d,%d,%d,%d,%d,%d],"
        "\"translation\":[%d,%d,%d],\"projection_q16\":[%d,%d,%d,%d]}",
        e ? "," : "", e, static_cast<double>(p.position_m[0]), static_cast<double>(p.position_m[1]),
        static_cast<double>(p.position_m[2]), static_cast<double>(p.orientation_xyzw[0]),
        static_cast<double>(p.orientation_xyzw[1]), static_cast<double>(p.orientation_xyzw[2]),
        static_cast<double>(p.orientation_xyzw[3]), static_cast<double>(f[0]), static_cast<double>(f[1]),
        static_cast<double>(f[2]), static_cast<double>(f[3]), v.rotation_q12[0], v.rotation_q12[1],
        v.rotation_q12[2], v.rotation_q12[3], v.rotation_q12[4], v.rotation_q12[5], v.rotation_q12[6],
        v.rotation_q12[7], v.rotation_q12[8], v.translation[0], v.translation[1], v.translation[2],
        v.projection_q16[0], v.projection_q16[1], v.projection_q16[2], v.projection_q16[3]);
  }
  // Closes the eyes array and the object opened by the first send.
  debug_server_send_fmt("]}");
}

// Everything but p1_source comes from one input snapshot, with index 0 and 1 for the two
// controllers in each array. p1_source is asked separately, after the snapshot, and tells whether
// a mod controller source is present for pad index 0.
void handle_openxr_input(int id, const char*) {
  PsxOpenxrInput in{};
  psx_openxr_input_snapshot(&in);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"active\":[%u,%u],"
      "\"stick\":[[%.6f,%.6f],[%.6f,%.6f]],\"trigger\":[%.6f,%.6f],\"squeeze\":[%.6f,%.6f],"
      "\"trigger_active\":[%u,%u],\"squeeze_active\":[%u,%u],\"buttons\":[%u,%u],\"buttons_active\":[%u,%u],"
      "\"p1_source\":%d}",
      id, static_cast<ull>(in.sequence), in.synthetic, in.focused, in.active[0], in.active[1],
      static_cast<double>(in.stick[0][0]), static_cast<double>(in.stick[0][1]), static_cast<double>(in.stick[1][0]),
      static_cast<double>(in.stick[1][1]), static_cast<double>(in.trigger[0]), static_cast<double>(in.trigger[1]),
      static_cast<double>(in.squeeze[0]), static_cast<double>(in.squeeze[1]), in.trigger_active[0],
      in.trigger_active[1], in.squeeze_active[0], in.squeeze_active[1], in.buttons[0], in.buttons[1],
      in.buttons_active[0], in.buttons_active[1], mod_controller_source_present(0) ? 1 : 0);
}

// Unlike the eye views, this reply is assembled in one buffer and sent with a single call, and an
// unavailable snapshot is answered with an error before any text is built.
void handle_openxr_hands(int id, const char*) {
  PsxOpenxrHands h{};
  // The struct states its own size, which has to be filled in before the call so that the callee
  // can tell which layout it was given.
  h.size = sizeof(h);
  if (!psx_openxr_hands(&h)) {
    debug_server_send_error(id, "hand snapshot unavailable");
    return;
  }
  // The string is created at its full 4096 bytes and used as a plain buffer. Its size() therefore
  // stays 4096 and says nothing about the text; n tracks the text length, and the terminator
  // written by snprintf ends it.
  std::string out(4096, '\0');
  int n = std::snprintf(
      out.data(), out.size(),
      "{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"origin_valid\":%u,"
      "\"predicted_time\":%llu,\"age_ms\":%u,\"origin_position_m\":[%.9f,%.9f,%.9f],"
      "\"origin_orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f],\"pose\":[",
      id, static_cast<ull>(h.sequence), h.synthetic, h.focused, h.origin_valid, static_cast<ull>(h.predicted_time),
      h.age_ms, h.origin_position_m[0], h.origin_position_m[1], h.origin_position_m[2],
      h.origin_orientation_xyzw[0], h.origin_orientation_xyzw[1], h.origin_orientation_xyzw[2],
      h.origin_orientation_xyzw[3]);
  // Writes at offset n and moves n forward. snprintf returns the length it wanted, not what it
  // wrote, so n is capped at 4095. For example, with n at 4090 a 20-character piece stores 5
  // characters and a terminator, and n becomes 4095 instead of 4110. Later pieces then have one
  // byte left and add nothing, so the offset never leaves the buffer.
  auto append = [&](const char* fmt, auto... args) {
    // Also covers the header: if that snprintf failed, n is negative, and if it was cut short, n
    // is 4096 or more. Either way nothing is appended.
    if (n < 0 || static_cast<std::size_t>(n) >= out.size()) return;
    const int m = std::snprintf(out.data() + n, out.size() - static_cast<std::size_t>(n), fmt, args...);
    if (m > 0) n = std::min<int>(n + m, static_cast<int>(out.size()) - 1);
  };
  // Builds two arrays of two poses each, indexed as pose[hand][k], in the form [[{},{}],[{},{}]].
  // The comma goes before the second element at both levels.
  for (int hand = 0; hand < 2; ++hand) {
    append("%s[", hand ? "," : "");
    for (int k = 0; k < 2; ++k) {
      const PsxOpenxrHandPose& p = h.pose[hand][k];
      append("%s{\"active\":%u,\"flags\":%u,\"position_m\":[%.9f,%.9f,%.9f],\"orientation_xyzw\":[%.9f,%.9f,%.9f,"
             "%.9f]}",
             k ? "," : "", p.active, p.flags, static_cast<double>(p.position_m[0]),
             static_cast<double>(p.position_m[1]), static_cast<double>(p.position_m[2]),
             static_cast<double>(p.orientation_xyzw[0]), static_cast<double>(p.orientation_xyzw[1]),
             static_cast<double>(p.orientation_xyzw[2]), static_cast<double>(p.orientation_xyzw[3]));
    }
    append("]");
  }
  append("]}");
  // c_str() stops at the first terminator, so the unused zero bytes of the buffer are not part of
  // the line.
  debug_server_send_line(out.c_str());
}

void handle_openxr_control(int id, const char* request) {
  // Recentering comes first and does not depend on what follows: if the enable step is then
  // refused, the client gets an error although the recenter request was already made.
  if (json_get_int(request, "recenter", 0) != 0) psx_mod_openxr_recenter();
  // -1 stands for "not given", so a request can recenter without touching the enabled state. Any
  // negative value is treated the same way, 0 disables, and a positive value enables.
  const int enable = json_get_int(request, "enable", -1);
  // The call is made only for 0 or more, and its argument is reduced to 0 or 1. A zero return
  // leads to the error reply in both directions, for disabling as well as enabling.
  if (enable >= 0 && !psx_mod_openxr_enable(enable != 0 ? 1 : 0)) {
    debug_server_send_error(id, "OpenXR enable refused (not compiled or rendering)");
    return;
  }
  // The statistics are read after the changes above. A request with neither key changes nothing
  // and acts like openxr_stats.
  send_openxr_stats(id);
}

}  // namespace

// Maps the command names to the handlers above. The table carries no count, so the null pair marks
// its end and new rows must go before it. It stands outside the unnamed namespace, but a const
// array still has internal linkage unless an extern declaration came first, so the header that
// declares it has to stay included.
const DebugCommand kRenderPassCommands[] = {{"render_pass_stats", handle_render_pass_stats},
                                            {"render_pass_refuse", handle_render_pass_refuse},
                                            {"render_pass_dump", handle_render_pass_dump},
                                            {"stereo_stats", handle_stereo_stats},
                                            {"stereo_dump", handle_stereo_dump},
                                            {"openxr_stats", handle_openxr_stats},
                                            {"openxr_views", handle_openxr_views},
                                            {"openxr_input", handle_openxr_input},
                                            {"openxr_hands", handle_openxr_hands},
                                            {"openxr_control", handle_openxr_control},
                                            {nullptr, nullptr}};
