/*
 * Runs the install functions of eight subsystems in a fixed order, then gives the guest core the
 * host's own table.
 */
#include "host/core_links.h"

#include "cdrom/cdrom_core_link.h"
#include "core/psx_links.h"
#include "debug/debug_core_link.h"
#include "exec/exec_core_link.h"
#include "gpu/gpu_core_link.h"
#include "host/host_frame.h"
#include "input/sio_core_link.h"
#include "net/game/netplay_core_link.h"
#include "render/sw/source_gpu_runtime_core_link.h"
#include "render/wide/render_pass_core_link.h"

namespace {
// Holds the address of the frame counter, not its value, so a reader of the table sees the current
// count.
const PsxHostLink kHostLink = {&s_frame_count};
}

void host_install_core_links() {
  gpu_core_link_install();
  source_gpu_runtime_core_link_install();
  render_pass_core_link_install();
  cdrom_core_link_install();
  sio_core_link_install();
  exec_core_link_install();
  debug_core_link_install();
  netplay_core_link_install();
  psx_link_install_host(&kHostLink);
}
