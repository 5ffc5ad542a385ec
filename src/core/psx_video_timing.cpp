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
