// The background commit of the mod selection and the preparation watch.
#include "launcher/launcher_mod_commit.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

// Commits the launcher's mod selection, either at once on the UI thread or on a worker thread, and
// keeps the chosen media prepared in the background. PLAY and the frame watch share the
// preparation object behind this pointer, which can ask the provider whether a commit is needed
// and arm a job. Arming only sets flags; the thread exists once launch_worker runs. The worker
// writes its outcome and then raises done, after which the collect step joins it and shows the
// failure, or requests exit if PLAY began the job. While running is set, neither path starts a
// second job.
LauncherModPreparation* s_launch_commit = nullptr;

namespace {

constexpr const char* kFailed = "The mod operation failed.";
constexpr const char* kCommitThrew = "The mod operation raised an exception.";
constexpr const char* kPrepareThrew = "The mod preparation callback raised an exception.";
constexpr const char* kCanceled = "Preparation canceled.";
constexpr const char* kCommittedAnyway = "Preparation finished before it could be canceled.";

void copy_text(char (&out)[1024], const char* text) { std::snprintf(out, sizeof out, "%.1023s", text ? text : ""); }

// A null provider gives a null function, so callers test the function before they touch
// p->slots[0], the user pointer passed to it.
template <typename Fn>
Fn slot_of(const ZelvarLauncherCModProvider* p, int index) {
  return p ? reinterpret_cast<Fn>(p->slots[index]) : nullptr;
}

const char* provider_error_text(const ZelvarLauncherCModProvider* p) {
  auto error = slot_of<ZelvarLauncherCModErrorFn>(p, kZelvarModSlotError);
  const char* text = error ? error(p->slots[0]) : nullptr;
  return text && *text ? text : kFailed;
}

void show_status(LauncherModel* m, const char* text) {
  std::snprintf(m->mod_notice, sizeof m->mod_notice, "%.255s", text ? text : "");
}

// prep_error wins over the job's error. When a job fails after a request, prep_error is empty
// because request cleared it, so the worker's own text is shown.
void show_failure(LauncherModel* m, LauncherModPreparation* s) {
  show_status(m, s->prep_error[0] ? s->prep_error : s->error);
  launcher_model_set_view(m, 4);
}

const char* media_of(const LauncherModel* m) {
  const char* media = launcher_model_effective_rom_path(m);
  return media ? media : "";
}

}  // namespace

bool launcher_mod_async_commit(const ZelvarLauncherCModProvider* p) {
  // Only the upper half of the 64-bit value counts: 0x0000000100000000 gives 1 and true,
  // 0x00000000FFFFFFFF gives 0 and false.
  return p && ((reinterpret_cast<uintptr_t>(p->slots[kZelvarModSlotFlags]) >> 32) & 0xFFFFFFFFu) != 0;
}

// ---- The job ---------------------------------------------------------------------------------------------

void LauncherModCommitJob::start(const char* media_path, const ZelvarLauncherCModProvider* p) {
  // The functions, the user pointer and the path are copied into the job, so work() reads neither
  // the provider table nor the model.
  commit_fn = slot_of<ZelvarLauncherCModCommitFn>(p, kZelvarModSlotCommit);
  commit_progress_fn = slot_of<ZelvarLauncherCModCommitProgressFn>(p, kZelvarModSlotCommitProgress);
  error_fn = slot_of<ZelvarLauncherCModErrorFn>(p, kZelvarModSlotError);
  user = p ? p->slots[0] : nullptr;
  path = media_path ? media_path : "";
  cancel.store(false, std::memory_order_release);
  {
    std::lock_guard<std::mutex> lock(mutex);
    fraction = 0.0f;
    std::memset(status, 0, sizeof status);
    fraction = -1.0f;
  }
  error[0] = '\0';
  ok = false;
  // A done left over from the last job would make mod_commit_collect take this one as finished as
  // soon as running is set.
  done.store(false, std::memory_order_release);
  running = true;
  start_pending = true;
}

int LauncherModCommitJob::report(void* job, float value, const char* text) {
  auto* self = static_cast<LauncherModCommitJob*>(job);
  // A cancel seen here leaves the last progress in place. It is read again at the end, so one
  // raised during the copy still stops the provider on this call.
  if (self->cancel.load(std::memory_order_acquire)) return 0;
  std::lock_guard<std::mutex> lock(self->mutex);
  // NaN and values outside 0 to 1 are stored as -1: 0.25 is kept, 1.5 becomes -1.
  self->fraction = (std::isnan(value) || value < 0.0f || value > 1.0f) ? -1.0f : value;
  std::snprintf(self->status, sizeof self->status, "%.1023s", text ? text : "");
  return self->cancel.load(std::memory_order_acquire) ? 0 : 1;
}

