// The preparation job: one host operation at a time on a background thread
// (disc preparation or generate, rebuild, toolchain, the FMV optimisation
// runs, BIOS preparation, content import), polled by the UI thread once per
// frame; the setup wizard's toolchain step and the reveal of a new error.
#include <mutex>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/progress_text.h"
#include "launcher/launcher_model_internal.h"

namespace {

// The kind picks the callbacks fill_record copies, the branch the thread runs and the branch the
// poll handles the result in; a new kind needs all three, and the poll treats an unknown one as
// disc_prepare.
enum PrepJobKind : int32_t {
  disc_prepare = 0,
  rebuild_job = 1,
  toolchain_job = 2,
  pgo_job = 3,
  fmv_timing_job = 4,
  bios_prepare_job = 5,
  content_import = 6,
};

// The one job record. The starters fill it on the UI thread while no job
// runs; the job thread writes output_text, error_text and job_result before
// it sets job_done under the lock and never touches them afterwards.
struct PrepJob {
  // The model that may take this job's result. The poll clears it once the result is taken and
  // launcher_model_close clears it too, so neither a second poll nor a closed model picks the job
  // up.
  LauncherModel* owner_model;
  char input_path[512];
  // For the disc, rebuild and FMV kinds an empty output counts as failure in the poll, even when
  // the step returned nonzero.
  char output_text[512];
  char error_text[640];
  char progress_text[256];
  char toolchain_zip[512];
  char feature_id[96];
  char option_id[96];
  char resource_id[96];
  char source_path[1024];
  // Negative means no fraction is known; the poll then leaves the model's own job_progress as it
  // is.
  float progress_fraction;
  int32_t job_kind;
  // 1 for a first install, 2 for an update, 0 when toolchain_zip names the archive to use.
  int32_t toolchain_mode;
  int32_t job_result;
  // Set while a content import is filled in and shown as active but its thread has not been
  // created yet.
  int32_t start_deferred;
  int32_t job_done;
  // Raised by each progress report and lowered by the poll, so several reports between two polls
  // collapse into the newest one.
  int32_t progress_updated;
  // The host operations, copied from the model when the job starts, so the
  // thread never reads the model.
  ZelvarLauncherCSetupStepFn step;
  ZelvarLauncherCPrepareDiscFn prepare_disc;
  ZelvarLauncherCToolchainEnsureFn toolchain_ensure;
  ZelvarLauncherCBiosPrepareFn bios_prepare;
  ZelvarLauncherCModImportFn import;
  void* import_user;
  char media_path[512];
};

PrepJob g_prep_job;
// Guards the progress fields and job_done while the thread runs. The remaining fields have no lock
// of their own: the starters write them before the thread exists, and the results are read only
// after job_done was seen under this lock.
std::mutex g_prep_lock;
// The job's thread, kept joinable so that the launcher can wait for it.
std::thread s_prep_thread;
void (*s_job_cancel)() = nullptr;

// Runs on the job's thread, called by the host operation with the record as `user`. It touches
// only the record, never the model; the poll carries the values over.
void prep_progress_cb(void* user, float fraction, const char* text) {
  PrepJob* job = static_cast<PrepJob*>(user);
  if (!job) return;
  std::lock_guard<std::mutex> lock(g_prep_lock);
  job->progress_fraction = fraction;
  // A report without text keeps the previous line, so an operation can advance the fraction alone.
  if (text && *text) lm_copy(job->progress_text, text);
  job->progress_updated = 1;
}

// Body of the job's thread. It dispatches on job_kind to the copied callback and turns a missing
// callback into an error text with result 0, which the poll then handles like any other failure.
void prep_thread_main(PrepJob* job) {
  job->output_text[0] = job->error_text[0] = '\0';
  job->job_result = 0;
  int result = 0;
  auto missing = [&](const char* text) { lm_copy(job->error_text, text); };
  switch (job->job_kind) {
    case disc_prepare:
      // The step form is preferred because it reports progress; prepare_disc takes no progress
      // callback, so with it the job shows only its starting status.
      if (job->step)
        result = job->step(job->input_path, job->output_text, sizeof job->output_text, job->error_text,
                           sizeof job->error_text, prep_progress_cb, job);
      else if (job->prepare_disc)
        result = job->prepare_disc(job->input_path, job->output_text, sizeof job->output_text, job->error_text,
                                   sizeof job->error_text);
      else
        missing("No prepare callback.");
      break;
    case rebuild_job:
    case pgo_job:
    case fmv_timing_job:
      if (job->step)
        result = job->step(job->input_path, job->output_text, sizeof job->output_text, job->error_text,
                           sizeof job->error_text, prep_progress_cb, job);
      else
        missing(job->job_kind == rebuild_job ? "No rebuild callback."
                : job->job_kind == pgo_job   ? "No PGO optimize callback."
                                             : "No FMV timing optimize callback.");
      break;
    case toolchain_job:
      if (job->toolchain_ensure)
        result = job->toolchain_ensure(job->toolchain_mode, job->toolchain_zip[0] ? job->toolchain_zip : nullptr,
                                       job->error_text, sizeof job->error_text, prep_progress_cb, job);
      else
        missing("No toolchain ensure callback.");
      break;
    case bios_prepare_job:
      if (job->bios_prepare)
        result = job->bios_prepare(job->input_path, job->error_text, sizeof job->error_text, prep_progress_cb, job);
      else
        missing("No BIOS prepare callback.");
      break;
    case content_import:
      // No null check is needed here: launcher_model_import_mod_resource refuses to fill the
      // record unless the provider has an import slot.
      result = job->import(job->import_user, job->feature_id, job->option_id, job->resource_id, job->source_path,
                           job->media_path, prep_progress_cb, job, job->error_text, sizeof job->error_text);
      break;
    default:
      break;
  }
  // Content import keeps its raw return value, while the other kinds are reduced to 0 or 1. A
  // return of 5 from a rebuild is stored as 1, from an import as 5; the poll tests both only
  // against zero.
  job->job_result = job->job_kind == content_import ? result : (result ? 1 : 0);
  if (job->job_result && (job->job_kind == toolchain_job || job->job_kind == bios_prepare_job))
    lm_copy(job->output_text, "ok");
  // Must stay the last step. Setting job_done under the lock makes the unlocked writes above
  // visible to the poll, which may clear and refill the record as soon as it has seen the flag.
  std::lock_guard<std::mutex> lock(g_prep_lock);
  job->job_done = 1;
}

// A finished thread is joined before another starts (it has set job_done
// and only returns).
void join_finished_thread() {
  if (s_prep_thread.joinable()) s_prep_thread.join();
}

// At the program's exit: a finished job is joined; one still running (a
// generator or build child it waits for) is let go, so that the exit
// neither waits for it nor aborts on its thread object.
void release_thread_at_exit() {
  // Destroying a std::thread that is still joinable terminates the program, so a thread that
  // exists has to be joined or detached here.
  if (!s_prep_thread.joinable()) return;
  bool done = false;
  {
    std::lock_guard<std::mutex> lock(g_prep_lock);
    done = g_prep_job.job_done != 0;
  }
  if (done)
    s_prep_thread.join();
  else
    s_prep_thread.detach();
}

// Starts the thread on the record that is already filled. On failure it takes back job_active and
// leaves the reason in job_error, so callers must clear job_error before this call, not after it.
bool create_thread(LauncherModel* m) {
  join_finished_thread();
  // Taken after the join, so waiting for the previous thread is not counted. A rebuild chained
  // after a disc preparation restarts both the clock and the estimate.
  m->job_started_s = progress_clock_seconds();
  m->job_estimate = {};
  // The static registers the handler once, at the first start. Exit handlers run in reverse order
  // of registration, so it runs before the destructor of s_prep_thread, which was constructed
  // earlier.
  static const bool s_exit_release = (std::atexit(release_thread_at_exit), true);
  (void)s_exit_release;
  // std::thread throws when the system cannot create a thread; the catch turns that into a message
  // in the model.
  try {
    s_prep_thread = std::thread(prep_thread_main, &g_prep_job);
  } catch (...) {
    m->job_active = 0;
    lm_copy(m->job_error, "Failed to start prepare thread.");
    m->job_status[0] = '\0';
    return false;
  }
  return true;
}

// Resets the whole record and copies the callbacks for `kind`. Fields particular to one kind, such
// as toolchain_mode or the import ids, must be set after this call, since the memset would wipe
// them, and before create_thread.
void fill_record(LauncherModel* m, int32_t kind, const char* input) {
  // The previous thread has to be gone before the memset, because it works on this same record.
  join_finished_thread();
  std::memset(&g_prep_job, 0, sizeof g_prep_job);
  g_prep_job.owner_model = m;
  g_prep_job.job_kind = kind;
  g_prep_job.progress_fraction = -1.0f;
  lm_copy(g_prep_job.input_path, input);
  switch (kind) {
    case disc_prepare:
      g_prep_job.step = m->generate;
      g_prep_job.prepare_disc = m->prepare_disc;
      break;
    case rebuild_job: g_prep_job.step = m->rebuild; break;
    case pgo_job: g_prep_job.step = m->pgo_optimize; break;
    case fmv_timing_job: g_prep_job.step = m->fmv_timing_optimize; break;
    case toolchain_job: g_prep_job.toolchain_ensure = m->toolchain_ensure; break;
    case bios_prepare_job: g_prep_job.bios_prepare = m->bios_prepare; break;
    // Content import lands here; its callback comes from the mod provider and is set by
    // launcher_model_import_mod_resource.
    default: break;
  }
}

const char* or_default(const char* text, const char* fallback) { return (text && *text) ? text : fallback; }

// The model's side of a start whose record is filled; creates the thread.
void run_started(LauncherModel* m, const char* title, const char* status) {
  m->job_active = 1;
  m->job_anim_phase = 0.0f;
  m->job_progress = -1.0f;
  m->job_error[0] = '\0';
  lm_copy(m->job_title, title);
  lm_copy(m->job_status, status);
  // Forgetting the last shown error lets the same message be revealed again if this job fails in
  // the same way.
  m->job_error_shown[0] = '\0';
  m->job_error_revealed = 0;
  // Comes last, because a failed start resets job_active and job_status and writes job_error, all
  // of which are set above.
  create_thread(m);
}

void start_job(LauncherModel* m, int32_t kind, const char* input, const char* title, const char* status) {
  fill_record(m, kind, input);
  run_started(m, title, status);
}

// The FMV jobs after their confirmation: each works on the chosen disc.
void start_disc_job(LauncherModel* m, bool offered, int32_t kind, const char* no_disc_text, const char* title,
                    const char* status) {
  // Checked again although the request already did: a job may have started while the confirmation
  // was open.
  if (m->job_active || !offered) return;
  if (!m->media_path[0]) {
    lm_copy(m->job_error, no_disc_text);
    return;
  }
  start_job(m, kind, m->media_path, title, status);
}

// Makes a pending BIOS switch final: once the previous path is forgotten, revert_bios_switch has
// nothing to go back to. Without a pending switch it returns before writing the sidecars.
void settle_bios_switch(LauncherModel* m) {
  if (!m->bios_regen_pending) return;
  m->bios_pending_path[0] = '\0';
  m->bios_regen_pending = 0;
  m->bios_previous_path[0] = '\0';
  lm_persist_setup_sidecars(m);
}

void revert_bios_switch(LauncherModel* m) {
  if (m->bios_regen_pending) lm_revert_bios_switch(m);
}

// Brings the setup wizard back, past its toolchain step, when the BIOS job came from it or setup
// is forced. bios_regen_from_setup is cleared in either case so that it counts for one job only,
// while setup_forced stays.
void reopen_wizard(LauncherModel* m) {
  if (m->bios_regen_from_setup || m->setup_forced) {
    m->setup_open = 1;
    m->toolchain_step = 1;
  }
  m->bios_regen_from_setup = 0;
}

// An update the user chose to skip no longer counts, so the installed toolchain is then accepted
// as it is.
bool update_pending(const LauncherModel* m) { return m->toolchain_update_available && !m->toolchain_update_skipped; }

}  // namespace

