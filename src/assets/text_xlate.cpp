// Seam: text translation is not built yet. There are no tables, so no patch
// is ever armed and no text is replaced.
#include "assets/text_xlate.h"

void text_xlate_init(const char* /*config_dir*/, const char* /*language*/) {}
void text_xlate_set_language(const char* /*language*/) {}
void text_xlate_vram_upload(int, int, int, int) {}
void text_xlate_on_dispatch(CPUState*, uint32_t) {}