// No exception may leave this body, since that would terminate the process. ok and error are plain
// members, written before the release store of done, so a thread that has read done with acquire
// sees them complete.
void LauncherModCommitJob::work() {
  try {
    // The commit with progress is preferred. With neither function the result is 0, which is
    // handled as a failure.
    const int result = commit_progress_fn ? commit_progress_fn(user, path.c_str(), &LauncherModCommitJob::report, this)
                                          : (commit_fn ? commit_fn(user, path.c_str()) : 0);
    ok = result != 0;
    if (!ok) {
      const char* text = error_fn ? error_fn(user) : nullptr;
      copy_text(error, text && *text ? text : kFailed);
    }
  } catch (const std::exception& e) {
    ok = false;
    copy_text(error, e.what() && *e.what() ? e.what() : kFailed);
  } catch (...) {
    ok = false;
    copy_text(error, kCommitThrew);
  }
  done.store(true, std::memory_order_release);
}

void LauncherModCommitJob::launch_worker() {
  start_pending = false;
  // Assigning to a std::thread that is still joinable terminates the program, so an earlier worker
  // is joined first.
  if (thread.joinable()) thread.join();
  thread = std::thread([this] { work(); });
}

void LauncherModCommitJob::join() {
  if (thread.joinable()) thread.join();
}

LauncherModCommitJob::Snapshot LauncherModCommitJob::snapshot() {
  Snapshot s;
  std::lock_guard<std::mutex> lock(mutex);
  s.fraction = fraction;
  std::memcpy(s.status, status, sizeof s.status);
  return s;
}

// ---- The preparation -----------------------------------------------------------------------------------

LauncherModPreparation::~LauncherModPreparation() {
  // Only a commit with progress can notice a cancel, through report's return value. A plain commit
  // runs to its end and the join waits for it, because the worker uses this object's members.
  if (commit_progress_fn) cancel.store(true, std::memory_order_release);
  join();
}

void LauncherModPreparation::copy_error(const char* text) { copy_text(prep_error, text && *text ? text : kFailed); }

bool LauncherModPreparation::read_revision(const ZelvarLauncherCModProvider* p, uint64_t* out) {
  // A provider without this function reads as revision 0 and succeeds. Only an exception gives
  // false, with failed set.
  auto revision = slot_of<ZelvarLauncherCModRevisionFn>(p, kZelvarModSlotRevision);
  try {
    *out = revision ? revision(p->slots[0]) : 0;
    return true;
  } catch (const std::exception& e) {
    copy_error(e.what());
  } catch (...) {
    copy_error(kPrepareThrew);
  }
  failed = true;
  return false;
}

bool LauncherModPreparation::observe(const ZelvarLauncherCModProvider* p, const char* media_path, uint64_t revision) {
  try {
    // The path goes first because its assignment can throw; the other members then still describe
    // the previous observation.
    observed_path = media_path ? media_path : "";
  } catch (const std::exception& e) {
    copy_error(e.what());
    return false;
  }
  provider = p;
  observed_revision = revision;
  observed = true;
  failed = false;
  return true;
}

int LauncherModPreparation::request(const ZelvarLauncherCModProvider* p, const char* media_path, bool after) {
  prep_error[0] = '\0';
  auto prepare = slot_of<ZelvarLauncherCModPrepareFn>(p, kZelvarModSlotPrepare);
  int result = 0;
  try {
    // A provider without a prepare function counts as 0, so the commit is needed.
    result = prepare ? prepare(p->slots[0], media_path ? media_path : "") : 0;
  } catch (const std::exception& e) {
    copy_error(e.what());
    failed = true;
    return 3;
  } catch (...) {
    copy_error(kPrepareThrew);
    failed = true;
    return 3;
  }
  if (result == 1) return 1;
  if (result != 0) {
    copy_error(provider_error_text(p));
    return 3;
  }
  launch_after = after;
  if (!slot_of<ZelvarLauncherCModCommitFn>(p, kZelvarModSlotCommit) || running) return 3;
  try {
    start(media_path, p);
  } catch (const std::exception& e) {
    // The text goes to error, which show_failure uses because prep_error is still empty here.
    copy_text(error, e.what() && *e.what() ? e.what() : kFailed);
    return 3;
  }
  return 2;
}

// ---- PLAY and the owner's duties -----------------------------------------------------------------------

