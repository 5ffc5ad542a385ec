#pragma once
// The command families built so far: each lists its handlers (name, handler),
// ended by a row whose name is null, and may reset its state at every start
// of the server.

#include <string>

#include "debug/debug_server.h"

extern const DebugCommand kSessionCommands[];  // session and run control
extern const DebugCommand kFrameCommands[];    // frame counter and history
extern const DebugCommand kCaptureCommands[];  // PNG captures
extern const DebugCommand kMemoryCommands[];   // guest memory, registers, watchpoints
extern const DebugCommand kGpuCommands[];      // GPU state and VRAM
extern const DebugCommand kInputCommands[];    // pad overrides and host input
extern const DebugCommand kMenuCommands[];     // in-game menu, runtime menu and present cadence
extern const DebugCommand kPostCommands[];     // OpenGL post effects, present records, scale report
extern const DebugCommand kVideoCommands[];    // video: the Vulkan renderer's frame timings
extern const DebugCommand kModCommands[];      // commands mod plugins registered

void debug_session_on_start();
void debug_memory_on_start();

// Renders the displayed native-wide picture at the internal scale into a PNG
// at `path`: nullptr and its size on success, else the failure text.
const char* debug_write_wide_png(const std::string& path, int* out_w, int* out_h);
