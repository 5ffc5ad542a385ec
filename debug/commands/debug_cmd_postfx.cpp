// The OpenGL presentation's post effects and present records: the user's
// preset (named beneath the data folder's "presets" folder), bloom, post
// antialiasing and the present-record ring.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "debug/commands/debug_families.h"
#include "debug/debug_json.h"
#include "debug/debug_server.h"
#include "render/gl/gl_renderer.h"
#include "sdl/psx_sdl.h"

namespace {

// A preset named over the port must lie in the presets folder: a client may
// load shaders that folder holds, never a file elsewhere on the machine.
bool resolve_preset(const char* given, std::string* out, std::string* error) {
  namespace fs = std::filesystem;
  // An empty name is a valid request: it succeeds with an empty result and skips the file checks
  // below.
  if (!*given) {
    out->clear();
    return true;
  }
  const fs::path folder = fs::path(debug_server_data_dir()) / "presets";
  std::error_code ec;
  // The folder is resolved first so that the later comparison is between two resolved paths. If
  // the data folder were reached through a symbolic link, comparing it unresolved would reject
  // presets that do lie inside.
  const fs::path real_folder = fs::weakly_canonical(folder, ec);
  if (ec) {
    *error = "no presets folder";
    return false;
  }
  const fs::path requested(given);
  // Any ".." is refused before resolution, so "a/../b" fails even though it would end up inside
  // the folder.
  for (const fs::path& part : requested)
    if (part == "..") {
      *error = "preset path leaves the presets folder";
      return false;
    }
  // An absolute path is allowed as input but has to pass the same containment test as a relative
  // one.
  const fs::path full = requested.is_absolute() ? requested : real_folder / requested;
  // Resolving follows symbolic links, so a link within the folder is judged by where it points.
  const fs::path real = fs::weakly_canonical(full, ec);
  // For a folder /data/presets, the file /data/presets/crt/a gives "crt/a" and passes, while
  // /data/b gives "../b" and is refused. An empty result means no relative path exists, and "." is
  // the folder itself. A resolution error is turned into ".." so that it meets the same refusal.
  const fs::path rest = ec ? fs::path("..") : real.lexically_relative(real_folder);
  if (rest.empty() || *rest.begin() == ".." || *rest.begin() == ".") {
    *error = "preset path leaves the presets folder";
    return false;
  }
  // Directories and missing files end here; the overload with an error code reports failure
  // without throwing.
  if (!fs::is_regular_file(real, ec)) {
    *error = "no such preset";
    return false;
  }
  *out = real.string();
  return true;
}

void handle_post_shader(int id, const char* request) {
  char given[512];
  // Without "path" the handler only reports. A refused preset returns before the renderer is
  // called, so the current one stays.
  if (json_get_str(request, "path", given, sizeof given)) {
    std::string path, error;
    if (!resolve_preset(given, &path, &error)) return debug_server_send_error(id, error.c_str());
    gl_renderer_set_post_shader(path.c_str());
  }
  char members[1536];
  // Diagnostics that do not fit are reported as an error instead of cut-off JSON. A preset given
  // in the same request has already been handed to the renderer by then.
  if (gl_renderer_post_shader_debug(members, sizeof members) <= 0)
    return debug_server_send_error(id, "post shader diagnostics exceed response capacity");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"loaded\":%d,%s}", id, gl_renderer_post_shader_loaded(), members);
}

void handle_bloom(int id, const char* request) {
  GlBloomDebug b{};
  // The request's values go in and the figures for the reply come out of this one call. A missing
  // strength is passed as -1.0 and a missing threshold as 0.0.
  gl_renderer_bloom_debug(0, &b, static_cast<float>(json_get_double(request, "strength", -1.0)),
                          static_cast<float>(json_get_double(request, "threshold", 0.0)));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"strength\":%.3f,\"threshold\":%.3f,\"passes\":%llu,\"timed\":%llu,"
                        "\"us_mean\":%.1f,\"gen_timed\":%llu,\"gen_us_mean\":%.1f,\"reused\":%llu}",
                        id, b.strength, b.threshold, static_cast<unsigned long long>(b.passes),
                        static_cast<unsigned long long>(b.timed), b.us_mean,
                        static_cast<unsigned long long>(b.gen_timed), b.gen_us_mean,
                        static_cast<unsigned long long>(b.reused));
}

void handle_post_aa(int id, const char* request) {
  const int mode = json_get_int(request, "mode", -1);
  // A missing or negative mode changes nothing. The reply reads the mode back from the renderer
  // instead of echoing the request.
  if (mode >= 0) gl_renderer_set_post_aa(mode);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"passes\":%llu,\"gpu_us\":%.1f}", id,
                        gl_renderer_post_aa(), static_cast<unsigned long long>(gl_renderer_post_aa_passes()),
                        gl_renderer_post_aa_gpu_us());
}

// The newest n present records (300 by default, 1..4096).
void handle_gl_present_ring(int id, const char* request) {
  static const char* const kKinds[6] = {"vram", "wide", "cpu", "blank", "interp", "stereo"};
  int n = json_get_int(request, "n", 300);
  n = n < 1 ? 1 : (n > 4096 ? 4096 : n);
  const uint64_t total = gl_renderer_pres_total();
  std::string events;
  // The list has a byte budget that grows with n: 300 records give 300 * 112 - 64 = 33536 bytes.
  // Long records can therefore end the list before n is reached.
  const size_t limit = static_cast<size_t>(n) * 112 - 64;
  // With 1000 records and n 300 the walk starts at 700; with 50 it starts at 0, since the unsigned
  // subtraction would wrap.
  for (uint64_t seq = total > static_cast<uint64_t>(n) ? total - n : 0; seq < total; ++seq) {
    GlPresentRecord r{};
    // A record that cannot be fetched is skipped. The comma below depends on whether events is
    // empty, not on the sequence number, so a skipped first record leaves no stray comma.
    if (!gl_renderer_pres_get(seq, &r)) continue;
    char item[256];
    std::snprintf(item, sizeof item, "%s[%llu,%u,\"%s\",%u,[%d,%d,%d,%d],[%d,%d,%d,%d],[%u,%u,%u],%u,[%u,%u,%u,%u]]",
                  events.empty() ? "" : ",", static_cast<unsigned long long>(seq), r.frame,
                  r.kind < 6 ? kKinds[r.kind] : "?", r.host_ms, r.src_x, r.src_y, r.src_w, r.src_h, r.vp_x, r.vp_y,
                  r.vp_w, r.vp_h, r.r, r.g, r.b, r.gl_error, r.surf_r, r.surf_g, r.surf_b, r.surf_sampled);
    // The check comes before the append, so the list ends on a whole record.
    if (events.size() + std::strlen(item) > limit) break;
    events += item;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"now_ms\":%u,\"events\":[%s]}", id,
                        static_cast<unsigned long long>(total), static_cast<unsigned>(psx_sdl_ticks_ms()),
                        events.c_str());
}

}  // namespace

// The null pair closes the list of commands.
const DebugCommand kPostCommands[] = {{"post_shader", handle_post_shader},
                                      {"bloom", handle_bloom},
                                      {"post_aa", handle_post_aa},
                                      {"gl_present_ring", handle_gl_present_ring},
                                      {nullptr, nullptr}};
