// Rewind: its settings, a history captured while our busiest guest runs,
// a load of an older snapshot that truncates the history and lets the guest
// finish exactly as a run that was never rewound, the browser's navigation
// and its panel picture through the debug server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>
#include <zlib.h>

#include "base/env_switch.h"
#include "cdrom/cdrom_session.h"
#include "cdrom/spu.h"
#include "core/crash_trace.h"
#include "core/memory.h"
#include "debug/debug_server.h"
#include "gpu/gpu.h"
#include "input/memcard.h"
#include "input/sio.h"
#include "menu/menu_fonts.h"
#include "state/psx_rewind.h"
#include "state/rewind_panel.h"
#include "state/state_test_util.h"
#include "test_files.h"

using namespace state_test;

namespace {

// The settings are read from the environment once; each case reads afresh.
void with_env(const char* name, const char* value) {
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
  psx::env_cache_reset_for_tests();
  psx_rewind_reset_settings_for_tests();
}

TEST(RewindSettings, IntervalsAndDepthsSnapToTheOffer) {
  const struct {
    const char* name;
    const char* value;
    uint32_t (*get)();
    uint32_t expect;
  } cases[] = {
      {"PSX_REWIND_INTERVAL", "30", psx_rewind_interval, 15},
      {"PSX_REWIND_INTERVAL", "6", psx_rewind_interval, 4},
      {"PSX_REWIND_INTERVAL", "0", psx_rewind_interval, 1},
      {"PSX_REWIND_INTERVAL", "10", psx_rewind_interval, 8},
      {"PSX_REWIND_INTERVAL", "13", psx_rewind_interval, 12},
      {"PSX_REWIND_INTERVAL", "-3", psx_rewind_interval, 15},
      {"PSX_REWIND_DEPTH", "2", psx_rewind_depth, 50},
      {"PSX_REWIND_DEPTH", "175", psx_rewind_depth, 150},
      {"PSX_REWIND_DEPTH", "999", psx_rewind_depth, 200},
      {"PSX_REWIND_FMV_INTERVAL", "0", psx_rewind_fmv_interval, 1},
      {"PSX_REWIND_FMV_INTERVAL", "40", psx_rewind_fmv_interval, 16},
      {"PSX_REWIND_FMV_INTERVAL", nullptr, psx_rewind_fmv_interval, 4},
  };
  for (const auto& c : cases) {
    with_env(c.name, c.value);
    EXPECT_EQ(c.get(), c.expect) << c.name << "=" << (c.value ? c.value : "(unset)");
    with_env(c.name, nullptr);
  }
  // The program's settings snap the same way; the environment wins.
  psx_rewind_set_interval(3);
  psx_rewind_set_depth(120);
  EXPECT_EQ(psx_rewind_interval(), 4u);
  EXPECT_EQ(psx_rewind_depth(), 100u);
  with_env("PSX_REWIND_DEPTH", "60");
  psx_rewind_set_depth(200);
  EXPECT_EQ(psx_rewind_depth(), 50u);
  with_env("PSX_REWIND_DEPTH", nullptr);
}

TEST(RewindSettings, TheEnvironmentSwitchesRewindOnWithItsLine) {
  with_env("PSX_REWIND", "1");
  psx_rewind_set_enabled(0);  // the program's setting does not apply
  testing::internal::CaptureStdout();
  psx_rewind_configure(0x1234, kEntry);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "kestralon: rewind on (interval=15 fmv=4 depth=50 ~12.5s) \xE2\x80\x94 F8 / View / L3\n");
  EXPECT_EQ(psx_rewind_enabled(), 1);
  psx_rewind_shutdown();
  with_env("PSX_REWIND", "0");
  psx_rewind_set_enabled(1);
  EXPECT_EQ(psx_rewind_enabled(), 0);
  with_env("PSX_REWIND", nullptr);
}

// ---- A history over a running guest ----

struct Plan {
  std::string cards;
  const char* rom = "machine_busy.rom";
  bool rewind = false;
  int act_at = -1;  // the host frame at which the test acts
  void (*act)() = nullptr;
  uint32_t stop_at = 0;  // the rewind frame at which the run stops (0: never)
};

Plan* s_plan = nullptr;
int s_frames = 0;
std::vector<uint32_t> s_ticks_at_load;
std::vector<uint32_t> s_ticks_after_load;

