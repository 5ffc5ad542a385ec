// The launcher's flat interface. The launcher window, the setup host and the
// disc checks are not built yet: there is no built product to forward to, the
// window cannot be shown (a platform failure, which sends program entry on its
// path without launcher), and a disc cannot be identified, so the check
// refuses it. The boot timing marks are complete.
#include "launcher/launcher_glue.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

std::string g_lnch_expected_serial;
uint32_t g_lnch_expected_crc = 0;
int g_lnch_has_crc = 0;
std::string g_lnch_argv0;
std::string g_lnch_settings_path;
int g_lnch_multitap_analog = 1;

namespace {
int s_preserve_sdl = 0;
}  // namespace

void launcher_boot_timing_mark(const char* stage) {
  using Clock = std::chrono::steady_clock;
  static int s_enabled = -1;
  static Clock::time_point s_start, s_prev;
  if (s_enabled < 0) {
    const char* v = std::getenv("PSX_LAUNCHER_BOOT_TIMING");
    if (!v || !*v) v = std::getenv("LNG_BOOT_TIMING");
    s_enabled = (v && *v && v[0] != '0') ? 1 : 0;
    s_start = s_prev = Clock::now();
  }
  if (!s_enabled) return;
  Clock::time_point now = Clock::now();
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", ms(now - s_prev),
               ms(now - s_start), (stage && *stage) ? stage : "?");
  std::fflush(stderr);
  s_prev = now;
}

void psx_game_codegen_forward_if_built(int /*argc*/, char** /*argv*/) {}

int ae_disc_verify(const char* path, ZelvarLauncherCDiscVerify* out) {
  if (!path || !out) return 0;
  std::memset(out, 0, sizeof *out);
  out->verdict = 3;
  out->netplay_disc_ok = 1;
  std::snprintf(out->detail, sizeof out->detail, "the disc image could not be identified");
  std::snprintf(out->expected_serials, sizeof out->expected_serials, "%s",
                g_lnch_expected_serial.c_str());
  return 1;
}

int zelvar_launcher_run_window(const char* /*window_title*/, const char* /*program_dir*/,
                               const char* /*disc_path*/, char* out_path, std::size_t out_size) {
  if (out_path && out_size) out_path[0] = '\0';
  return kZelvarLauncherPlatformFailure;
}

void zelvar_launcher_set_preserve_sdl(int preserve) { s_preserve_sdl = preserve ? 1 : 0; }
