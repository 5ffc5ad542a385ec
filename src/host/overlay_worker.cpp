/*
 * Runs one job on a background thread and carries an exception it throws back to the joining
 * caller, with the file-level thread object doubling as the busy flag that start, poll and join
 * read.
 */
#include "host/overlay_worker.h"

#include <thread>

#include "mods/runtime/launch_timing.h"

namespace {
std::thread s_worker;
std::exception_ptr s_failure;
}  // namespace

void host_overlay_worker_body(const StartupGameValues& /*game*/) {
  // The overlay cache, compile tier and loader are not built yet: there is
  // nothing to prepare.
}

void host_overlay_worker_start(std::function<void()> body) {
  if (s_worker.joinable()) return;
  s_failure = nullptr;
  s_worker = std::thread([body = std::move(body)] {
    KestralonV4::HostLaunchTimingScope scope(KestralonV4::kHostLaunchOverlayWorker);
    try {
      if (body) body();
      scope.ok = 1;
    } catch (...) {
      s_failure = std::current_exception();
    }
  });
}

// Stays true after the body has returned, until the join.
bool host_overlay_worker_running() { return s_worker.joinable(); }

std::exception_ptr host_overlay_worker_join() {
  if (!s_worker.joinable()) return nullptr;
  KestralonV4::HostLaunchTimingScope scope(KestralonV4::kHostLaunchOverlayJoin);
  s_worker.join();
  // The join above orders this read after the worker's write.
  std::exception_ptr failure = s_failure;
  s_failure = nullptr;
  scope.ok = failure ? 0 : 1;
  return failure;
}
