// Seam: text translation is not built yet, so no patch is ever armed.
#include "assets/text_xlate.h"

void text_xlate_vram_upload(int, int, int, int) {}
