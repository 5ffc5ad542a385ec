// Seam: the card-data write recorder is not built yet; arming it records
// nothing and its watch never fires.
#include "debug/card_data_writes.h"

void card_data_writes_arm(uint8_t, int32_t, int32_t, int32_t) {}
void card_data_writes_check(uint32_t, uint32_t, uint32_t) {}
