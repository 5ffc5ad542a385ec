#pragma once
// One set of the demo's frame drawn again at the entry of its scene routine
// (draw_scene): a stereo pair or a 2x2 grid whose every eye or view re-runs
// the routine from its entry to the caller's return address with its own
// camera offset. Shared by the in-process checks and the test flavour of the
// program (KESTRALON_DEMO_PASS_DRIVER).
#include <cstdint>

#include "demo_symbols.h"

struct CPUState;

namespace demo_pass {

// Address of the demo's scene routine (from its ELF symbols).
constexpr uint32_t kSceneEntry = SYM_draw_scene;

enum class Set { kStereo, kGrid };

// Draws one set for the real call now at the routine's entry; true when the
// set was published.
bool draw_set(CPUState* cpu, Set set, int32_t separation);

}  // namespace demo_pass