bool mod_commit_launch(LauncherModel* m) {
  if (!m) return true;
  const ZelvarLauncherCModProvider* p = m->mod_provider;
  auto commit = slot_of<ZelvarLauncherCModCommitFn>(p, kZelvarModSlotCommit);
  if (commit && !commit(p->slots[0], media_of(m))) {
    show_status(m, provider_error_text(p));
    return false;
  }
  if (launcher_model_bios_applies(m) && (m->bios_verify || m->bios_verify_ex)) {
    launcher_model_refresh_bios_status(m);
    if (!m->bios_ok) {
      show_status(m, m->bios_status_text);
      return false;
    }
  }
  return true;
}

bool mod_play_commit(LauncherModel* m) {
  LauncherModPreparation* s = s_launch_commit;
  const ZelvarLauncherCModProvider* p = m->mod_provider;
  auto commit = slot_of<ZelvarLauncherCModCommitFn>(p, kZelvarModSlotCommit);
  auto play = [m] {
    m->mod_notice[0] = '\0';
    m->exit_request = 1;
    return true;
  };
  if (!s) {
    if (mod_commit_launch(m)) return play();
    launcher_model_set_view(m, 4);
    return false;
  }
  if (s->running) return true;
  s->failed = false;
  s->prep_error[0] = '\0';
  if (!commit) return play();
  // Over a running game the commit runs at once, without a preparation job.
  const bool async = !m->in_game && launcher_mod_async_commit(p);
  if (!async) {
    if (commit(p->slots[0], media_of(m))) return play();
    s->copy_error(provider_error_text(p));
    show_failure(m, s);
    return false;
  }
  const bool watch = slot_of<ZelvarLauncherCModPrepareFn>(p, kZelvarModSlotPrepare) &&
                     slot_of<ZelvarLauncherCModRevisionFn>(p, kZelvarModSlotRevision);
  if (watch) {
    uint64_t revision = 0;
    // The revision is noted before the request, so the frame watch later finds the same provider,
    // path and revision and does not ask again.
    if (!s->read_revision(p, &revision)) {
      show_failure(m, s);
      return false;
    }
    s->observe(p, media_of(m), revision);
    switch (s->request(p, media_of(m), true)) {
      case 1: return play();
      case 2: return s->running;
      default: show_failure(m, s); return false;
    }
  }
  s->launch_after = true;
  s->start(media_of(m), p);
  return s->running;
}

int mod_commit_collect(LauncherModel* m) {
  LauncherModPreparation* s = s_launch_commit;
  if (!s || !s->running || !s->done.load(std::memory_order_acquire)) return 0;
  // Setting done is the worker's last step, so this join waits for the thread to end and not for
  // the commit.
  s->join();
  s->running = false;
  if (s->close_requested) return 1;
  const bool canceled = s->cancel.load(std::memory_order_acquire);
  if (canceled && s->ok) {
    // The commit was done before the cancel reached the provider: say so,
    // and leave the start of play to the player.
    show_status(m, kCommittedAnyway);
    launcher_model_launch_finish(m, 0);
    return 0;
  }
  if (canceled) s->copy_error(kCanceled);
  if (canceled || !s->ok) {
    show_failure(m, s);
    launcher_model_launch_finish(m, 0);
    return 0;
  }
  m->mod_notice[0] = '\0';
  // The watch requests with launch_after false, so its successful job only clears the notice and
  // play does not start by itself.
  if (s->launch_after) m->exit_request = 1;
  return 0;
}

void mod_preparation_watch(LauncherModel* m) {
  LauncherModPreparation* s = s_launch_commit;
  const ZelvarLauncherCModProvider* p = m ? m->mod_provider : nullptr;
  if (!s || !p || s->running || !launcher_mod_async_commit(p) || !slot_of<void*>(p, kZelvarModSlotCommit) ||
      !slot_of<void*>(p, kZelvarModSlotPrepare) || !slot_of<void*>(p, kZelvarModSlotRevision))
    return;
  const std::string media = media_of(m);
  if (media.empty()) return;
  // Keeps a failure from being raised again on each frame. It holds until the provider or the
  // media changes, or PLAY clears failed.
  if (s->failed && s->observed && s->provider == p && s->observed_path == media) return;
  uint64_t revision = 0;
  if (!s->read_revision(p, &revision)) {
    // observe clears failed, so failed is set after it. In the other order the throwing call would
    // be repeated on the next frame.
    s->observe(p, media.c_str(), 0);
    s->failed = true;
    show_failure(m, s);
    return;
  }
  if (s->observed && s->provider == p && s->observed_path == media && s->observed_revision == revision) return;
  if (!s->observe(p, media.c_str(), revision)) {
    show_failure(m, s);
    return;
  }
  switch (s->request(p, media.c_str(), false)) {
    case 1: m->mod_notice[0] = '\0'; break;
    case 3: show_failure(m, s); break;
    default: break;
  }
}