void launcher_model_set_job_cancel(void (*cancel)()) { s_job_cancel = cancel; }

// Ends the model's tie to the job. It blocks until the thread has returned, so the time it takes
// depends on how quickly the running host operation ends after the cancel hook.
void launcher_model_close(LauncherModel* m) {
  bool running = false;
  {
    std::lock_guard<std::mutex> lock(g_prep_lock);
    // A joinable thread may already have finished, hence the job_done test; a deferred import has
    // no thread to cancel. A null model matches whatever owner the record has.
    running = s_prep_thread.joinable() && !g_prep_job.job_done && g_prep_job.start_deferred == 0 &&
              (!m || g_prep_job.owner_model == m || g_prep_job.owner_model == nullptr);
  }
  // A host step still running has its child processes ended, so that
  // nothing it started outlives the launcher; then the thread is waited for.
  if (running && s_job_cancel) s_job_cancel();
  // Called with the lock released: the thread needs that lock to report progress and set job_done,
  // so joining while holding it would deadlock.
  join_finished_thread();
  if (m) {
    std::lock_guard<std::mutex> lock(g_prep_lock);
    if (g_prep_job.owner_model == m) g_prep_job.owner_model = nullptr;
    m->job_active = 0;
  }
}

// Writes the elapsed time and, when the estimator returns one, the remaining time, joined as
// "<elapsed> so far, <left>". The output is an empty string when no job is active or no start time
// is set.
void launcher_model_job_time_text(LauncherModel* m, char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = '\0';
  if (!m || !m->job_active || m->job_started_s <= 0.0) return;
  const double elapsed = progress_clock_seconds() - m->job_started_s;
  std::string text = progress_duration_text(elapsed) + " so far";
  // The estimate keeps state in job_estimate between calls, so calling this changes the model;
  // create_thread resets it for each job.
  const std::string left = progress_estimate_next(&m->job_estimate, elapsed, m->job_progress);
  if (!left.empty()) text += ", " + left;
  std::snprintf(out, size, "%s", text.c_str());
}

