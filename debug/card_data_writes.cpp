// Seam: the card-data write recorder is not built yet; it is never armed.
#include "debug/card_data_writes.h"

void card_data_writes_check(uint32_t, uint32_t, uint32_t) {}
