// The save-state menu's controller: opening and closing, the keys and pad of
// its pause loop, submitting saves and loads (also for hotkeys and the
// in-game menu's posted requests), the input guard's "held" test, and the
// result messages the save-state machinery sends back. Main thread only.
#include <cstdio>
#include <cstring>
#include <string>

#include "input/host_keymap.h"
#include "menu/host_menu.h"
#include "menu/host_menus.h"
#include "menu/host_osd.h"
#include "menu/menu_host_link.h"
#include "menu/menu_keys.h"
#include "menu/psx_savestate_menu.h"
#include "input/host_events.h"
#include "input/host_seats.h"
#include "input/input_host_link.h"
#include "input/input_mapping.h"
#include "input/local_mouse_sdl.h"
#include "input/pad_sampling.h"
#include "input/psx_keybinds.h"
#include "mods/runtime/mod_snapshot.h"
#include "net/game/netplay_savestate.h"
#include "net/game/psx_netplay.h"
#include "sdl/psx_sdl.h"
#include "sdl/psx_sdl_input.h"
#include "state/input_route.h"
#include "state/psx_rewind.h"
#include "state/replay_session.h"
#include "state/savestate.h"

namespace {

using namespace menu_keys;

// Slots count from 0: the number row reaches 0 to 11, and 12 is the quick save. Both pages share
// s_slot; s_replays tells which page is shown.
int s_open = 0, s_slot = 0, s_replays = 0;
int s_renaming = 0;
// Room for 96 bytes of UTF-8 and the terminator.
char s_name[97] = {};
// The slot whose deletion waits for a second press, or -1.
int s_delete_confirm = -1;
// Left by an arrow key event and used up by the next poll, which does the stepping.
int s_key_direction = 0;
// The key that opened the menu, ignored until its release; 0 when there is none.
int32_t s_open_key = 0;
// Set on opening and cleared once the pad shortcut is seen released.
int s_ignore_toggle_release = 0;

// Edge memory of the pad step.
bool s_prev_toggle = false, s_prev_delete = false, s_prev_load = false, s_prev_save = false, s_prev_cancel = false;
int s_held_dir = 0;
uint32_t s_last_step_ms = 0;

bool blocked_for_title() {
  return savestate_title_blocked() || !psx_mod_netplay_savestates_supported();
}

void set_notice(const char* t) { psx_savestate_menu_set_notice(t); }

void stop_renaming() {
  if (s_renaming) psx_sdl_stop_text_input();
  s_renaming = 0;
}

// A pending deletion or rename belongs to the page being left; the slot number carries over.
void switch_page() {
  s_delete_confirm = -1;
  s_replays = !s_replays;
  stop_renaming();
  set_notice(nullptr);
  savestate_menu_sync_overlay();
}

// Needs two presses on the same slot: the first stores it and asks, the second deletes. With slot
// 3 waiting, a press on slot 4 only asks again. An empty slot is ignored.
void delete_step() {
  if (!replay_session_slot_info(s_slot, nullptr, 0, nullptr)) return;
  if (s_delete_confirm != s_slot) {
    s_delete_confirm = s_slot;
    set_notice("Press Delete / Triangle again to delete this replay");
    return;
  }
  s_delete_confirm = -1;
  set_notice(replay_session_delete_slot(s_slot) ? "Replay deleted" : "Could not delete replay");
  psx_savestate_menu_note_slots_changed();
}

void export_step() {
  char path[1024];
  set_notice(replay_session_export_slot(s_slot, path, sizeof path) ? "Replay exported to the saves/replays folder"
                                                                   : "Could not export replay");
}

void select_slot(int slot) {
  s_slot = slot;
  savestate_menu_sync_overlay();
}

void step(int dir) {
  // Adding the slot count first avoids a negative remainder: from slot 0 a step of -1 wraps to the
  // last slot, where -1 % n would stay -1.
  s_slot = (s_slot + dir + kSavestateMenuSlots) % kSavestateMenuSlots;
  savestate_menu_sync_overlay();
}

// Keeps slot, page and open key: reopening returns to the same place, and the key stays ignored
// until its release.
void close_quietly() {
  psx_sdl_stop_text_input();
  s_renaming = 0;
  s_delete_confirm = -1;
  s_open = 0;
  s_key_direction = 0;
  savestate_menu_sync_overlay();
}

}  // namespace

