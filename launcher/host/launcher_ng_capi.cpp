// The launcher's flat entry: one showing of the launcher window from start
// to end, the netplay hand-off without a window, the window-size file, the
// command-line switches and the game version text.
#include "launcher/host/launcher_ng_capi.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/bounded_file.h"
#include "launcher/host/launcher_files.h"
#include "launcher/host/launcher_platform.h"
#include "launcher/host/psx_start_from.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_glue.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui.h"
#include "menu/launcher_theme.h"
#include "sdl/psx_sdl.h"

namespace {

// Empty means no program to relaunch. Each window run clears it, and a relaunch outcome may fill
// it again.
char g_last_relaunch_exe[512];
char game_version[128];
// Deferred environment changes (see zelvar_launcher_apply_environment).
PsxStartFromVars s_start_vars;
// These flags carry work from a window run to zelvar_launcher_apply_environment, which clears
// them.
bool s_start_vars_pending = false;
bool s_netplay_var_consumed = false;

constexpr int kDefaultWidth = 1100, kDefaultHeight = 880;
// launcher-window.ini holds two short lines.
constexpr psx::BoundedFileKind kWindowSizeFile{"launcher window file", 64u * 1024u};
constexpr std::uint64_t kMaxLaunchRecord = 4194304;
constexpr psx::BoundedFileKind kLaunchRecordFile{"launch record", kMaxLaunchRecord};
// Only to learn what is at the record's path and its size.
constexpr psx::BoundedFileKind kAnySizeFile{"launch record", UINT64_MAX};

// The leading digit test refuses the signs and blanks that strtol would skip. Only blanks and line
// ends may follow: "1100\r\n" gives 1100, "1100px" fails. On failure out keeps its value.
bool parse_dimension(const char* text, int* out) {
  const char* p = text;
  if (*p < '0' || *p > '9') return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(p, &end, 10);
  if (errno == ERANGE || v < 200 || v > 16384) return false;
  for (; *end; ++end)
    if (!std::strchr(" \t\r\n", *end)) return false;
  *out = static_cast<int>(v);
  return true;
}

// Writes the answer as one line of JSON. Control characters become spaces, and quotes and
// backslashes are escaped, so the reason stays a valid string. When ok is true, why is not read
// and may be null.
void write_status(const std::string& record, bool ok, const char* why) {
  const std::string path = (record + ".status").substr(0, 1099);
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return;
  if (ok) {
    std::fputs("{\"ok\":true}\n", f);
  } else {
    std::string text;
    for (const char* c = why; *c; ++c) {
      const unsigned char u = static_cast<unsigned char>(*c);
      if (u < 0x20) {
        text += ' ';
      } else {
        if (u == '"' || u == '\\') text += '\\';
        text += *c;
      }
    }
    std::fprintf(f, "{\"ok\":false,\"why\":\"%s\"}\n", text.c_str());
  }
  std::fclose(f);
}

// Slots are numbered from one here, so np_slot(t, 27) reads slot[26]. A null table gives a null
// function, which callers must test.
template <typename Fn>
Fn np_slot(const ZelvarLauncherCNetplayCallbacks* t, int n) {
  return t ? reinterpret_cast<Fn>(t->slot[n - 1]) : nullptr;
}

}  // namespace

// ---- Small entries ---------------------------------------------------------------------------------

void zelvar_launcher_set_preserve_sdl(int preserve) { launcher_platform_set_quit_sdl(!preserve); }

// Returns 0 and leaves out untouched when no path is noted.
int zelvar_launcher_relaunch_exe(char* out, std::size_t size) {
  if (!out || size == 0 || !g_last_relaunch_exe[0]) return 0;
  std::snprintf(out, size, "%s", g_last_relaunch_exe);
  return 1;
}

void zelvar_launcher_note_relaunch_exe(const char* path) {
  std::snprintf(g_last_relaunch_exe, sizeof g_last_relaunch_exe, "%s", path ? path : "");
}

// Keeps at most 127 bytes and returns the static buffer, so the next call changes the text behind
// earlier pointers.
const char* zelvar_launcher_set_game_version(const char* version) {
  std::snprintf(game_version, sizeof game_version, "%s", version ? version : "");
  return game_version;
}

const char* zelvar_launcher_get_game_version() { return game_version; }

