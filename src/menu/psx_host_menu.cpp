// The in-game menu host. A provider never touches the machine: each
// callback answers from a published copy of host state or posts a request;
// host_pause_service takes the requests on the main thread once per frame.
// The provider calls in from the main thread (events) and from the thread
// that presents with OpenGL (draw): g_ovl_mu guards the published video
// state, the netplay flag and the posted records; the request words are
// atomics stored sequentially consistent and taken by exchange.
#include "menu/psx_host_menu.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/process_exit.h"
#include "core/crash_trace.h"
#include "core/traps.h"
#include "video/host_video_settings.h"
#include "video/video_applied.h"
#include "video/window_modes.h"
#include "input/host_events.h"
#include "input/host_seats.h"
#include "input/input_host_link.h"
#include "input/input_mapping.h"
#include "input/pad_external_input.h"
#include "input/pad_sampling.h"
#include "input/psx_keybinds.h"
#include "input/sio.h"
#include "input/host_keymap.h"
#include "menu/host_osd.h"
#include "menu/menu_host_link.h"
#include "menu/psx_disc_tray.h"
#include "menu/psx_menu_provider.h"
#include "menu/psx_savestate_menu.h"
#include "menu/session_menu.h"
#include "mods/runtime/mod_options.h"
#include "mods/runtime/mod_snapshot.h"
#include "net/game/psx_netplay.h"
#include "net/game/psx_pad_io.h"
#include "cdrom/cdrom_session.h"
#include "config/user_settings.h"
#include "render/gl/gl_renderer.h"
#include "sdl/psx_sdl.h"
#include "sdl/psx_sdl_input.h"
#include "state/psx_rewind.h"
#include "state/savestate.h"

// A level, not a one-shot request: the service reads it each frame without clearing it, and the
// pause is held only while the provider is also open.
std::atomic<int> g_ovl_pause_wanted{0};
// 0 none, 1 quit, 2 back to the frontend, 3 relaunch. These are not the provider's own kind
// numbers; mh_request_exit translates them.
std::atomic<int> g_ovl_exit{0};
// 0 none, else slot + 1 in the low byte and bit 8 set for a save. Saving slot 4 posts 0x105 and
// loading it posts 5.
std::atomic<int> g_ovl_state_req{0};
std::atomic<int> g_ovl_disc_req{0};
std::atomic<int> g_ovl_reload_binds{0};
// 0 can mean "nothing posted" here because valid scales start at 1; the words below whose valid
// values include 0 use -1 instead.
std::atomic<int> g_ovl_sess_scale{0};
std::atomic<int> g_ovl_sess_volume{-1};
std::atomic<int> g_ovl_sess_port{-1};
std::atomic<int> g_ovl_sess_reinsert{0};
// Only a marker for the next relaunch; setting it does not start one.
std::atomic<int> g_ovl_restart_cold{0};
std::atomic<int> g_ovl_sess_aa{-1};
std::atomic<int> g_ovl_sess_dither{-1};
int g_ovl_launch_to_start = 0;
int g_ovl_frontend_from_local = 0;

