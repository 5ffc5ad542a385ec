// Seam: the card-read summary is not built yet; reads are not recorded.
#include "debug/card_read_summary.h"

void card_read_summary_record(int32_t, uint8_t, uint16_t, uint8_t, int32_t, const uint8_t*) {}