int savestate_menu_open() { return s_open; }

void savestate_menu_reset_for_tests() {
  close_quietly();
  s_slot = 0;
  s_replays = 0;
  s_open_key = 0;
  s_ignore_toggle_release = 0;
  s_prev_toggle = s_prev_delete = s_prev_load = s_prev_save = s_prev_cancel = false;
  s_held_dir = 0;
  s_last_step_ms = 0;
  set_notice(nullptr);
  savestate_menu_sync_overlay();
}
int savestate_menu_selected_slot() { return s_slot; }
int savestate_menu_on_replays() { return s_replays; }

// The overlay is handed this state, so a change to the open flag, slot or page must be followed by
// a call here. A blocked title outranks the netplay message.
void savestate_menu_sync_overlay() {
  const char* unavailable = nullptr;
  if (blocked_for_title())
    unavailable = "SAVE STATES ARE UNAVAILABLE IN THIS GAME MODE";
  else if (psx_netplay_active() && !psx_netplay_is_host())
    unavailable = "ONLY THE NETPLAY HOST CAN SAVE OR LOAD";
  psx_savestate_menu_set_unavailable(unavailable);
  psx_savestate_menu_set_state(s_open, s_slot);
  psx_savestate_menu_set_replays(s_replays);
}

void savestate_menu_toggle(int keycode) {
  if (replay_session_state() != 0) {
    host_osd_push("Save states are off while a replay records or plays", 1500);
    return;
  }
  psx_local_mouse_reset();
  if (psx_rewind_is_open()) return;
  if (s_open) {
    savestate_menu_close();
    return;
  }
  s_open_key = keycode;
  s_open = 1;
  s_ignore_toggle_release = 1;
  savestate_menu_sync_overlay();
}

void savestate_menu_close() {
  close_quietly();
  host_osd_push("Save states closed", 800);
}

// On the replay page saving means export and loading means playback. On the state page the menu
// closes only when the request was taken, so after a refusal another slot can be tried.
void savestate_menu_submit(int save) {
  if (s_replays) {
    if (save) {
      g_menu_host_link->savestate_menu_export_replay(s_slot);
      return;
    }
    if (!replay_session_play_slot(s_slot)) {
      set_notice("Replay could not start; see its reported error");
      return;
    }
    savestate_menu_close();
    return;
  }
  if (savestate_submit_slot(s_slot, save) && s_open) close_quietly();
}

// Zero means the request was refused. The outcome of a request that was taken is reported through
// psx_frontend_on_savestate_notify.
int savestate_submit_slot(int slot, int save) {
  if (blocked_for_title()) {
    host_osd_push("Save states are unavailable in this game mode", 1800);
    return 0;
  }
  const bool netplay = psx_netplay_active() != 0;
  if (slot == 12 && netplay) {
    host_osd_push("Use the Save states menu during netplay", 1800);
    return 0;
  }
  if (!save) {
    if (!savestate_slot_exists(slot)) {
      char text[64];
      if (slot == 12)
        std::snprintf(text, sizeof text, "No quick save exists");
      else
        std::snprintf(text, sizeof text, "Slot %d is empty", slot + 1);
      host_osd_push(text, 1200);
      return 0;
    }
    psx_local_mouse_reset();
    // The key or button that chose the load is likely still down; savestate_input_guard_active
    // tells when it is released.
    savestate_input_guard_arm();
  }
  if (!netplay) return save ? savestate_request_save(slot) : savestate_request_load(slot);
  if (psx_netplay_is_host()) return save ? psx_netplay_request_save(slot) : psx_netplay_request_load(slot);
  host_osd_push("Save states are host-only in netplay", 1500);
  return 0;
}

