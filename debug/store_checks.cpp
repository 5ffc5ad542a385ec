/*
 * Folds the state of two recorders into one flag, recomputed on request.
 */
#include "debug/store_checks.h"

#include "debug/card_data_writes.h"
#include "debug/parity_trace.h"

int g_debug_store_checks_live = 0;

void debug_store_checks_refresh() {
  g_debug_store_checks_live = parity_trace_watching() || card_data_writes_is_armed() ? 1 : 0;
}
