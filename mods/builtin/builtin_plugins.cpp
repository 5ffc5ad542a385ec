// The thirteen built-in plugins. Each runs only while the committed plan
// lists it (a bundled package's feature switched on); its activation reads
// the feature's options and turns them into a request to the part of the
// host that owns the setting. Four take option changes live.
#include "mods/builtin/builtin_plugins.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "exec/exec_mod_requests.h"
#include "mods/runtime/host_enhancements.h"
#include "mods/runtime/mod_options.h"
#include "mods/runtime/mod_plugins.h"
#include "mods/runtime/mod_services.h"
#include "mods/runtime/mod_session.h"

namespace {

// The option's text ("" when missing, empty or too long for the buffer).
template <size_t N>
const char* option(char (&buffer)[N], const char* package, const char* feature, const char* key) {
  // The callers' buffers start uninitialised, so a failed lookup has to leave an empty string
  // behind; the parsers and comparisons below read the buffer without checking whether the option
  // was found.
  if (!psx_mod_option_value(package, feature, key, buffer, N)) buffer[0] = '\0';
  return buffer;
}

// The match is exact and case-sensitive: "True", "1" and the empty text of a missing option all
// count as not true.
bool exactly_true(const char* text) { return std::strcmp(text, "true") == 0; }

// A decimal integer of at least 1 filling the text, else the fallback.
long positive_or(const char* text, long fallback) {
  if (!*text) return fallback;
  long v = 0;
  for (const char* p = text; *p; ++p) {
    // A sign, a blank or a decimal point rejects the whole text, so "-3" and "2.5" give the
    // fallback instead of a partly read number.
    if (*p < '0' || *p > '9') return fallback;
    v = v * 10 + (*p - '0');
    // The limit is tested after each digit, so v is at most 100000000 before the next one and the
    // product stays below 1000000010. That fits even a 32-bit long, however many digits the text
    // has.
    if (v > 100000000) return fallback;
  }
  // "0" gives the fallback too, so callers can pass 0 themselves with a meaning of its own; "007"
  // gives 7.
  return v >= 1 ? v : fallback;
}

// ---- Speed ----

constexpr const char* kFastPkg = "psx.enhancement.fast-loading";
constexpr const char* kCdPkg = "psx.enhancement.cd-speed";

// A first argument of 0 is sent only for the uncapped case, since positive_or never returns 0.
// With uncapped off, a multiplier of "8" sends 8, and a missing or malformed one sends 4.
void fast_loading_activate() {
  char uncapped[16], multiplier[32];
  option(uncapped, kFastPkg, "fast-loading", "uncapped");
  option(multiplier, kFastPkg, "fast-loading", "multiplier");
  if (exactly_true(uncapped))
    psx_mod_set_load_acceleration(0, 0);
  else
    psx_mod_set_load_acceleration(static_cast<uint32_t>(positive_or(multiplier, 4)), 0);
}

// Exactly one of the two arguments is nonzero, and that tells the modes apart. Instant with no
// budget set sends (0, 32); otherwise a multiplier of "8" sends (8, 0), and a missing one (4, 0).
void cd_speed_activate() {
  char instant[16], budget[32], multiplier[32];
  option(instant, kCdPkg, "cd-speed", "instant");
  option(budget, kCdPkg, "cd-speed", "instant_budget");
  option(multiplier, kCdPkg, "cd-speed", "multiplier");
  if (exactly_true(instant))
    psx_mod_set_disc_speed(0, static_cast<uint32_t>(positive_or(budget, 32)));
  else
    psx_mod_set_disc_speed(static_cast<uint32_t>(positive_or(multiplier, 4)), 0);
}

// ---- Host services ----

void debug_server_activate() { g_builtin_debug_link->debug_server_request(1); }

// The options have different defaults. Culling and cpu_mode are on only for the exact text "true",
// while geometry and perspective are on unless the text is exactly "false", so a missing option
// leaves both corrections on.
void pgxp_activate() {
  constexpr const char* pkg = "psx.enhancement.pgxp";
  char culling[16], cpu_mode[16], geometry[16], perspective[16];
  option(culling, pkg, "pgxp", "culling");
  option(cpu_mode, pkg, "pgxp", "cpu_mode");
  option(geometry, pkg, "pgxp", "geometry");
  option(perspective, pkg, "pgxp", "perspective");
  pgxp_mod_request(1, exactly_true(cpu_mode) ? 1 : 0, exactly_true(culling) ? 1 : 0);
  psx_pgxp_session_request_corrections(std::strcmp(geometry, "false") != 0 ? 1 : 0,
                                       std::strcmp(perspective, "false") != 0 ? 1 : 0);
}

void bezel_activate() {
  char path[1024];
  if (psx_mod_current_resource_path("artwork", path, sizeof path)) {
    psx_mod_set_bezel_artwork(path);
    return;
  }
  // Without an image no artwork request is made and the plugin only reports it. The flush makes
  // the line appear at once even when stdout is a pipe or a file.
  std::printf("kestralon: bezel artwork enabled with no image selected\n");
  std::fflush(stdout);
}

void ram_activate() { psx_mod_set_main_ram_8mb(1); }

void hd_textures_activate() {
  char dump[16], replacements[16];
  if (!psx_mod_current_option_value("dump", dump, sizeof dump)) dump[0] = '\0';
  if (!psx_mod_current_option_value("replacements", replacements, sizeof replacements)) replacements[0] = '\0';
  // Replacing is on when the option is missing or "true", and off for other text. Dumping needs an
  // explicit "true", so a package with neither option set replaces textures but writes none out.
  const int replace = replacements[0] == '\0' || exactly_true(replacements) ? 1 : 0;
  psx_mod_set_hd_texture_pack("pack", replace, exactly_true(dump) ? 1 : 0);
}

// ---- Host enhancements ----

constexpr const char* kCrtPkg = "psx.enhancement.crt-filter";
// This is both the activation and the first half of crt_live, so it reads all the options on each
// call and sends the complete set, whichever one changed.
void crt_request() {
  char screen[32], scanlines[16], strength[16];
  option(screen, kCrtPkg, "crt-filter", "screen_model");
  option(scanlines, kCrtPkg, "crt-filter", "scanlines");
  option(strength, kCrtPkg, "crt-filter", "scanline_strength");
  psx_host_enh_request_crt(psx_host_enh_parse_screen_kind(screen), psx_host_enh_parse_tristate(scanlines),
                           psx_host_enh_parse_strength(strength));
}

constexpr const char* kImagePkg = "psx.enhancement.image-filtering";
void image_request() {
  char smoothing[16], texture[16], fmv[16], dithering[16];
  option(smoothing, kImagePkg, "image-filtering", "smoothing");
  option(texture, kImagePkg, "image-filtering", "texture_filtering");
  option(fmv, kImagePkg, "image-filtering", "fmv_filtering");
  option(dithering, kImagePkg, "image-filtering", "dithering");
  psx_host_enh_request_image(psx_host_enh_parse_smoothing(smoothing), psx_host_enh_parse_texture_filter(texture),
                             psx_host_enh_parse_fmv_filter(fmv));
  // Dithering travels in a request of its own. Both requests have to be made before image_live
  // applies them, or a live change would miss one.
  psx_host_enh_request_image_dithering(psx_host_enh_parse_dithering(dithering));
}

void audio_activate() { psx_host_enh_request_audio(); }

// No option-changed handler is registered for this plugin, so its two options are read only when
// it is activated.
void rewind_activate() {
  constexpr const char* pkg = "psx.feature.rewind";
  char buffer[16], interval[16];
  option(buffer, pkg, "rewind", "buffer");
  option(interval, pkg, "rewind", "interval");
  psx_host_enh_request_rewind(psx_host_enh_parse_rewind_depth(buffer), psx_host_enh_parse_rewind_interval(interval));
}

constexpr const char* kResPkg = "psx.enhancement.internal-resolution";
void resolution_request() {
  char resolution[16], minimum[16], supersample[16], dynamic[16];
  option(resolution, kResPkg, "internal-resolution", "resolution");
  option(minimum, kResPkg, "internal-resolution", "minimum");
  option(supersample, kResPkg, "internal-resolution", "supersample");
  option(dynamic, kResPkg, "internal-resolution", "dynamic_resolution");
  psx_host_enh_request_resolution(psx_host_enh_parse_internal_resolution(resolution));
  // The tristate is shifted up by one for this call only: the value 1, which post_request treats
  // as on, arrives here as 2. Keep the shift if the option's parsing is changed.
  psx_host_enh_request_resolution_options(psx_host_enh_parse_resolution_min(minimum),
                                          psx_host_enh_parse_supersample(supersample),
                                          psx_host_enh_parse_tristate(dynamic) + 1);
}

constexpr const char* kPostPkg = "psx.enhancement.post-processing";
void post_request() {
  char aa[32], bloom[32], strength[32], shader[32];
  option(aa, kPostPkg, "post-processing", "antialiasing");
  option(bloom, kPostPkg, "post-processing", "bloom");
  option(strength, kPostPkg, "post-processing", "bloom_strength");
  option(shader, kPostPkg, "post-processing", "shader");
  long s = std::strtol(strength, nullptr, 10);
  // strtol gives 0 for empty or non-numeric text, so a missing strength becomes 25, as do "0" and
  // "300". Trailing text is ignored: "40%" gives 40.
  if (s < 1 || s > 200) s = 25;
  const int32_t shader_on = psx_host_enh_parse_tristate(shader);
  char path[4096] = "";
  // The shader file is looked up only when the option is on. If none is found the path is emptied
  // but shader_on stays 1, so the request can carry "on" together with an empty path.
  if (shader_on == 1 && !psx_mod_current_resource_path("shader", path, sizeof path)) path[0] = '\0';
  psx_host_enh_request_post(psx_host_enh_parse_post_aa(aa), psx_host_enh_parse_tristate(bloom),
                            static_cast<int32_t>(s), shader_on, path);
}

// Both arguments are ignored because crt_request reads the options afresh. The request must come
// before the apply call, whose result is handed back to the caller; the other live handlers follow
// the same order.
int crt_live(const char*, const char*) {
  crt_request();
  return psx_host_enh_apply_live();
}
int image_live(const char*, const char*) {
  image_request();
  return psx_host_enh_apply_live();
}
int resolution_live(const char*, const char*) {
  resolution_request();
  // Resolution has an apply call of its own; the other three live handlers share
  // psx_host_enh_apply_live.
  return psx_host_enh_apply_resolution_live();
}
int post_live(const char*, const char*) {
  post_request();
  return psx_host_enh_apply_live();
}

// ---- Registration, before main ----

[[gnu::constructor]] void psx_register_builtin_speed_plugins() {
  // These constructors run before main, in no order that other units should rely on, so they only
  // register function pointers. Options are first read when a plugin is activated.
  psx_mod_register_activation_plugin("psx.fast-loading", fast_loading_activate);
  psx_mod_register_activation_plugin("psx.cd-speed", cd_speed_activate);
}
[[gnu::constructor]] void psx_register_builtin_debug_plugin() {
  psx_mod_register_activation_plugin("psx.debug-server", debug_server_activate);
}
[[gnu::constructor]] void psx_register_builtin_pgxp_plugin() {
  psx_mod_register_activation_plugin("psx.pgxp", pgxp_activate);
}
[[gnu::constructor]] void psx_register_builtin_bezel_plugin() {
  psx_mod_register_activation_plugin("psx.bezel", bezel_activate);
}
[[gnu::constructor]] void psx_register_builtin_ram_plugins() {
  psx_mod_register_activation_plugin("psx.8mb-ram", ram_activate);
}
[[gnu::constructor]] void psx_register_builtin_hd_textures_plugin() {
  psx_mod_register_activation_plugin("psx.hd-textures", hd_textures_activate);
}
[[gnu::constructor]] void psx_register_builtin_crt_filter_plugin() {
  psx_mod_register_activation_plugin("psx.crt-filter", crt_request);
  // The id must be the same text in both registrations, as it is the only thing here that ties the
  // live handler to its activation.
  psx_mod_register_option_changed_plugin("psx.crt-filter", crt_live);
}
[[gnu::constructor]] void psx_register_builtin_image_filtering_plugin() {
  psx_mod_register_activation_plugin("psx.image-filtering", image_request);
  psx_mod_register_option_changed_plugin("psx.image-filtering", image_live);
}
[[gnu::constructor]] void psx_register_builtin_enhanced_audio_plugin() {
  psx_mod_register_activation_plugin("psx.enhanced-audio", audio_activate);
}
[[gnu::constructor]] void psx_register_builtin_rewind_plugin() {
  psx_mod_register_activation_plugin("psx.rewind", rewind_activate);
}
[[gnu::constructor]] void psx_register_builtin_internal_resolution_plugin() {
  psx_mod_register_activation_plugin("psx.internal-resolution", resolution_request);
  psx_mod_register_option_changed_plugin("psx.internal-resolution", resolution_live);
}
[[gnu::constructor]] void psx_register_builtin_post_processing_plugin() {
  psx_mod_register_activation_plugin("psx.post-processing", post_request);
  psx_mod_register_option_changed_plugin("psx.post-processing", post_live);
}

}  // namespace

// The number is written by hand: it matches the activation registrations above and has to change
// when one is added or removed. The function sits outside the unnamed namespace so that other
// units can call it.
int mod_builtin_plugins_linked() { return 13; }