// Moves progress and, once, the result from the record into the model. It has to be called
// repeatedly while job_active is set, since nothing else finishes a job on the model's side.
void launcher_model_poll_prepare_disc(LauncherModel* m) {
  if (!m || !m->job_active) return;
  // The phase wraps after about 50 polls (1 / 0.02), so its speed follows the rate of calls, not
  // the clock.
  m->job_anim_phase += 0.02f;
  if (m->job_anim_phase > 1.0f) m->job_anim_phase = 0.0f;
  char output[512], error[640];
  int32_t kind = 0, result = 0;
  {
    // The lock covers only the copying. The handling below works on local copies, since it may
    // call host code or refill the record for a chained rebuild.
    std::lock_guard<std::mutex> lock(g_prep_lock);
    if (g_prep_job.owner_model != m) return;
    if (g_prep_job.progress_updated) {
      if (g_prep_job.progress_fraction >= 0.0f) m->job_progress = g_prep_job.progress_fraction;
      if (g_prep_job.progress_text[0]) lm_copy(m->job_status, g_prep_job.progress_text);
      g_prep_job.progress_updated = 0;
    }
    if (!g_prep_job.job_done) return;
    lm_copy(output, g_prep_job.output_text);
    lm_copy(error, g_prep_job.error_text);
    kind = g_prep_job.job_kind;
    result = g_prep_job.job_result;
    g_prep_job.owner_model = nullptr;
  }
  // Cleared before the result is handled, so that the chained rebuild below can set it again for
  // its own run.
  m->job_active = 0;
  m->job_progress = -1.0f;
  // Prefers the operation's own message and uses the fallback only when it left none.
  auto the_error = [&](const char* fallback) { return error[0] ? error : fallback; };
  const bool ok = result != 0;
  switch (kind) {
    case content_import:
      m->job_title[0] = m->job_status[0] = '\0';
      lm_copy(m->mod_notice, ok ? "Content imported. Changes apply on PLAY."
                                : the_error("Content import failed; previous selection retained."));
      break;
    case toolchain_job:
      if (ok) {
        m->job_title[0] = '\0';
        m->toolchain_present_flag = 1;
        // Clearing both update flags makes update_pending false, so
        // launcher_model_can_advance_toolchain now lets the wizard go on.
        m->toolchain_update_available = 0;
        m->toolchain_update_skipped = 0;
        m->toolchain_step = 1;
        lm_copy(m->job_status, "Build tools ready \xE2\x80\x94 continue with BIOS and disc.");
        m->job_error[0] = '\0';
      } else {
        m->job_title[0] = m->job_status[0] = '\0';
        lm_copy(m->job_error, the_error("Toolchain install failed."));
      }
      break;
    case bios_prepare_job:
      m->job_title[0] = '\0';
      if (ok) {
        settle_bios_switch(m);
        launcher_model_refresh_bios_status(m);
        m->job_error[0] = '\0';
        lm_copy(m->job_status, or_default(m->bios_prepare_done_text, "BIOS ready."));
      } else {
        revert_bios_switch(m);
        m->job_status[0] = '\0';
        lm_copy(m->job_error, the_error("BIOS prepare failed."));
      }
      reopen_wizard(m);
      break;
    case rebuild_job:
    case pgo_job:
    case fmv_timing_job: {
      const char* done = kind == rebuild_job ? or_default(m->rebuild_done_text, "Build complete.")
                         : kind == pgo_job  ? or_default(m->pgo_done_text, "FMV optimize complete.")
                                            : or_default(m->fmv_timing_done_text, "FMV timing applied.");
      const char* restarting = kind == rebuild_job ? "Build complete \xE2\x80\x94 restarting\xE2\x80\xA6"
                               : kind == pgo_job  ? "FMV optimize complete \xE2\x80\x94 restarting\xE2\x80\xA6"
                                                  : "FMV timing applied \xE2\x80\x94 restarting\xE2\x80\xA6";
      const char* failed = kind == rebuild_job ? "Rebuild failed." : kind == pgo_job ? "FMV optimize failed."
                                                                                     : "FMV timing apply failed.";
      // The three build kinds differ only in their texts. A nonzero result with an empty output
      // goes to the failure branch and shows the fallback text if there is no error.
      if (ok && output[0]) {
        lm_copy(m->setup_built_output, output);
        settle_bios_switch(m);
        m->bios_regen_from_setup = 0;
        lm_persist_setup_sidecars(m);
        m->setup_generated = 1;
        m->job_error[0] = '\0';
        lm_copy(m->job_status, done);
        // The restart text replaces the done text, and the progress is set to full over the -1
        // stored above. The poll itself only raises exit_request; leaving is up to whoever reads
        // it.
        if (m->relaunch_after_rebuild) {
          lm_copy(m->job_status, restarting);
          m->job_progress = 1.0f;
          m->exit_request = 3;
        }
      } else {
        revert_bios_switch(m);
        m->job_status[0] = '\0';
        lm_copy(m->job_error, the_error(failed));
        reopen_wizard(m);
      }
      break;
    }
    case disc_prepare:
    default:
      if (ok && output[0]) {
        launcher_model_set_rom(m, output);
        m->job_error[0] = '\0';
        // Preparation continues straight into a rebuild when one is offered. A pending BIOS switch
        // is deliberately left open here: the rebuild's own result settles or reverts it, so a
        // failed build still gets the previous BIOS back.
        if (m->rebuild_offered && m->rebuild) {
          fill_record(m, rebuild_job, m->media_path);
          m->job_active = 1;
          m->job_anim_phase = 0.0f;
          m->job_progress = -1.0f;
          m->job_error[0] = '\0';
          lm_copy(m->job_status, or_default(m->rebuild_busy_text, "Building game\xE2\x80\xA6"));
          m->job_error_shown[0] = '\0';
          m->job_error_revealed = 0;
          // Last for the same reason as in run_started: a failed start must be able to overwrite
          // the state set above.
          create_thread(m);
        } else {
          settle_bios_switch(m);
          m->bios_regen_from_setup = 0;
          m->setup_generated = 1;
          lm_copy(m->job_status, or_default(m->generate_done_text, "Disc ready."));
        }
      } else {
        revert_bios_switch(m);
        m->job_status[0] = '\0';
        lm_copy(m->job_error, the_error("Disc prepare failed."));
        reopen_wizard(m);
        // Read before run_verify, which may change the verdict. The flag is set when the verdict
        // has just become 3, or was 3 with the flag already set. Verdicts 0 then 3 give 1; 3 then
        // 3 with the flag clear give 0; a new verdict other than 3 gives 0.
        const int before = m->disc_verdict;
        if (m->profile && m->profile->media_is_disc) run_verify(m);
        m->setup_disc_refused = (m->disc_verdict == 3 && (before != 3 || m->setup_disc_refused)) ? 1 : 0;
      }
      break;
  }
}