namespace {

using ModPost = std::array<std::string, 4>;

// Set only after the provider's attach succeeded and cleared by detach, so the hooks below test it
// before every use.
const PsxMenuProvider* g_ovl = nullptr;
int g_ovl_on = 0;
std::mutex g_ovl_mu;
bool g_ovl_netplay = false;                // guarded
PsxHostVideoSettings g_ovl_video_current{};  // guarded
// What the session started with; restart_bits compares a request with this as well as with the
// current settings.
PsxHostVideoSettings g_ovl_video_boot{};     // guarded
PsxHostVideoSettings g_ovl_video_post{};     // guarded
bool g_ovl_video_pending = false;            // guarded
// Each post is mod id, feature, option, value. An empty option means the feature itself is
// switched, with "true" or "false" as the value.
std::vector<ModPost> g_ovl_mod_posts;        // guarded
// 1 while this host owns one push on the shared pause stack, so that it pops exactly what it
// pushed.
int g_ovl_pause_held = 0;
int s_default_selection = 0;
std::string g_ovl_name, g_ovl_disc_path, g_ovl_argv0, g_ovl_keybinds, g_ovl_config, g_ovl_assets;
int g_ovl_lock_mode = 0, g_ovl_lock_device = 0;
int g_ovl_locked_modes[2] = {0, 0};
// 0 means no width is remembered and scale_of_window asks the window itself.
int s_remembered_width = 0;
int s_argc = 0;
char** s_argv = nullptr;
PsxMenuExitHooks s_exit_hooks{};

// The posted look values of session items 6..14 (-1 none), in session_menu.
std::atomic<int32_t>* look_posted() { return g_ovl_look_posted; }

void publish() {
  PsxHostVideoSettings current{};
  // Read before the lock is taken, so the drawing thread is not kept waiting by the query.
  psx_video_current(&current);
  std::lock_guard<std::mutex> lock(g_ovl_mu);
  g_ovl_video_current = current;
  g_ovl_netplay = psx_netplay_active() != 0;
  // The first query took the boot record: the session's own, not an empty
  // one against which a change back to the boot renderer or threads would
  // need no restart.
  g_ovl_video_boot = g_video_boot_valid ? g_video_boot : current;
}

PsxSdlWindow* window() { return input_window(); }
bool windowed() { return window() && s_window_fullscreen.mode == 0; }

int restart_bits(const PsxHostVideoSettings* requested) {
  // Held to the end because the lambda below reads the guarded boot record too; the mutex is not
  // recursive, so nothing called from here may take it again.
  std::lock_guard<std::mutex> lock(g_ovl_mu);
  const PsxHostVideoSettings current = g_ovl_video_current;
  // The boot record with its resolution and supersampling replaced by the values actually applied,
  // so those two are compared with what the renderer runs at rather than with what was asked for
  // at start.
  auto boot_applied = [] {
    PsxHostVideoSettings boot = g_ovl_video_boot;
    int32_t ir = 0, ss = 0;
    psx_video_resolution_applied(&ir, &ss, nullptr, nullptr);
    boot.internal_resolution = ir;
    boot.supersampling = ss;
    return boot;
  };
  PsxHostVideoSettings boot = boot_applied();
  // A bit survives only when the request differs in that respect from both the boot state and the
  // current one. Going back to the setting the session booted with therefore raises no bit, and
  // neither does repeating the current one.
  int bits = psx_host_video_restart_bits_backend(&boot, requested, 0) &
             psx_host_video_restart_bits(&current, requested);
  // For a resolution or supersampling change, bit value 2 is taken from the applied state alone,
  // since the AND above may have dropped it.
  if (requested->internal_resolution != current.internal_resolution ||
      requested->supersampling != current.supersampling) {
    boot = boot_applied();
    bits |= psx_host_video_restart_bits_backend(&boot, requested, 0) & 2;
  }
  // The top bit tells the provider that a netplay session is running and that the change is of
  // level 2 or higher.
  if (g_ovl_netplay && psx_host_video_live_changes(&current, requested) >= 2)
    bits |= static_cast<int>(0x80000000u);
  return bits;
}

bool netplay_published() {
  std::lock_guard<std::mutex> lock(g_ovl_mu);
  return g_ovl_netplay;
}

bool states_supported() { return !savestate_title_blocked() && psx_mod_netplay_savestates_supported(); }

// ---- PsxMenuHost callbacks ----

int mh_set_paused(int paused) {
  // Works on the published flag rather than the live session, because the provider may call from
  // the drawing thread. 0 means refused.
  if (netplay_published()) return 0;
  g_ovl_pause_wanted.store(paused ? 1 : 0, std::memory_order_seq_cst);
  return 1;
}
int mh_netplay_active() { return netplay_published() ? 1 : 0; }
void mh_video_get(PsxHostVideoSettings* out) {
  if (!out) return;
  std::lock_guard<std::mutex> lock(g_ovl_mu);
  *out = g_ovl_video_current;
}
int mh_video_apply(const PsxHostVideoSettings* s) {
  if (!s) return 0;
  {
    // One slot, so a second request before the next service replaces the first. The inner scope
    // releases the lock before restart_bits takes it; without it this would deadlock.
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    g_ovl_video_post = *s;
    g_ovl_video_pending = true;
  }
  return restart_bits(s);
}
int mh_mod_set(const char* mod_id, const char* feature, const char* option, const char* value) {
  if (!mod_id || !feature || !value) return 0;
  std::lock_guard<std::mutex> lock(g_ovl_mu);
  // During netplay a feature can't be switched on or off, and an option passes only if the mod
  // system marks the feature as host-only.
  if (g_ovl_netplay && !(option && psx_mod_option_live_host_only(mod_id, feature))) return 0;
  g_ovl_mod_posts.push_back({mod_id, feature, option ? option : "", value});
  // Nonzero tells the caller that the option can change while the game runs; a feature switch
  // returns 0 although it was queued, so 0 alone does not mean refused.
  return option ? psx_mod_option_live_capable(mod_id, feature) : 0;
}
void mh_reload_bindings() { g_ovl_reload_binds.store(1, std::memory_order_seq_cst); }
void mh_request_exit(int kind) {
  // Kind 1 becomes 2 (frontend), kind 2 becomes 3 (relaunch) and anything else becomes 1 (quit),
  // which leaves 0 free for "nothing posted".
  const int post = kind == 1 ? 2 : kind == 2 ? 3 : 1;
  g_ovl_exit.store(post, std::memory_order_seq_cst);
}
int mh_disc_count() { return psx_disc_tray_disc_count(); }
int mh_disc_mounted() { return psx_disc_tray_mounted_disc(); }
const char* mh_disc_path(int disc) { return psx_disc_tray_disc_path(disc); }
int mh_disc_insert(int disc) {
  // -1 for a disc outside the roster, 3 (the tray's netplay code) during netplay, 0 once posted. A
  // 0 says nothing about the outcome, which is known only when the service has run the request.
  if (disc < 1 || disc > psx_disc_tray_disc_count()) return -1;
  if (netplay_published()) return 3;
  g_ovl_disc_req.store(disc, std::memory_order_seq_cst);
  return 0;
}
int mh_state_slot_count() { return 12; }
int mh_state_available() { return !netplay_published() && states_supported(); }
int mh_state_info(int slot, int64_t* mtime) {
  // Slots are 0 to 11, matching mh_state_slot_count. An existing slot whose time can't be read
  // still returns 1, with *mtime set to 0.
  if (slot < 0 || slot > 11 || !savestate_slot_exists(slot)) return 0;
  if (mtime) {
    int64_t t = 0;
    *mtime = savestate_slot_mtime(slot, &t) ? t : 0;
  }
  return 1;
}
int mh_state_thumb(int slot, uint32_t* argb, int w, int h) {
  if (slot < 0 || slot > 11 || !argb || w <= 0 || h <= 0) return 0;
  return savestate_read_thumb(slot, argb, w, h);
}
int mh_state_save(int slot) {
  if (slot < 0 || slot > 11 || netplay_published() || !states_supported()) return 0;
  // Saves and loads share one word, so the later of two posts within a frame wins. Loading also
  // demands an existing slot, while saving may create one.
  g_ovl_state_req.store((slot + 1) | 0x100, std::memory_order_seq_cst);
  return 1;
}
int mh_state_load(int slot) {
  if (slot < 0 || slot > 11 || netplay_published() || !states_supported() || !savestate_slot_exists(slot)) return 0;
  g_ovl_state_req.store(slot + 1, std::memory_order_seq_cst);
  return 1;
}

// ---- Session settings ----

struct LookRow {
  const char* mod;
  const char* feature;
  const char* option;  // null: the feature's own on/off
  const char* const* choices;
  int count;
};
const char* const kResolutions[] = {"1x", "2x", "3x", "4x", "5x", "6x", "8x"};
const char* const kOffOn[] = {"off", "on"};
const char* const kSmoothing[] = {"default", "smooth", "sharp"};
const char* const kTexture[] = {"default", "nearest", "bilinear", "xbr"};
// Indexed by session item number, so the empty rows keep the positions right. Item 9 names no mod
// because its value comes from the renderer settings, and so does item 14. The order of each
// choice list is the value shown to the menu: for item 6, value 3 is "4x".
const LookRow kLookRows[15] = {
    {}, {}, {}, {}, {}, {},
    {"psx.enhancement.internal-resolution", "internal-resolution", "resolution", kResolutions, 7},
    {"psx.enhancement.pgxp", "pgxp", nullptr, nullptr, 2},
    {"psx.enhancement.crt-filter", "crt-filter", nullptr, nullptr, 2},
    {nullptr, nullptr, nullptr, nullptr, 3},
    {"psx.enhancement.crt-filter", "crt-filter", "scanlines", kOffOn, 2},
    {"psx.enhancement.image-filtering", "image-filtering", "smoothing", kSmoothing, 3},
    {"psx.enhancement.image-filtering", "image-filtering", "texture_filtering", kTexture, 4},
    {}, {}};

int scale_of_window() {
  // The remembered width goes first, so the scale can be answered without a window; with neither,
  // the answer is 1.
  int width = s_remembered_width;
  if (width <= 0) {
    if (!window()) return 1;
    int h = 0;
    psx_sdl_window_size(window(), &width, &h);
  }
  return psx_menu_window_scale_for_width(width);
}

// Swapping the two ports is refused whenever something other than the plain two-pad setup decides
// the input: netplay, a multitap, locked selfcheck input or a mod driving either port.
bool port_item_refused() {
  return psx_netplay_active() || sio_get_multitap() || psx_selfcheck_input_locked() ||
         mod_controller_source_present(0) || mod_controller_source_present(1);
}

int mh_session_get(int item, int* out) {
  if (!out) return 0;
  switch (item) {
    case 1: {
      // A value still waiting for the service is reported ahead of the real one, so a menu that
      // sets and reads back in the same frame sees its own choice.
      const int s = g_ovl_sess_scale.load();
      *out = s != 0 ? s : scale_of_window();
      return 1;
    }
    case 2: {
      const int v = g_ovl_sess_volume.load();
      *out = v >= 0 ? v : host_volume_get();
      return 1;
    }
    case 3: {
      const int p = g_ovl_sess_port.load();
      *out = p >= 0 ? p : (g_controller_ports_swapped ? 1 : 0);
      return 1;
    }
    default:
      break;
  }
  // Items 4 and 5 are actions without a value, and 13 has none either, so reading them fails.
  if (item < 6 || item > 14 || item == 13) return 0;
  // A posted look choice outranks the mod system's value, which may change only after a restart.
  const int posted = look_posted()[item].load();
  if (posted >= 0) {
    *out = posted;
    return 1;
  }
  if (item == 9) {
    *out = g_video_post_aa;
    return 1;
  }
  if (item == 14) {
    *out = gl_renderer_dithering();
    return 1;
  }
  const LookRow& row = kLookRows[item];
  if (!row.option) {
    *out = psx_mod_feature_selected(row.mod, row.feature) ? 1 : 0;
    return 1;
  }
  *out = 0;
  // A feature that is off, a missing option or a text outside the list all read as choice 0. With
  // "sharp" stored, item 11 gives 2.
  char value[64];
  if (psx_mod_feature_selected(row.mod, row.feature) &&
      psx_mod_option_value(row.mod, row.feature, row.option, value, sizeof value))
    for (int i = 0; i < row.count; ++i)
      if (std::strcmp(value, row.choices[i]) == 0) *out = i;
  return 1;
}

int mh_session_set(int item, int value) {
  // Reads the live session, unlike the mh_ callbacks above that use the published flag.
  const bool netplay = psx_netplay_active() != 0;
  int result = 0;
  switch (item) {
    case 1:
      // Scales go with a normal window only. The service checks windowed() again, because the mode
      // may change before it runs.
      if (!windowed() || value < 1 || value > 4) return 0;
      g_ovl_sess_scale.store(value, std::memory_order_seq_cst);
      return 1;
    case 2:
      if (value < 0 || value > 100) return 0;
      g_ovl_sess_volume.store(value, std::memory_order_seq_cst);
      return 1;
    case 3:
      if (port_item_refused() || (value != 0 && value != 1)) return 0;
      g_ovl_sess_port.store(value, std::memory_order_seq_cst);
      return 1;
    case 4:
      // Items 4 and 5 are triggers: the only accepted value is 1, and they return before the look
      // store at the end.
      if (netplay || !cdrom_has_disc() || value != 1) return 0;
      g_ovl_sess_reinsert.store(1, std::memory_order_seq_cst);
      return 1;
    case 5:
      if (netplay || value != 1) return 0;
      // Stores the marker only; the menu must also request a relaunch, where relaunch() takes it.
      g_ovl_restart_cold.store(1, std::memory_order_seq_cst);
      return 1;
    case 9:
    case 14:
      if (value < 0 || value > 2) return 0;
      (item == 9 ? g_ovl_sess_aa : g_ovl_sess_dither).store(value, std::memory_order_seq_cst);
      result = 1;
      break;
    case 7:
    case 8: {
      if (netplay) return 0;
      const LookRow& row = kLookRows[item];
      mh_mod_set(row.mod, row.feature, nullptr, value ? "true" : "false");
      // 2 when the wanted state differs from the one active in this session, 1 when it already
      // matches. Switching off a feature that is running gives 2.
      result = ((value != 0) != (psx_mod_feature_active(row.mod, row.feature) != 0)) ? 2 : 1;
      break;
    }
    case 6:
    case 10:
    case 11:
    case 12: {
      const LookRow& row = kLookRows[item];
      if (value < 0 || value >= row.count) return 0;
      // "Active" is what runs now and "selected" is what is chosen, and the two can differ until a
      // restart. This is read before anything is posted.
      const bool active = psx_mod_feature_active(row.mod, row.feature) != 0;
      if (!psx_mod_feature_selected(row.mod, row.feature)) {
        // Choice 0 of a feature that is off is what mh_session_get already reports, so nothing is
        // posted and the feature stays off.
        if (value == 0) {
          result = 1;
          break;
        }
        if (netplay) return 0;
        // Queued before the option; the service applies posts in order, so the feature is on by
        // the time its option is set.
        mh_mod_set(row.mod, row.feature, nullptr, "true");
      }
      // 1 only if the option can change live and the feature is already running; otherwise 2. In
      // netplay a 0 from mh_mod_set ends the call before the look value is stored.
      if (mh_mod_set(row.mod, row.feature, row.option, row.choices[value]))
        result = active ? 1 : 2;
      else if (netplay)
        return 0;
      else
        result = 2;
      break;
    }
    default:
      return 0;
  }
  // Reached only by accepted look items; from here on mh_session_get returns this value.
  look_posted()[item].store(value, std::memory_order_seq_cst);
  return result;
}

int mh_session_enabled(int item) {
  const bool netplay = psx_netplay_active() != 0;
  switch (item) {
    case 1: return windowed() ? 1 : 0;
    case 0:
    case 13: return 0;
    case 3:
      // Mirrors port_item_refused, so that an item shown as available is not then refused by
      // mh_session_set.
      if (netplay || sio_get_multitap() || psx_selfcheck_input_locked() || mod_controller_source_present(0)) return 0;
      return mod_controller_source_present(1) ? 0 : 1;
    case 4: return !netplay && cdrom_has_disc();
    case 5:
    case 7:
    case 8: return !netplay;
    // Items 2, 6, 9 to 12 and 14 stay enabled in netplay; mh_session_set may still refuse a single
    // value of them.
    default: return item >= 0 && item <= 14 ? 1 : 0;
  }
}

// ---- The fallback runtime menu's host table ----

int runtime_menu_setting_get(void*, int setting, int* out) {
  if (!out) return 0;
  switch (setting) {
    case 0: *out = s_window_fullscreen.mode; return 1;
    case 1: *out = scale_of_window(); return 1;
    case 2: *out = host_volume_get(); return 1;
    default: return 0;
  }
}

void resize_to_scale(int value) {
  const int width = value * 320;
  // Guards the division when no aspect is set. At scale 3 and 4:3 the width is 960 and the height
  // 960 * 3 / 4 = 720; the division rounds down.
  const int num = g_video_aspect_num > 0 ? g_video_aspect_num : 1;
  const int height = width * g_video_aspect_den / num;
  psx_sdl_set_window_size(window(), width, height);
  // Keeps scale_of_window in agreement with the size just asked for.
  s_remembered_width = width;
}

int runtime_menu_setting_set(void*, int setting, int value) {
  switch (setting) {
    case 1:
      if (!windowed() || value < 1 || value > 4) return 0;
      resize_to_scale(value);
      return 1;
    case 0: {
      if (value < 0 || value > 2 || !window()) return 0;
      if (psx_window_fullscreen_set(window(), value) != 0) return 0;
      const InputHostLink& link = input_host_link();
      // Told only after the mode switch succeeded, and only if the link has this callback.
      if (link.present_cadence_changed) link.present_cadence_changed();
      return 1;
    }
    case 2:
      if (value < 0 || value > 100) return 0;
      host_volume_set(value);
      return 1;
    default:
      return 0;
  }
}

int runtime_menu_setting_enabled(void*, int setting) { return setting == 1 ? (windowed() ? 1 : 0) : 1; }

// ---- Input sink and draw hook ----

int ovl_sink(const void* event, void*) {
  if (!g_ovl || !g_ovl->event || !event) return 0;
  // While the savestate menu or the rewind screen is open, the menu key is still swallowed but
  // toggles nothing, so two screens never open over each other from here.
  const bool blocked = savestate_menu_open() || psx_rewind_is_open();
  const int open = g_ovl->is_open ? g_ovl->is_open(g_ovl->user) : 0;
  PsxSdlInputEvent e;
  psx_sdl_input_event(event, &e);
  // Without set_open the host can't toggle the menu, so the provider gets every event itself; key
  // releases and other input also go straight through.
  if (!g_ovl->set_open || e.kind != PSX_SDL_INPUT_KEY_DOWN) return g_ovl->event(g_ovl->user, event);
  auto match = [&](int a) { return host_keymap_match_event(a, e.keycode, e.scancode, e.mod); };
  if (match(kKeymapOpenLauncher) || match(kKeymapRuntimeMenu)) {
    // One key bound to both the menu and a quick state does neither: it shows the message and is
    // swallowed. Testing e.repeat keeps a held key from pushing it again and again.
    if (match(kKeymapQuickSave) || match(kKeymapQuickLoad)) {
      if (!e.repeat) host_osd_push("Hotkey conflict: change the menu or quick-state binding in Settings", 2500);
      return 1;
    }
    // Ignoring repeats keeps a held key from flickering the menu open and shut.
    if (!e.repeat && !blocked) g_ovl->set_open(g_ovl->user, open ? 0 : 1);
    return 1;
  }
  const bool ctrl = (e.mod & 0x00C0) != 0;
  // F1, F10 and Ctrl+L never reach the provider. The result is the open flag, so the host sees
  // them as handled only while the menu is up.
  if (e.keycode == 0x4000003A || e.keycode == 0x40000043 || (e.keycode == 'l' && ctrl)) return open;
  return g_ovl->event(g_ovl->user, event);
}

void ovl_draw(int w, int h, void*) {
  if (g_ovl && g_ovl->draw) g_ovl->draw(g_ovl->user, w, h);
}

// ---- The pause service's steps ----

void carry_out_session_words() {
  // Each exchange takes the value and clears the word in one step, so a post arriving in between
  // is kept for the next frame and none is carried out twice.
  const int scale = g_ovl_sess_scale.exchange(0);
  if (scale > 0 && windowed()) resize_to_scale(scale);
  const int volume = g_ovl_sess_volume.exchange(-1);
  if (volume >= 0) host_volume_set(volume);
  const int port = g_ovl_sess_port.exchange(-1);
  // The link offers only a toggle, so it is called just when the wanted state differs; posting 1
  // while the ports are already swapped changes nothing.
  if (port >= 0 && (port != 0) != g_controller_ports_swapped) controller_port_swap_toggle();
  if (g_ovl_sess_reinsert.exchange(0))
    host_osd_push(psx_disc_tray_cycle(0, 1) == 0 ? "Current disc reinserted"
                                                 : "Disc changes are unavailable in this game mode.",
                  1800);
  const int aa = g_ovl_sess_aa.exchange(-1);
  if (aa >= 0) {
    g_video_post_aa = aa;
    gl_renderer_set_post_aa(aa);
  }
  const int dither = g_ovl_sess_dither.exchange(-1);
  if (dither >= 0) {
    g_video_dithering = dither;
    gl_renderer_set_dithering(dither);
  }
  // The choices are remembered in the live video settings' file; only a file
  // that parsed is saved again, so a broken one is never replaced.
  static const char* const kAaNames[] = {"off", "fxaa", "fxaa_hq"};
  static const char* const kDitherNames[] = {"off", "on", "fine"};
  // Only values with a name in the tables are written, which also keeps the array indexing in
  // range.
  const bool save_aa = aa >= 0 && aa <= 2, save_dither = dither >= 0 && dither <= 2;
  if ((save_aa || save_dither) && !g_overlay_settings_path.empty()) {
    KestralonV4::UserSettings s = KestralonV4::load_user_settings(g_overlay_settings_path);
    if (!s.parse_failed) {
      // The whole file was loaded first, so just these entries change and the user's other
      // settings are written back as they were.
      if (save_aa) s.extra_settings["video.antialiasing_mode"] = kAaNames[aa];
      if (save_dither) s.extra_settings["video.dithering"] = kDitherNames[dither];
      KestralonV4::save_user_settings(g_overlay_settings_path, s);
    }
  }
}

void exit_process(int status) {
  // A hook takes the place of the real exit and may return, so code that calls this must have
  // nothing left to do afterwards.
  if (s_exit_hooks.exit_process) {
    s_exit_hooks.exit_process(status);
    return;
  }
  psx_exit(status);
}

void shut_down() {
  if (s_exit_hooks.shutdown) {
    s_exit_hooks.shutdown();
    return;
  }
  g_menu_host_link->shutdown_runtime();
}

void close_provider() {
  if (g_ovl && g_ovl->set_open) g_ovl->set_open(g_ovl->user, 0);
}

void pop_overlay_pause() {
  // Harmless when no pause is held, which lets detach, the exit path and the service all call it
  // freely.
  if (g_ovl_pause_held) {
    g_menu_host_link->psx_host_pause_pop();
    g_ovl_pause_held = 0;
  }
}

void relaunch() {
  std::printf("kestralon: in-game menu -> relaunch into the game\n");
  std::fflush(stdout);
  psx_crash_trace_set_exit_origin("menu_relaunch");
  shut_down();
  std::fprintf(stderr, "kestralon: relaunching\n");
  // A cold restart removes the variables that would make the new process load a state or replay a
  // file, since the child inherits this environment.
  if (g_ovl_restart_cold.exchange(0)) {
    unsetenv("PSX_LOAD_SLOT");
    unsetenv("PSX_REPLAY_FILE");
  }
  std::string disc;
  // The disc in the tray wins over the one the game was started with, so a swap made during play
  // survives the relaunch. The path is copied into a string that outlives the argument array
  // below.
  if (const char* p = psx_disc_tray_disc_path(psx_disc_tray_mounted_disc())) disc = p;
  if (disc.empty()) disc = g_ovl_disc_path;
  const char* with_disc[] = {"--no-launcher", "--disc", disc.c_str()};
  const char* bare[] = {"--no-launcher"};
  if (disc.empty())
    g_menu_host_link->psx_relaunch_self_with(s_argc, s_argv, bare, 1);
  else
    g_menu_host_link->psx_relaunch_self_with(s_argc, s_argv, with_disc, 3);
  // Reached only if the relaunch call came back, which means it failed; the runtime is already
  // shut down by then, so the process can only end.
  std::fprintf(stderr, "kestralon: relaunch failed (%s)\n", std::strerror(errno));
  exit_process(0);
}

void carry_out_exit(int kind) {
  const bool netplay = psx_netplay_active() != 0;
  const InputHostLink& link = input_host_link();
  if (kind == 2) {
    // This path keeps the process alive, so the pause must be given back and the menu closed
    // first; otherwise the next game would start with a leftover pause.
    g_ovl_pause_wanted.store(0);
    pop_overlay_pause();
    close_provider();
    // In netplay the session's own soft exit does the leaving, and the local lobby flags below
    // stay untouched.
    if (netplay) {
      if (link.netplay_soft_exit) link.netplay_soft_exit("menu_to_frontend");
      return;
    }
    std::printf("kestralon: in-game menu -> frontend loop%s\n", "");
    std::fflush(stdout);
    *g_menu_host_link->g_netplay_from_lobby = 1;
    g_ovl_launch_to_start = 0;
    g_ovl_frontend_from_local = 1;
    psx_request_return_to_lobby();
    return;
  }
  if (kind == 3) {
    relaunch();
    return;
  }
  if (netplay) {
    if (link.netplay_soft_exit) link.netplay_soft_exit("menu_quit");
    return;
  }
  psx_crash_trace_set_exit_origin("menu_quit");
  shut_down();
  exit_process(0);
}

}  // namespace

