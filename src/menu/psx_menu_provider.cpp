// The built-in provider's table, its model and the model's callbacks.
#include "menu/psx_menu_provider.h"

#include <cstdio>
#include <cstring>

#include "video/video_applied.h"
#include "menu/zelvar_runtime_ui.h"

namespace vui_psx {
// Shared with the ImGui side (psx_menu_provider_imgui.cpp).
float g_display_scale = 1.0f;
// Borrowed from the host through set_window during p_attach; nothing here destroys it.
PsxSdlWindow* g_window = nullptr;
}  // namespace vui_psx

namespace {

using vui_psx::g_window;

// Borrowed table, set by p_attach and cleared by p_detach or a failed attach, so it must outlive
// the attachment. Any slot in it may be null, which is why callers test the slot before calling.
const PsxMenuHost* g_host = nullptr;
ZelvarRuntimeUi* g_ui = nullptr;
// Working copy of the host's video settings. cb_visibility refreshes it when the menu opens;
// cb_set edits one field and sends the whole struct, so a stale copy would push old values back
// along with the edited one.
PsxHostVideoSettings g_video{};
int g_renderers = 2;
int g_vsync_overridden = 0;
int g_disc = 1;
int g_pause_in_menu = 1;
// Set only when set_paused(1) reported success, so the close path releases a pause only if this
// provider took it.
int g_paused = 0;
// Bits 0 to 2 hold the latest non-negative video_apply result, bit 16 a session change that needs
// a restart. Any non-zero value makes the closing callback request exit kind 2.
int g_restart = 0;
// First press of "Restart game" sets this, the second one acts. Running another action or opening
// the menu again disarms it.
int g_restart_armed = 0;
// The address is handed to the model once in p_attach, while the text is rewritten in place when
// the menu opens.
char g_subtitle[96] = {};
char g_status[160] = {};

const char* const kDefaultRenderers[] = {"Software", "OpenGL", "Vulkan"};
const char* const kVsync4[] = {"Off", "On", "Adaptive", "VRR"};
// Runs parallel to kVsync4: index 2, "Adaptive", pairs with -1, and index 3, "VRR", with 2. The
// two tables must keep the same order.
const int kVsyncValues[] = {0, 1, -1, 2};
const char* const kPorts[] = {"Port 1", "Port 2"};
const char* const kResolutions[] = {"1x (Native)", "2x", "3x", "4x", "5x", "6x", "8x"};
const char* const kAa[] = {"Off", "FXAA", "FXAA (high quality)"};
const char* const kSmoothing[] = {"Game default", "Smooth", "Sharp"};
const char* const kTexture[] = {"Game default", "Nearest", "Bilinear", "xBR"};
const char* const kDither[] = {"Off (true colour)", "Console", "Fine"};

// Exactly full in the largest case: 6 items added unconditionally, 10 more with the session slots,
// and the reinsert item when there are discs as well. Another item needs a larger array, since
// p_attach appends without a bounds check.
ZelvarRuntimeUiItem g_items[17];
size_t g_item_count = 0;

// Fills the struct by position, so the argument order here must follow the field order of
// ZelvarRuntimeUiItem.
ZelvarRuntimeUiItem item(const char* id, const char* section, const char* label, const char* description,
                         uint32_t kind, int min, int max, const char* const* choices = nullptr, size_t count = 0,
                         const int* values = nullptr) {
  return ZelvarRuntimeUiItem{id, section, label, description, kind, min, max, 1, choices, count, values};
}

// The three session slots count as one feature: if one is null, p_attach leaves the session items
// out and the callbacks treat them as not offered.
bool session_offered() { return g_host && g_host->session_get && g_host->session_set && g_host->session_enabled; }

// Maps an item id to the number the host's session slots take; 0 means the item is not a session
// item, so no entry may use 0. Window scale and volume are mapped although p_attach adds no such
// items itself.
int session_of(const char* id) {
  static const struct {
    const char* id;
    int item;
  } kMap[] = {{"display.window_scale", 1},       {"audio.volume", 2},           {"input.controller_port", 3},
              {"media.reinsert", 4},             {"system.restart_game", 5},    {"graphics.internal_resolution", 6},
              {"graphics.pgxp", 7},              {"graphics.crt_filter", 8},    {"graphics.antialiasing", 9},
              {"display.scanlines", 10},         {"display.smoothing", 11},     {"display.texture_filtering", 12},
              {"display.dithering", 14}};
  if (!id) return 0;
  for (const auto& m : kMap)
    if (std::strcmp(id, m.id) == 0) return m.item;
  return 0;
}

bool is(const ZelvarRuntimeUiItem* it, const char* id) { return it && it->id && std::strcmp(it->id, id) == 0; }

// The precision of 159 leaves room for the terminator in the 160-byte buffer, so longer text is
// cut.
void show(const char* text) {
  std::snprintf(g_status, sizeof g_status, "%.159s", text);
  zelvar_runtime_ui_set_status(g_ui, g_status);
}

// A missing slot reads as zero discs, which disables the disc items just as an empty roster does.
int disc_count() { return g_host && g_host->disc_count ? g_host->disc_count() : 0; }
bool netplay() { return g_host && g_host->netplay_active && g_host->netplay_active(); }

// The model's callbacks run inside model calls made with vui_psx::lock() already held. They must
// not take that lock themselves, because std::mutex is not recursive and the thread would block on
// itself. Here 0 means that no value was written to out.
int cb_get(void*, const ZelvarRuntimeUiItem* it, int* out) {
  if (const int s = session_of(it->id)) return session_offered() ? g_host->session_get(s, out) : 0;
  if (is(it, "display.fullscreen")) *out = g_video.fullscreen;
  else if (is(it, "graphics.renderer")) *out = g_video.renderer;
  else if (is(it, "graphics.render_thread")) *out = g_video.render_thread;
  else if (is(it, "graphics.present_thread")) *out = g_video.present_thread;
  else if (is(it, "graphics.vsync")) *out = g_video.vsync;
  else if (is(it, "system.pause_in_menu")) *out = g_pause_in_menu;
  else if (is(it, "media.disc")) *out = g_disc;
  else return 0;
  return 1;
}

int cb_enabled(void*, const ZelvarRuntimeUiItem* it) {
  if (const int s = session_of(it->id)) return session_offered() ? g_host->session_enabled(s) : 0;
  // The thread options apply to renderer 1 (OpenGL) only, and the present thread also needs the
  // render thread. Turning the render thread off greys out the present thread but leaves its
  // stored value alone.
  if (is(it, "graphics.render_thread")) return g_video.renderer == 1;
  if (is(it, "graphics.present_thread")) return g_video.renderer == 1 && g_video.render_thread;
  if (is(it, "graphics.vsync")) return !g_vsync_overridden;
  if (is(it, "media.insert")) return disc_count() > 0 && !netplay() && g_host && g_host->disc_insert;
  if (is(it, "media.disc")) return disc_count() > 0 && !netplay();
  return 1;
}

// Returns 1 when the edit is accepted. Session items go straight to the host, video items go
// through g_video, and the remaining two change only this provider's state and the pause.
int cb_set(void*, const ZelvarRuntimeUiItem* it, int value) {
  if (const int s = session_of(it->id)) {
    if (!g_host) return 0;
    const int r = session_offered() ? g_host->session_set(s, value) : 0;
    // A result of 2 means the host took the value but needs a restart to apply it. Bit 16 lies
    // outside the three video bits, so later video edits cannot erase it.
    if (r == 2) {
      g_restart |= 1 << 16;
      show("Applies with a quick restart when you close the menu");
      return 1;
    }
    if (r == 1) return 1;
    if (netplay()) show("Unavailable online");
    return 0;
  }
  bool video = true;
  if (is(it, "display.fullscreen")) g_video.fullscreen = value;
  else if (is(it, "graphics.renderer")) {
    // g_renderers is 2, so 0 and 1 pass, while 2 ("Vulkan" in the name table) is refused before it
    // reaches the host.
    if (value < 0 || value > g_renderers - 1) return 0;
    g_video.renderer = value;
  } else if (is(it, "graphics.render_thread")) g_video.render_thread = value ? 1 : 0;
  else if (is(it, "graphics.present_thread")) g_video.present_thread = value ? 1 : 0;
  else if (is(it, "graphics.vsync")) g_video.vsync = value;
  else video = false;
  if (video) {
    if (g_host && g_host->video_apply) {
      // A negative result leaves the restart bits as they were. The edited copy is kept too, so
      // the menu goes on showing the chosen value.
      const int r = g_host->video_apply(&g_video);
      if (r < 0) {
        show("Applies after the match");
      } else {
        // The video bits are replaced, not accumulated. If one edit returns 2 and the next returns
        // 0, g_restart goes from 2 to 0 and closing requests nothing; with bit 16 set it stays at
        // 65536 and the restart still happens.
        g_restart = (r & 7) | (g_restart & (1 << 16));
        if (g_restart) show("Applies with a quick restart when you close the menu");
      }
    }
    return 1;
  }
  if (is(it, "system.pause_in_menu")) {
    g_pause_in_menu = value ? 1 : 0;
    // Takes or releases the pause at once when the option changes in an open menu. Without this
    // the new choice would wait for the next opening, and a held pause would outlast the option
    // that asked for it.
    if (g_pause_in_menu && zelvar_runtime_ui_is_open(g_ui) && !g_paused && g_host && g_host->set_paused)
      g_paused = g_host->set_paused(1) ? 1 : 0;
    else if (!g_pause_in_menu && g_paused && g_host && g_host->set_paused) {
      g_host->set_paused(0);
      g_paused = 0;
    }
    return 1;
  }
  if (is(it, "media.disc")) {
    if (value < 1 || value > disc_count()) return 0;
    // Only remembers the choice; the disc is changed by the separate "media.insert" action.
    g_disc = value;
    return 1;
  }
  return 0;
}

// Closes the menu before posting an exit, so a held pause is released first. Returns 1 for any id
// once a host is attached, even when the action was refused with a status message.
int cb_action(void*, const ZelvarRuntimeUiItem* it) {
  if (!g_host) return 0;
  if (!is(it, "system.restart_game")) g_restart_armed = 0;
  if (is(it, "system.restart_game")) {
    if (session_offered() && g_host->session_enabled(5)) {
      if (!g_restart_armed) {
        g_restart_armed = 1;
        show("Press again to restart the game. Unsaved progress is lost.");
        return 1;
      }
      g_restart_armed = 0;
      // Cleared before the close, because the closing callback would otherwise see pending bits
      // and post an exit request of its own ahead of session item 5.
      g_restart = 0;
      zelvar_runtime_ui_close(g_ui);
      g_host->session_set(5, 1);
      if (g_host->request_exit) g_host->request_exit(2);
    } else {
      show("Restart is unavailable online.");
    }
    return 1;
  }
  if (is(it, "system.resume")) {
    zelvar_runtime_ui_close(g_ui);
  } else if (is(it, "system.return_to_launcher")) {
    zelvar_runtime_ui_close(g_ui);
    if (g_host->request_exit) g_host->request_exit(1);
  } else if (is(it, "system.quit")) {
    zelvar_runtime_ui_close(g_ui);
    if (g_host->request_exit) g_host->request_exit(0);
  } else if (is(it, "media.reinsert")) {
    if (session_offered() && g_host->session_set(4, 1))
      zelvar_runtime_ui_close(g_ui);
    else
      show("Disc changes are unavailable in this game mode.");
  } else if (is(it, "media.insert")) {
    // The path is looked up only to prove that the roster entry is usable; disc_insert itself
    // takes the number. A null or empty path counts as no valid disc.
    const char* path = (g_host->disc_path && g_disc >= 1) ? g_host->disc_path(g_disc) : nullptr;
    if (netplay() || g_disc < 1 || disc_count() < g_disc || !path || !*path) {
      show(disc_count() > 0 ? "No valid disc is selected, or disc changes are unavailable."
                            : "No disc roster is configured for this game.");
    } else {
      // 0 closes the menu, 3 reports that the mode forbids it, and anything else, including the -1
      // used for a null slot, shows the general failure. The menu stays open on failure so the
      // message can be read.
      const int r = g_host->disc_insert ? g_host->disc_insert(g_disc) : -1;
      if (r == 0) zelvar_runtime_ui_close(g_ui);
      else if (r == 3) show("Disc changes are unavailable in this game mode.");
      else show("That disc could not be inserted.");
    }
  }
  return 1;
}

// Runs on opening and closing. Opening reloads settings and the mounted disc from the host and
// drops leftover restart state; closing releases the pause and then posts any restart that the
// edits collected.
void cb_visibility(void*, int open) {
  if (!g_host) return;
  if (open) {
    zelvar_runtime_ui_enter_section(g_ui, 0);
    zelvar_runtime_ui_leave_section(g_ui);
    if (g_host->video_get) g_host->video_get(&g_video);
    const int mounted = g_host->disc_mounted ? g_host->disc_mounted() : 0;
    g_disc = mounted > 0 ? mounted : 1;
    g_restart = 0;
    g_restart_armed = 0;
    if (disc_count() > 0)
      std::snprintf(g_subtitle, sizeof g_subtitle, "Mounted: Disc %d", mounted);
    else
      std::snprintf(g_subtitle, sizeof g_subtitle, "No disc roster configured");
    if (g_pause_in_menu && g_host->set_paused) {
      // A zero result means the host refused to pause. g_paused then stays 0 and closing does not
      // release a pause that was not taken.
      g_paused = g_host->set_paused(1) ? 1 : 0;
      if (!g_paused) show("Online: the game keeps running");
    }
    return;
  }
  if (g_paused && g_host->set_paused) g_host->set_paused(0);
  g_paused = 0;
  if (g_restart) {
    g_restart = 0;
    if (g_host->request_exit) g_host->request_exit(2);
  }
}

// Builds the item list and the model; returns 1 on success. A table with another ABI number is
// rejected before any of its slots is read, since slots are found by position. Attaching again
// destroys the earlier model first.
int p_attach(void*, void* window, void*, const PsxMenuHost* host) {
  std::lock_guard<std::mutex> guard(vui_psx::lock());
  if (!host || host->abi != kPsxMenuAbi) return 0;
  vui_psx::set_window(static_cast<PsxSdlWindow*>(window));
  if (g_ui) zelvar_runtime_ui_destroy(g_ui);
  g_ui = nullptr;
  g_host = host;
  // The item's upper limit is fixed here, while cb_set checks against the current disc_count().
  // With no discs the range becomes 1 to 1, which stays valid, and cb_enabled disables the item.
  const int n = host->disc_count ? host->disc_count() : 0;
  // The launcher's game description is not offered by this host: two
  // renderers, three vsync choices, nothing overridden by a mod.
  g_renderers = 2;
  g_vsync_overridden = 0;
  // Offers the first three entries of kVsync4, so "VRR" is left out of the choices.
  const int vsync_choices = 3;
  g_item_count = 0;
  g_items[g_item_count++] = item("graphics.renderer", "Graphics", "Renderer",
                                 "Applies with a restart when the menu closes.", ZELVAR_RUNTIME_UI_CHOICE, 0,
                                 g_renderers - 1, kDefaultRenderers, static_cast<size_t>(g_renderers));
  g_items[g_item_count++] = item("graphics.render_thread", "Graphics", "Render thread",
                                 "Use a second CPU thread for OpenGL; restarts when this menu closes.",
                                 ZELVAR_RUNTIME_UI_TOGGLE, 0, 1);
  g_items[g_item_count++] = item("graphics.present_thread", "Graphics", "Present thread",
                                 "Present OpenGL frames on another thread. Requires Render thread; restarts when "
                                 "this menu closes.",
                                 ZELVAR_RUNTIME_UI_TOGGLE, 0, 1);
  g_items[g_item_count++] = item("graphics.vsync", "Graphics", "VSync",
                                 "Driver synchronization and variable-refresh presentation.",
                                 ZELVAR_RUNTIME_UI_CHOICE, 0, vsync_choices - 1, kVsync4,
                                 static_cast<size_t>(vsync_choices), kVsyncValues);
  g_items[g_item_count++] = item("media.disc", "Disc", "Selected disc", "Choose a disc, then Insert disc and resume.",
                                 ZELVAR_RUNTIME_UI_RANGE, 1, n > 0 ? n : 1);
  g_items[g_item_count++] = item("media.insert", "Disc", "Insert disc and resume",
                                 "Change the disc while the game keeps running.", ZELVAR_RUNTIME_UI_ACTION, 0, 0);
  const bool session = session_offered();
  if (session) {
    if (n > 0)
      g_items[g_item_count++] = item("media.reinsert", "Disc", "Reinsert current disc",
                                     "Open and close the lid with the same disc.", ZELVAR_RUNTIME_UI_ACTION, 0, 0);
    g_items[g_item_count++] = item("input.controller_port", "Input", "Controller 1 port",
                                   "Move controller 1 to console port 2 or back, as if the plug were moved. Some "
                                   "games ask for it.",
                                   ZELVAR_RUNTIME_UI_CHOICE, 0, 1, kPorts, 2);
    g_items[g_item_count++] = item("system.restart_game", "System", "Restart game",
                                   "Reset the console: the game starts again from its boot screen. Unsaved "
                                   "progress is lost.",
                                   ZELVAR_RUNTIME_UI_ACTION, 0, 0);
    g_items[g_item_count++] = item("graphics.internal_resolution", "Graphics", "Internal resolution",
                                   "Render the 3D picture at a higher scale. Higher is sharper and uses more GPU.",
                                   ZELVAR_RUNTIME_UI_CHOICE, 0, 6, kResolutions, 7);
    g_items[g_item_count++] = item("graphics.pgxp", "Graphics", "PGXP precision",
                                   "Steadier 3D: polygons stop wobbling and textures stop warping. Applies with a "
                                   "quick restart.",
                                   ZELVAR_RUNTIME_UI_TOGGLE, 0, 1);
    g_items[g_item_count++] = item("graphics.antialiasing", "Graphics", "Antialiasing",
                                   "Smooth jagged edges of the finished picture.", ZELVAR_RUNTIME_UI_CHOICE, 0, 2,
                                   kAa, 3);
    g_items[g_item_count++] = item("graphics.crt_filter", "Graphics", "CRT filter",
                                   "A period TV look (colour and scanlines). Applies with a quick restart.",
                                   ZELVAR_RUNTIME_UI_TOGGLE, 0, 1);
    g_items[g_item_count++] = item("display.scanlines", "Display", "Scanlines",
                                   "Dark gaps between display lines, like a CRT. Uses the CRT filter.",
                                   ZELVAR_RUNTIME_UI_TOGGLE, 0, 1);
    g_items[g_item_count++] = item("display.smoothing", "Display", "Smoothing",
                                   "How the picture is scaled to the window: Smooth blends pixels, Sharp keeps hard "
                                   "edges.",
                                   ZELVAR_RUNTIME_UI_CHOICE, 0, 2, kSmoothing, 3);
    g_items[g_item_count++] = item("display.texture_filtering", "Display", "Texture filtering",
                                   "Nearest is the console's look; Bilinear softens; xBR rounds pixel-art edges.",
                                   ZELVAR_RUNTIME_UI_CHOICE, 0, 3, kTexture, 4);
    g_items[g_item_count++] = item("display.dithering", "Display", "Dithering",
                                   "The console's dither pattern. Off shows true colour; Fine dithers at the "
                                   "internal resolution.",
                                   ZELVAR_RUNTIME_UI_CHOICE, 0, 2, kDither, 3);
  }
  // The descriptor is a local, but the item array, subtitle and choice tables it points to have
  // static storage, so those pointers stay valid after this function returns.
  ZelvarRuntimeUiStandardDesc d{};
  d.base.title = "Game menu";
  d.base.subtitle = g_subtitle;
  d.base.get = cb_get;
  d.base.set = cb_set;
  d.base.action = cb_action;
  d.base.enabled = cb_enabled;
  d.base.visibility = cb_visibility;
  d.base.theme = "psx";
  d.base.accept_hint = "Enter / Cross";
  d.base.back_hint = "Esc / Circle";
  d.features = session ? 0x161803u : 0x161001u;
  d.window_scale_max = 4;
  d.extra_items = g_items;
  d.extra_count = g_item_count;
  g_ui = zelvar_runtime_ui_create_standard(&d);
  if (!g_ui) {
    g_host = nullptr;
    return 0;
  }
  return 1;
}

void p_detach(void*) {
  // release_gl takes the same non-recursive lock, so it has to finish before the guard below is
  // created.
  vui_psx::release_gl();
  std::lock_guard<std::mutex> guard(vui_psx::lock());
  // Closed while g_host is still set, because cb_visibility returns at once on a null host and
  // could then neither release a held pause nor post a pending restart.
  zelvar_runtime_ui_close(g_ui);
  zelvar_runtime_ui_destroy(g_ui);
  g_ui = nullptr;
  g_host = nullptr;
}

int p_is_open(void*) {
  std::lock_guard<std::mutex> guard(vui_psx::lock());
  return g_ui && zelvar_runtime_ui_is_open(g_ui);
}

void p_set_open(void*, int open) {
  std::lock_guard<std::mutex> guard(vui_psx::lock());
  if (!g_ui) return;
  if (open)
    zelvar_runtime_ui_open(g_ui);
  else
    zelvar_runtime_ui_close(g_ui);
}

int p_event(void*, const void* event) { return vui_psx::sdl_event(event); }
void p_draw(void*, int w, int h) { vui_psx::draw(w, h); }

// Positional initialisers: the order must match PsxMenuProvider. The null is the user pointer,
// which the callbacks ignore because the state lives in this file's globals.
const PsxMenuProvider g_provider = {kPsxMenuAbi, "zelvar-ui", nullptr, p_attach, p_event,
                                    p_is_open,   p_set_open,  p_draw,  p_detach};

}  // namespace

const PsxMenuProvider* zelvar_ui_psx_menu_provider() { return &g_provider; }

namespace vui_psx {

// A function-local static is constructed on first use, so the lock is ready even for a caller that
// runs during static initialisation.
std::mutex& lock() {
  static std::mutex mu;
  return mu;
}

// Code 0 toggles the menu, other codes are passed on as a fresh press with no repeat. The caller
// must hold the lock.
void input(int code) {
  if (!g_ui) return;
  if (code == 0) {
    if (zelvar_runtime_ui_is_open(g_ui))
      zelvar_runtime_ui_close(g_ui);
    else
      zelvar_runtime_ui_open(g_ui);
    return;
  }
  zelvar_runtime_ui_handle_input(g_ui, code, 1, 0);
}

ZelvarRuntimeUi* model() { return g_ui; }
const char* status() { return g_status; }
int restart_bits() { return g_restart; }
int paused() { return g_paused; }

}  // namespace vui_psx

void zelvar_ui_psx_menu_input(int code) {
  std::lock_guard<std::mutex> guard(vui_psx::lock());
  vui_psx::input(code);
}