int zelvar_launcher_parse_cli_args(int* argc, char** argv) {
  if (!argc || !argv || *argc < 1) return 0;
  // The whole vector is checked before anything moves, so a null entry leaves it unchanged.
  for (int i = 1; i < *argc; ++i)
    if (!argv[i]) return 0;
  int result = 0, kept = 1;
  bool ended = false;
  for (int i = 1; i < *argc; ++i) {
    const char* a = argv[i];
    // From "--" on everything is kept, including the "--" itself. For example, game --launcher x
    // -- --no-launcher becomes game x -- --no-launcher and returns 1.
    if (!ended && !std::strcmp(a, "--")) ended = true;
    if (!ended && !std::strcmp(a, "--launcher")) {
      result = 1;
      continue;
    }
    if (!ended && (!std::strcmp(a, "--no-launcher") || !std::strcmp(a, "--skip-launcher"))) {
      result = 2;
      continue;
    }
    argv[kept++] = argv[i];
  }
  // When nothing was removed this writes to argv[argc], so the array needs room for its closing
  // null, as the one passed to main has.
  argv[kept] = nullptr;
  *argc = kept;
  return result;
}

// --no-launcher skips whatever the setting says, --launcher overrides a skip setting, and without
// a switch the setting decides.
int zelvar_launcher_cli_should_skip(int cli, int skip_setting) {
  if (cli == 2) return 1;
  return (skip_setting && cli != 1) ? 1 : 0;
}

// ---- launcher-window.ini -------------------------------------------------------------------------

std::string launcher_window_ini_path(const char* config_ini_path) {
  if (!config_ini_path || !*config_ini_path) return "";
  const std::string c = config_ini_path;
  // Either kind of slash ends the folder, and the slash is kept. A bare file name gives an empty
  // folder, so the result is relative to the working directory.
  const size_t cut = c.find_last_of("/\\");
  const std::string folder = cut == std::string::npos ? "" : c.substr(0, cut + 1);
  // A folder longer than 1003 bytes gives "", which the reader and the writer both refuse.
  if (folder.size() + 21 > 1024) return "";
  return folder + "launcher-window.ini";
}

// Both sizes must be present and valid, otherwise width and height are left alone. If a key is
// repeated the last line decides, even when it is invalid.
bool launcher_window_ini_read(const std::string& path, int* width, int* height) {
  if (path.empty()) return false;
  // Read like every file from outside: a FIFO, a folder or a huge file in
  // its place is refused instead of waited on.
  std::string text, why;
  if (!psx::read_bounded_file(path, kWindowSizeFile, &text, &why)) return false;
  bool have_w = false, have_h = false;
  int w = 0, h = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t nl = text.find('\n', at);
    // The line keeps its newline, which parse_dimension accepts. A key must start in the first
    // column to match.
    const std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl + 1 - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    if (!line.compare(0, 14, "logical_width=")) have_w = parse_dimension(line.c_str() + 14, &w);
    if (!line.compare(0, 15, "logical_height=")) have_h = parse_dimension(line.c_str() + 15, &h);
  }
  if (!have_w || !have_h) return false;
  *width = w;
  *height = h;
  return true;
}

bool launcher_window_ini_write(const std::string& path, int width, int height) {
  // The same range as parse_dimension, so a size written here can be read back.
  if (path.empty() || width < 200 || width > 16384 || height < 200 || height > 16384) return false;
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  std::fprintf(f, "# Launcher dimensions in logical UI units.\nlogical_width=%d\nlogical_height=%d\n", width, height);
  // Buffered text may not reach the disk until the close, so its result is what reports a full
  // disk.
  return std::fclose(f) == 0;
}

// ---- Netplay hand-off ------------------------------------------------------------------------------

