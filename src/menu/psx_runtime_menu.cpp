// The fallback runtime menu, built on the runtime menu model.
#include "menu/psx_runtime_menu.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "menu/psx_disc_tray.h"
#include "menu/psx_savestate_menu.h"
#include "menu/published_picture.h"
#include "menu/zelvar_runtime_ui.h"
#include "net/game/psx_netplay.h"

namespace {

using psx_menu::kPictureH;
using psx_menu::kPictureW;

// Null until psx_runtime_menu_init creates the model, and psx_runtime_menu_open refuses to run
// while it is null. The selection, the mounted line and the status line below live outside the
// model, which reaches the selection through the cb_ callbacks.
ZelvarRuntimeUi* s_ui = nullptr;
int s_fallback_enabled = 1;
int s_selected = 0;
PsxRuntimeMenuHost s_host{};
int s_have_host = 0;
char s_mounted[64] = {};
char s_status[128] = {};
psx_menu::PublishedPicture s_picture;
// Whether a picture is published for other threads' fetches.
std::atomic<int> s_published{0};

const char* const kFullscreenChoices[] = {"Windowed", "Borderless", "Exclusive"};
const char* const kScaleChoices[] = {"1x", "2x", "3x", "4x"};

ZelvarRuntimeUiItem s_items[6];
size_t s_item_count = 0;

// Maps an item's id to the setting number the host table takes. -1 means the item belongs to the
// menu itself (disc, insert, resume), and the callbacks below branch on that sign.
int setting_of(const ZelvarRuntimeUiItem* item) {
  if (!item || !item->id) return -1;
  if (std::strcmp(item->id, "display.fullscreen") == 0) return 0;
  if (std::strcmp(item->id, "display.window_scale") == 0) return 1;
  if (std::strcmp(item->id, "audio.volume") == 0) return 2;
  return -1;
}

// A host setting without an `enabled` function counts as enabled. The media items need at least
// one disc in the roster and no netplay; what remains, Resume, stays enabled.
int cb_enabled(void*, const ZelvarRuntimeUiItem* item) {
  const int s = setting_of(item);
  if (s >= 0) return (s_have_host && s_host.enabled) ? s_host.enabled(s_host.user, s) : 1;
  if (item && item->id && std::strncmp(item->id, "media.", 6) == 0)
    return psx_disc_tray_disc_count() >= 1 && !psx_netplay_active();
  return 1;
}

// For a host setting that cannot be read, the answer is 0 and *out is left untouched. Any other
// item reports the selected disc, without a look at its id.
int cb_get(void*, const ZelvarRuntimeUiItem* item, int* out) {
  const int s = setting_of(item);
  if (s >= 0) return (s_have_host && s_host.get) ? s_host.get(s_host.user, s, out) : 0;
  *out = s_selected;
  return 1;
}

int cb_set(void*, const ZelvarRuntimeUiItem* item, int value) {
  const int s = setting_of(item);
  if (s >= 0) {
    // Asks again whether the setting is enabled, so a change to a disabled one is refused here
    // before the host sees it.
    if (!cb_enabled(nullptr, item) || !s_have_host || !s_host.set) return 0;
    return s_host.set(s_host.user, s, value);
  }
  return psx_runtime_menu_select_disc(value);
}

int cb_action(void*, const ZelvarRuntimeUiItem* item) {
  if (item && item->id && std::strcmp(item->id, "media.insert") == 0) return psx_runtime_menu_insert();
  // Insert is the one action matched by id; any other action item, such as Resume, just closes the
  // menu.
  zelvar_runtime_ui_close(s_ui);
  return 1;
}

// Items depend on the disc count and the host table at this moment, so a later change to either
// shows only after another psx_runtime_menu_init. Without a host table there are three items, with
// one there are six, which fills s_items exactly: a new item needs a larger array.
void build_items() {
  s_item_count = 0;
  const int discs = psx_disc_tray_disc_count();
  // With no discs the range becomes 1..1 instead of an inverted 1..0; cb_enabled then reports the
  // item as disabled.
  s_items[s_item_count++] = {"media.disc", "Disc", "Selected disc",
                             "Choose a disc, then select Insert disc and resume.", ZELVAR_RUNTIME_UI_RANGE, 1,
                             discs > 0 ? discs : 1, 1, nullptr, 0, nullptr};
  s_items[s_item_count++] = {"media.insert", "Disc", "Insert disc and resume",
                             "Change the disc while keeping your game running.", ZELVAR_RUNTIME_UI_ACTION, 0, 0,
                             0, nullptr, 0, nullptr};
  if (s_have_host) {
    s_items[s_item_count++] = {"display.fullscreen", "Display", "Fullscreen",
                               "Windowed, borderless or exclusive fullscreen.", ZELVAR_RUNTIME_UI_CHOICE, 0, 2, 1,
                               kFullscreenChoices, 3, nullptr};
    s_items[s_item_count++] = {"display.window_scale", "Display", "Window size",
                               "Window width in steps of 320 pixels; windowed mode only.",
                               ZELVAR_RUNTIME_UI_CHOICE, 1, 4, 1, kScaleChoices, 4, nullptr};
    s_items[s_item_count++] = {"audio.volume", "Audio", "Volume", "Host output volume.", ZELVAR_RUNTIME_UI_RANGE,
                               0, 100, 5, nullptr, 0, nullptr};
  }
  s_items[s_item_count++] = {"system.resume", "Game", "Resume", "Return to your game without changing discs.",
                             ZELVAR_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr};
}

void set_status(const char* text) {
  std::snprintf(s_status, sizeof s_status, "%s", text ? text : "");
  zelvar_runtime_ui_set_status(s_ui, s_status);
}

void out(const uint32_t** pixels, int* width, int* height, const uint32_t* p) {
  if (pixels) *pixels = p;
  if (width) *width = p ? kPictureW : 0;
  if (height) *height = p ? kPictureH : 0;
}

}  // namespace