// A rename takes the keyboard until Enter or Escape. Otherwise Tab comes first, then the replay
// page's keys, then the shared ones, which cancel a pending deletion. Repeats are dropped because
// the poll times repeated steps itself.
void savestate_menu_key(int32_t key, int scancode, uint16_t mod, bool repeat) {
  (void)scancode;
  if (repeat) return;
  if (s_renaming) {
    if (key == kEscape) {
      stop_renaming();
      set_notice(nullptr);
    } else if (key == kReturn) {
      set_notice(replay_session_rename_slot(s_slot, s_name) ? "Replay renamed" : "Could not rename replay");
      stop_renaming();
      psx_savestate_menu_note_slots_changed();
    } else if (key == kBackspace) {
      // Deletes one whole UTF-8 character: continuation bytes (10xxxxxx) are stepped over, then
      // the lead byte goes. For C3 A9 the length drops by 2.
      size_t n = std::strlen(s_name);
      while (n > 0 && (static_cast<unsigned char>(s_name[n - 1]) & 0xC0) == 0x80) --n;
      if (n > 0) --n;
      s_name[n] = '\0';
      set_notice(s_name);
    }
    return;
  }
  if (key == kTab) {
    switch_page();
    return;
  }
  if (s_replays) {
    if (key == kDelete) {
      delete_step();
      return;
    }
    if (key == kE) {
      export_step();
      return;
    }
    if (key == kF2 && replay_session_slot_info(s_slot, nullptr, 0, nullptr)) {
      s_name[0] = '\0';
      replay_session_slot_info(s_slot, s_name, sizeof s_name, nullptr);
      s_renaming = 1;
      psx_sdl_start_text_input();
      set_notice(s_name);
      return;
    }
    if (key == kF2 && key == s_open_key) return;
  }
  // General keys.
  s_delete_confirm = -1;
  if (s_open_key != 0 && key == s_open_key) return;
  // The number row runs on without a gap: '1' to '9' give slots 0 to 8, then '0', minus and equals
  // give 9 to 11.
  if (key >= '1' && key <= '9') return select_slot(key - '1');
  if (key == '0') return select_slot(9);
  if (key == kMinus) return select_slot(10);
  if (key == kEquals) return select_slot(11);
  if (host_keymap_match_event(kKeymapSaveStateMenu, key, scancode, mod) || key == kEscape || key == kBackspace) {
    savestate_menu_close();
    return;
  }
  // Only noted here: a tap that ends before the next poll still counts, and a held key shares the
  // pad's repeat timer.
  if (key == kLeft || key == kUp) s_key_direction = -1;
  else if (key == kRight || key == kDown) s_key_direction = +1;
  else if (key == kReturn || key == kSpace) savestate_menu_submit((mod & kModShift) ? 1 : 0);
  else if (key == kL) savestate_menu_submit(0);
  else if (key == kS) savestate_menu_submit(1);
}

void savestate_menu_key_up(int32_t key) {
  if (key == s_open_key) s_open_key = 0;
}

void savestate_menu_text(const char* t) {
  if (!s_renaming || !t) return;
  // A piece that does not fit is dropped whole, so no UTF-8 character is split: at 95 bytes a
  // two-byte character is refused.
  if (std::strlen(s_name) + std::strlen(t) > 96) return;
  std::strcat(s_name, t);
  set_notice(s_name);
}