std::vector<uint32_t> ticks() {
  std::vector<uint32_t> out;
  uint32_t t = 0;
  for (int i = 0; psx_rewind_tick_at(i, &t); ++i) out.push_back(t);
  return out;
}

void on_vblank() {
  ++s_frames;
  if (!s_plan->rewind) return;
  psx_rewind_note_frame();
  if (s_frames == s_plan->act_at && s_plan->act) s_plan->act();
  // The rewind frame counter follows the guest's frames through a load, so
  // two runs stopped at the same count stand at the same guest moment.
  if (s_plan->stop_at && psx_rewind_frame() == s_plan->stop_at) psx_fatal_halt("stop");
  // The history as it stands a few frames after a load.
  if (!s_ticks_at_load.empty() && s_ticks_after_load.empty() && psx_rewind_frame() == 50 &&
      psx_rewind_snap_count() < 5)
    s_ticks_after_load = ticks();
}

void after_init(CPUState* cpu, void* user) {
  const Plan& p = *static_cast<const Plan*>(user);
  start_devices(cpu, nullptr);
  cdrom_init((std::string(KESTRALON_TEST_BINARY_DIR) + "/fixtures/disc/basic/tracks.cue").c_str());
  memcard_init_slots(p.cards.c_str(), nullptr);
  sio_set_pad_connected(0, 1);
  sio_set_pad_state_slot(0, 0xBFFF);
  s_frames = 0;
  gpu_set_vblank_callback(on_vblank);
  psx_rewind_shutdown();
  with_env("PSX_REWIND", nullptr);
  if (p.rewind) {
    psx_rewind_set_enabled(1);
    psx_rewind_set_interval(15);
    psx_rewind_set_depth(50);
    psx_rewind_configure(bios(), kEntry);
  }
}

struct Outcome {
  KtbRunResult run;
  std::string ram, vram, spu;
};

Outcome run(Plan& plan, uint64_t frames) {
  s_plan = &plan;
  KtbRunOptions opt;
  opt.rom_path = guest(plan.rom);
  opt.max_cycles = frames * 564480ull;
  opt.after_init = after_init;
  opt.user = &plan;
  Outcome o;
  testing::internal::CaptureStdout();
  o.run = ktb_run_rom(opt);
  testing::internal::GetCapturedStdout();
  gpu_set_vblank_callback(nullptr);
  o.ram = sha256(memory_get_ram_ptr(), memory_get_ram_bytes());

  o.vram = sha256(gpu_get_vram(), gpu_get_vram_bytes());
  o.spu = sha256(spu_get_ram_ptr(), spu_get_ram_bytes());
  return o;
}

// Opens the browser on the newest of five snapshots, steps two older and
// takes the third.
void pick_the_third() {
  s_ticks_at_load = ticks();
  ASSERT_EQ(psx_rewind_toggle(), 1);
  ASSERT_EQ(psx_rewind_selected(), 4);
  uint32_t now = 1000;
  psx_rewind_nav_held(0, 0, 0, 0, now += 10);  // the opening press is let go
  psx_rewind_nav_held(1, 0, 0, 0, now += 10);
  psx_rewind_nav_held(0, 0, 0, 0, now += 10);
  psx_rewind_nav_held(1, 0, 0, 0, now += 10);
  psx_rewind_nav_held(0, 0, 0, 0, now += 10);
  ASSERT_EQ(psx_rewind_selected(), 2);
  psx_rewind_nav_held(0, 0, 1, 0, now += 10);
  EXPECT_EQ(psx_rewind_is_open(), 0);
  EXPECT_EQ(psx_rewind_poll_wanted(), 1);
}

// Taking snapshots never disturbs the machine: our guest that keeps every
// device busy (GPU lists, movie decoding, voices, counters, pad, card, CD
// reads and CD audio) ends exactly as without rewind. It decodes movie
// frames all the time, so a snapshot is taken every 4 frames, not 15.
TEST(Rewind, SnapshotsEveryFourFramesOfAMovieLeaveTheMachineAlone) {
  test_files::TempDir dir("rewind");
  Plan straight{(dir / "cards_a").string()};
  const Outcome a = run(straight, 1500);
  ASSERT_EQ(a.run.outcome, KtbOutcome::kBreak) << a.run.reason;
  Plan captured{(dir / "cards_b").string(), "machine_busy.rom", true, 21, [] { s_ticks_at_load = ticks(); }};
  const Outcome b = run(captured, 1500);
  ASSERT_EQ(b.run.outcome, KtbOutcome::kBreak) << b.run.reason;
  EXPECT_EQ(s_ticks_at_load, (std::vector<uint32_t>{1, 5, 9, 13, 17}));
  EXPECT_EQ(psx_rewind_snap_count(), 50);  // the default depth, full
  EXPECT_EQ(b.ram, a.ram);
  EXPECT_EQ(b.vram, a.vram);
  EXPECT_EQ(b.spu, a.spu);
  EXPECT_EQ(b.run.cycles, a.run.cycles);
  psx_rewind_shutdown();
}

