// The background commit of the mod selection against an asynchronous
// provider of our own: progress snapshots, cancellation (also when the
// commit wins the race), failures and exceptions, the synchronous path of
// providers without the marker, and the preparation watch.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "launcher/launcher_mod_commit.h"

namespace {

// The provider: its commit waits for the test's go-ahead, then does what
// the test asked for.
struct AsyncProvider {
  // ReportUntilStopped fails once a report is answered with 0. SucceedAfterCancel returns success
  // if the first report was answered with 1, whatever has happened since.
  enum class Ending { Succeed, Fail, Throw, ThrowOther, ReportUntilStopped, SucceedAfterCancel };
  Ending ending = Ending::Succeed;
  float fraction = 0.5f;
  const char* text = "Unpacking";
  std::string error = "provider says no";
  // As the watch test uses it: 1 is ready with nothing to commit, 0 asks for a commit, and another
  // value is a failure.
  int prepare_result = 0;
  bool prepare_throws = false;
  uint64_t revision = 7;
  // Plain ints, though commits may be raised on the worker. The tests read it after a synchronous
  // commit or after wait_done().
  int commits = 0, prepares = 0;

  // Guards reported and go, the two flags of the handshake between the test and the worker.
  std::mutex mutex;
  std::condition_variable cv;
  bool reported = false, go = false;
  ZelvarLauncherCModProvider table{};

  // go stays set, so this may come before the commit starts waiting, and calling it again does no
  // harm. The fixture's destructor relies on both.
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    go = true;
    cv.notify_all();
  }
  // Returns once the provider's first report has come back, so a snapshot taken afterwards
  // contains that report.
  void wait_reported() {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [this] { return reported; });
  }
};

