#include "render/sw/source_gpu_runtime_core_link.h"

#include "core/psx_links.h"
#include "render/sw/source_gpu_runtime.h"

namespace {
const PsxSourceGpuLink kLink = {source_gpu_runtime_active, source_gpu_runtime_advance,
                                source_gpu_runtime_cycles_to_event};
}

void source_gpu_runtime_core_link_install() { psx_link_install_source_gpu(&kLink); }