// Rewinding to the third of five snapshots leaves three in the history, the
// next snapshot continues from the third's tick, and the guest (our program
// that polls pad 1 into RAM every frame) stands exactly where a run that
// was never rewound stands after the same guest time. (A load re-times the
// drive's pending work, as a save-state load does, so the guest here reads
// no disc.)
TEST(Rewind, LoadingTheThirdOfFiveRunsOnAsTheUninterruptedRun) {
  test_files::TempDir dir("rewind");
  Plan straight{(dir / "cards_a").string(), "sio_pad_forever.rom", true, -1, nullptr, 250};
  const Outcome a = run(straight, 1000);
  ASSERT_EQ(a.run.reason, "stop");
  Plan rewound{(dir / "cards_b").string(), "sio_pad_forever.rom", true, 70, pick_the_third, 250};
  s_ticks_at_load.clear();
  s_ticks_after_load.clear();
  const Outcome b = run(rewound, 1000);
  ASSERT_EQ(b.run.reason, "stop");
  EXPECT_EQ(s_ticks_at_load, (std::vector<uint32_t>{1, 16, 31, 46, 61}));
  EXPECT_EQ(s_ticks_after_load, (std::vector<uint32_t>{1, 16, 31, 46}));
  EXPECT_EQ(b.run.cycles, a.run.cycles);
  EXPECT_EQ(b.ram, a.ram);
  EXPECT_EQ(b.vram, a.vram);
  psx_rewind_shutdown();
}

// ---- The browser ----

class RewindBrowser : public ::testing::Test {
 protected:
  // Runs our colour-bars guest (no movie: a snapshot every 15 frames)
  // `frames` frames with rewind on, leaving its history.
  void capture(uint64_t frames) {
    plan_ = Plan{(dir_ / "cards").string(), "colour_bars_forever.rom", true};
    run(plan_, frames);
  }
  test_files::TempDir dir_{"rewind-browser"};
  Plan plan_;
};

TEST_F(RewindBrowser, HoldingRightRepeatsAfter280AndThenEvery70Ms) {
  capture(70);
  EXPECT_EQ(ticks(), (std::vector<uint32_t>{1, 16, 31, 46, 61}));
  ASSERT_EQ(psx_rewind_snap_count(), 5);
  ASSERT_EQ(psx_rewind_toggle(), 1);
  psx_rewind_move(-10);
  EXPECT_EQ(psx_rewind_selected(), 0);
  psx_rewind_nav_held(0, 0, 0, 0, 1);
  // Right held from t = 1000: a step at the press, at +280, +350, +420.
  const struct {
    uint32_t t;
    int sel;
  } steps[] = {{1000, 1}, {1100, 1}, {1279, 1}, {1280, 2}, {1349, 2}, {1350, 3}, {1420, 4}};
  for (const auto& s : steps) {
    psx_rewind_nav_held(0, 1, 0, 0, s.t);
    EXPECT_EQ(psx_rewind_selected(), s.sel) << s.t;
  }
  // Let go: the repeat stops.
  psx_rewind_nav_held(0, 0, 0, 0, 1500);
  psx_rewind_move(-4);
  psx_rewind_nav_held(0, 0, 0, 0, 2000);
  EXPECT_EQ(psx_rewind_selected(), 0);
  // Cancel and accept together close without loading.
  psx_rewind_nav_held(0, 0, 1, 1, 2100);
  EXPECT_EQ(psx_rewind_is_open(), 0);
  EXPECT_EQ(psx_rewind_poll_wanted(), 0);
  EXPECT_EQ(psx_rewind_snap_count(), 5);
  // The closing animation: shown until it slid away.
  psx_rewind_present_tick(3000);
  float slide = 0;
  EXPECT_EQ(psx_rewind_needs_present(&slide), 1);
  psx_rewind_present_tick(3200);
  EXPECT_EQ(psx_rewind_needs_present(&slide), 0);
  EXPECT_EQ(psx_rewind_overlay_image(nullptr, nullptr, nullptr), 0);
  // A disc change forgets everything.
  EXPECT_EQ(psx_rewind_discard_history(), 5);
  EXPECT_EQ(psx_rewind_snap_count(), 0);
  psx_rewind_shutdown();
}