void launcher_model_start_prepare_disc(LauncherModel* m, const char* path) {
  if (!m || m->job_active || !(m->generate || m->prepare_disc) || !path || !*path) return;
  // Selecting the image again is skipped when it is already the chosen one.
  if (!m->media_selected || std::strcmp(m->media_path, path) != 0) launcher_model_set_rom(m, path);
  lm_persist_setup_sidecars(m);
  start_job(m, disc_prepare, path, "", or_default(m->generate_busy_text, "Preparing disc image\xE2\x80\xA6"));
}

void launcher_model_start_rebuild(LauncherModel* m) {
  if (!m || m->job_active || !m->rebuild) return;
  if (!m->media_path[0]) {
    lm_copy(m->job_error, "Select a ROM before rebuilding.");
    return;
  }
  start_job(m, rebuild_job, m->media_path, "", or_default(m->rebuild_busy_text, "Building game\xE2\x80\xA6"));
}

// Returns silently when no BIOS path is set, unlike the rebuild, which reports a missing image in
// job_error.
void launcher_model_begin_bios_prepare(LauncherModel* m) {
  if (!m || m->job_active || !m->bios_prepare || !m->settings.bios_path[0]) return;
  start_job(m, bios_prepare_job, m->settings.bios_path, or_default(m->bios_prepare_title, "Prepare this BIOS"),
            or_default(m->bios_prepare_status, "Compiling your BIOS for this build\xE2\x80\xA6"));
}

