/*
 * Builds three constant tables of function pointers and hands each to its consumer, so the core,
 * the GPU and guest execution reach the timing model through pointers. The tables have static
 * storage, so the addresses given to the install calls stay valid for the whole run. Entries are
 * positional: each must keep the place of its field in the link struct.
 */
#include "render/sw/source_gpu_runtime_core_link.h"

#include "core/psx_links.h"
#include "exec/exec_links.h"
#include "gpu/dma_source.h"
#include "gpu/gpu_links.h"
#include "render/sw/source_gpu_internal.h"
#include "render/sw/source_gpu_runtime.h"

namespace {
const PsxSourceGpuLink kLink = {source_gpu_runtime_active, source_gpu_runtime_advance,
                                source_gpu_runtime_cycles_to_event};

// The first entry is the flag's address, not a function, so its reader sees the current value.
const GpuSourceGpuLink kGpuLink = {&g_source_gpu_runtime_enabled,
                                   source_gpu_runtime_set_dispatch_sink,
                                   source_gpu_runtime_gp0,
                                   source_gpu_runtime_gp1,
                                   source_gpu_runtime_dma_write,
                                   source_gpu_runtime_read,
                                   source_gpu_runtime_ready,
                                   source_gpu_runtime_status_bits,
                                   source_gpu_runtime_copy,
                                   source_gpu_runtime_snapshot_bytes,
                                   source_gpu_runtime_snapshot_write,
                                   source_gpu_runtime_snapshot_read};

// The last two entries come from the DMA side, not from this model.
const ExecSourceGpuLink kExecLink = {source_gpu_runtime_latch_bltz, source_gpu_runtime_cycles_to_slice_deadline,
                                     dma_cpu_source_halted, dma_source_transfer_active};
}  // namespace

void source_gpu_runtime_core_link_install() {
  psx_link_install_source_gpu(&kLink);
  gpu_link_install_source_gpu(&kGpuLink);
  exec_link_install_source_gpu(&kExecLink);
}