// The PNG's pixel at (x, y) as 0xRRGGBB; the debug server's PNG writer
// stores its rows uncompressed in zlib's framing.
uint32_t png_pixel(const std::string& png, int x, int y, int* width, int* height) {
  std::string idat;
  std::size_t pos = 8;
  while (pos + 12 <= png.size()) {
    const uint32_t len = static_cast<uint8_t>(png[pos]) << 24 | static_cast<uint8_t>(png[pos + 1]) << 16 |
                         static_cast<uint8_t>(png[pos + 2]) << 8 | static_cast<uint8_t>(png[pos + 3]);
    const std::string kind = png.substr(pos + 4, 4);
    if (kind == "IHDR") {
      const auto* p = reinterpret_cast<const uint8_t*>(png.data() + pos + 8);
      *width = p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3];
      *height = p[4] << 24 | p[5] << 16 | p[6] << 8 | p[7];
    }
    if (kind == "IDAT") idat += png.substr(pos + 8, len);
    pos += 12 + len;
  }
  std::vector<uint8_t> raw(static_cast<std::size_t>((*width * 3 + 1) * *height));
  uLongf raw_len = raw.size();
  if (uncompress(raw.data(), &raw_len, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK) return 0;
  const uint8_t* p = raw.data() + static_cast<std::size_t>(y) * (*width * 3 + 1) + 1 + x * 3;
  return static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
}

TEST_F(RewindBrowser, ThePanelShowsTheOnlySnapshotThroughTheDebugServer) {
  capture(10);
  ASSERT_EQ(psx_rewind_snap_count(), 1);
  uint32_t tick = 0;
  ASSERT_TRUE(psx_rewind_tick_at(0, &tick));
  debug_server_set_data_dir(dir_.path().string());
  const auto ask = [](const std::string& line) { return debug_server_run_request(line.data(), line.size()); };
  const std::string request = R"({"cmd":"overlay_image","id":3,"panel":"rewind","path":"rewind.png"})";
  EXPECT_NE(ask(request).find("overlay is not open"), std::string::npos);
  EXPECT_NE(ask(R"({"cmd":"overlay_image","panel":"Rewind","path":"x.png"})").find("panel must be save_states or rewind"),
            std::string::npos);
  EXPECT_NE(ask(R"({"cmd":"rewind_status","id":1})").find("\"enabled\":true,\"open\":false,\"title_blocked\":false,"
                                                         "\"snaps\":1,\"hd_residency_bytes\":0"),
            std::string::npos);
  ASSERT_EQ(psx_rewind_toggle(), 1);
  psx_rewind_present_tick(5000);
  psx_rewind_present_tick(5100);
  EXPECT_GT(psx_rewind_slide(), 0.01f);
  psx_rewind_present_tick(5200);
  EXPECT_EQ(psx_rewind_slide(), 1.0f);
  const std::string reply = ask(request);
  ASSERT_NE(reply.find("\"ok\":true,\"width\":640,\"height\":176"), std::string::npos) << reply;
  const std::string png = test_files::read_file(dir_ / "rewind.png");
  // "1 / 1   F<tick>" at (120, 8) in the position colour over the background.
  const std::string text = "1 / 1   F" + std::to_string(tick);
  int w = 0, h = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const uint8_t* rows = kPsxFont8x8[text[i] - 32];
    for (int r = 0; r < 8; ++r)
      for (int b = 0; b < 8; ++b) {
        const uint32_t want = (rows[r] >> b & 1u) ? 0xE8E8E8u : 0x101218u;
        ASSERT_EQ(png_pixel(png, 120 + 8 * static_cast<int>(i) + b, 8 + r, &w, &h), want)
            << "'" << text[i] << "' row " << r << " column " << b;
      }
  }
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 176);
  // The one snapshot is the enlarged one at x 260, framed in the title colour.
  EXPECT_EQ(png_pixel(png, 257, 17, &w, &h), 0xFFD24Du);
  EXPECT_NE(ask(R"({"cmd":"rewind_status","id":1})").find("\"open\":true"), std::string::npos);
  psx_rewind_toggle();
  psx_rewind_shutdown();
}

}  // namespace
