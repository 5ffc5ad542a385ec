/*
 * Turns a mod's rate option into presentation settings and runs the passes planned for each game
 * frame. Both go through the installed link, and the crossfade flag remembers which blend was last
 * chosen, so the frame call touches the blend setting just when the pass status changes.
 */
#include "render/pass/render_pass_rate.h"

#include <cstring>

namespace {

// Every entry answers 0, so the link pointer is never null and callers need no check.
const RenderPassRateLink kNoLink = {
    [](const char*, const char*, const char*, char*, size_t) { return 0; },
    [](uint32_t) { return 0; },
    [](uint32_t) { return 0; },
    [](uint32_t) { return 0; },
};
const RenderPassRateLink* s_link = &kNoLink;
int s_crossfade = 0;

// The whole text a decimal number (that fits 32 bits), else 0: "display"
// and "120fps" both mean the display's refresh.
uint32_t parse_rate(const char* text) {
  if (!text[0] || std::strcmp(text, "display") == 0) return 0;
  uint64_t n = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return 0;
    n = n * 10 + static_cast<uint64_t>(*c - '0');
    // Tested after each digit, so the 64-bit value can't wrap however long the text is.
    if (n > 0xFFFFFFFFull) return 0;
  }
  return static_cast<uint32_t>(n);
}

}  // namespace

void render_pass_rate_link_install(const RenderPassRateLink* link) {
  s_link = link ? link : &kNoLink;
  s_crossfade = 0;
}

int psx_mod_activate_render_pass_rate(const char* package, const char* feature, const char* key, uint32_t flip) {
  uint32_t rate = 0;
  char value[16] = {0};
  if (package && feature && key && s_link->option_value(package, feature, key, value, sizeof(value))) {
    // Ends the text even if the option filled all 16 bytes.
    value[sizeof(value) - 1] = 0;
    rate = parse_rate(value);
  }
  s_crossfade = 0;
  // Stops at the first refusal; settings accepted before it stay in force.
  if (!s_link->set_interpolation_source(1)) return 0;
  if (!psx_mod_set_render_pass_flip(flip)) return 0;
  if (!s_link->set_interpolation_blend(2)) return 0;
  return s_link->set_interpolation(rate);
}

int psx_mod_render_pass_frame(CPUState* cpu, const RenderPassFrameRequest* req, RenderPassCallback cb, void* user) {
  // While the renderer refuses passes or they are off for the session, the
  // in-between frames are a crossfade of real ones instead of held pictures.
  const unsigned status = psx_mod_render_pass_status();
  const int crossfade = status == 2 || status == 3 ? 1 : 0;
  // Runs before the request is checked, so even a bad request keeps the blend in step with the
  // pass status.
  if (crossfade != s_crossfade) {
    s_crossfade = crossfade;
    s_link->set_interpolation_blend(crossfade ? 1u : 2u);
  }
  if (!cpu || !req || !cb || req->struct_size < 20 || req->period == 0 || req->w == 0 || req->h == 0) return 0;
  uint32_t phases[16];
  const uint32_t n = psx_mod_render_pass_plan(req->period, req->offset, phases, 16);
  int kept = 0;
  // The second bound keeps the loop inside the array should the plan count more phases than fit.
  for (uint32_t i = 0; i < n && i < 16; ++i) {
    const RenderPassRequest pass{16, phases[i], req->x, req->y, req->w, req->h};
    if (psx_mod_render_pass(cpu, &pass, cb, user)) ++kept;
  }
  return kept;
}

int render_pass_rate_crossfading() { return s_crossfade; }
