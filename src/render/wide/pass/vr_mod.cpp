#include "render/wide/pass/vr_mod.h"

#include "core/psx_cycles.h"
#include "render/wide/vr_facade.h"

int psx_mod_openxr_enable(int on) {
  PsxOpenxrStats st{};
  psx_openxr_stats(&st);
  if (st.frame_open || g_psx_render_pass_active) return 0;
  return psx_openxr_enable(on ? 1 : 0);
}

void psx_mod_openxr_recenter() { psx_openxr_recenter(); }