// Filled by position, so the order must follow PsxMenuHost exactly; a null entry marks a service
// this host does not provide.
const PsxMenuHost g_menu_host = {
    kPsxMenuAbi,      mh_set_paused,       mh_netplay_active, mh_video_get,      mh_video_apply,
    mh_mod_set,       mh_reload_bindings,  mh_request_exit,   mh_disc_count,     mh_disc_mounted,
    mh_disc_path,     mh_disc_insert,
    // The launcher's records are not offered in this build.
    nullptr,          nullptr,             nullptr,
    nullptr,          0,                   mh_state_slot_count, mh_state_available, mh_state_info,
    mh_state_thumb,   mh_state_save,       mh_state_load,     mh_session_get,    mh_session_set,
    mh_session_enabled};

const PsxRuntimeMenuHost kRuntimeMenuHost = {nullptr, runtime_menu_setting_get, runtime_menu_setting_set,
                                             runtime_menu_setting_enabled};

namespace {
// The table handed to a provider: the static one with the attach-time fields.
PsxMenuHost s_host_instance = g_menu_host;
}  // namespace

void psx_menu_host_set_process_args(int argc, char** argv) {
  // Only the pointers are kept, so argv must stay valid until a possible relaunch.
  s_argc = argc;
  s_argv = argv;
}

