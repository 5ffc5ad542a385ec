// Seam: text translation is not built yet; there are no tables, so no text is
// ever replaced.
#include "assets/text_xlate.h"

void text_xlate_init(const char* /*config_dir*/, const char* /*language*/) {}
void text_xlate_set_language(const char* /*language*/) {}
