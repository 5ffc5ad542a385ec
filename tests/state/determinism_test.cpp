// A machine saved in the middle of everything and loaded into a fresh one
// runs on exactly as the machine that was never saved: our guest that keeps
// every device busy (GPU lists by DMA, MDEC decodes, SPU voices, root
// counters, pad polls, card writes, CD data reads and CD audio, which plays
// across the save) runs 600 frames straight; a second run is
// saved at frame 300 through the save-state poll, and a fresh machine loads
// that slot through the poll and runs to the end. Sound RAM, VRAM and RAM
// must be equal, byte for byte, at the guest's own end.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "base/env_switch.h"
#include "cdrom/cdrom_session.h"
#include "cdrom/spu.h"
#include "core/memory.h"
#include "gpu/gpu.h"
#include "input/memcard.h"
#include "input/sio.h"
#include "state/savestate.h"
#include "state/state_test_util.h"
#include "test_files.h"

using namespace state_test;

namespace {

constexpr int kSaveFrame = 300;
constexpr int kSlot = 3;

struct Report {
  uint32_t magic, frames, step, timer_sum, pad_ok, pad_sum, card_writes, card_sum, decodes, lists,
      spu_sum, cd_sectors, cd_sum, cd_irqs, cd_playing;
};

enum class Mode { kStraight, kSaveAt300, kLoadSlot };

struct Setup {
  Mode mode;
  std::string cards;
  std::string states;
  bool reference = false;
};

// The disc with a data track and two audio tracks.
std::string disc() { return std::string(KESTRALON_TEST_BINARY_DIR) + "/fixtures/disc/basic/tracks.cue"; }

// The reference models of the drive (the clock on our tape, the later
// drive, reference CD audio) are read from the environment by cdrom_init.
const char* const kDriveModels[][2] = {
    {"PSX_CD_READ_START_MODEL", "refcore-2.2.2-pipeline"},
    {"PSX_CD_TOC_SEEK_MODEL", "refcore-2.2.2"},
    {"PSX_CD_EXPLICIT_SEEK_MODEL", "refcore-2.2.2"},
    {"PSX_CD_DRIVE_MODEL", "refnext-1.32.1"},
    {"PSX_CD_CDDA_MODEL", "refcore-2.3"},
};

void drive_models(bool on) {
  const std::string tape = std::string(KESTRALON_TEST_BINARY_DIR) + "/fixtures/tapes/clock.tape";
  if (on) {
    ::setenv("PSX_CD_SOURCE_CLOCK_TAPE", tape.c_str(), 1);
    for (const auto& m : kDriveModels) ::setenv(m[0], m[1], 1);
  } else {
    ::unsetenv("PSX_CD_SOURCE_CLOCK_TAPE");
    for (const auto& m : kDriveModels) ::unsetenv(m[0]);
  }
  psx::env_cache_reset_for_tests();
}

// The devices of the session on the disc; with `reference` the drive's
// reference models and the SPU's reference timing model. The SPU's model
// follows the GPU/DMA model switch, whose GPU and DMA halves this build
// cannot run: the switch is set for the SPU's initialisation alone.
void start_machine(CPUState* cpu, bool reference) {
  start_devices(cpu, nullptr);
  if (reference) {
    ::setenv("PSX_GPU_DMA_MODEL", "refcore-2.2.2-bounded-linked-list", 1);
    psx::env_cache_reset_for_tests();
    spu_init();
    ::unsetenv("PSX_GPU_DMA_MODEL");
    psx::env_cache_reset_for_tests();
  }
  cdrom_init(disc().c_str());
}

int s_frames = 0;
Mode s_mode = Mode::kStraight;
std::vector<int16_t> s_audio;  // every frame the SPU put out, as the host pump takes it

void take_audio() {
  int16_t buf[2 * 1024];
  while (const uint32_t n = spu_output_pop(buf, 1024)) s_audio.insert(s_audio.end(), buf, buf + 2 * n);
}

void on_vblank() {
  ++s_frames;
  take_audio();
  if (s_mode == Mode::kSaveAt300 && s_frames == kSaveFrame) savestate_request_save(kSlot);
}

void after_init(CPUState* cpu, void* user) {
  const Setup& s = *static_cast<const Setup*>(user);
  start_machine(cpu, s.reference);
  memcard_init_slots(s.cards.c_str(), nullptr);
  sio_set_pad_connected(0, 1);
  sio_set_pad_type(0, static_cast<int>(SioPadType::analog), 0x10, 0x20, 0x30, 0x40);
  sio_set_pad_state_slot(0, 0xBFFF);
  s_frames = 0;
  s_mode = s.mode;
  s_audio.clear();
  gpu_set_vblank_callback(on_vblank);
  savestate_reset();
  savestate_configure(s.states.c_str(), bios(), kEntry, "scph1001", 0);
  if (s.mode == Mode::kLoadSlot) ASSERT_EQ(savestate_request_load(kSlot), 1);
}

struct Result {
  KtbRunResult run;
  Report report{};
  std::string ram, vram, spu_ram;
  std::vector<int16_t> audio;
};

// The last `n` samples of a run's sound.
std::vector<int16_t> tail(const Result& r, std::size_t n) {
  return std::vector<int16_t>(r.audio.end() - static_cast<long>(std::min(n, r.audio.size())), r.audio.end());
}

Result run(Mode mode, const std::string& cards, const std::string& states, bool reference = false) {
  Setup setup{mode, cards, states, reference};
  drive_models(reference);
  KtbRunOptions opt;
  opt.rom_path = guest("machine_busy.rom");
  opt.max_cycles = 1500ull * 564480ull;
  opt.after_init = after_init;
  opt.user = &setup;
  Result r;
  r.run = ktb_run_rom(opt);
  std::memcpy(&r.report, memory_get_ram_ptr() + 0x80000, sizeof r.report);
  r.ram = sha256(memory_get_ram_ptr(), memory_get_ram_bytes());
  r.vram = sha256(gpu_get_vram(), gpu_get_vram_bytes());
  r.spu_ram = sha256(spu_get_ram_ptr(), spu_get_ram_bytes());
  take_audio();
  r.audio = std::move(s_audio);
  gpu_set_vblank_callback(nullptr);
  savestate_reset();
  drive_models(false);
  // The run's cards live in the test's folder: unbound, so that later tests
  // in this process start without cards.
  memcard_init_slots("", nullptr);
  return r;
}

// The loaded machine's sound is the straight run's from the load on (the
// SPU's output ring starts empty there), CD audio included; the saved run
// sounds as the straight one throughout.
void expect_same_sound(const Result& straight, const Result& saved, const Result& loaded) {
  ASSERT_GT(loaded.audio.size(), 2u * 735u * 250u);
  EXPECT_TRUE(loaded.audio == tail(straight, loaded.audio.size()));
  EXPECT_TRUE(saved.audio == straight.audio);
}

void expect_finished(const Result& r, const char* what) {
  EXPECT_EQ(r.run.outcome, KtbOutcome::kBreak) << what << ": " << r.run.reason;
  EXPECT_EQ(r.run.break_code, 1) << what << ": step " << r.report.step << " frames " << r.report.frames
                                 << " outcome " << ktb_outcome_name(r.run.outcome);
  EXPECT_EQ(r.report.frames, 600u) << what;
  EXPECT_EQ(r.report.card_writes, 12u) << what;
  EXPECT_GT(r.report.decodes, 100u) << what;
  EXPECT_EQ(r.report.pad_ok, 600u) << what;
  EXPECT_GT(r.report.cd_sectors, 1000u) << what;
  EXPECT_GT(r.report.cd_playing, 40u) << what;
}

TEST(Determinism, ASavedAndReloadedMachineRunsOnAsTheStraightOne) {
  test_files::TempDir dir("determinism");
  const Result straight = run(Mode::kStraight, (dir / "cards_a").string(), (dir / "states_a").string());
  expect_finished(straight, "straight");

  testing::internal::CaptureStderr();
  const Result saved = run(Mode::kSaveAt300, (dir / "cards_b").string(), (dir / "states").string());
  const std::string save_log = testing::internal::GetCapturedStderr();
  expect_finished(saved, "saved at frame 300");
  ASSERT_NE(save_log.find("savestate: SAVED slot 3 @ pc="), std::string::npos) << save_log;

  testing::internal::CaptureStderr();
  const Result loaded = run(Mode::kLoadSlot, (dir / "cards_c").string(), (dir / "states").string());
  const std::string load_log = testing::internal::GetCapturedStderr();
  ASSERT_NE(load_log.find("savestate: LOADED slot 3 -> resuming pc="), std::string::npos) << load_log;
  expect_finished(loaded, "loaded");
  expect_same_sound(straight, saved, loaded);

  for (const Result* r : {&saved, &loaded}) {
    EXPECT_EQ(r->spu_ram, straight.spu_ram);
    EXPECT_EQ(r->vram, straight.vram);
    EXPECT_EQ(r->ram, straight.ram);
    EXPECT_EQ(r->report.timer_sum, straight.report.timer_sum);
    EXPECT_EQ(r->report.spu_sum, straight.report.spu_sum);
    EXPECT_EQ(r->report.cd_sum, straight.report.cd_sum);
    EXPECT_EQ(r->report.cd_irqs, straight.report.cd_irqs);
    EXPECT_EQ(r->run.cycles, straight.run.cycles);
  }
}

// The slot saved mid-activity, loaded into a fresh machine and written again:
// every section comes back byte for byte, compressed and raw.
struct Reload {
  std::string path;
  bool reference = false;
};

void load_and_compare(CPUState* cpu, void* user) {
  const Reload& reload = *static_cast<const Reload*>(user);
  start_machine(cpu, reload.reference);
  uint8_t* first = nullptr;
  std::size_t first_len = 0;
  ASSERT_EQ(boot_state_read_file(reload.path.c_str(), &first, &first_len), 1);
  const std::vector<uint8_t> file(first, first + first_len);
  std::free(first);
  ASSERT_EQ(boot_state_load_buffer(file.data(), file.size(), bios(), kEntry, cpu), 1);
  EXPECT_GT(spu_cd_snapshot_bytes(), 4u) << "CD audio was buffered for the SPU when it was saved";
  const std::vector<uint8_t> again = snapshot(false);
  Snap a = parse(file), b = parse(again);
  ASSERT_EQ(a.sections.size(), b.sections.size());
  for (std::size_t i = 0; i < a.sections.size(); ++i)
    EXPECT_EQ(a.sections[i].payload, b.sections[i].payload) << "section " << a.sections[i].id;
  EXPECT_EQ(again, file);
  const std::vector<uint8_t> raw = snapshot(true);
  ASSERT_EQ(load(raw), 1);
  EXPECT_EQ(snapshot(true), raw);
  if (reload.reference) {
    // The drive's section carries the clock, reference CD audio and
    // later-drive blocks, the SPU's its reference part.
    Snap r = parse(raw);
    ASSERT_NE(r.find(11), nullptr);
    ASSERT_NE(r.find(9), nullptr);
    EXPECT_EQ(r.find(11)->payload.size(), 23770u + 61u + 76u + 4748u + 32u);
    EXPECT_EQ(r.find(9)->payload.size(), 5433u);
    // One bad field in a reference block refuses the whole snapshot, and
    // the machine stays as it was.
    struct Bad {
      const char* what;
      uint32_t id;
      std::size_t at;
      uint8_t value;
    };
    const Bad bad[] = {
        {"the clock's pipeline phase", 11, 23770 + 59 + 68, 2},
        {"reference CD audio warm-up", 11, 23770 + 59 + 76 + 16, 3},
        {"the later drive's reset phase", 11, 23770 + 59 + 76 + 4748 + 24, 4},
        {"the SPU part's magic", 9, 3312, 'X'},
    };
    for (const Bad& b : bad) {
      Snap t = parse(raw);
      t.find(b.id)->payload[b.at] = b.value;
      EXPECT_EQ(load(build(t)), 0) << b.what;
      EXPECT_TRUE(snapshot(true) == raw) << b.what;
    }
  }
}

void write_load_write(const std::string& dir, bool reference) {
  testing::internal::CaptureStderr();
  run(Mode::kSaveAt300, dir + "/cards", dir + "/states", reference);
  testing::internal::GetCapturedStderr();
  Reload reload{dir + "/states/scph1001/state_80010000_slot03.pst", reference};
  drive_models(reference);
  KtbRunOptions opt;
  opt.rom_path = guest("machine_busy.rom");
  opt.max_cycles = 1;
  opt.after_init = load_and_compare;
  opt.user = &reload;
  testing::internal::CaptureStderr();
  ktb_run_rom(opt);
  testing::internal::GetCapturedStderr();
  drive_models(false);
}

TEST(Determinism, WriteLoadWriteMidActivityGivesTheSameSections) {
  test_files::TempDir dir("midactivity");
  write_load_write(dir.path().string(), false);
}

// The same with the drive's reference models (the clock on a tape written by
// our tape writer, the later drive, reference CD audio) and the SPU's
// reference timing model: the guest's CD audio plays across the save.
TEST(Determinism, WithTheReferenceModelsASavedMachineRunsOnAsTheStraightOne) {
  test_files::TempDir dir("determinism-reference");
  const std::string d = dir.path().string();
  const Result straight = run(Mode::kStraight, d + "/cards_a", d + "/states_a", true);
  EXPECT_EQ(straight.run.break_code, 1) << "step " << straight.report.step << " " << straight.run.reason;
  EXPECT_EQ(straight.report.frames, 600u);
  EXPECT_GT(straight.report.cd_sectors, 1000u);
  EXPECT_GT(straight.report.cd_playing, 10u);

  testing::internal::CaptureStderr();
  const Result saved = run(Mode::kSaveAt300, d + "/cards_b", d + "/states", true);
  const std::string save_log = testing::internal::GetCapturedStderr();
  ASSERT_NE(save_log.find("savestate: SAVED slot 3 @ pc="), std::string::npos) << save_log;

  testing::internal::CaptureStderr();
  const Result loaded = run(Mode::kLoadSlot, d + "/cards_c", d + "/states", true);
  const std::string load_log = testing::internal::GetCapturedStderr();
  ASSERT_NE(load_log.find("savestate: LOADED slot 3 -> resuming pc="), std::string::npos) << load_log;

  expect_same_sound(straight, saved, loaded);
  for (const Result* r : {&saved, &loaded}) {
    EXPECT_EQ(r->run.break_code, 1);
    EXPECT_EQ(r->spu_ram, straight.spu_ram);
    EXPECT_EQ(r->vram, straight.vram);
    EXPECT_EQ(r->ram, straight.ram);
    EXPECT_EQ(r->report.spu_sum, straight.report.spu_sum);
    EXPECT_EQ(r->report.cd_sum, straight.report.cd_sum);
    EXPECT_EQ(r->report.cd_irqs, straight.report.cd_irqs);
    EXPECT_EQ(r->run.cycles, straight.run.cycles);
  }
}

TEST(Determinism, WithTheReferenceModelsWriteLoadWriteGivesTheSameSections) {
  test_files::TempDir dir("midactivity-reference");
  write_load_write(dir.path().string(), true);
}

}  // namespace
