// Seam: the input-route probes and the survey are not built yet; every probe
// is off.
#include "render/sw/source_gpu_probes.h"

void source_cpu_return_probe(CPUState*, uint32_t, uint64_t, uint32_t) {}
void source_ram_page_probe(uint32_t, uint64_t) {}
void source_cpu_boundary_probe(CPUState*, uint32_t, uint64_t) {}
void e_survey_note_return() {}
