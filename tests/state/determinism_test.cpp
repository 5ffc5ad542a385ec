// A machine saved in the middle of everything and loaded into a fresh one
// runs on exactly as the machine that was never saved: our guest that keeps
// every device busy (GPU lists by DMA, MDEC decodes, SPU voices, root
// counters, pad polls, card writes, CD data reads and CD audio, which plays
// across the save) runs 600 frames straight; a second run is
// saved at frame 300 through the save-state poll, and a fresh machine loads
// that slot through the poll and runs to the end. Sound RAM, VRAM and RAM
// must be equal, byte for byte, at the guest's own end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
};

// The disc with a data track and two audio tracks.
std::string disc() { return std::string(KESTRALON_TEST_BINARY_DIR) + "/fixtures/disc/basic/tracks.cue"; }

int s_frames = 0;
Mode s_mode = Mode::kStraight;

void on_vblank() {
  ++s_frames;
  if (s_mode == Mode::kSaveAt300 && s_frames == kSaveFrame) savestate_request_save(kSlot);
}

void after_init(CPUState* cpu, void* user) {
  const Setup& s = *static_cast<const Setup*>(user);
  start_devices(cpu, nullptr);
  cdrom_init(disc().c_str());
  memcard_init_slots(s.cards.c_str(), nullptr);
  sio_set_pad_connected(0, 1);
  sio_set_pad_type(0, static_cast<int>(SioPadType::analog), 0x10, 0x20, 0x30, 0x40);
  sio_set_pad_state_slot(0, 0xBFFF);
  s_frames = 0;
  s_mode = s.mode;
  gpu_set_vblank_callback(on_vblank);
  savestate_reset();
  savestate_configure(s.states.c_str(), bios(), kEntry, "scph1001", 0);
  if (s.mode == Mode::kLoadSlot) ASSERT_EQ(savestate_request_load(kSlot), 1);
}

struct Result {
  KtbRunResult run;
  Report report{};
  std::string ram, vram, spu_ram;
};

Result run(Mode mode, const std::string& cards, const std::string& states) {
  Setup setup{mode, cards, states};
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
  gpu_set_vblank_callback(nullptr);
  savestate_reset();
  return r;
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
void load_and_compare(CPUState* cpu, void* user) {
  const std::string& path = *static_cast<const std::string*>(user);
  start_devices(cpu, nullptr);
  cdrom_init(disc().c_str());
  uint8_t* first = nullptr;
  std::size_t first_len = 0;
  ASSERT_EQ(boot_state_read_file(path.c_str(), &first, &first_len), 1);
  const std::vector<uint8_t> file(first, first + first_len);
  std::free(first);
  ASSERT_EQ(boot_state_load_buffer(file.data(), file.size(), bios(), kEntry, cpu), 1);
  EXPECT_GT(spu_cd_snapshot_bytes(), 4u) << "CD audio was buffered for the SPU when it was saved";
  const std::vector<uint8_t> again = snapshot(false);
  const Snap a = parse(file), b = parse(again);
  ASSERT_EQ(a.sections.size(), b.sections.size());
  for (std::size_t i = 0; i < a.sections.size(); ++i)
    EXPECT_EQ(a.sections[i].payload, b.sections[i].payload) << "section " << a.sections[i].id;
  EXPECT_EQ(again, file);
  const std::vector<uint8_t> raw = snapshot(true);
  ASSERT_EQ(load(raw), 1);
  EXPECT_EQ(snapshot(true), raw);
}

TEST(Determinism, WriteLoadWriteMidActivityGivesTheSameSections) {
  test_files::TempDir dir("midactivity");
  testing::internal::CaptureStderr();
  run(Mode::kSaveAt300, (dir / "cards").string(), (dir / "states").string());
  testing::internal::GetCapturedStderr();
  std::string path = (dir / "states" / "scph1001" / "state_80010000_slot03.pst").string();
  KtbRunOptions opt;
  opt.rom_path = guest("machine_busy.rom");
  opt.max_cycles = 1;
  opt.after_init = load_and_compare;
  opt.user = &path;
  testing::internal::CaptureStderr();
  ktb_run_rom(opt);
  testing::internal::GetCapturedStderr();
}

}  // namespace