void psx_runtime_menu_set_host(const PsxRuntimeMenuHost* host) {
  if (host && host->get && host->set) {
    // Only the struct is copied. The user pointer and the functions in it are used later, so they
    // must stay valid until another table is installed.
    s_host = *host;
    s_have_host = 1;
  } else {
    s_host = PsxRuntimeMenuHost{};
    s_have_host = 0;
  }
}

void psx_runtime_menu_init() {
  // The old model goes first, so calling this again does not leak it. The items must be built
  // before the description below takes their count.
  if (s_ui) zelvar_runtime_ui_destroy(s_ui);
  s_ui = nullptr;
  s_selected = 0;
  s_fallback_enabled = 1;
  build_items();
  ZelvarRuntimeUiDesc d{};
  d.title = "Game menu";
  d.subtitle = s_mounted;
  d.items = s_items;
  d.item_count = s_item_count;
  d.get = cb_get;
  d.set = cb_set;
  d.action = cb_action;
  d.enabled = cb_enabled;
  d.theme = "psx";
  d.accept_hint = "Enter / Cross";
  d.back_hint = "Esc / Circle";
  s_ui = zelvar_runtime_ui_create(&d);
}

int psx_runtime_menu_open() {
  if (!s_ui || !s_fallback_enabled || psx_netplay_active()) return 0;
  // Each opening starts from the disc in the tray, dropping a selection left over from an earlier
  // opening that was never inserted.
  s_selected = psx_disc_tray_mounted_disc();
  if (s_selected > 0)
    std::snprintf(s_mounted, sizeof s_mounted, "Mounted: Disc %d", s_selected);
  else
    std::snprintf(s_mounted, sizeof s_mounted, "%s",
                  psx_disc_tray_disc_count() > 0 ? "No disc inserted" : "No disc roster configured");
  // Raised only after the mounted line is composed: with nothing mounted the line says so, while
  // the selection starts at 1, the low end of the disc item's range.
  if (s_selected < 1) s_selected = 1;
  zelvar_runtime_ui_open(s_ui);
  // A failure message from the previous opening must not greet the player again.
  s_status[0] = '\0';
  zelvar_runtime_ui_set_status(s_ui, nullptr);
  return 1;
}

void psx_runtime_menu_close() { zelvar_runtime_ui_close(s_ui); }
int psx_runtime_menu_is_open() { return zelvar_runtime_ui_is_open(s_ui); }

void psx_runtime_menu_input(int code, int repeat) {
  if (code < 0 || code > 6) return;
  zelvar_runtime_ui_handle_input(s_ui, code, 1, repeat);
}

// Only moves the selection; psx_runtime_menu_insert does the mounting. With an empty roster the
// upper bound is 0, so every number is refused.
int psx_runtime_menu_select_disc(int disc) {
  if (!psx_runtime_menu_is_open() || disc < 1 || disc > psx_disc_tray_disc_count() || psx_netplay_active())
    return 0;
  s_selected = disc;
  return 1;
}