int psx_menu_host_attached() { return g_ovl_on; }
int psx_menu_host_pause_held() { return g_ovl_pause_held; }

int psx_menu_window_scale_for_width(int width) {
  // Rounds to the nearest multiple of 320 and clamps to 1 to 4: 799 gives 2, 800 gives 3, 1119
  // gives 3 and 1120 gives 4.
  if (width >= 1120) return 4;
  if (width < 480) return 1;
  return (width + 160) / 320;
}
void psx_menu_host_set_remembered_width(int width) { s_remembered_width = width; }

int psx_menu_host_attach_provider(const PsxMenuProvider* provider, int default_selection, void* window_ptr,
                                  void* gl_context) {
  if (!provider || g_ovl_on) return 0;
  s_default_selection = default_selection;
  s_host_instance = g_menu_host;
  // Points into g_ovl_assets, so that string must not change while a provider is attached;
  // psx_menu_host_attach returns early in that case, before it assigns any path.
  s_host_instance.assets_dir = g_ovl_assets.c_str();
  s_host_instance.default_selection = default_selection;
  // Runs before the provider's attach, so callbacks made from inside it already read real video
  // and netplay state.
  publish();
  if (!provider->attach || !provider->attach(provider->user, window_ptr, gl_context, &s_host_instance)) return 0;
  // Everything from here happens only after a successful attach, and g_ovl is set before the hooks
  // that use it. A failed attach leaves the fallback menu enabled.
  g_ovl = provider;
  g_menu_host_link->psx_host_set_input_sink(ovl_sink, nullptr);
  g_menu_host_link->psx_host_overlay_set_draw_cb(ovl_draw, nullptr);
  g_ovl_on = 1;
  psx_runtime_menu_set_fallback_enabled(0);
  std::printf("kestralon: in-game menu ready (%s)\n", provider->name ? provider->name : "provider");
  std::fflush(stdout);
  return 1;
}

