/*
 * Keeps a table pointer that starts on do-nothing entries and falls back to them on null, so
 * callers need no null check.
 */
#include "render/sw/source_gpu_links.h"

const SourceGpuStateLink kSourceGpuAbsentStateLink = {[] { return 0; },
                                                      [](CPUState*, uint32_t, uint64_t) {}};

const SourceGpuStateLink* g_source_gpu_state_link = &kSourceGpuAbsentStateLink;

void source_gpu_link_install_state(const SourceGpuStateLink* link) {
  g_source_gpu_state_link = link ? link : &kSourceGpuAbsentStateLink;
}
