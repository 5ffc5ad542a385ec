#include "demo_pass_sets.h"

#include <cstring>

#include "core/psx_abi.h"
#include "render/pass/render_stereo.h"
#include "render/pass/render_transaction.h"

namespace demo_pass {
namespace {

struct Scene {
  int32_t offsets[4][3];
  uint32_t stop;
};

// Each eye or view: its camera offset, then the scene routine from its entry
// to the caller's return address (the arguments are the real call's).
int draw_view(CPUState* cpu, void* user, uint32_t view) {
  const Scene* s = static_cast<const Scene*>(user);
  const int32_t* o = s->offsets[view & 3];
  if (!psx_mod_render_view_offset(o[0], o[1], o[2])) return 0;
  return psx_mod_run_guest_span(cpu, kSceneEntry, s->stop);
}

}  // namespace

bool draw_set(CPUState* cpu, Set set, int32_t separation) {
  // draw_scene(draw_y, ...): the pass covers the buffer it draws into.
  const uint16_t y = static_cast<uint16_t>(cpu->gpr[4] & 511u);
  const RenderPassRequest req{16, 1, 0, y, 320, 240};
  Scene scene{};
  scene.stop = cpu->gpr[31];
  if (set == Set::kStereo) {
    const int32_t half = separation / 2;
    scene.offsets[0][0] = -half;
    scene.offsets[1][0] = separation - half;
    psx_mod_set_stereo_presentation(1);
    return psx_mod_render_stereo(cpu, &req, draw_view, &scene) != 0;
  }
  const int32_t grid[4][3] = {{-200, -150, 0}, {200, -150, 0}, {-200, 150, 0}, {200, 150, 0}};
  std::memcpy(scene.offsets, grid, sizeof(grid));
  psx_mod_set_local_grid_presentation(1);
  return psx_mod_render_local_grid(cpu, &req, draw_view, &scene) != 0;
}

}  // namespace demo_pass
