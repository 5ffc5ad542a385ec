#pragma once
// The nested loops that keep the window alive while the game stands still:
// the runtime-menu loop, the save-state menu loop, the rewind loop and the
// host pause loop. Each pumps events, shows the last picture again, polls
// the debug server and the soft-exit check (so a paused run, headless too,
// can be resumed over the debug port), sleeps, and returns when its
// condition ends, arming the input guard so a held button does not reach
// the game.

#include <cstdint>

#include "menu/psx_disc_tray.h"
#include "menu/psx_host_menu.h"
#include "menu/psx_runtime_menu.h"
#include "menu/psx_savestate_menu.h"

// What the loops need of the host frame; the host installs it (any entry
// may be null: nothing is done for it).
struct HostMenuLoopLink {
  // One paused present of the active back end (the last picture again, else
  // a blank one); the rewind panel's tick comes first.
  void (*present_paused)();
  // Pauses (1) or resumes (0) the audio device.
  void (*audio_pause)(int paused);
  // The host frame's pacing, present-skip and audio state start afresh.
  void (*after_pause)();
  // Anything else of the host's force feedback to stop (the wheels' own
  // effects are stopped here).
  void (*stop_force_feedback)();
  // The OpenGL back end presents (a headless run with OpenGL still presents
  // in the runtime menu's loop).
  int (*opengl_active)();
  // Something the next present must show or take is waiting (a screenshot
  // request): the pause loop presents at its next pass.
  int (*present_wanted)();
};
void host_menu_loop_link_install(const HostMenuLoopLink* link);

void runtime_menu_host_loop();
// While the host's pause stack is up: events, the debug server and the
// soft exit served every pass; the held picture presented when something
// may have changed it (the first pass, an event, the on-screen display, a
// present the link wants) and otherwise every kPausedRefreshMs.
void host_pause_loop();
constexpr uint32_t kPausedRefreshMs = 250;
void rewind_host_pause_loop();
// (savestate_menu_host_pause_loop is declared with the save-state menu.)

// The present made while paused, as the loops make it.
void host_menu_present_paused();
// Feeds the rewind browser the held directions at `now_ms`.
void rewind_poll_nav(uint32_t now_ms);
