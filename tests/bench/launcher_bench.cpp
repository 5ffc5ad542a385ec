// The launcher window's frame rate on its heaviest screens, drawn by Mesa
// (llvmpipe) on a private X server (target: 60 frames a second):
//  - Settings -> Display and Controls of the program itself
//    (build/bin/kestralon_bundled --launcher with the demo disc, its own mod
//    and settings rows), reached by its scripted automation, which also
//    moves the pointer at every frame ("busy:1") so that the window loop
//    never waits for input, and counts the frames of 240 passes ("fps:");
//  - a netplay room of eight seats with a chat, drawn in this process by the
//    launcher's window loop over a netplay table of this benchmark (the
//    room screens call nothing else), an event queued before every pass.
// A frame that would repeat the window's picture is not drawn again, so the
// rates count the loop's frames, drawn or not (the program's runs print how
// many were drawn). Then the line "launcher frames: N/s (target >= 60)
// PASS|BELOW" with the lowest of the three.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_process.h"
#include "bench/bench_summary.h"
#include "bench/private_x.h"
#include "launcher/host/launcher_platform.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui.h"
#include "menu/launcher_theme.h"
#include "sdl/psx_sdl.h"
#include "sdl/psx_sdl_input.h"

namespace fs = std::filesystem;

namespace {

const std::string kBuild = KESTRALON_TEST_BINARY_DIR;
constexpr int kFrames = 240;
double s_lowest = 0;

void note(double fps) { s_lowest = s_lowest <= 0 ? fps : std::min(s_lowest, fps); }

// ---- The program's own screens ---------------------------------------------------------------------

// The "[dbg] fps: N frames in T s = R/s" rate of one launcher run that shows
// the screen `steps` reach; 0 with the reason when the run failed.
double program_fps(const std::string& display, const std::string& steps, std::string* why) {
  const std::string dir = bench_private_folder("kestralon_launcher_bench").string();
  if (dir.empty()) {
    *why = "no private folder";
    return 0;
  }
  const std::string out = dir + "/out.txt";
  const std::string script = "size:1100x880;wait:4;" + steps + ";wait:20;busy:1;fps:begin;wait:" +
                             std::to_string(kFrames) + ";fps:end;quit";
  const std::vector<std::string> args = {kBuild + "/bin/kestralon_bundled", "--launcher", "--disc",
                                         kBuild + "/demo/demo.cue", "--data-dir", dir};
  // (No text audit: the run measures the launcher alone.)
  unsetenv("KESTRALON_TEXT_AUDIT");
  if (bench_run_program(dir, args, {{"DISPLAY", display}, {"LNG_SCRIPT", script}, {"SDL_AUDIODRIVER", "dummy"}}) != 0)
    *why = "the launcher did not end well";
  std::ifstream in(out);
  std::string line;
  double fps = 0;
  while (std::getline(in, line)) {
    const size_t at = line.find("[dbg] fps: ");
    const size_t eq = line.rfind("= ");
    if (at != std::string::npos && eq != std::string::npos) fps = std::atof(line.c_str() + eq + 2);
    if (line.find("click-text: no text") != std::string::npos) *why = line;
  }
  if (fps <= 0 && why->empty()) *why = "no frame rate in the launcher's output";
  std::error_code ec;
  fs::remove_all(dir, ec);
  return why->empty() ? fps : 0;
}

void program_screen(benchmark::State& state, const char* steps) {
  PrivateX x("1920x1080x24");
  if (x.display.empty()) {
    state.SkipWithError("no private X server (Xvfb)");
    return;
  }
  double sum = 0;
  int runs = 0;
  for (auto _ : state) {
    std::string why;
    const double fps = program_fps(x.display, steps, &why);
    if (!why.empty()) {
      state.SkipWithError(why.c_str());
      return;
    }
    sum += fps;
    ++runs;
  }
  const double fps = runs ? sum / runs : 0;
  note(fps);
  state.counters["frames_per_second"] = fps;
}

void BM_LauncherSettingsDisplay(benchmark::State& state) { program_screen(state, "view:settings;click-text:Display"); }
void BM_LauncherControls(benchmark::State& state) { program_screen(state, "view:controller"); }
BENCHMARK(BM_LauncherSettingsDisplay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_LauncherControls)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// ---- A room of eight seats ---------------------------------------------------------------------------

constexpr int kSeats = 8;

int yes(void*) { return 1; }
int seats(void*) { return kSeats; }
int member(void*, int index, ZelvarLauncherCNetplayMember* out) {
  if (index < 0 || index >= kSeats) return 0;
  *out = ZelvarLauncherCNetplayMember{};
  out->slot = index;
  std::snprintf(out->display_name, sizeof out->display_name, "Player %d of the room", index + 1);
  std::snprintf(out->country, sizeof out->country, "%s", index % 2 ? "DE" : "JP");
  out->is_host = index == 0;
  out->is_self = index == 0;
  out->ready = index % 3 != 2;
  out->latency_ms = 20 + 7 * index;
  return 1;
}
int chat_count(void*) { return 24; }
int chat_get(void*, int index, ZelvarLauncherCNetplayChatMessage* out) {
  if (index < 0 || index >= 24) return 0;
  *out = ZelvarLauncherCNetplayChatMessage{};
  std::snprintf(out->from, sizeof out->from, "Player %d of the room", index % kSeats + 1);
  out->seq = index + 1;
  std::snprintf(out->text, sizeof out->text, "Message %d: ready when you are, the first race is on the coast.",
                index + 1);
  return 1;
}

void keep_busy(int frame, void* user) {
  const LauncherPlatform* p = static_cast<const LauncherPlatform*>(user);
  psx_sdl_push_mouse_motion(psx_sdl_window_id(p->window), 600.0f + static_cast<float>(frame % 7), 300.0f);
}

void BM_LauncherRoomOfEight(benchmark::State& state) {
  PrivateX x("1920x1080x24");
  if (x.display.empty()) {
    state.SkipWithError("no private X server (Xvfb)");
    return;
  }
  ::setenv("DISPLAY", x.display.c_str(), 1);
  LauncherPlatform platform{};
  if (!launcher_platform_open(&platform, "bench", 1100, 880)) {
    state.SkipWithError("no launcher window");
    return;
  }
  ZelvarLauncherCNetplayCallbacks table{};
  using Fn = ZelvarLauncherCNetplayFn;
  table.slot[16 - 1] = reinterpret_cast<Fn>(yes);  // in a room
  table.slot[17 - 1] = reinterpret_cast<Fn>(yes);  // hosting it
  table.slot[18 - 1] = reinterpret_cast<Fn>(seats);
  table.slot[19 - 1] = reinterpret_cast<Fn>(member);
  table.slot[36 - 1] = reinterpret_cast<Fn>(seats);
  table.slot[81 - 1] = reinterpret_cast<Fn>(chat_count);
  table.slot[82 - 1] = reinterpret_cast<Fn>(chat_get);
  ZelvarLauncherCGameInfo info{};
  info.title = "Bench";
  info.platform_name = "PLAYSTATION";
  info.player_count = kSeats;
  info.netplay = &table;
  LauncherTheme theme{};
  launcher_theme_by_name(&theme, "psx");
  ::setenv("LNG_SMOKE_FRAMES", std::to_string(kFrames).c_str(), 1);
  ::unsetenv("LNG_SCRIPT");
  launcher_backend_set_frame_hook(keep_busy, &platform);
  int64_t drawn = 0;
  double seconds = 0;
  for (auto _ : state) {
    const uint64_t start = psx_sdl_ticks_ms();
    std::unique_ptr<LauncherModel> model(new LauncherModel());
    launcher_model_init(model.get(), nullptr, &info, nullptr);
    launcher_model_set_view(model.get(), 7);
    platform.close_requested = 0;
    launcher_backend_run(&platform, model.get(), &theme);
    launcher_model_close(model.get());
    drawn += kFrames;
    seconds += static_cast<double>(psx_sdl_ticks_ms() - start) / 1000.0;
  }
  launcher_backend_set_frame_hook(nullptr, nullptr);
  ::unsetenv("LNG_SMOKE_FRAMES");
  launcher_platform_close(&platform);
  const double fps = seconds > 0 ? static_cast<double>(drawn) / seconds : 0;
  note(fps);
  state.counters["frames_per_second"] = fps;
}
BENCHMARK(BM_LauncherRoomOfEight)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  const int rc = kestralon_bench_main(
      argc, argv,
      {{"BM_LauncherSettingsDisplay/iterations:2/real_time", "frames_per_second", "launcher Settings -> Display frames",
        60, 1, "frames/s"},
       {"BM_LauncherControls/iterations:2/real_time", "frames_per_second", "launcher Controls frames", 60, 1,
        "frames/s"},
       {"BM_LauncherRoomOfEight/iterations:2/real_time", "frames_per_second", "launcher room of 8 seats frames", 60,
        1, "frames/s"}});
  if (s_lowest > 0) {
    char line[160];
    std::snprintf(line, sizeof line, "launcher frames: %.0f/s (target >= 60) %s\n", s_lowest,
                  s_lowest >= 60 ? "PASS" : "BELOW");
    std::fputs(line, stdout);
    if (const char* path = std::getenv("KESTRALON_BENCH_SUMMARY"); path && *path)
      if (FILE* f = std::fopen(path, "a")) {
        std::fputs(line, f);
        std::fclose(f);
      }
  }
  return rc;
}