// Buttons act once per press, by comparison with the previous poll, while a held direction
// repeats.
void savestate_menu_poll_nav_with(uint16_t pad, int stick_x, bool gamepad, uint32_t now) {
  // Pad bits are active low: 0 means pressed.
  auto down = [&](uint16_t bit) { return (pad & bit) == 0; };
  if (s_renaming) {
    s_key_direction = 0;
    return;
  }
  const bool toggle = down(kPadL1) || down(kPadR1);
  if (toggle && !s_prev_toggle) switch_page();
  s_prev_toggle = toggle;
  const bool del = down(kPadTriangle);
  if (del && !s_prev_delete && s_replays) delete_step();
  s_prev_delete = del;

  const PsxSdlWindow* w = input_window();
  const bool focused = input_window_focused_or_absent();
  const uint8_t* keys = psx_sdl_key_state();
  const bool key_back = focused && keys && (keys[kScLeft] || keys[kScUp]);
  const bool key_fwd = focused && keys && (keys[kScRight] || keys[kScDown]);
  (void)w;
  const bool back = down(kPadUp) || down(kPadLeft) || key_back || stick_x < -16000 || s_key_direction == -1;
  const bool fwd = down(kPadDown) || down(kPadRight) || key_fwd || stick_x > 16000 || s_key_direction == +1;
  const int dir = fwd ? +1 : back ? -1 : 0;
  if (dir == 0) {
    s_held_dir = 0;
  } else if (dir != s_held_dir) {
    // A new direction steps at once, then again after each 160 ms held. The unsigned difference
    // stays right when the clock wraps: 5 - 0xFFFFFFF0 is 21.
    s_held_dir = dir;
    s_last_step_ms = now;
    step(dir);
  } else if (now - s_last_step_ms >= 160) {
    s_last_step_ms = now;
    step(dir);
  }
  s_key_direction = 0;

  const bool load = down(kPadCross);
  if (load && !s_prev_load) savestate_menu_submit(0);
  s_prev_load = load;
  const bool save = down(kPadSquare);
  if (save && !s_prev_save) {
    if (s_replays)
      export_step();
    else if (savestate_submit_slot(s_slot, 1) && s_open)
      close_quietly();
  }
  s_prev_save = save;
  bool cancel = down(kPadCircle);
  if (gamepad && g_hotkey_pad_save_state_menu != 0) {
    // The shortcut that opened the menu may still be down on the first polls, so it must be seen
    // released once before it can close the menu.
    const bool shortcut = hotkey_shortcut_down(1, static_cast<int>(g_hotkey_pad_save_state_menu));
    if (!shortcut) s_ignore_toggle_release = 0;
    if (shortcut && !s_ignore_toggle_release) cancel = true;
  }
  // A load or save earlier in the same poll may have closed the menu already.
  if (cancel && !s_prev_cancel && s_open) savestate_menu_close();
  s_prev_cancel = cancel;
}

// True while something that could have chosen the load is held: Enter, Space, L, a key bound to
// pad 1 or a gamepad button. Gamepads count even when the window is out of focus.
bool savestate_input_guard_active() {
  if (input_window_focused_or_absent()) {
    const uint8_t* keys = psx_sdl_key_state();
    if (keys && (keys[kScReturn] || keys[kScKpEnter] || keys[kScSpace] || keys[kScL])) return true;
    // The pad word is active low, so 0xFFFF means no bound key is down.
    if (keys && psx_keybinds_pad_word(keys, 1) != 0xFFFF) return true;
  }
  for (PlayerInput& p : g_players)
    if (p.gamepad)
      for (int b = 0; b < 26; ++b)
        if (psx_sdl_gamepad_button(p.gamepad, b)) return true;
  return false;
}

// ---- Notifications ----

void psx_frontend_on_savestate_notify(int is_load, int slot, int ok) {
  char text[64];
  const bool quick = slot == 12;
  if (ok && !is_load) {
    psx_savestate_menu_note_slots_changed();
    if (quick) std::snprintf(text, sizeof text, "Quick saved");
    else std::snprintf(text, sizeof text, "Saved slot %d", slot + 1);
  } else if (ok) {
    psx_local_mouse_reset();
    // Armed again on completion, since input may have gone down after the request.
    savestate_input_guard_arm();
    if (quick) std::snprintf(text, sizeof text, "Quick loaded");
    else std::snprintf(text, sizeof text, "Loaded slot %d", slot + 1);
  } else if (!is_load) {
    if (quick) std::snprintf(text, sizeof text, "Quick save failed");
    else std::snprintf(text, sizeof text, "Save failed slot %d", slot + 1);
  } else {
    if (quick) std::snprintf(text, sizeof text, "Quick load failed");
    else std::snprintf(text, sizeof text, "Load failed slot %d", slot + 1);
  }
  host_osd_push(text, 2000);
}

void psx_frontend_on_savestate_refused(int, int, const char* message) {
  if (message) host_osd_push(message, 3000);
}
