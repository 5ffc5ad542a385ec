// The launcher model's preparation job: host operations on the job thread,
// polled once per "frame" by the test as the launcher's UI thread would.
// Built with ThreadSanitizer: the record shared with the job thread must be
// touched only as the lock allows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "launcher/launcher_model.h"

namespace {

// The fakes run on the job thread while the test sets these from its own, so they are atomics.
// They live as long as the program does, which is why SetUp puts them back before each test.
std::atomic<int> s_gate{0};          // 1 lets a blocking fake return
std::atomic<int> s_cancelled{0};
// Holds -1 until ensure() runs, so a 2 read later proves that the host callback was reached and
// with which mode.
std::atomic<int> s_ensure_mode{-1};

// Returns the disc path itself as the prepared output, so a test can expect the path it passed in
// to turn up again in media_path.
int generate_ok(const char* disc, char* out, size_t out_size, char*, size_t, ZelvarLauncherCProgressFn progress,
                void* user) {
  progress(user, 0.5f, "Generating");
  std::snprintf(out, out_size, "%s", disc);
  return 1;
}

// Claims success with an empty output path. The model has to take that for a failure, since there
// is nothing it could go on with.
int generate_empty(const char*, char* out, size_t, char*, size_t, ZelvarLauncherCProgressFn, void*) {
  out[0] = '\0';
  return 1;
}

int rebuild_ok(const char*, char* out, size_t out_size, char*, size_t, ZelvarLauncherCProgressFn progress,
               void* user) {
  // A negative fraction means that the step cannot tell how far it is.
  progress(user, -1.0f, "Linking");
  std::snprintf(out, out_size, "/build-release/marrowhelm");
  return 1;
}

// Runs until the gate opens or the job is cancelled.
int rebuild_blocks(const char*, char* out, size_t out_size, char* error, size_t error_size,
                   ZelvarLauncherCProgressFn, void*) {
  while (!s_gate.load() && !s_cancelled.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Cancellation is looked at after the loop and before the success path, so a cancel wins even
  // when the gate has been opened too.
  if (s_cancelled.load()) {
    std::snprintf(error, error_size, "cancelled");
    return 0;
  }
  std::snprintf(out, out_size, "/build-release/marrowhelm");
  return 1;
}

// Has one text buffer where the other steps have an output and an error. What it writes there is
// expected back in job_error.
int bios_fails(const char*, char* message, size_t size, ZelvarLauncherCProgressFn, void*) {
  std::snprintf(message, size, "builder exited 3");
  return 0;
}

int ensure(int32_t mode, const char*, char*, size_t, ZelvarLauncherCProgressFn, void*) {
  s_ensure_mode = mode;
  return 1;
}

int toolchain_present() { return 1; }

// A host that offers every step and succeeds in each. A test changes its own copy before
// launcher_model_init, so one test's changes do not reach another.
ZelvarLauncherCGameInfo setup_info() {
  ZelvarLauncherCGameInfo info{};
  info.platform_name = "PLAYSTATION";
  info.player_count = 2;
  info.setup_host_attached = 1;
  info.build_available = 1;
  info.generate = generate_ok;
  info.rebuild = rebuild_ok;
  info.rebuild_offered = 1;
  info.relaunch_after_rebuild = 1;
  // The tests compare job_status with these two texts byte for byte, so a change here has to be
  // made there as well.
  info.rebuild_busy_text = "Building\xE2\x80\xA6";
  info.rebuild_done_text = "Build complete \xE2\x80\x94 restarting\xE2\x80\xA6";
  info.toolchain_ready = toolchain_present;
  info.toolchain_ensure = ensure;
  info.persist_sidecars = 1;  // no sidecar files: the host callbacks only
  return info;
}

// Polls as the frame loop does until no job runs (or `frames` pass).
void run_frames(LauncherModel* m, int frames = 100000) {
  // The bound keeps a stuck job from looping forever: 100000 passes of at least 200 microseconds
  // are 20 seconds or more, after which the caller's expectations fail.
  for (int i = 0; i < frames && m->job_active; ++i) {
    launcher_model_poll_prepare_disc(m);
    if (m->job_active) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

class Jobs : public ::testing::Test {
 protected:
  void SetUp() override {
    s_gate = 0;
    s_cancelled = 0;
    s_ensure_mode = -1;
    // The hook is set without naming a model, so the one installed by CloseCancelsAndWaits could
    // otherwise still be there for the next test.
    launcher_model_set_job_cancel(nullptr);
  }
  // Runs after each test body and before the fixture frees m, so a job still running is ended
  // while its model exists. A test that closed the model itself closes it a second time here.
  void TearDown() override { launcher_model_close(m.get()); }
  std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
};

TEST_F(Jobs, GenerateThenRebuildAsksForTheRelaunch) {
  ZelvarLauncherCGameInfo info = setup_info();
  launcher_model_init(m.get(), nullptr, &info, nullptr);
  launcher_model_start_prepare_disc(m.get(), "/discs/demo.cue");
  ASSERT_EQ(m->job_active, 1);
  // Starting again while one runs does nothing.
  launcher_model_start_rebuild(m.get());
  // The disc preparation is followed by the rebuild in the same poll.
  bool saw_rebuild_text = false;
  // Written out instead of calling run_frames because the status has to be looked at between
  // polls. The loop goes on past the disc step only if the poll that ends it leaves job_active set
  // for the rebuild.
  for (int i = 0; i < 100000 && m->job_active; ++i) {
    launcher_model_poll_prepare_disc(m.get());
    if (m->job_active && std::strcmp(m->job_status, "Building\xE2\x80\xA6") == 0) saw_rebuild_text = true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  EXPECT_TRUE(saw_rebuild_text);
  EXPECT_STREQ(m->job_status, "Build complete \xE2\x80\x94 restarting\xE2\x80\xA6");
  // 3 is the request expected when the rebuild succeeds and relaunch_after_rebuild is set.
  EXPECT_EQ(m->exit_request, 3);
  EXPECT_EQ(m->setup_generated, 1);
  EXPECT_STREQ(m->setup_built_output, "/build-release/marrowhelm");
  EXPECT_STREQ(m->media_path, "/discs/demo.cue");
}

TEST_F(Jobs, PrepareWithoutOutputFails) {
  ZelvarLauncherCGameInfo info = setup_info();
  info.generate = generate_empty;
  launcher_model_init(m.get(), nullptr, &info, nullptr);
  launcher_model_start_prepare_disc(m.get(), "/discs/demo.cue");
  run_frames(m.get());
  EXPECT_STREQ(m->job_error, "Disc prepare failed.");
  // The call changes what the next one returns: a new error gives 1 twice, then 0. An extra call
  // before these lines would shift the sequence.
  EXPECT_EQ(launcher_model_setup_error_reveal(m.get()), 1);
  EXPECT_EQ(launcher_model_setup_error_reveal(m.get()), 1);
  EXPECT_EQ(launcher_model_setup_error_reveal(m.get()), 0);
}

TEST_F(Jobs, ProgressWithoutFractionKeepsTheBar) {
  ZelvarLauncherCGameInfo info = setup_info();
  info.rebuild = rebuild_blocks;
  launcher_model_init(m.get(), nullptr, &info, nullptr);
  // Gives the rebuild its disc without running the preparation first, so the job under test is the
  // rebuild alone.
  launcher_model_set_rom(m.get(), "/discs/demo.cue");
  launcher_model_start_rebuild(m.get());
  ASSERT_EQ(m->job_active, 1);
  launcher_model_poll_prepare_disc(m.get());
  // rebuild_blocks reports no progress and the gate is still shut, so this poll surely meets a
  // running job whose fraction is still the starting -1.
  EXPECT_FLOAT_EQ(m->job_progress, -1.0f);
  // Opened after the check above. Opened earlier, the job might have finished by then.
  s_gate = 1;
  run_frames(m.get());
  EXPECT_EQ(m->exit_request, 3);
}

TEST_F(Jobs, FailedBiosJobRestoresThePreviousBios) {
  ZelvarLauncherCGameInfo info = setup_info();
  info.bios_choice_offered = 1;
  info.bios_prepare = bios_fails;
  ZelvarLauncherCSettings s{};
  std::snprintf(s.bios_path, sizeof s.bios_path, "/old.bin");
  launcher_model_init(m.get(), &s, &info, nullptr);
  // Sets up by hand the state of a BIOS change waiting for its job: the old path is remembered,
  // the new one is already in the settings.
  std::snprintf(m->bios_previous_path, sizeof m->bios_previous_path, "/old.bin");
  std::snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "/new.bin");
  m->bios_regen_pending = 1;
  m->bios_regen_from_setup = 1;
  // Closed beforehand, so that setup_open being 1 at the end shows that the failed job opened it
  // again.
  m->setup_open = 0;
  launcher_model_begin_bios_prepare(m.get());
  run_frames(m.get());
  EXPECT_STREQ(m->settings.bios_path, "/old.bin");
  EXPECT_STREQ(m->job_error, "builder exited 3");
  EXPECT_EQ(m->setup_open, 1);
  EXPECT_EQ(m->toolchain_step, 1);
}

TEST_F(Jobs, ToolchainStep) {
  ZelvarLauncherCGameInfo info = setup_info();
  launcher_model_init(m.get(), nullptr, &info, nullptr);
  // Present, no update: no job.
  launcher_model_start_ensure_toolchain(m.get());
  EXPECT_EQ(m->job_active, 0);
  EXPECT_STREQ(m->job_status, "Using existing portable toolchain.");
  // An update pending downloads with mode 2.
  m->toolchain_update_available = 1;
  launcher_model_start_ensure_toolchain(m.get());
  run_frames(m.get());
  EXPECT_EQ(s_ensure_mode.load(), 2);
  EXPECT_STREQ(m->job_status, "Build tools ready \xE2\x80\x94 continue with BIOS and disc.");
  // Neither download nor archive.
  m->toolchain_present_flag = 0;
  m->toolchain_download = 0;
  m->toolchain_ready = nullptr;
  launcher_model_start_ensure_toolchain(m.get());
  EXPECT_STREQ(m->job_error, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
  EXPECT_EQ(launcher_model_can_advance_toolchain(m.get()), 0);
}

TEST_F(Jobs, ContentImportChecksItsTexts) {
  ZelvarLauncherCModProvider provider{};
  // The unary plus turns the lambda into a plain function pointer, which the cast to void* needs.
  // The cast also hides the signature from the compiler, so the ten parameters must be kept in
  // step with the slot's type by hand.
  provider.slots[kZelvarModSlotImport] = reinterpret_cast<void*>(+[](void*, const char*, const char*, const char*,
                                                                     const char*, const char*, ZelvarLauncherCProgressFn,
                                                                     void*, char*, size_t) { return 1; });
  ZelvarLauncherCGameInfo info = setup_info();
  info.mod_provider = &provider;
  launcher_model_init(m.get(), nullptr, &info, nullptr);
  launcher_model_import_mod_resource(m.get(), "f", "o", "r", "/src");
  EXPECT_STREQ(m->mod_notice, "Select your game image before importing content.");
  launcher_model_set_rom(m.get(), "/discs/demo.cue");
  // With its terminator this id needs 97 bytes. It must be refused with a notice, not cut short,
  // since a shortened id could name another resource.
  const std::string long_id(96, 'x');
  launcher_model_import_mod_resource(m.get(), "f", "o", long_id.c_str(), "/src");
  EXPECT_STREQ(m->mod_notice, "The selected resource path is too long or invalid.");
  // The same call with a short id starts a job, so the two refusals above left nothing behind that
  // blocks an import.
  launcher_model_import_mod_resource(m.get(), "f", "o", "r", "/src");
  ASSERT_EQ(m->job_active, 1);
  launcher_model_start_pending_mod_import(m.get());
  run_frames(m.get());
  EXPECT_STREQ(m->mod_notice, "Content imported. Changes apply on PLAY.");
}

// Closing the launcher while a job runs ends the host step's children and
// waits for the thread: nothing of the job outlives the launcher.
TEST_F(Jobs, CloseCancelsAndWaits) {
  ZelvarLauncherCGameInfo info = setup_info();
  info.rebuild = rebuild_blocks;
  launcher_model_init(m.get(), nullptr, &info, nullptr);
  launcher_model_set_rom(m.get(), "/discs/demo.cue");
  // The gate stays at 0, so this hook is the one way out of rebuild_blocks. If close waited for
  // the thread before calling it, the test would hang.
  launcher_model_set_job_cancel(+[]() { s_cancelled = 1; });
  launcher_model_start_rebuild(m.get());
  ASSERT_EQ(m->job_active, 1);
  launcher_model_close(m.get());
  EXPECT_EQ(s_cancelled.load(), 1);
  EXPECT_EQ(m->job_active, 0);
}

}  // namespace

// The blank-card writer the model calls (the real one writes through the
// memory-card code, which this thread test does not need).
int zelvarui_memcard_format_file_why(const char*, std::string* why) {
  if (why) *why = "not in this test";
  return -1;
}
