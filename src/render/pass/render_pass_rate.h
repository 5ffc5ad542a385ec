#pragma once
// Render passes glued to the presentation's frame interpolation: a mod
// switches presentation to in-between frames made by render passes (at the
// rate its options choose), then asks once per game frame for that frame's
// passes, which fall back to a crossfade while passes cannot run.
#include <cstddef>
#include <cstdint>

#include "render/pass/render_transaction.h"

struct CPUState;

// What the presentation and the mod runtime offer (installed by the
// program; without it every setting is refused and no option exists).
struct RenderPassRateLink {
  // A mod option's value as text; 1 when it exists.
  int (*option_value)(const char* package, const char* feature, const char* key, char* out, size_t size);
  // The frame-interpolation setters: 1 when accepted.
  int (*set_interpolation_source)(uint32_t source);
  int (*set_interpolation_blend)(uint32_t blend);
  int (*set_interpolation)(uint32_t presents_per_second);
};
void render_pass_rate_link_install(const RenderPassRateLink* link);

// One frame's request: the plan's period and offset in source frames, and
// the pass rectangle.
struct RenderPassFrameRequest {
  uint32_t struct_size;  // at least 20
  uint32_t period, offset;
  uint16_t x, y, w, h;
};
static_assert(sizeof(RenderPassFrameRequest) == 20, "a 20-byte request");

// The rate comes from the mod option (package, feature, key): a decimal
// number of presents per second, or "display" (or nothing) for the
// display's refresh. Then: follow guest flips, the flip rule, hold mode, the
// rate. 1 when every setting was accepted.
int psx_mod_activate_render_pass_rate(const char* package, const char* feature, const char* key, uint32_t flip);
// Plans this frame's passes and runs them (each with its phase); the number
// kept. While passes are refused or disabled the blend is the crossfade.
int psx_mod_render_pass_frame(CPUState* cpu, const RenderPassFrameRequest* req, RenderPassCallback cb, void* user);
// 1 while the crossfade fallback is in force.
int render_pass_rate_crossfading();
