// The readiness receipt an outside VR launcher waits for: one JSON line,
// written atomically once per VR session when the game shows in the headset
// (after a requested savestate load has finished), or at once with ready 0
// when the requested load failed. An existing path is never overwritten.
#include "host/diagnostics/openxr_receipt.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/atomic_write.h"
#include "host/present/host_time.h"
#include "widescreen/vr_facade.h"
#include "state/savestate.h"

uint64_t g_openxr_ready_execution_generation = 0;

void openxr_ready_next_generation() {
  ++g_openxr_ready_execution_generation;
  if (g_openxr_ready_execution_generation == 0) g_openxr_ready_execution_generation = 1;
}

OpenxrReadyLoadRequest g_openxr_ready_load_request = {0, 0, 0, -1, nullptr};

void openxr_ready_record_load_request(int32_t slot, const char* error_code) {
  SavestateStatus st{};
  savestate_get_status(&st);
  OpenxrReadyLoadRequest& r = g_openxr_ready_load_request;
  // Skips 0 on wrap, because request_of_this_execution takes number 0 as no request.
  r.number = r.number == ~0ull ? 1 : r.number + 1;
  r.execution_generation = g_openxr_ready_execution_generation;
  // Only a status generation above this one counts as the outcome of the load, so the request has
  // to be recorded before its load completes.
  r.status_generation = st.generation;
  r.slot = slot;
  r.error = error_code;
}

namespace {

// A load goes from requested (the receipt must wait) to adopted_any (a recorded request was taken
// over) to finished. Only then does succeeded mean anything.
struct LoadState {
  uint64_t execution;
  uint64_t adopted;
  uint32_t status_baseline;
  bool requested;
  bool adopted_any;
  bool finished;
  bool succeeded;
  int32_t slot;
  const char* error;
};

struct Receipt {
  std::string path;
  bool initialized = false;
  bool requested = false;
  LoadState load{};
  uint64_t observed_execution = 0;
  uint64_t observed_session = 0;
  // The submitted count must rise above this before the game counts as showing. It is raised at a
  // new execution, a change of session and the end of a load, so earlier submissions prove
  // nothing.
  uint64_t submission_floor = 0;
  bool published_for_session = false;
  uint64_t retry_at_ms = 0;
};

Receipt s_receipt;

// A fresh load state for an execution, keeping only whether a load is awaited.
void reset_load(uint64_t execution) {
  const bool requested = s_receipt.load.requested;
  s_receipt.load = LoadState{};
  s_receipt.load.execution = execution;
  s_receipt.load.requested = requested;
  s_receipt.load.finished = !requested;
  s_receipt.load.slot = -1;
}

void adopt(const OpenxrReadyLoadRequest& r) {
  LoadState& l = s_receipt.load;
  l.adopted = r.number;
  l.status_baseline = r.status_generation;
  l.slot = r.slot;
  l.error = r.error;
  l.adopted_any = true;
  // A request that already carries an error has no load to wait for. With succeeded still false,
  // the tick publishes ready 0 with this code.
  if (r.error) l.finished = true;
}

bool request_of_this_execution() {
  const OpenxrReadyLoadRequest& r = g_openxr_ready_load_request;
  return r.number != 0 && r.execution_generation == s_receipt.load.execution;
}

// Read once per process: the path, which must not exist yet, and the slot
// whose load the receipt waits for.
void init_from_environment() {
  // Set before any check, so a refused path is reported once and later ticks return at once with
  // requested still false.
  s_receipt.initialized = true;
  const char* path = std::getenv("PSX_OPENXR_READY_FILE");
  if (!path || !*path) return;
  struct stat st {};
  // lstat does not follow links, so a link whose target is missing also counts as existing and is
  // refused.
  if (lstat(path, &st) == 0) {
    std::fprintf(stderr, "kestralon: refusing %s OpenXR readiness path '%s'\n", "existing", path);
    return;
  }
  if (errno != ENOENT) {
    std::fprintf(stderr, "kestralon: refusing %s OpenXR readiness path '%s'\n", "unreadable", path);
    return;
  }
  s_receipt.path = path;
  s_receipt.requested = true;
  s_receipt.load = LoadState{};
  s_receipt.load.execution = g_openxr_ready_execution_generation;
  s_receipt.load.slot = -1;
  s_receipt.observed_execution = g_openxr_ready_execution_generation;
  const char* slot = std::getenv("PSX_LOAD_SLOT");
  if (!slot || !*slot) {
    s_receipt.load.finished = true;
    return;
  }
  s_receipt.load.requested = true;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(slot, &end, 10);
  // The whole text must be a number from 0 to 11: "3" passes, while "3x", "-1" and "12" do not.
  if (end != slot && *end == '\0' && errno == 0 && v >= 0 && v <= 11) {
    s_receipt.load.slot = static_cast<int32_t>(v);
  } else {
    // The bad setting takes the normal path of a failed request: the same tick adopts it, marks
    // the load finished and publishes ready 0.
    openxr_ready_record_load_request(-1, "state_load_request_invalid");
  }
}

bool vr_showing(const PsxOpenxrStats& vr) {
  // The two generations must match, so submissions made for an earlier session do not pass for the
  // present one.
  return vr.enabled && vr.running && vr.session_generation != 0 &&
         vr.session_generation == vr.submitted_session_generation && vr.submitted > s_receipt.submission_floor;
}

void publish(uint64_t frame, int ready, const char* error, const PsxOpenxrStats& vr) {
  char savestate[512];
  savestate_status_json(savestate, sizeof(savestate));
  char line[2048];
  const int n = std::snprintf(
      line, sizeof(line),
      "{\"schema\":2,\"ready\":%d,\"error\":\"%s\",\"frame\":%llu,\"openxr\":{\"session_generation\":%llu,"
      "\"submitted_session_generation\":%llu,\"running\":%u,\"tracking\":%u,\"submitted\":%llu,\"empty\":%llu,"
      "\"failures\":%llu},\"savestate\":{%s}}\n",
      ready, error, static_cast<unsigned long long>(frame), static_cast<unsigned long long>(vr.session_generation),
      static_cast<unsigned long long>(vr.submitted_session_generation), vr.running, vr.tracking,
      static_cast<unsigned long long>(vr.submitted), static_cast<unsigned long long>(vr.empty),
      static_cast<unsigned long long>(vr.failures), savestate);
  // A line cut off by the buffer would be broken JSON, so nothing is written.
  if (n < 0 || n >= static_cast<int>(sizeof(line))) return;
  std::string why;
  if (psx::atomic_write_file(s_receipt.path, line, static_cast<std::size_t>(n), &why)) {
    s_receipt.published_for_session = true;
    return;
  }
  // Failed writes are tried again after a second instead of on each frame, which also limits the
  // message below.
  s_receipt.retry_at_ms = psx_host_mono_ms() + 1000;
  std::fprintf(stderr, "kestralon: cannot publish OpenXR startup receipt '%s': %s\n", s_receipt.path.c_str(),
               why.c_str());
}

}  // namespace

