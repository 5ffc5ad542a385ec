#include "launcher/host/launcher_debug.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/text_audit.h"
#include "launcher/host/launcher_platform.h"
#include "launcher/launcher_model.h"
#include "net/lobby/psx_lobby_client.h"
#include "sdl/psx_sdl.h"
#include "sdl/psx_sdl_input.h"
#include "sdl/psx_sdl_launcher.h"

namespace {

constexpr int32_t kScriptPadInstance = 42;

char g_script[2048];
const char* g_cmds[64];
int32_t g_cmd_count = 0;
int32_t g_cmd_index = 0;
int32_t g_wait_frames = 0;
int32_t g_key_release = 0;
bool g_active = false;
// This showing's match launch was taken by the room screens.
bool g_launch_taken = false;
bool g_ps1b482_input_trace = false;
// Steps taken (one per frame), for `fps:`.
int64_t g_frames = 0;
// Frames the window loop drew (the others repeated the window's picture).
int64_t g_drawn = 0;
// `busy:1`: a pointer move at every step, so that the window loop never
// waits for input (it runs its frames as fast as it can, for frame-rate
// runs).
bool g_busy = false;
char s_text[256];

int number(const char* text);

template <typename Fn>
Fn np_fn(LauncherModel* m, int n) {
  return m && m->netplay ? reinterpret_cast<Fn>(m->netplay->slot[n - 1]) : nullptr;
}
void* np_user(LauncherModel* m) { return m && m->netplay ? m->netplay->user : nullptr; }

// "NAME|PASSWORD" split in place; the password is empty without '|'.
const char* split_password(char* text) {
  char* bar = std::strchr(text, '|');
  if (!bar) return "";
  *bar = '\0';
  return bar + 1;
}

// The netplay commands call the table's slots as the netplay screens do:
// connect, name, host, browse, join a listed row, ready, start, take the
// launch, leave. The waiting ones pump the table each frame until their
// condition holds (true: the command is done).
bool np_command(LauncherModel* m, const char* cmd, const char* r, bool* handled) {
  *handled = true;
  using IntFn = int (*)(void*);
  using IntIntFn = int (*)(void*, int);
  using VoidFn = void (*)(void*);
  auto pump = [m] {
    if (auto f = np_fn<IntFn>(m, 5)) f(np_user(m));
  };
  char arg[256];
  std::snprintf(arg, sizeof arg, "%s", r ? r : "");
  if (!std::strcmp(cmd, "np-connect")) {
    if (auto f = np_fn<IntFn>(m, 3)) std::fprintf(stderr, "[dbg] np-connect: %d\n", f(np_user(m)));
  } else if (!std::strcmp(cmd, "np-wait-connected")) {
    pump();
    auto f = np_fn<IntFn>(m, 4);
    return f && f(np_user(m));
  } else if (std::strncmp(cmd, "np-url:", 7) == 0) {
    if (auto f = np_fn<int (*)(void*, const char*)>(m, 2)) f(np_user(m), arg);
  } else if (!std::strcmp(cmd, "np-wait-all-ready")) {
    pump();
    auto f = np_fn<IntFn>(m, 22);
    return f && f(np_user(m));
  } else if (std::strncmp(cmd, "np-name:", 8) == 0) {
    if (auto f = np_fn<int (*)(void*, const char*)>(m, 6)) f(np_user(m), arg);
  } else if (std::strncmp(cmd, "np-host:", 8) == 0 || std::strncmp(cmd, "np-host-online:", 15) == 0) {
    const int lan = std::strncmp(cmd, "np-host:", 8) == 0;
    const char* password = split_password(arg);
    char endpoint[96] = "";
    using CreateFn = int (*)(void*, const char*, char*, const char*, const ZelvarLauncherCSettings*, int, int);
    if (auto f = np_fn<CreateFn>(m, 13))
      std::fprintf(stderr, "[dbg] np-host: %d %s\n", f(np_user(m), arg, endpoint, password, &m->settings, lan, 2),
                   endpoint);
  } else if (std::strncmp(cmd, "np-scope:", 9) == 0) {
    if (auto f = np_fn<void (*)(void*, int)>(m, 100)) f(np_user(m), number(arg));
  } else if (!std::strcmp(cmd, "np-browse")) {
    if (auto f = np_fn<VoidFn>(m, 8)) f(np_user(m));
  } else if (std::strncmp(cmd, "np-wait-rows:", 13) == 0) {
    // The list is asked for again every 60 frames until it has the rows.
    static int waited = 0, asked = 1;
    pump();
    auto f = np_fn<IntFn>(m, 9);
    if (f && f(np_user(m)) >= number(arg)) {
      std::fprintf(stderr, "[dbg] np-wait-rows: %d row(s) after %d list request(s)\n", f(np_user(m)), asked);
      waited = 0;
      asked = 1;
      return true;
    }
    if (++waited % 60 == 0) {
      if (auto list = np_fn<VoidFn>(m, 8)) list(np_user(m));
      ++asked;
    }
    return false;
  } else if (std::strncmp(cmd, "np-join:", 8) == 0) {
    const char* password = split_password(arg);
    ZelvarLauncherCNetplayLobby row{};
    auto get = np_fn<int (*)(void*, int, ZelvarLauncherCNetplayLobby*)>(m, 10);
    auto join = np_fn<int (*)(void*, const char*, const char*, char*)>(m, 14);
    if (get && join && get(np_user(m), number(arg), &row)) {
      char bind[64] = "";
      const int r = join(np_user(m), row.id, password, bind);
      // A refusal also shows the room's last error (the text the netplay
      // screens show).
      auto error = np_fn<const char* (*)(void*)>(m, 30);
      const char* why = r != 0 && error ? error(np_user(m)) : nullptr;
      std::fprintf(stderr, "[dbg] np-join: %s \"%s\" -> %d%s%s%s\n", row.id, row.name, r, why ? " (" : "",
                   why ? why : "", why ? ")" : "");
    } else {
      std::fprintf(stderr, "[dbg] np-join: no row %d\n", number(arg));
    }
  } else if (std::strncmp(cmd, "np-wait-members:", 16) == 0) {
    pump();
    auto f = np_fn<IntFn>(m, 18);
    return f && f(np_user(m)) >= number(arg);
  } else if (!std::strcmp(cmd, "np-ready")) {
    if (auto f = np_fn<IntIntFn>(m, 23)) f(np_user(m), 1);
  } else if (!std::strcmp(cmd, "np-start")) {
    // Tried again each frame (for up to 1,200 frames) while the room refuses.
    static int tries = 0;
    pump();
    auto f = np_fn<int (*)(void*, const ZelvarLauncherCSettings*)>(m, 24);
    const int r = f ? f(np_user(m), &m->settings) : -1;
    if (r != 0 && ++tries < 1200) return false;
    std::fprintf(stderr, "[dbg] np-start: %d\n", r);
    tries = 0;
  } else if (!std::strcmp(cmd, "np-launch")) {
    // Waits for the launch, takes its record and plays.
    pump();
    auto pending = np_fn<IntFn>(m, 25);
    auto fill = np_fn<int (*)(void*, ZelvarLauncherCNetplayLaunch*)>(m, 27);
    if (!pending || !fill || !pending(np_user(m))) return false;
    ZelvarLauncherCNetplayLaunch launch{};
    if (!fill(np_user(m), &launch)) return false;
    if (auto clear = np_fn<VoidFn>(m, 26)) clear(np_user(m));
    m->settings.netplay_launch = launch;
    m->exit_request = 1;
  } else if (std::strncmp(cmd, "np-wait-relay-status:", 21) == 0) {
    // Pumps until the room's status line of how the match reaches the
    // players holds the text (at most 1,800 frames), then prints the line.
    static int frames = 0;
    pump();
    char line[512] = "";
    auto f = np_fn<int (*)(void*, char*, size_t)>(m, 121);
    const int r = f ? f(np_user(m), line, sizeof line) : 0;
    if (!std::strstr(line, arg) && ++frames < 1800) return false;
    for (char* c = line; *c; ++c)
      if (*c == '\n') *c = '|';
    std::fprintf(stderr, "[dbg] np-relay-status: %d %s\n", r, line);
    frames = 0;
  } else if (!std::strcmp(cmd, "np-screen")) {
    // The screen the launcher shows and the room it describes (a LAN room's
    // address, or none for an online room).
    static const char* const kViews[] = {"dashboard", "settings", "controller", "netplay", "mods",
                                         "assist_tools", "credits", "lobby", "netplay_mode"};
    const int v = m->view;
    std::fprintf(stderr, "[dbg] np-screen: view=%s room=%s lan=%d\n", v >= 0 && v < 9 ? kViews[v] : "?",
                 m->room_join_target[0] ? m->room_join_target : "-", m->room_flag ? 1 : 0);
  } else if (!std::strcmp(cmd, "np-leave")) {
    if (auto f = np_fn<IntFn>(m, 15)) f(np_user(m));
  } else if (std::strncmp(cmd, "np-game-version:", 16) == 0) {
    // The game version this launcher reports to rooms, as another release
    // of the game would.
    psx_lobby_set_game_version(arg);
    std::fprintf(stderr, "[dbg] np-game-version: %s\n", psx_lobby_game_version());
  } else if (std::strncmp(cmd, "np-pump:", 8) == 0) {
    // Pumps for the given number of frames.
    static int left = -1;
    if (left < 0) left = number(arg);
    pump();
    if (left-- > 0) return false;
    left = -1;
  } else {
    *handled = false;
  }
  return true;
}

bool starts(const char* cmd, const char* prefix, const char** rest) {
  const size_t n = std::strlen(prefix);
  if (std::strncmp(cmd, prefix, n) != 0) return false;
  *rest = cmd + n;
  return true;
}

int number(const char* text) { return static_cast<int>(std::strtol(text, nullptr, 10)); }

uint32_t window_id(LauncherPlatform* p) { return p && p->window ? psx_sdl_window_id(p->window) : 0; }

// Where the last click or pointer move of the script went (window
// coordinates): `wheel:` turns the wheel there.
float s_pointer_x = 0, s_pointer_y = 0;

// A left click at (x, y) in window coordinates, as `click:` makes it.
void click_at(LauncherPlatform* p, float x, float y) {
  s_pointer_x = x;
  s_pointer_y = y;
  if (!p || !p->window) return;
  if (!psx_sdl_window_hidden(p->window)) psx_sdl_warp_mouse(p->window, x, y);
  const uint32_t id = window_id(p);
  psx_sdl_push_mouse_motion(id, x, y);
  psx_sdl_push_mouse_button(id, 1, true, 1, x, y);
  psx_sdl_push_mouse_button(id, 1, false, 1, x, y);
}

// `click-text:TEXT` or `click-text:TEXT#N`: a click on the middle of the
// (Nth) text of the last frame that reads TEXT (`point-text:` moves the
// pointer there without a click). The text may show a few
// frames late (a view opening): the command waits for it up to 120 frames.
// The pointer moves there first and the button goes down two frames later:
// ImGui takes the pointer's place from the window system, which sees a
// moved pointer only after a round trip. False while the command goes on.
bool click_text(LauncherPlatform* p, const char* arg, bool click) {
  static int waited = 0, moved = 0;
  static float at_x = 0, at_y = 0;
  if (moved > 0 && !click) {
    moved = 0;
    return true;
  }
  if (moved > 0) {
    if (++moved < 3) return false;
    moved = 0;
    const uint32_t id = window_id(p);
    psx_sdl_push_mouse_button(id, 1, true, 1, at_x, at_y);
    psx_sdl_push_mouse_button(id, 1, false, 1, at_x, at_y);
    return true;
  }
  std::string want = arg;
  int nth = 1;
  const size_t hash = want.rfind('#');
  if (hash != std::string::npos && hash + 1 < want.size() &&
      want.find_first_not_of("0123456789", hash + 1) == std::string::npos) {
    nth = std::atoi(want.c_str() + hash + 1);
    want.resize(hash);
  }
  float x = 0, y = 0;
  if (!text_audit_locate("launcher", want.c_str(), nth, &x, &y)) {
    if (++waited < 120) return false;
    std::fprintf(stderr, "[dbg] click-text: no text \"%s\" on the screen\n", arg);
    waited = 0;
    return true;
  }
  waited = 0;
  const float k = p && p->window_units_per_layout > 0.0f ? p->window_units_per_layout : 1.0f;
  at_x = s_pointer_x = x * k;
  at_y = s_pointer_y = y * k;
  if (p && p->window && !psx_sdl_window_hidden(p->window)) psx_sdl_warp_mouse(p->window, at_x, at_y);
  psx_sdl_push_mouse_motion(window_id(p), at_x, at_y);
  moved = 1;
  return false;
}

// 1 when the script ended, 0 when a command ran, -1 when the command waits
// for a model.
int run_command(LauncherPlatform* p, LauncherModel* m) {
  if (g_cmd_index >= g_cmd_count) return 1;
  const char* cmd = g_cmds[g_cmd_index];
  const char* r = nullptr;
  const bool window_cmd = starts(cmd, "size:", &r) || starts(cmd, "click:", &r) || starts(cmd, "click-text:", &r) ||
                          starts(cmd, "point-text:", &r) || starts(cmd, "wheel:", &r) || starts(cmd, "fps:", &r) ||
                          starts(cmd, "busy:", &r) || starts(cmd, "key:", &r) ||
                          starts(cmd, "text:", &r) || starts(cmd, "wait:", &r) || starts(cmd, "shot:", &r) ||
                          !std::strcmp(cmd, "quit");
  if (!m && !window_cmd) return -1;
  if (std::strncmp(cmd, "np-", 3) == 0) {
    const char* colon = std::strchr(cmd, ':');
    bool handled = false;
    if (np_command(m, cmd, colon ? colon + 1 : "", &handled) || !handled) ++g_cmd_index;
    if (!handled) std::fprintf(stderr, "[dbg] unknown command: %s\n", cmd);
    return 0;
  }
  ++g_cmd_index;
  if (starts(cmd, "view:", &r)) {
    static const char* const kViews[] = {"dashboard", "settings", "controller", "netplay", "mods",
                                         "assist_tools", "credits", "lobby", "netplay_mode"};
    for (int v = 0; v < 9; ++v)
      if (!std::strcmp(r, kViews[v])) {
        if (v == 3) m->netplay_connect_listed = 0;
        launcher_model_set_view(m, v);
      }
  } else if (starts(cmd, "mod-select:", &r)) {
    m->mod_feature_selected = number(r);
  } else if (starts(cmd, "resource-import:", &r)) {
    const char* colon = std::strchr(r, ':');
    if (colon && colon - r <= 95 && m->mod_provider) {
      auto get = reinterpret_cast<ZelvarLauncherCModFeatureFn>(m->mod_provider->slots[kZelvarModSlotFeature]);
      ZelvarLauncherCModFeature f{};
      if (get && get(m->mod_provider->slots[0], m->mod_feature_selected, &f)) {
        char id[96];
        std::snprintf(id, sizeof id, "%.*s", static_cast<int>(colon - r), r);
        launcher_model_import_mod_resource(m, f.feature_id, "", id, colon + 1);
      }
    }
  } else if (!std::strcmp(cmd, "wait-ready")) {
    if (m->job_active) --g_cmd_index;
  } else if (starts(cmd, "player:", &r)) {
    const int n = number(r);
    m->config_player = n < 0 ? 0 : n > 7 ? 7 : n;
  } else if (starts(cmd, "tab:", &r)) {
    launcher_model_set_player_tab(m, number(r));
  } else if (starts(cmd, "start:", &r)) {
    launcher_model_select_start(m, number(r));
  } else if (starts(cmd, "disc:", &r)) {
    launcher_model_select_disc(m, number(r));
  } else if (starts(cmd, "cardtab:", &r)) {
    launcher_model_set_card_tab(m, number(r));
  } else if (starts(cmd, "capbtn:", &r)) {
    launcher_model_begin_capture(m, number(r));
  } else if (starts(cmd, "cappad:", &r)) {
    launcher_model_begin_pad_capture(m, number(r));
  } else if (starts(cmd, "padbutton:", &r)) {
    const int b = number(r);
    if (b >= 0 && b <= 31) {
      psx_sdl_push_gamepad_button(kScriptPadInstance, b, true);
      psx_sdl_push_gamepad_button(kScriptPadInstance, b, false);
    }
  } else if (starts(cmd, "padaxis:", &r)) {
    int a = 0, v = 0;
    if (std::sscanf(r, "%d,%d", &a, &v) == 2 && a >= 0 && a <= 5 && v >= -32768 && v <= 32767)
      psx_sdl_push_gamepad_axis(kScriptPadInstance, a, v);
  } else if (starts(cmd, "caphk:", &r)) {
    launcher_model_begin_hk_capture(m, number(r));
  } else if (starts(cmd, "capassist:", &r)) {
    int i = 0, f = 0;
    if (std::sscanf(r, "%d,%d", &i, &f) == 2) launcher_model_begin_assist_capture(m, i, f != 0);
  } else if (starts(cmd, "size:", &r)) {
    int w = 0, h = 0;
    if (std::sscanf(r, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && p && p->window) {
      psx_sdl_set_window_size(p->window, w, h);
      psx_sdl_sync_window(p->window);
      launcher_platform_refresh_metrics(p);
    }
  } else if (starts(cmd, "click-text:", &r)) {
    if (!click_text(p, r, true)) --g_cmd_index;
  } else if (starts(cmd, "point-text:", &r)) {
    if (!click_text(p, r, false)) --g_cmd_index;
  } else if (starts(cmd, "busy:", &r)) {
    g_busy = number(r) != 0;
  } else if (starts(cmd, "fps:", &r)) {
    // "fps:begin" ... "fps:end": the frames drawn between, and their rate.
    static uint64_t began_ms = 0;
    static int64_t began_frame = 0, began_drawn = 0;
    if (!std::strcmp(r, "begin")) {
      began_ms = psx_sdl_ticks_ms();
      began_frame = g_frames;
      began_drawn = g_drawn;
    } else if (!std::strcmp(r, "end") && began_ms) {
      const double seconds = static_cast<double>(psx_sdl_ticks_ms() - began_ms) / 1000.0;
      const int64_t frames = g_frames - began_frame;
      std::fprintf(stderr, "[dbg] fps: %lld frames in %.3f s = %.1f/s (%lld drawn)\n", static_cast<long long>(frames),
                   seconds, seconds > 0 ? static_cast<double>(frames) / seconds : 0.0,
                   static_cast<long long>(g_drawn - began_drawn));
    }
  } else if (starts(cmd, "wheel:", &r)) {
    // Notches of the wheel where the pointer is (negative: towards the end),
    // one event each: ImGui's back end takes one notch from an event.
    const int n = number(r);
    for (int i = 0; i < (n < 0 ? -n : n) && i < 200; ++i)
      psx_sdl_push_mouse_wheel(window_id(p), n < 0 ? -1.0f : 1.0f, s_pointer_x, s_pointer_y);
  } else if (starts(cmd, "click:", &r)) {
    float x = 0, y = 0;
    if (std::sscanf(r, "%f,%f", &x, &y) == 2) click_at(p, x, y);
  } else if (starts(cmd, "key:", &r)) {
    const int32_t key = !std::strcmp(r, "escape") ? 27 : psx_sdl_keycode_from_name(r);
    if (!key) {
      std::fprintf(stderr, "[dbg] unknown key: %s\n", r);
    } else {
      push_key(p, key, true);
      g_key_release = key;
    }
  } else if (starts(cmd, "text:", &r)) {
    std::snprintf(s_text, sizeof s_text, "%s", r);
    psx_sdl_push_text(window_id(p), s_text);
  } else if (starts(cmd, "wait:", &r)) {
    g_wait_frames = number(r);
  } else if (starts(cmd, "shot:", &r)) {
    if (p && p->pixel_width > 0 && p->pixel_height > 0) launcher_capture_png(r, p->pixel_width, p->pixel_height);
  } else if (!std::strcmp(cmd, "quit")) {
    return 1;
  } else {
    std::fprintf(stderr, "[dbg] unknown command: %s\n", cmd);
  }
  return 0;
}

// The pointer move of `busy:1`.
void keep_busy(LauncherPlatform* p) {
  if (g_busy) psx_sdl_push_mouse_motion(window_id(p), s_pointer_x, s_pointer_y);
}

// Steps 1, 2 and 4 of a step; true when the step ended there.
bool preamble(LauncherPlatform* p) {
  if (g_key_release) {
    push_key(p, g_key_release, false);
    g_key_release = 0;
    return true;
  }
  return false;
}

}  // namespace

bool push_key(LauncherPlatform* p, int32_t keycode, bool pressed) {
  const int scancode = psx_sdl_scancode_from_keycode(keycode);
  const uint32_t id = window_id(p);
  const bool ok = psx_sdl_push_key(pressed, scancode, keycode, 0, id);
  if (g_ps1b482_input_trace)
    std::fprintf(stderr, "[ps1b482-trace] push key=%d scancode=%d down=%d window=%u result=%d\n", keycode, scancode,
                 pressed ? 1 : 0, id, ok ? 1 : 0);
  return ok;
}

void launcher_debug_init() {
  // A script resumes where it stopped when the launcher shows again after a
  // match (the same script text): the commands after the launch follow.
  static char s_last_script[2048];
  static int32_t s_resume_index = 0;
  const char* again = std::getenv("LNG_SCRIPT");
  const bool resume = again && *again && g_cmd_count > 0 && std::strncmp(s_last_script, again, sizeof s_last_script - 1) == 0;
  s_resume_index = resume ? g_cmd_index : 0;
  if (again) std::snprintf(s_last_script, sizeof s_last_script, "%s", again);
  g_cmd_count = g_cmd_index = g_wait_frames = g_key_release = 0;
  g_active = false;
  g_launch_taken = false;
  g_ps1b482_input_trace = false;
  s_text[0] = '\0';
  const char* script = std::getenv("LNG_SCRIPT");
  if (!script || !*script) return;
  const char* trace = std::getenv("PS1B482_SETTINGS_ACTIONS_TRACE");
  g_ps1b482_input_trace = trace && *trace && std::strcmp(trace, "0") != 0;
  // Clicks by text find their targets among the texts of the last frame.
  if (std::strstr(script, "click-text:") || std::strstr(script, "point-text:")) text_audit_record();
  std::snprintf(g_script, sizeof g_script, "%s", script);
  char* save = nullptr;
  for (char* piece = strtok_r(g_script, ";", &save); piece && g_cmd_count < 64; piece = strtok_r(nullptr, ";", &save)) {
    while (*piece == ' ') ++piece;
    if (*piece) g_cmds[g_cmd_count++] = piece;
  }
  if (g_cmd_count > 0) {
    g_active = true;
    g_cmd_index = s_resume_index < g_cmd_count ? s_resume_index : g_cmd_count;
    if (s_resume_index)
      std::fprintf(stderr, "[dbg] script: %d commands, resuming at %d\n", g_cmd_count, g_cmd_index);
    else
      std::fprintf(stderr, "[dbg] script: %d commands\n", g_cmd_count);
  }
}

bool launcher_debug_active() { return g_active; }

void launcher_debug_frame_drawn() { ++g_drawn; }

// A script's waits count frames, and their time is what the window tests
// were written for: a frame that is not drawn then takes as long as a drawn
// one. A frame-rate run (`busy:1`) runs as a player's window does.
bool launcher_debug_paces_frames() { return g_active && !g_busy; }

bool launcher_debug_picture_due() {
  return g_active && g_wait_frames == 0 && g_cmd_index < g_cmd_count && std::strncmp(g_cmds[g_cmd_index], "shot:", 5) == 0;
}

void launcher_debug_step(LauncherPlatform* p, LauncherModel* m) {
  ++g_frames;
  keep_busy(p);
  if (!g_active || preamble(p)) return;
  if (m && m->exit_request) {
    // The room screens take a started match over by themselves; an
    // "np-launch" waiting for that launch is then done (once per showing),
    // so that the script goes on after the match with its next command.
    if (m->exit_request == 1 && m->settings.netplay_launch.valid && !g_launch_taken && g_cmd_index < g_cmd_count &&
        !std::strcmp(g_cmds[g_cmd_index], "np-launch")) {
      ++g_cmd_index;
      g_launch_taken = true;
    }
    return;
  }
  if (g_wait_frames > 0) {
    --g_wait_frames;
    return;
  }
  if (run_command(p, m) == 1 && m) m->exit_request = 2;
}

bool launcher_debug_step_pending(LauncherPlatform* p) {
  ++g_frames;
  keep_busy(p);
  if (!g_active || preamble(p)) return false;
  if (g_wait_frames > 0) {
    --g_wait_frames;
    return false;
  }
  return run_command(p, nullptr) == 1;
}