int psx_menu_host_attach(const PsxMenuHostAttach* info) {
  if (!info || !info->gl_active || info->headless || g_ovl_on) return 0;
  const char* env = std::getenv("PSX_OVERLAY");
  // Any value that starts with 0 turns the menu off; an unset variable leaves it on.
  if (env && env[0] == '0') return 0;
  const PsxMenuProvider* provider = g_menu_host_link->psx_menu_provider();
  int selection = 0;
  if (!provider) {
    // The built-in provider steps in only when none is registered, and selection 1 records that
    // choice.
    provider = zelvar_ui_psx_menu_provider();
    selection = 1;
  }
  if (!provider) return 0;
  g_ovl_name = info->game_name ? info->game_name : "";
  g_ovl_disc_path = info->disc_path ? info->disc_path : "";
  g_ovl_argv0 = info->argv0 ? info->argv0 : "";
  const std::string user = info->user_dir ? info->user_dir : "";
  g_ovl_keybinds = user + "/keybinds.ini";
  g_ovl_config = user + "/config.ini";
  g_ovl_assets = std::string(info->exe_dir ? info->exe_dir : "") + "/assets";
  g_ovl_lock_mode = info->lock_mode;
  g_ovl_lock_device = info->lock_device;
  g_ovl_locked_modes[0] = info->locked_modes[0];
  g_ovl_locked_modes[1] = info->locked_modes[1];
  return psx_menu_host_attach_provider(provider, selection, info->sdl_window, info->gl_context);
}