// Only opens the confirmation; the job starts in the accept function. The FMV timing trio below
// follows the same pattern.
void launcher_model_request_pgo_optimize(LauncherModel* m) {
  if (m && !m->job_active && m->pgo_optimize) m->pgo_confirm_open = 1;
}
void launcher_model_pgo_confirm_cancel(LauncherModel* m) {
  if (m) m->pgo_confirm_open = 0;
}
void launcher_model_pgo_confirm_accept(LauncherModel* m) {
  if (!m) return;
  // Closed before the start is tried, so the confirmation goes away even if start_disc_job refuses
  // or reports a missing disc.
  m->pgo_confirm_open = 0;
  start_disc_job(m, m->pgo_optimize != nullptr, pgo_job, "Select a disc image before optimizing FMV.",
                 "Optimize FMV Playback",
                 or_default(m->pgo_busy_text, "Optimizing FMV (instrument \xE2\x86\x92 train \xE2\x86\x92 rebuild)\xE2\x80\xA6"));
}

void launcher_model_request_fmv_timing_optimize(LauncherModel* m) {
  if (m && !m->job_active && m->fmv_timing_optimize) m->fmv_timing_confirm_open = 1;
}
void launcher_model_fmv_timing_confirm_cancel(LauncherModel* m) {
  if (m) m->fmv_timing_confirm_open = 0;
}
void launcher_model_fmv_timing_confirm_accept(LauncherModel* m) {
  if (!m) return;
  m->fmv_timing_confirm_open = 0;
  start_disc_job(m, m->fmv_timing_optimize != nullptr, fmv_timing_job,
                 "Select a disc image before applying FMV timing.", "Apply FMV Timing Opt",
                 or_default(m->fmv_timing_busy_text, "Regenerating sources and rebuilding\xE2\x80\xA6"));
}

