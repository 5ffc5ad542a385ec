// Seam: host input (key bindings, gamepads, the local mouse, hotkeys) is not
// built yet. Events are drained so that the window stays responsive and can
// be closed; nothing is sampled into the pads.
#include "input/host_events.h"

#include <cstdio>
#include <cstdlib>

#include "core/crash_trace.h"
#include "sdl/psx_sdl.h"

int drain_host_events() {
  PsxSdlEvent event;
  while (psx_sdl_poll_event(&event)) {
    if (event.kind == PSX_SDL_EVENT_QUIT || event.kind == PSX_SDL_EVENT_WINDOW_CLOSE) {
      std::printf("kestralon: window closed; exiting\n");
      std::fflush(stdout);
      psx_crash_trace_set_exit_origin("sdl_window_close");
      std::exit(0);
    }
  }
  return 1;
}

void psx_local_mouse_begin(PsxSdlWindow*, int) {}
int local_mouse_live(int) { return 1; }
void update_controller_rumble() {}
bool psx_local_mouse_installed() { return false; }
void mod_controller_source_begin_frame() {}
void sample_pad_into_sio(int) {}
void apply_input_override_port(int) {}
