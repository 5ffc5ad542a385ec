#pragma once
// The commit of the mod selection on a worker thread, for providers that ask
// for it (their async-commit marker set), and the background preparation of
// the chosen game media that tracks the provider's revision. Providers that
// leave the marker at 0 (this program's) are committed on the UI thread at
// PLAY and no thread is ever made.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "launcher/launcher_model.h"
#include "include/zelvar_launcher_c.h"

// Slots of the provider table the background commit uses (28 and 29 are the
// store's list of packages it could not load, 33 the quick switch).
// (user): changes whenever the content to prepare changes.
inline constexpr int kZelvarModSlotRevision = 31;
typedef uint64_t (*ZelvarLauncherCModRevisionFn)(void* user);
// (user, media path): 1 ready, 0 a commit is needed, anything else failed.
inline constexpr int kZelvarModSlotPrepare = 32;
typedef int (*ZelvarLauncherCModPrepareFn)(void* user, const char* media_path);
// (user, media path, report, report user): a commit that reports progress and
// stops when the report returns 0.
inline constexpr int kZelvarModSlotCommitProgress = 34;
typedef int (*ZelvarLauncherCModReportFn)(void* job, float fraction, const char* text);
typedef int (*ZelvarLauncherCModCommitProgressFn)(void* user, const char* media_path,
                                                  ZelvarLauncherCModReportFn report, void* report_user);

// Whether the provider asks for the background commit: the second 32-bit
// word of the flags slot.
bool launcher_mod_async_commit(const ZelvarLauncherCModProvider* provider);

struct LauncherModCommitJob {
  struct Snapshot {
    float fraction;
    char status[1024];
  };

  std::thread thread;
  std::atomic<bool> done{false};
  std::atomic<bool> cancel{false};
  std::mutex mutex;
  float fraction = -1.0f;  // guarded by mutex
  char status[1024] = {};  // guarded by mutex
  bool running = false;
  bool start_pending = false;
  bool ok = false;
  ZelvarLauncherCModCommitFn commit_fn = nullptr;
  ZelvarLauncherCModCommitProgressFn commit_progress_fn = nullptr;
  ZelvarLauncherCModErrorFn error_fn = nullptr;
  void* user = nullptr;
  std::string path;
  char error[1024] = {};

  void start(const char* media_path, const ZelvarLauncherCModProvider* provider);
  // The progress callback handed to the provider (worker thread).
  static int report(void* job, float fraction, const char* text);
  // The worker's body: the commit, then done.
  void work();
  // Makes the worker thread of a pending start.
  void launch_worker();
  // Joins a finished worker.
  void join();
  Snapshot snapshot();
};

struct LauncherModPreparation : LauncherModCommitJob {
  const ZelvarLauncherCModProvider* provider = nullptr;
  std::string observed_path;
  uint64_t observed_revision = 0;
  bool observed = false;
  bool launch_after = false;
  bool failed = false;
  char prep_error[1024] = {};
  bool close_requested = false;

  ~LauncherModPreparation();
  bool read_revision(const ZelvarLauncherCModProvider* provider, uint64_t* out);
  bool observe(const ZelvarLauncherCModProvider* provider, const char* media_path, uint64_t revision);
  // 1 content ready, 2 commit job started, 3 failed.
  int request(const ZelvarLauncherCModProvider* provider, const char* media_path, bool launch_after);
  void copy_error(const char* text);
};

// The one preparation of the running launcher loop (null outside it).
extern LauncherModPreparation* s_launch_commit;

// The commit on the UI thread, then the BIOS check again; false (with the
// reason in the status line) when play must not start.
bool mod_commit_launch(LauncherModel* model);
// PLAY's commit: true when play was requested (the model's exit request
// set), else whether a commit is running.
bool mod_play_commit(LauncherModel* model);
// The owner's duty at the top of a loop pass: a finished worker is joined
// and its outcome shown. Returns 1 when the launcher must quit now (the
// player closed it during the commit).
int mod_commit_collect(LauncherModel* model);
// The background watch, once per frame after drawing, when nothing else
// runs (the caller checks the screen state).
void mod_preparation_watch(LauncherModel* model);
