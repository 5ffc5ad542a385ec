/*
 * Holds I_STAT and I_MASK and mirrors their combination into the CPU's Cause register through a
 * registered pointer. Raising a line refreshes that mirror at once; code that writes either
 * register directly must call psx_irq_refresh_cause_ip2 itself, or Cause goes stale.
 * cycles_to_next_event asks the devices for the nearest enabled interrupt.
 */
#include "core/interrupts.h"

#include <algorithm>

#include "core/cpu_state.h"
#include "core/psx_cycles.h"
#include "core/psx_links.h"
#include "core/psx_video_timing.h"
#include "core/timers.h"

uint32_t i_stat = 0;
uint32_t i_mask = 0;

namespace {
uint32_t* s_cause_ptr = nullptr;
}

void psx_irq_set_cause_ptr(uint32_t* cause) {
  s_cause_ptr = cause;
  if (s_cause_ptr) psx_irq_refresh_cause_ip2();
}

uint32_t psx_irq_refresh_cause_ip2() {
  if (!s_cause_ptr) return 0;
  if (i_stat & i_mask & kPsxIrqLines)
    *s_cause_ptr |= kPsxCauseIp2;
  else
    *s_cause_ptr &= ~kPsxCauseIp2;
  return *s_cause_ptr;
}

void psx_irq_raise(uint32_t line, uint32_t detail) {
  i_stat |= 1u << (line & 31);
  psx_irq_refresh_cause_ip2();
  g_psx_links.debug->device_trace_note(static_cast<int>(line), detail);
}

uint32_t cycles_to_next_event() {
  // Devices left behind by the I/O accesses since the last service answer
  // from where they stand; the distances are taken from the present.
  const uint32_t mask = i_mask;
  const PsxCoreLinks& l = g_psx_links;
  uint32_t next = 0xFFFFFFFFu;
  if (mask & 1u) {
    next = psx_device_cycles_to(
        kPsxDevVideo,
        [](uint32_t) {
          const int64_t left = static_cast<int64_t>(g_psx_vblank_cycles) -
                               static_cast<int64_t>(interrupts_get_cycles_since_vblank());
          // A blank that is already due answers 0; the signed subtraction keeps an overdue one
          // from wrapping to a huge distance.
          return left > 0 ? static_cast<uint32_t>(left) : 0u;
        },
        mask);
  }
  // 0xFFFFFFFF is the neutral start, so a source with nothing scheduled never shortens the result.
  next = std::min(next, psx_device_cycles_to(kPsxDevTimers, timers_cycles_to_irq, mask));
  next = std::min(next, psx_device_cycles_to(kPsxDevCdrom, l.cdrom->cdrom_cycles_to_irq, mask));
  next = std::min(next, psx_device_cycles_to(kPsxDevDma, l.dma->dma_cycles_to_irq, mask));
  next = std::min(next, psx_device_cycles_to(kPsxDevSio, l.sio->sio_cycles_to_irq, mask));
  return next;
}
