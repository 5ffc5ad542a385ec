/*
 * Holds one callback, replaced by each registration; running with none set does nothing.
 */
#include "menu/savestate_loaded_observer.h"

namespace {
PsxSavestateLoadedObserver s_observer = nullptr;
}

void psx_savestate_loaded_observer_set(PsxSavestateLoadedObserver fn) { s_observer = fn; }

void psx_savestate_loaded_observer_run() {
  if (s_observer) s_observer();
}
