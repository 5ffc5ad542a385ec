/*
 * Holds the teardown and two flags in atomics; swapping the flag before the call keeps a teardown
 * that itself calls psx_exit from running again.
 */
#include "base/process_exit.h"

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<void (*)()> s_teardown{nullptr};
std::atomic<bool> s_torn_down{false};
std::atomic<bool> s_failed{false};
}  // namespace

void psx_exit_note_failure() { s_failed.store(true); }

int psx_exit_status(int status) { return status == 0 && s_failed.load() ? 1 : status; }

void psx_exit_set_teardown(void (*teardown)()) { s_teardown.store(teardown); }

void psx_exit(int status) {
  if (!s_torn_down.exchange(true))
    if (void (*teardown)() = s_teardown.load()) teardown();
  // The status is worked out after the teardown, so a failure noted during it still counts.
  std::exit(psx_exit_status(status));
}
