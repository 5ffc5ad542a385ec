#include "test_bios_host.h"

#include <cstdio>
#include <cstdlib>

#include "core/psx_bios_backend.h"
#include "core/psx_bios_module.h"
#include "exec/exec_core_link.h"
#include "test_bios.h"

namespace {

void (*s_poll)(CPUState*) = nullptr;
void (*s_trace_dispatch)(CPUState*, uint32_t) = nullptr;
PsxBiosModuleHost s_host;

// The host's own trace hook, after the driver's poll.
void trace_dispatch_with_poll(CPUState* cpu, uint32_t pc) {
  if (s_poll) s_poll(cpu);
  s_trace_dispatch(cpu, pc);
}

}  // namespace

const PsxBiosBackend* kestralon_test_bios_install() {
  // A test executable registers the back end before main runs, before the
  // session installs the links: the module loader's own link comes first.
  if (psx_bios_module_link() == &kPsxAbsentBiosModuleLink) bios_module_core_link_install();
  psx_bios_module_fill_callbacks(&s_host);
  s_trace_dispatch = s_host.debug_server_trace_dispatch;
  s_host.debug_server_trace_dispatch = trace_dispatch_with_poll;
  if (!ktb_init(psx_bios_module_link()->overlay_callbacks(), &s_host)) {
    std::fprintf(stderr, "test BIOS back end: the host tables were refused (links not installed?)\n");
    std::abort();
  }
  psx_bios_register(ktb_backend());
  return ktb_backend();
}

void kestralon_test_bios_set_poll(void (*poll)(CPUState* cpu)) { s_poll = poll; }