int psx_runtime_menu_insert() {
  if (!psx_runtime_menu_is_open()) return 0;
  const int result = psx_disc_tray_cycle(s_selected, 1);
  if (result != 0) {
    // A failed change can leave the tray empty, and the mounted line must then stop naming the old
    // disc. The menu stays open so that the status can be read and another disc tried.
    if (psx_disc_tray_mounted_disc() == 0) std::snprintf(s_mounted, sizeof s_mounted, "No disc inserted");
    set_status(result == 4 ? "Could not open that disc. Check its image files and try again."
                           : "Disc changes are unavailable in this game mode.");
    return 0;
  }
  zelvar_runtime_ui_close(s_ui);
  return 1;
}

int psx_runtime_menu_selected_disc() { return s_selected; }
ZelvarRuntimeUi* psx_runtime_menu_model() { return s_ui; }

void psx_runtime_menu_set_fallback_enabled(int enabled) {
  s_fallback_enabled = enabled ? 1 : 0;
  if (!enabled) zelvar_runtime_ui_close(s_ui);
}
int psx_runtime_menu_fallback_enabled() { return s_fallback_enabled; }

const char* psx_runtime_menu_status() { return s_status; }
const char* psx_runtime_menu_mounted_text() { return s_mounted; }

int psx_runtime_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
  if (!psx_menu::on_main_thread()) {
    // One load decides both the pixels and the return value, so the two agree even if the main
    // thread changes the flag in between.
    const bool shown = s_published.load() != 0;
    out(pixels, width, height, shown ? s_picture.copy_for_other_thread() : nullptr);
    return shown ? 1 : 0;
  }
  if (!psx_runtime_menu_is_open()) {
    s_published.store(0);
    out(pixels, width, height, nullptr);
    return 0;
  }
  // The model's renderer dims what lies beneath and draws a nearly opaque
  // panel. Drawn once over black and once over white, the two pictures give
  // each pixel's coverage and colour, so presenters that blend the picture
  // over the paused game show the game dimmed behind the menu, exactly as if
  // the menu had been drawn over it.
  static std::vector<uint32_t> black(kPictureW * kPictureH), white(kPictureW * kPictureH);
  // Both backdrops are refilled for each drawing, because the renderer blends with what it finds
  // and the last frame would show through.
  std::fill(black.begin(), black.end(), 0xFF000000u);
  std::fill(white.begin(), white.end(), 0xFFFFFFFFu);
  // Both drawings show the same frame: the status line counts it once.
  const uint32_t status_frames = s_ui->status_frames;
  zelvar_runtime_ui_render_argb8888(s_ui, black.data(), kPictureW, kPictureH, kPictureW * 4);
  s_ui->status_frames = status_frames;
  zelvar_runtime_ui_render_argb8888(s_ui, white.data(), kPictureW, kPictureH, kPictureW * 4);
  uint32_t* dst = s_picture.back();
  for (size_t i = 0; i < black.size(); ++i) {
    const uint32_t b = black[i], w = white[i];
    const int gb = static_cast<int>((b >> 8) & 0xFF), gw = static_cast<int>((w >> 8) & 0xFF);
    // Over black a channel is colour * a / 255; over white it is that plus 255 - a, so the
    // difference gives the coverage. Green 40 over black and 167 over white gives a = 255 - 127 =
    // 128. Green stands in for all three channels.
    const int a = 255 - (gw - gb);
    // Nothing was drawn here; leaving early also keeps chan from dividing by zero.
    if (a <= 0) {
      dst[i] = 0;
      continue;
    }
    // Undoes the blend with black to get the plain colour: 40 * 255 / 128 = 79. Rounding can push
    // a bright channel past 255, so it is capped before it can spill into its neighbour.
    auto chan = [&](int shift) {
      const int v = static_cast<int>((b >> shift) & 0xFF) * 255 / a;
      return static_cast<uint32_t>(v > 255 ? 255 : v) << shift;
    };
    dst[i] = (static_cast<uint32_t>(a > 255 ? 255 : a) << 24) | chan(16) | chan(8) | chan(0);
  }
  s_picture.publish();
  // Raised after publish, so a thread that sees 1 finds a finished picture.
  s_published.store(1);
  out(pixels, width, height, s_picture.front());
  return 1;
}

int psx_host_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
  if (psx_menu::on_main_thread() ? psx_runtime_menu_is_open() != 0 : s_published.load() != 0) return psx_runtime_menu_overlay_image(pixels, width, height);
  return psx_savestate_menu_overlay_image(pixels, width, height);
}
