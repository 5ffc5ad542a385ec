#include "base/process_exit.h"

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<void (*)()> s_teardown{nullptr};
std::atomic<bool> s_torn_down{false};
}  // namespace

void psx_exit_set_teardown(void (*teardown)()) { s_teardown.store(teardown); }

void psx_exit(int status) {
  if (!s_torn_down.exchange(true))
    if (void (*teardown)() = s_teardown.load()) teardown();
  std::exit(status);
}