void openxr_ready_report_tick(uint64_t frame) {
  if (!s_receipt.initialized) init_from_environment();
  if (!s_receipt.requested) return;
  LoadState& load = s_receipt.load;
  const OpenxrReadyLoadRequest& request = g_openxr_ready_load_request;

  PsxOpenxrStats vr{};
  // A new execution drops the old load state and allows another receipt. A request recorded before
  // this tick is adopted here, since its number may be the only sign of it.
  if (g_openxr_ready_execution_generation != s_receipt.observed_execution) {
    reset_load(g_openxr_ready_execution_generation);
    s_receipt.observed_execution = g_openxr_ready_execution_generation;
    if (request_of_this_execution()) adopt(request);
    s_receipt.published_for_session = false;
    psx_openxr_stats(&vr);
    s_receipt.submission_floor = vr.submitted;
  } else if (load.requested && request_of_this_execution() && request.number != load.adopted) {
    adopt(request);
  }

  psx_openxr_stats(&vr);
  if (vr.session_generation != 0 && vr.session_generation != s_receipt.observed_session) {
    // The first session seen keeps the load state gathered while VR was starting. A later one
    // resets it and adopts the same request with its old baseline, so a finished load is
    // recognised again below while the savestate status still shows it.
    if (s_receipt.observed_session != 0) {
      reset_load(s_receipt.observed_execution);
      if (request_of_this_execution()) adopt(request);
    }
    s_receipt.observed_session = vr.session_generation;
    s_receipt.published_for_session = false;
    s_receipt.submission_floor = vr.submitted;
  }

  if (load.requested && load.adopted_any && !load.finished) {
    SavestateStatus st{};
    savestate_get_status(&st);
    // The status must be idle, newer than the request and about a load of the same slot. With a
    // baseline of 4, a save that brings the generation to 5 does not end the wait.
    if (st.pending == 0 && st.generation > load.status_baseline && st.last_op_load && st.last_slot == load.slot) {
      load.finished = true;
      load.succeeded = st.last_ok != 0;
      // Frames submitted before the load ended show the old state: with 120 submitted now, the
      // receipt waits for 121.
      s_receipt.submission_floor = vr.submitted;
    }
  }

  if (s_receipt.published_for_session || psx_host_mono_ms() < s_receipt.retry_at_ms) return;
  if (!load.requested) {
    if (vr_showing(vr)) publish(frame, 1, "", vr);
  } else if (!load.finished) {
    return;
  } else if (!load.succeeded) {
    // A failure is published without waiting for the headset to show anything.
    publish(frame, 0, load.error ? load.error : "state_load_failed", vr);
  } else if (vr_showing(vr)) {
    publish(frame, 1, "", vr);
  }
}

void openxr_ready_reset_for_tests() {
  s_receipt = Receipt{};
  g_openxr_ready_load_request = {0, 0, 0, -1, nullptr};
  g_openxr_ready_execution_generation = 0;
}
