#pragma once
// The command families built so far: each lists its handlers (name, handler),
// ended by a row whose name is null, and may reset its state at every start
// of the server.

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "debug/debug_server.h"
#include "gpu/gpu.h"

extern const DebugCommand kSessionCommands[];  // session and run control
extern const DebugCommand kFrameCommands[];    // frame counter and history
extern const DebugCommand kCaptureCommands[];  // PNG captures
extern const DebugCommand kMemoryCommands[];   // guest memory, registers, watchpoints
extern const DebugCommand kGpuCommands[];      // GPU state and VRAM
extern const DebugCommand kInputCommands[];    // pad overrides and host input
extern const DebugCommand kMenuCommands[];     // in-game menu, runtime menu and present cadence
extern const DebugCommand kPostCommands[];     // OpenGL post effects, present records, scale report
extern const DebugCommand kVideoCommands[];    // video: the Vulkan renderer's frame timings
extern const DebugCommand kWtraceCommands[];   // write-trace ranges, write rings, boot and transition traces
extern const DebugCommand kProbeCommands[];    // read watch and I/O traces, PC probes, cycle watch,
                                               // call-return watch, store ring, register probes
extern const DebugCommand kModCommands[];      // commands mod plugins registered

void debug_session_on_start();
void debug_memory_on_start();

// Renders the displayed native-wide picture at the internal scale into a PNG
// at `path`: nullptr and its size on success, else the failure text.
const char* debug_write_wide_png(const std::string& path, int* out_w, int* out_h);

// While a capture mark is in force the capture state (the display ring among
// it) stays as it was at the mark.
int debug_capture_frozen();

// The display ring the frame recorder fills: 64 slots (slot = frame mod 64),
// each the frame number, a valid flag, the frame's display description and a
// 1 MiB copy of VRAM in one 64 MiB block allocated at the first capture
// (PSX_DISPLAY_RING beginning with "0": never).
inline constexpr uint32_t kDisplayRingSlots = 64;
inline constexpr size_t kDisplayRingSlotWords = 1024 * 512;
struct DisplayRingSlot {
  uint32_t frame;
  int valid;
  GpuDisplayInfo info;
};
extern DisplayRingSlot s_disp_ring[kDisplayRingSlots];
extern uint16_t* s_disp_ring_px;
// The VRAM copy of a slot (null before the first capture).
uint16_t* display_ring_pixels(uint32_t slot);

// A reply text built line by line in one heap buffer (`cap` reserved); a
// piece longer than 1023 characters is cut.
struct DebugReplyText {
  std::string text;
  explicit DebugReplyText(size_t cap = 0) { text.reserve(cap); }
  void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char line[1024];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (n > 0) text.append(line, std::min<size_t>(static_cast<size_t>(n), sizeof line - 1));
  }
};