int commit_progress(void* user, const char*, ZelvarLauncherCModReportFn report, void* job) {
  auto* p = static_cast<AsyncProvider*>(user);
  ++p->commits;
  // The answer is kept because it dates from before the test can cancel: tests wait for reported,
  // which is set further down.
  const int first = report(job, p->fraction, p->text);
  {
    // The inner block gives the mutex back before the ending runs. An ending that keeps reporting
    // would otherwise hold up release().
    std::unique_lock<std::mutex> lock(p->mutex);
    p->reported = true;
    p->cv.notify_all();
    p->cv.wait(lock, [p] { return p->go; });
  }
  switch (p->ending) {
    case AsyncProvider::Ending::Succeed: return 1;
    case AsyncProvider::Ending::Fail: return 0;
    case AsyncProvider::Ending::Throw: throw std::runtime_error("disk full while unpacking");
    // An int carries no what() text, so the worker needs a handler for any type and a message of
    // its own.
    case AsyncProvider::Ending::ThrowOther: throw 42;
    case AsyncProvider::Ending::ReportUntilStopped:
      while (report(job, 0.9f, "still going")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return 0;
    case AsyncProvider::Ending::SucceedAfterCancel: return first == 1 ? 1 : 0;
  }
  return 0;
}
// The commit without progress does not wait for release(), and each ending but Fail counts as
// success.
int commit(void* user, const char*) {
  auto* p = static_cast<AsyncProvider*>(user);
  ++p->commits;
  return p->ending == AsyncProvider::Ending::Fail ? 0 : 1;
}
// The pointer leads into the provider's string and holds until that string is changed or
// destroyed.
const char* error(void* user) { return static_cast<AsyncProvider*>(user)->error.c_str(); }
int prepare(void* user, const char*) {
  auto* p = static_cast<AsyncProvider*>(user);
  ++p->prepares;
  // Thrown after the count, so prepares includes the attempts that fail.
  if (p->prepare_throws) throw std::runtime_error("cannot read the media");
  return p->prepare_result;
}
uint64_t revision(void* user) { return static_cast<AsyncProvider*>(user)->revision; }

// The slots are untyped, so a function with the wrong signature would still compile here. Slot 0
// holds the pointer that each callback gets back as user.
void fill(AsyncProvider* p, bool async, bool with_progress, bool with_watch) {
  void** s = p->table.slots;
  s[0] = p;
  s[kZelvarModSlotCommit] = reinterpret_cast<void*>(&commit);
  s[kZelvarModSlotError] = reinterpret_cast<void*>(&error);
  if (with_progress) s[kZelvarModSlotCommitProgress] = reinterpret_cast<void*>(&commit_progress);
  if (with_watch) {
    s[kZelvarModSlotPrepare] = reinterpret_cast<void*>(&prepare);
    s[kZelvarModSlotRevision] = reinterpret_cast<void*>(&revision);
  }
  // The marker sits in bit 32 of the slot: async gives 0x100000000, otherwise 0. The shift needs a
  // 64-bit uintptr_t.
  s[kZelvarModSlotFlags] = reinterpret_cast<void*>(static_cast<uintptr_t>(async ? 1 : 0) << 32);
}

// Members are destroyed in reverse order, so the provider goes last, after the model that points
// to its table. The global s_launch_commit has room for one fixture at a time, hence the separate
// blocks in the cancel test.
struct Fixture {
  AsyncProvider provider;
  std::unique_ptr<LauncherModel> model{new LauncherModel()};
  LauncherModPreparation preparation;
  Fixture(bool async, bool with_progress, bool with_watch = false) {
    fill(&provider, async, with_progress, with_watch);
    model->mod_provider = &provider.table;
    model->media_selected = 1;
    std::snprintf(model->media_path, sizeof model->media_path, "/d/game.cue");
    s_launch_commit = &preparation;
  }
  // The order matters: a worker still waiting for go would make join() wait forever, so release()
  // comes first. The global is cleared once no worker is left.
  ~Fixture() {
    provider.release();
    preparation.join();
    s_launch_commit = nullptr;
  }
  // One pass of the owner's loop: the worker is made after the frame.
  void after_frame() {
    if (preparation.start_pending) preparation.launch_worker();
  }
  // The acquire load is there so that what the worker wrote before setting done can be read
  // afterwards without a lock.
  void wait_done() {
    while (!preparation.done.load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

TEST(ModCommitJob, ProvidersWithoutTheMarkerCommitOnTheUiThread) {
  // The progress slot is filled but the marker is missing. Were commit_progress called here, it
  // would wait on this very thread for a release() that cannot come, so passing also shows that
  // the plain commit was used.
  Fixture f(false, true);
  EXPECT_TRUE(mod_play_commit(f.model.get()));
  EXPECT_EQ(f.model->exit_request, 1);
  EXPECT_EQ(f.provider.commits, 1);
  EXPECT_FALSE(f.preparation.running);
  EXPECT_FALSE(f.preparation.start_pending);
  EXPECT_FALSE(f.preparation.thread.joinable());

  // The first commit left this at 1. Without the reset the last check could not tell whether the
  // failure asked for an exit.
  f.model->exit_request = 0;
  f.provider.ending = AsyncProvider::Ending::Fail;
  EXPECT_FALSE(mod_play_commit(f.model.get()));
  EXPECT_STREQ(f.model->mod_notice, "provider says no");
  EXPECT_EQ(f.model->view, 4);
  EXPECT_EQ(f.model->exit_request, 0);
}

TEST(ModCommitJob, ProgressSnapshotsAndTheOutcome) {
  // A fraction outside 0 to 1 is shown as -1, so 1.5 and -0.25 both become indeterminate while
  // their text is kept. NaN compares false with everything, so a check that merely looks for too
  // small or too large would let it through. A null text becomes an empty status.
  struct Case {
    float fraction;
    const char* text;
    float shown;
    const char* status;
  } cases[] = {{0.5f, "Unpacking", 0.5f, "Unpacking"}, {1.5f, "Too far", -1.0f, "Too far"},
               {-0.25f, nullptr, -1.0f, ""}, {std::nanf(""), "x", -1.0f, "x"}};
  for (const Case& c : cases) {
    Fixture f(true, true);
    f.provider.fraction = c.fraction;
    f.provider.text = c.text;
    // True means started as well as finished, so exit_request is what tells the two apart.
    EXPECT_TRUE(mod_play_commit(f.model.get()));  // running
    EXPECT_EQ(f.model->exit_request, 0);
    EXPECT_EQ(f.preparation.snapshot().fraction, -1.0f) << "indeterminate until the first report";
    // Without this pass no worker exists and wait_reported() would block for good.
    f.after_frame();
    f.provider.wait_reported();
    const LauncherModCommitJob::Snapshot snap = f.preparation.snapshot();
    EXPECT_EQ(snap.fraction, c.shown) << c.fraction;
    EXPECT_STREQ(snap.status, c.status);
    // The worker is held at the handshake here, so this collect has to come back empty-handed
    // without waiting for it.
    EXPECT_EQ(mod_commit_collect(f.model.get()), 0);
    EXPECT_TRUE(f.preparation.running) << "nothing is collected before the worker is done";
    f.provider.release();
    f.wait_done();
    EXPECT_EQ(mod_commit_collect(f.model.get()), 0);
    EXPECT_FALSE(f.preparation.running);
    EXPECT_EQ(f.model->exit_request, 1) << "play follows a successful commit asked for by PLAY";
  }
}

TEST(ModCommitJob, FailuresAndExceptionsReachTheStatusLine) {
  struct Case {
    AsyncProvider::Ending ending;
    const char* error;
    const char* shown;
  } cases[] = {{AsyncProvider::Ending::Fail, "provider says no", "provider says no"},
               {AsyncProvider::Ending::Fail, "", "The mod operation failed."},
               {AsyncProvider::Ending::Throw, "", "disk full while unpacking"},
               {AsyncProvider::Ending::ThrowOther, "", "The mod operation raised an exception."}};
  for (const Case& c : cases) {
    Fixture f(true, true);
    f.provider.ending = c.ending;
    f.provider.error = c.error;
    // Let go before the commit starts, so the worker runs straight through to its ending.
    f.provider.release();
    mod_play_commit(f.model.get());
    f.after_frame();
    f.wait_done();
    mod_commit_collect(f.model.get());
    EXPECT_STREQ(f.model->mod_notice, c.shown);
    EXPECT_EQ(f.model->view, 4);
    EXPECT_EQ(f.model->exit_request, 0);
  }
}

TEST(ModCommitJob, CancelStopsThePlayButACommitThatWonIsReported) {
  {
    Fixture f(true, true);
    f.provider.ending = AsyncProvider::Ending::ReportUntilStopped;
    mod_play_commit(f.model.get());
    f.after_frame();
    f.provider.wait_reported();
    // Stored before release(), so the cancel is already in place when the provider goes on. The
    // other order would leave the outcome to timing.
    f.preparation.cancel.store(true, std::memory_order_release);  // the dialog's Cancel
    f.provider.release();
    f.wait_done();
    mod_commit_collect(f.model.get());
    EXPECT_STREQ(f.model->mod_notice, "Preparation canceled.");
    EXPECT_EQ(f.model->exit_request, 0);
  }
  {
    // The provider had finished its work when the cancel came.
    Fixture f(true, true);
    // The first report was answered with 1 before the cancel, so the provider returns success
    // although cancel is set by then.
    f.provider.ending = AsyncProvider::Ending::SucceedAfterCancel;
    mod_play_commit(f.model.get());
    f.after_frame();
    f.provider.wait_reported();
    f.preparation.cancel.store(true, std::memory_order_release);
    f.provider.release();
    f.wait_done();
    mod_commit_collect(f.model.get());
    EXPECT_STREQ(f.model->mod_notice, "Preparation finished before it could be canceled.");
    EXPECT_EQ(f.model->exit_request, 0) << "play does not follow a canceled start";
  }
  {
    // Closing during a commit that cannot be canceled: it runs to its end,
    // then the launcher quits without showing the outcome.
    Fixture f(true, false);
    mod_play_commit(f.model.get());
    // With no progress function there is no report whose answer could tell the provider to stop,
    // so the commit has to be waited for.
    EXPECT_EQ(f.preparation.commit_progress_fn, nullptr);
    f.preparation.close_requested = true;
    f.after_frame();
    f.wait_done();
    // 1 tells the owner's loop to quit. The collects checked in the progress test return 0, even
    // the one that asks for play.
    EXPECT_EQ(mod_commit_collect(f.model.get()), 1);
    EXPECT_EQ(f.provider.commits, 1);
  }
}

TEST(ModCommitJob, TheWatchPreparesOncePerChangeAndKeepsAFailure) {
  Fixture f(true, false, true);
  f.provider.prepare_result = 1;  // ready: nothing to commit
  mod_preparation_watch(f.model.get());
  mod_preparation_watch(f.model.get());
  EXPECT_EQ(f.provider.prepares, 1) << "the same revision is not prepared twice";
  f.provider.revision = 8;
  mod_preparation_watch(f.model.get());
  EXPECT_EQ(f.provider.prepares, 2);

  // A failure by exception is not retried for the same media, but PLAY does.
  f.provider.prepare_throws = true;
  f.provider.revision = 9;
  mod_preparation_watch(f.model.get());
  EXPECT_TRUE(f.preparation.failed);
  EXPECT_STREQ(f.model->mod_notice, "cannot read the media");
  // A new revision alone does not lift the failed mark, so the count stays at 3.
  f.provider.revision = 10;
  mod_preparation_watch(f.model.get());
  EXPECT_EQ(f.provider.prepares, 3);
  f.provider.prepare_throws = false;
  // PLAY prepares again despite the mark. The result is 1, so there is nothing to commit and
  // exit_request is set at once.
  EXPECT_TRUE(mod_play_commit(f.model.get()));
  EXPECT_EQ(f.provider.prepares, 4);
  EXPECT_EQ(f.model->exit_request, 1);

  // Any other result is a failure shown without the failed mark.
  f.model->exit_request = 0;
  // That the watch prepares for revision 11 also shows that the successful PLAY lifted the failed
  // mark.
  f.provider.prepare_result = 3;
  f.provider.revision = 11;
  mod_preparation_watch(f.model.get());
  EXPECT_FALSE(f.preparation.failed);
  EXPECT_STREQ(f.model->mod_notice, "provider says no");
  mod_preparation_watch(f.model.get());
  EXPECT_EQ(f.provider.prepares, 5) << "retried only when the revision changes";

  // A commit needed: the job starts in the background, play does not follow.
  f.provider.prepare_result = 0;
  f.provider.revision = 12;
  mod_preparation_watch(f.model.get());
  EXPECT_TRUE(f.preparation.running);
  f.after_frame();
  f.wait_done();
  mod_commit_collect(f.model.get());
  EXPECT_EQ(f.model->exit_request, 0);
  // The notice left by the failure above is gone after a successful commit.
  EXPECT_EQ(f.model->mod_notice[0], '\0');
}

}  // namespace

// The model's new-card operation, which these tests never reach, writes
// no file here.
int zelvarui_memcard_format_file_why(const char*, std::string* why) {
  if (why) *why = "not in this test";
  return -1;
}