int zelvar_launcher_netplay_handoff(const char* record_path, ZelvarLauncherCSettings* settings,
                                    const ZelvarLauncherCGameInfo* info, const char* rom_path, char* out_path,
                                    std::size_t out_size) {
  const std::string record = std::string(record_path ? record_path : "").substr(0, 1023);
  char why[512] = {};
  // Every failure goes through here, so the log, the status file and the return value of 1 agree.
  auto fail = [&](const char* text) {
    std::fprintf(stderr, "netplay handoff: %s\n", text);
    write_status(record, false, text);
    return 1;
  };
  const ZelvarLauncherCNetplayCallbacks* t = info ? info->netplay : nullptr;
  using IngestFn = int (*)(void*, const char*, char*, size_t);
  using FillFn = int (*)(void*, ZelvarLauncherCNetplayLaunch*);
  using TextFn = const char* (*)(void*);
  using VoidFn = int (*)(void*);
  // Both functions are required, and they are looked up before the record is touched.
  auto ingest = np_slot<IngestFn>(t, 118);
  auto fill = np_slot<FillFn>(t, 27);
  if (!ingest || !fill)
    return fail("this build of the game cannot start a match it did not negotiate itself; update the game");
  // The record is checked before it is opened: a FIFO or a device in its
  // place would hold the start forever, a folder reads as nothing.
  std::uint64_t size = 0;
  // This check has no size limit, so an oversized record gets its own message below instead of
  // being reported as unreadable.
  if (!psx::check_bounded_file(record, kAnySizeFile, &size, nullptr)) {
    std::snprintf(why, sizeof why, "cannot read the launch record %s", record.c_str());
    return fail(why);
  }
  if (size == 0 || size > kMaxLaunchRecord) {
    std::snprintf(why, sizeof why, "the launch record %s is empty or too large", record.c_str());
    return fail(why);
  }
  std::string text;
  if (!psx::read_bounded_file(record, kLaunchRecordFile, &text, nullptr) || text.empty()) {
    std::snprintf(why, sizeof why, "cannot read the launch record %s", record.c_str());
    return fail(why);
  }
  char reason[512] = {};
  // Mind the opposite conventions: ingest returns 0 for success, while fill returns nonzero.
  if (ingest(t->user, text.c_str(), reason, sizeof reason) != 0)
    return fail(reason[0] ? reason : "the game refused the launch record");
  ZelvarLauncherCNetplayLaunch launch{};
  if (!fill(t->user, &launch) || !launch.valid) {
    auto last = np_slot<TextFn>(t, 30);
    const char* e = last ? last(t->user) : nullptr;
    std::snprintf(why, sizeof why, "the game could not settle the match%s%s", e && *e ? ": " : "", e && *e ? e : "");
    return fail(why);
  }
  // The mods are committed before settings or out_path change, so a refusal here leaves both as
  // they were. A provider without this slot is passed over.
  if (info && info->mod_provider && info->mod_provider->slots[kZelvarModSlotCommitNetplay]) {
    using CommitFn = int (*)(void*, const char*);
    auto commit = reinterpret_cast<CommitFn>(info->mod_provider->slots[kZelvarModSlotCommitNetplay]);
    if (!commit(info->mod_provider->slots[0], rom_path ? rom_path : ""))
      return fail("the game's mods could not be cleared for the match");
  }
  // The launch is already in a local copy when the game's own state is cleared.
  if (auto clear = np_slot<VoidFn>(t, 26)) clear(t->user);
  if (settings) settings->netplay_launch = launch;
  if (out_path && out_size) std::snprintf(out_path, out_size, "%s", rom_path ? rom_path : "");
  std::fprintf(stderr, "netplay handoff: %s -> session %u, slot %d\n", record.c_str(), launch.session_id, launch.slot);
  write_status(record, true, nullptr);
  return 0;
}

// ---- One showing --------------------------------------------------------------------------------------

void zelvar_launcher_apply_environment() {
  // The overlay worker reads the environment while the launcher runs, so
  // the launcher only records its changes; program entry applies them here.
  if (s_start_vars_pending) psx_start_from_export(&s_start_vars);
  // Dropping the flags makes a second call do nothing until another run records changes.
  s_start_vars_pending = false;
  if (s_netplay_var_consumed) ::unsetenv("ZELVAR_NETPLAY_LAUNCH");
  s_netplay_var_consumed = false;
}

