#pragma once
// The demo disc's frame drawn again as stereo eyes or a 2x2 grid of views
// on the OpenGL back end, in process. It stands for a mod (nothing in the
// program calls these drawing entry points by itself): a function-entry hook
// on the demo's scene routine (draw_scene, from the demo's ELF symbols)
// runs, before the real call, a stereo pair or a grid whose every eye or
// view re-runs that routine inside a render pass with its own camera offset.
// The routine touches no pad, drive or SPU.
#include <cstdint>
#include <string>

struct PsxSdlWindow;
struct CPUState;

namespace demo_stereo {

enum class Driver { kOff, kStereo, kGrid, kCallback };

struct Run {
  int seconds = 20;
  Driver driver = Driver::kOff;
  int32_t separation = 60;  // stereo: camera x units between the eyes
  // The driver draws sets from this much guest time on (the scene runs by
  // then; earlier frames only cost time).
  double drive_from_seconds = 0.0;
  // kCallback: called at the scene routine's entry instead of a set.
  void (*on_scene)(CPUState* cpu, void* user) = nullptr;
  void* user = nullptr;
  // The OpenGL window (null: the software renderer draws).
  PsxSdlWindow* window = nullptr;
  // When not 0: what the guest sees is taken at the scene routine's entry
  // in the first frame from this vertical blank on, before the driver's
  // set of that frame (frame_view()).
  uint64_t view_at_frame = 0;
};

// Boots the demo by its loader through the test BIOS back end and runs it;
// "" on success, else why.
std::string run_demo(const Run& run);
// Sets published by the driver, and sets it tried.
uint64_t sets_published();
uint64_t sets_tried();
// What the guest could observe: hashes of RAM and the 1x VRAM and the cycle
// count.
struct GuestView {
  uint64_t ram_hash, vram_hash, cycles;
  bool operator==(const GuestView& o) const {
    return ram_hash == o.ram_hash && vram_hash == o.vram_hash && cycles == o.cycles;
  }
};
GuestView guest_view();
// The view taken at `view_at_frame` (all zero when the run never got there).
GuestView frame_view();
// Why the last set failed (the stereo and pass statistics), for messages.
std::string failure_text();
// Milliseconds the driver's sets took in all (host clock).
double driver_ms();

}  // namespace demo_stereo