void psx_menu_host_detach() {
  if (!g_ovl_on) return;
  // The draw and input hooks go first, so no new call is routed to the provider while it is being
  // detached.
  g_menu_host_link->psx_host_overlay_set_draw_cb(nullptr, nullptr);
  g_menu_host_link->psx_host_set_input_sink(nullptr, nullptr);
  g_menu_host_link->psx_host_set_ui_capture(0);
  pop_overlay_pause();
  g_ovl_pause_wanted.store(0);
  if (g_ovl && g_ovl->detach) g_ovl->detach(g_ovl->user);
  g_ovl_on = 0;
  g_ovl = nullptr;
  // The fallback menu returns last, once the provider is gone.
  psx_runtime_menu_set_fallback_enabled(1);
}

void psx_menu_host_set_exit_hooks(const PsxMenuExitHooks* hooks) { s_exit_hooks = hooks ? *hooks : PsxMenuExitHooks{}; }

// The order matters: state is published first, posts are carried out next, and the exit comes last
// so that everything posted in the same frame still takes effect before the game is left.
void host_pause_service() {
  if (!g_ovl_on) return;
  // 1-2.
  publish();
  carry_out_session_words();
  // 3.
  const int disc = g_ovl_disc_req.exchange(0);
  // A failed change reopens the menu, because the player may have closed it on the earlier 0 from
  // mh_disc_insert.
  if (disc > 0) {
    const int result = psx_disc_tray_cycle(disc, 1);
    if (result != 0) {
      host_osd_push("Disc unavailable. Check files and choose again.", 5000);
      if (g_ovl && g_ovl->set_open) g_ovl->set_open(g_ovl->user, 1);
    }
    std::printf("kestralon: in-game menu disc %d -> %d\n", disc, result);
    std::fflush(stdout);
  }
  // 4-5.
  const int open = (g_ovl && g_ovl->is_open) ? g_ovl->is_open(g_ovl->user) : 0;
  g_menu_host_link->psx_host_set_ui_capture(open);
  // The pause needs both the wish and an open menu, so closing the menu releases it even if the
  // provider never withdraws the wish. A failed push leaves the flag at 0 and is tried again next
  // frame.
  if (g_ovl_pause_wanted.load() && open) {
    if (!g_ovl_pause_held) g_ovl_pause_held = g_menu_host_link->psx_host_pause_push("overlay") ? 1 : 0;
  } else {
    pop_overlay_pause();
  }
  // 6-7.
  PsxHostVideoSettings video{};
  bool video_pending = false;
  std::vector<ModPost> mods;
  {
    // The posts are moved out under the lock and carried out after it is released, so slow video
    // or mod work does not hold up the drawing thread.
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    video_pending = g_ovl_video_pending;
    video = g_ovl_video_post;
    g_ovl_video_pending = false;
    mods.swap(g_ovl_mod_posts);
  }
  if (video_pending) psx_video_apply_live(&video);
  // 8: launcher settings are not offered in this build. 9.
  for (const ModPost& m : mods) {
    if (!m[2].empty()) {
      // The option is set twice: in the stored selection, and in the running mod where it can
      // change live.
      psx_mod_feature_set_option(m[0].c_str(), m[1].c_str(), m[2].c_str(), m[3].c_str());
      psx_mod_set_option_live(m[0].c_str(), m[1].c_str(), m[2].c_str(), m[3].c_str());
    } else {
      psx_mod_feature_enable(m[0].c_str(), m[1].c_str(), m[3] == "true");
    }
  }
  // Saved once after the whole batch rather than once per post.
  if (!mods.empty()) psx_mod_save_selection();
  // 10.
  const int req = g_ovl_state_req.exchange(0);
  // Undoes the packing: 0x105 gives slot 4 with the save flag 1, and 5 gives slot 4 with 0.
  if (req != 0) savestate_submit_slot((req & 255) - 1, (req >> 8) & 1);
  // 11.
  if (g_ovl_reload_binds.exchange(0)) {
    // Bindings, input configuration and keymap are reloaded together, so they all reflect the
    // files as they are now.
    psx_keybinds_init(keybinds_anchor(g_ovl_argv0.c_str()).c_str());
    load_input_config(g_ovl_argv0.c_str());
    load_host_keymap(g_ovl_argv0.c_str());
  }
  // 12: the launcher's lobby is not offered in this build. 13.
  publish();
  // 14.
  const int exit_kind = g_ovl_exit.exchange(0);
  if (exit_kind != 0) carry_out_exit(exit_kind);
}

void psx_debug_menu_host_json(char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  const PsxMenuProvider* registered = g_menu_host_link->psx_menu_provider();
  // With no provider attached, the name of the registered one is reported, or an empty string if
  // there is none.
  const char* name = g_ovl && g_ovl->name ? g_ovl->name : (registered && registered->name ? registered->name : "");
  PsxHostVideoSettings v{};
  bool netplay = false;
  {
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    v = g_ovl_video_current;
    netplay = g_ovl_netplay;
  }
  int cross_input = -1;
  for (int i = 0; i < psx_keybinds_button_count(); ++i)
    if (std::strcmp(psx_keybinds_button_name(i), "cross") == 0) cross_input = i;
  const int cross_scancode = cross_input >= 0 ? psx_keybinds_get_button(1, cross_input) : -1;
  int cross_button = -1;
  // Bit 0x4000 is the cross button. Only the first source of a mapping counts, and only if it is
  // of type 1; without one the value stays -1.
  for (const PsxButtonMap& m : controller_map_for(g_players[0]))
    if (m.psx_bit == 0x4000 && !m.sources.empty() && m.sources[0].source_type == 1) cross_button = m.sources[0].index;
  // The provider's name goes into a JSON string: quotes and backslashes out.
  std::string safe;
  for (const char* p = name; *p && safe.size() < 63; ++p)
    if (*p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) safe += *p;
  // Writes the members without surrounding braces, so the caller has to supply them. A buffer that
  // is too small gets a cut-off but terminated text.
  std::snprintf(buffer, size,
                "\"provider\":\"%s\",\"attached\":%d,\"default_selection\":%d,\"open\":%d,\"paused\":%d,"
                "\"pause_depth\":%d,\"ui_capture\":%d,\"netplay\":%d,\"internal_resolution\":%d,\"fullscreen\":%d,"
                "\"render_thread\":%d,\"frame_generation\":%d,\"disc_count\":%d,\"disc_mounted\":%d,\"volume\":%d,"
                "\"p1_deadzone\":%d,\"p2_device\":%d,\"p1_cross_scancode\":%d,\"p1_cross_button\":%d",
                safe.c_str(), g_ovl_on, s_default_selection,
                (g_ovl && g_ovl->is_open) ? g_ovl->is_open(g_ovl->user) : 0, g_ovl_pause_held,
                g_menu_host_link->psx_host_pause_depth(), g_menu_host_link->psx_host_ui_capture_active(), netplay ? 1 : 0, v.internal_resolution,
                v.fullscreen, v.render_thread, v.frame_generation, psx_disc_tray_disc_count(),
                psx_disc_tray_mounted_disc(), host_volume_get(), g_players[0].deadzone, g_players[1].kind,
                cross_scancode, cross_button);
}

void psx_mod_set_rewind_blocked(int blocked) { psx_rewind_set_title_blocked(blocked); }
void psx_mod_set_savestate_blocked(int blocked) { savestate_set_title_blocked(blocked); }

void psx_menu_host_reset_for_tests() {
  // Detaching first lets the provider and its pause go through the normal path before the words
  // are cleared.
  psx_menu_host_detach();
  g_ovl_pause_wanted = 0;
  g_ovl_exit = 0;
  g_ovl_state_req = 0;
  g_ovl_disc_req = 0;
  g_ovl_reload_binds = 0;
  g_ovl_sess_scale = 0;
  // Back to -1, not 0: a 0 here would be carried out as a request for silence.
  g_ovl_sess_volume = -1;
  g_ovl_sess_port = -1;
  g_ovl_sess_reinsert = 0;
  g_ovl_restart_cold = 0;
  g_ovl_sess_aa = -1;
  g_ovl_sess_dither = -1;
  {
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    g_ovl_mod_posts.clear();
    g_ovl_video_pending = false;
    g_ovl_netplay = false;
  }
  for (int i = 0; i < kOvlLookSlots; ++i) g_ovl_look_posted[i] = -1;
  s_remembered_width = 0;
  g_ovl_disc_path.clear();
}
