// Seam: the vblank clock is not built yet. Until it is, no vblank edge and no
// audio sample event is ever due; interrupts_init clears the interrupt
// controller's registers as the real initialisation does.
#include "core/psx_video_timing.h"

#include "core/interrupts.h"

uint32_t g_psx_vblank_cycles = 564480;

void interrupts_init() {
  i_stat = 0;
  i_mask = 0;
}
void interrupts_advance_cycles(uint32_t) {}
void interrupts_service_scheduled_events() {}
uint32_t interrupts_cycles_to_vblank() { return 0xFFFFFFFFu; }
uint32_t interrupts_get_cycles_since_vblank() { return 0; }
uint32_t psx_spu_sample_event_cycles_to_next() { return 0xFFFFFFFFu; }
void psx_spu_sample_event_service() {}

// Seam: only the frame length follows the standard until the video timing
// is built; no raster model is ever active and no check address is known.
namespace {
int s_timing_pal = 0;
}
int psx_video_timing_set_pal(int pal) {
  const int want = pal != 0;
  if (want == s_timing_pal) return 0;
  s_timing_pal = want;
  g_psx_vblank_cycles = want ? 677376u : 564480u;
  return 1;
}
void interrupts_raster_gp1(uint32_t) {}
int interrupts_raster_gpu_status(uint32_t*) { return 0; }
uint32_t psx_compiled_irq_resume_pc = 0;
uint32_t psx_last_irq_check_pc = 0;
