#include "test_bios_host.h"

#include "core/interrupts_delivery.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/traps.h"
#include "exec/dirty_ram_interp.h"
#include "test_bios.h"

namespace {

void (*s_poll)(CPUState*) = nullptr;

void poll_trampoline(CPUState* cpu) {
  if (s_poll) s_poll(cpu);
}

void fill_host() {
  KtbHost host = {};
  host.dirty_ram_dispatch = dirty_ram_dispatch;
  host.unknown_dispatch = psx_unknown_dispatch;
  host.check_interrupts_at = psx_check_interrupts_at;
  host.cpu_charge = psx_cyc_charge;
  host.dispatch_depth = &g_psx_dispatch_depth;
  host.call_bail = &g_psx_call_bail;
  host.poll = poll_trampoline;
  ktb_init(&host);
}

}  // namespace

const PsxBiosBackend* kestralon_test_bios_install() {
  fill_host();
  psx_bios_register(ktb_backend());
  return ktb_backend();
}

void kestralon_test_bios_set_poll(void (*poll)(CPUState* cpu)) { s_poll = poll; }
