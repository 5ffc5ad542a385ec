// Seam: PGXP is not built yet, so there is no shadow to invalidate.
#include "exec/pgxp.h"

void pgxp_invalidate_word(uint32_t) {}