// Runs one showing: window, model, binds, the launcher loop, then saving and the choice of result.
// The environment is not changed here; changes wait for zelvar_launcher_apply_environment, to be
// called after this returns.
int zelvar_launcher_run_window(const char* window_title, ZelvarLauncherCSettings* settings,
                               const ZelvarLauncherCGameInfo* info, const char*, const char* rom_path,
                               char* out_path, std::size_t out_size) {
  g_last_relaunch_exe[0] = '\0';
  if (launcher_file_picker_selftest()) return kZelvarLauncherPlatformFailure;
  if (const char* rec = std::getenv("ZELVAR_NETPLAY_LAUNCH"); rec && *rec) {
    const std::string record = std::string(rec).substr(0, 1023);
    // The variable stays set until the environment is applied, so another run before that would
    // take the hand-off again. The hand-off's 0 or 1 is returned as it is, and no window opens.
    s_netplay_var_consumed = true;
    return zelvar_launcher_netplay_handoff(record.c_str(), settings, info, rom_path, out_path, out_size);
  }
  launcher_boot_timing_mark("vui:run_window:enter");
  const std::string ini = launcher_window_ini_path(info ? info->config_ini_path : nullptr);
  int width = kDefaultWidth, height = kDefaultHeight;
  if (!launcher_window_ini_read(ini, &width, &height)) width = kDefaultWidth, height = kDefaultHeight;
  LauncherPlatform platform{};
  if (!launcher_platform_open(&platform, window_title ? window_title : "Launcher", width, height))
    return kZelvarLauncherPlatformFailure;
  // The model outlives the window, because its fields are still read after the platform has
  // closed.
  std::unique_ptr<LauncherModel> model(new LauncherModel());
  if (info) launcher_platform_set_icon(&platform, info->window_icon_path);
  launcher_model_init(model.get(), settings, info, rom_path);
  launcher_binds_load(model.get(), info ? info->config_ini_path : nullptr, info ? info->keybinds_path : nullptr);
  if (launcher_model_start_from_available(model.get())) {
    const std::string exe = psx_sdl_base_path();
    psx_start_from_load(model.get(), exe.c_str(), nullptr);
  }
  launcher_boot_timing_mark("vui:model+binds_ready");
  LauncherTheme theme{};
  launcher_theme_by_name(&theme, info ? info->platform_id : nullptr);
  const int outcome = launcher_backend_run(&platform, model.get(), &theme);
  // The model closes while the window and its GL context still exist.
  launcher_model_close(model.get());
  // The layout size is saved, not the window or pixel size, so it means the same on a display with
  // another scale. A size out of range leaves the old file in place.
  if (!ini.empty() && platform.layout_width >= 200 && platform.layout_width <= 16384 &&
      platform.layout_height >= 200 && platform.layout_height <= 16384)
    launcher_window_ini_write(ini, platform.layout_width, platform.layout_height);
  launcher_platform_close(&platform);
  launcher_boot_timing_mark("vui:platform_closed");
  // A regional handover returns before the commit, so settings, out_path and the start variables
  // stay untouched.
  if (model->regional_handover) return kZelvarLauncherRegionalHandoff;
  launcher_model_commit(model.get(), settings);
  const bool start_from = launcher_model_start_from_available(model.get()) != 0;
  // Outcome 1 is play and 3 is relaunch; anything else is a quit. Quitting keeps the settings
  // committed above but clears the netplay launch, so no match is left armed.
  if (outcome != 1 && outcome != 3) {
    if (settings) std::memset(&settings->netplay_launch, 0, sizeof settings->netplay_launch);
    if (start_from) {
      psx_start_from_vars(model.get(), 1, &s_start_vars);
      s_start_vars_pending = true;
    }
    return kZelvarLauncherQuit;
  }
  if (start_from) {
    // The whole condition picks 1 or 0: a relaunch or a valid netplay launch gives 1, plain play
    // gives 0.
    const int skip = outcome == 3 || (settings && settings->netplay_launch.valid) ? 1 : 0;
    psx_start_from_vars(model.get(), skip, &s_start_vars);
    s_start_vars_pending = true;
  }
  if (out_path && out_size) {
    // Falls back from the model's path to the one passed in, then to an empty string.
    const char* eff = launcher_model_effective_rom_path(model.get());
    std::snprintf(out_path, out_size, "%s", eff && *eff ? eff : rom_path ? rom_path : "");
  }
  if (outcome == 1) return kZelvarLauncherPlay;
  if (model->setup_built_output[0]) zelvar_launcher_note_relaunch_exe(model->setup_built_output);
  return kZelvarLauncherRelaunch;
}
