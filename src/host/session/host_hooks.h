#pragma once
// The host pause stack with its optional veto.

#include <cstdint>

// 1 pushed, 0 refused (the veto said no, or the stack is 8 deep).
int32_t psx_host_pause_push(const char* reason);
// Removes the top level; nothing at depth 0.
void psx_host_pause_pop();
int32_t psx_host_pause_depth();
// The top reason, or null at depth 0.
const char* psx_host_pause_reason();
// Installs the veto asked before every push (null removes it); a non-zero
// answer refuses the pause.
void psx_host_pause_set_refuse_probe(int (*probe)(const char* reason));

// Per-frame hooks of mods: every registered function is called once per host
// frame, in registration order. Null is ignored.
#include <vector>
void mod_register_frame_hook(void (*hook)());
std::vector<void (*)()>& mod_frame_hooks();

// The host input sink: an overlay that takes SDL events first. Dispatch
// offers one (the polled SDL event) and returns 1 when the sink consumed it,
// 0 when it did not or none is set.
void psx_host_set_input_sink(int (*sink)(const void* sdl_event, void* user), void* user);
int psx_host_input_sink_dispatch(const void* sdl_event);
// A host overlay owns keyboard and mouse input while the flag is set.
void psx_host_set_ui_capture(int capture);
int psx_host_ui_capture_active();