// Tells whether the toolchain step may be left or its install begun. Without build support it is
// 1; during a job 0; with a toolchain present and no update pending 1. Otherwise it needs a
// source: the download enabled or a zip chosen, the same two that
// launcher_model_start_ensure_toolchain accepts.
int launcher_model_can_advance_toolchain(const LauncherModel* m) {
  if (!m || !m->build_available) return 1;
  if (m->job_active) return 0;
  if (m->toolchain_present_flag && !update_pending(m)) return 1;
  return (m->toolchain_download || m->toolchain_zip_path[0]) ? 1 : 0;
}

// Valid only with a toolchain already present, since skipping leaves that one in use. The
// available flag stays set; the skipped flag is what hides the update.
void launcher_model_skip_toolchain_update(LauncherModel* m) {
  if (!m || !m->build_available || !m->toolchain_present_flag || !m->toolchain_update_available) return;
  m->toolchain_update_skipped = 1;
  m->toolchain_step = 1;
  lm_copy(m->job_status, "Keeping current toolchain \xE2\x80\x94 continue with BIOS and disc.");
  m->job_error[0] = '\0';
}

// Settles the step without a job where it can: no build support, a toolchain already present, or
// one the host reports as ready. A pending update passes over the last two, because an installed
// toolchain is then not enough.
void launcher_model_start_ensure_toolchain(LauncherModel* m) {
  if (!m || m->job_active) return;
  if (!m->build_available) {
    m->toolchain_present_flag = 1;
    m->toolchain_step = 1;
    return;
  }
  const bool update = update_pending(m);
  auto use_present = [&]() {
    m->toolchain_present_flag = 1;
    m->toolchain_step = 1;
    lm_copy(m->job_status, "Using existing portable toolchain.");
    m->job_error[0] = '\0';
  };
  const int32_t mode = update ? 2 : 1;
  if (!update && m->toolchain_present_flag) {
    use_present();
    return;
  }
  // The stored flag may lag behind the disk, so the host is asked once more before anything is
  // installed.
  if (!m->toolchain_present_flag && m->toolchain_ready && m->toolchain_ready() && !update) {
    use_present();
    return;
  }
  if (!m->toolchain_ensure) {
    lm_copy(m->job_error, "Toolchain install is not available in this build.");
    return;
  }
  const char* title = update ? "Updating build tools\xE2\x80\xA6" : "Installing build tools\xE2\x80\xA6";
  // The download wins over a chosen zip when both are set; the zip path is then ignored.
  if (m->toolchain_download) {
    fill_record(m, toolchain_job, "");
    g_prep_job.toolchain_mode = mode;
    run_started(m, title,
                update ? "Downloading toolchain update\xE2\x80\xA6" : "Downloading portable cmake/clang\xE2\x80\xA6");
  } else if (m->toolchain_zip_path[0]) {
    fill_record(m, toolchain_job, "");
    // Overrides `mode` even for an update: with a zip, the archive decides what is installed. The
    // title still says whether it is an update.
    g_prep_job.toolchain_mode = 0;
    lm_copy(g_prep_job.toolchain_zip, m->toolchain_zip_path);
    run_started(m, title, "Installing toolchain from zip\xE2\x80\xA6");
  } else {
    lm_copy(m->job_error, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
  }
}

// Fills the record and shows the import as active, but creates no thread;
// launcher_model_start_pending_mod_import does that later. Refusals go to mod_notice rather than
// job_error.
void launcher_model_import_mod_resource(LauncherModel* m, const char* feature, const char* option,
                                        const char* resource, const char* source) {
  if (!m || m->job_active || !m->mod_provider || !m->mod_provider->slots[kZelvarModSlotImport]) return;
  // A patched ROM takes precedence over the selected image, except for the PlayStation profile,
  // which always uses media_path.
  const char* media = (!lm_is_psx(m) && m->settings.patched_rom_path[0]) ? m->settings.patched_rom_path : m->media_path;
  if (!media[0]) {
    lm_copy(m->mod_notice, "Select your game image before importing content.");
    return;
  }
  // The limits are the sizes of the record's buffers, including the terminator: a 95-character id
  // passes, one of 96 is refused. Without this check lm_copy would cut the text and the import
  // would work on a different id or path.
  if (!feature || !option || !resource || !source || !*source || std::strlen(feature) >= 96 ||
      std::strlen(option) >= 96 || std::strlen(resource) >= 96 || std::strlen(source) >= 1024 ||
      std::strlen(media) >= 512) {
    lm_copy(m->mod_notice, "The selected resource path is too long or invalid.");
    return;
  }
  fill_record(m, content_import, media);
  g_prep_job.import = reinterpret_cast<ZelvarLauncherCModImportFn>(m->mod_provider->slots[kZelvarModSlotImport]);
  g_prep_job.import_user = m->mod_provider->slots[0];
  lm_copy(g_prep_job.feature_id, feature);
  lm_copy(g_prep_job.option_id, option);
  lm_copy(g_prep_job.resource_id, resource);
  lm_copy(g_prep_job.source_path, source);
  lm_copy(g_prep_job.media_path, media);
  m->job_active = 1;
  m->job_anim_phase = 0.0f;
  m->job_progress = -1.0f;
  m->job_error[0] = '\0';
  lm_copy(m->job_title, "Importing game content");
  lm_copy(m->job_status, "Checking your files and preparing content...");
  // From here until the deferred start, polls find job_done unset and leave the job active, and
  // closing the model calls no cancel hook.
  g_prep_job.start_deferred = 1;
}

void launcher_model_start_pending_mod_import(LauncherModel* m) {
  // Does nothing unless this model's import is waiting, so it may be called repeatedly; the flag
  // cleared below keeps a second call from starting the job twice.
  if (!m || !m->job_active || g_prep_job.owner_model != m || !g_prep_job.start_deferred) return;
  m->job_error_shown[0] = '\0';
  m->job_error_revealed = 0;
  g_prep_job.start_deferred = 0;
  // create_thread reports in job_error; the text is copied because import messages are shown
  // through mod_notice.
  if (!create_thread(m)) lm_copy(m->mod_notice, m->job_error);
}

// Returns 1 on two successive calls for each new error, then 0. A new text sets the counter to 2;
// the first call lowers it to 1, the second to 0, and the third returns 0. The same text counts as
// new again only after job_error was seen empty or a job start cleared job_error_shown.
int launcher_model_setup_error_reveal(LauncherModel* m) {
  if (!m) return 0;
  if (!m->job_error[0]) {
    m->job_error_shown[0] = '\0';
    m->job_error_revealed = 0;
    return 0;
  }
  if (std::strcmp(m->job_error, m->job_error_shown) != 0) {
    lm_copy(m->job_error_shown, m->job_error);
    m->job_error_revealed = 2;
  }
  if (m->job_error_revealed >= 1) {
    --m->job_error_revealed;
    return 1;
  }
  return 0;
}
