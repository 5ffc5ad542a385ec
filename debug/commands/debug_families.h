#pragma once
// The command families built so far: each lists its handlers (name, handler),
// ended by a row whose name is null, and may reset its state at every start
// of the server.

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/format_text.h"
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
extern const DebugCommand kFnTraceCommands[];  // function traces, call focus, overrides, profiles
extern const DebugCommand kDispatchCommands[]; // unknown dispatches, segment misses, dispatch set
extern const DebugCommand kOverlayCommands[];  // overlay loader, capture and autocompile
extern const DebugCommand kDirtyCommands[];    // dirty-RAM interpreter, instruction freeze, dirty break
extern const DebugCommand kThreadCommands[];   // thread, restore, BIOS-call, TTY and VRAM-copy traces
extern const DebugCommand kCdromCommands[];    // CD-ROM drive, CD-ROM DMA and disc tray
extern const DebugCommand kAudioCommands[];    // sound processor and audio output
extern const DebugCommand kSioCommands[];      // serial port
extern const DebugCommand kCardCommands[];     // memory cards and card recorders
extern const DebugCommand kDeviceCommands[];   // DMA, MDEC, timers, interrupts, video timing
extern const DebugCommand kGteCommands[];      // GTE, BIOS image, event control blocks
extern const DebugCommand kTraceCommands[];    // device-event and parity traces
extern const DebugCommand kAssetCommands[];    // text translation and FMV replacement
extern const DebugCommand kPgxpCommands[];     // precise geometry, geometry correction, precise NCLIP
extern const DebugCommand kRingCommands[];     // event ring, host spans, frame stamps, host profile
extern const DebugCommand kPerfCommands[];     // frame timing aggregates, data shards, launch timings
extern const DebugCommand kFreezeCommands[];   // the freeze check
extern const DebugCommand kWidescreenCommands[]; // widescreen aspect, margin, tags, UI groups, census
extern const DebugCommand kRenderPassCommands[]; // render passes and the OpenXR link
extern const DebugCommand kStatusCommands[];   // game options, kernel blessing, netplay,
                                               // mod counters, resident packs

void debug_session_on_start();
void debug_memory_on_start();
void debug_gpu_on_start();
void debug_gte_on_start();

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

// A reply text built piece by piece in one heap buffer (`cap` reserved).
struct DebugReplyText {
  std::string text;
  explicit DebugReplyText(size_t cap = 0) { text.reserve(cap); }
  // Reserves cap bytes; false when they cannot be had (the command then
  // answers "oom").
  bool reserve(size_t cap) {
    try {
      text.reserve(cap);
      return true;
    } catch (...) {
      return false;
    }
  }
  // Appends the whole formatted piece; a piece with a format error adds nothing.
  void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    const size_t at = text.size();
    va_list ap;
    va_start(ap, format);
    const int n = psx::append_vformat(text, SIZE_MAX, format, ap);
    va_end(ap);
    if (n < 0) text.resize(at);
  }
};

// After a savestate load: when a reset was armed (frame_fingerprint with
// reset_on_load), the fingerprint accumulators restart and the ring empties;
// returns 1 then, else 0.
int debug_frame_fingerprint_note_load();

// The bare success reply {"id":N,"ok":true}.
inline void debug_send_ok(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }
