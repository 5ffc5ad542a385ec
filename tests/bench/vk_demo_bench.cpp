// The demo disc drawn and presented by the Vulkan renderer (Mesa's lavapipe)
// in a 640 x 480 window on a private 1280 x 1024 X server, at 1x and at 4x
// internal resolution. Over frames 300 to 556 (PSX_BENCH_WINDOW) the time the
// frames took, without the frame pacer's waits and without the swapchain's
// acquire and present calls (vk_perf: Mesa's X11 software present copies
// every image through the X server, about 25 ms per 640 x 480 image on such
// a machine, whatever the scale), as a multiple of real time (59.94 frames
// per second).
//
// And OpenGL (llvmpipe) beside Vulkan (lavapipe) on the same CPU rasteriser,
// scene by scene: the same window, frames 300 to 556, each renderer's frame
// time without the pacer's waits and the window system's buffer swaps (the
// [BENCH-HOST] line's swap_ms), two runs of each alternating, the better of each;
// the ratio of OpenGL's frame time to Vulkan's (the target), and as figures
// beside it the ratios with the swaps counted and of the process's CPU time
// a frame (every thread: both rasterisers run on the CPU). And OpenGL with
// FXAA and bloom against the same OpenGL run without them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"
#include "bench_summary.h"
#include "debug/debug_test_util.h"

namespace fs = std::filesystem;

namespace {

const std::string kBuild = KESTRALON_TEST_BINARY_DIR;
constexpr int kFirst = 300, kLast = 556;

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& dir,
            int keep_fd = -1) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (!dir.empty()) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int fd = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) _exit(126);
    dup2(fd, 1);
    dup2(fd, 2);
  } else {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
  }
  for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  (void)keep_fd;
  execvp(argv[0], argv.data());
  _exit(127);
}

// A private Xvfb: its pid and display (":N"), or pid 0.
pid_t start_x(std::string* display) {
  int p[2];
  if (pipe(p) != 0) return 0;
  const pid_t pid = spawn({"Xvfb", "-displayfd", std::to_string(p[1]), "-screen", "0", "1280x1024x24", "-nolisten",
                           "tcp"},
                          {}, {}, p[1]);
  close(p[1]);
  std::string number;
  char ch;
  while (read(p[0], &ch, 1) == 1 && ch != '\n') number += ch;
  close(p[0]);
  if (number.empty()) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return 0;
  }
  *display = ":" + number;
  return pid;
}

// One request on the debug port; the parsed reply (discarded on failure).
nlohmann::json ask(int port, const nlohmann::json& request) {
  return nlohmann::json::parse(dbgtest::exchange(port, request.dump() + "\n"), nullptr, false);
}

std::string file_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

double field(const std::string& line, const std::string& key) {
  const size_t at = line.find(" " + key + "=");
  return at == std::string::npos ? -1.0 : std::atof(line.c_str() + at + key.size() + 2);
}

void run_window(benchmark::State& state, const char* resolution) {
  std::string display;
  const pid_t x = start_x(&display);
  if (!x) {
    state.SkipWithError("no Xvfb");
    return;
  }
  const fs::path dir = bench_private_folder("kestralon_vk_bench");
  double rate = 0.0;
  for (auto _ : state) {
    if (dir.empty()) {
      state.SkipWithError("no private folder");
      break;
    }
    const int port = dbgtest::free_port();
    const pid_t prog = spawn({kBuild + "/bin/kestralon_bundled", "--no-launcher", "--windowed", "--renderer", "vulkan",
                              "--bios", kBuild + "/guest/demo_loader.rom", "--disc", kBuild + "/demo/demo.cue",
                              "--data-dir", (dir / "data").string(), "--debug-port", std::to_string(port)},
                             {"DISPLAY=" + display, "SDL_AUDIODRIVER=dummy", "PSX_DEBUG_SERVER=1",
                              "PSX_RUNTIME_PERF_DIAG=1",
                              "PSX_BENCH_WINDOW=" + std::to_string(kFirst) + ":" + std::to_string(kLast),
                              std::string("PSX_INTERNAL_RESOLUTION=") + resolution},
                             dir);
    std::string problem;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    auto wait_for = [&](auto pred) {
      while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      return false;
    };
    if (!wait_for([&] { return file_text(dir / "out.txt").find("debug server LISTENING") != std::string::npos; }))
      problem = "the program did not start";
    nlohmann::json perf;
    if (problem.empty()) {
      ask(port, {{"cmd", "host_pause"}, {"id", 1}, {"on", 1}, {"at_frame", kLast}});
      if (!wait_for([&] {
            const auto r = ask(port, {{"cmd", "host_pause"}, {"id", 2}});
            return r.is_object() && r.value("depth", 0) > 0;
          }))
        problem = "frame " + std::to_string(kLast) + " never came";
      else
        perf = ask(port, {{"cmd", "vk_perf"}, {"id", 3}, {"count", 256}});
      ask(port, {{"cmd", "quit"}, {"id", 4}});
    }
    if (waitpid(prog, nullptr, WNOHANG) == 0) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      kill(prog, SIGKILL);
    }
    waitpid(prog, nullptr, 0);
    const std::string out = file_text(dir / "out.txt");
    const size_t at = out.find("[BENCH] ");
    if (problem.empty() && (at == std::string::npos || !perf.is_object() || !perf.contains("vk_perf")))
      problem = "no [BENCH] line or vk_perf records";
    if (!problem.empty()) {
      state.SkipWithError(problem.c_str());
      break;
    }
    std::string line = out.substr(at, out.find('\n', at) - at);
  // The swap and CPU times are on the "[BENCH-HOST]" line beside it.
  if (const size_t host = out.find("[BENCH-HOST] "); host != std::string::npos)
    line += " " + out.substr(host, out.find('\n', host) - host);
    const double wall = field(line, "wall_ms"), pacer = field(line, "pacer_ms");
    // The frames of the window: the newest records that drew (blank presents
    // of the pause that followed are left out), at most 256.
    std::vector<nlohmann::json> frames;
    for (const auto& e : perf["vk_perf"]) frames.push_back(e);
    while (!frames.empty() && frames.back().value("geo", 0) == 0 && frames.back().value("tex", 0) == 0 &&
           frames.back().value("upload", 0) == 0)
      frames.pop_back();
    double swap_ms = 0.0;
    for (const auto& e : frames) swap_ms += (e.value("acquire_us", 0.0) + e.value("present_us", 0.0)) / 1000.0;
    if (!frames.empty()) swap_ms *= static_cast<double>(kLast - kFirst) / static_cast<double>(frames.size());
    const double busy = wall - pacer - swap_ms;
    rate = busy > 0.0 ? (kLast - kFirst) / (busy / 1000.0) / 59.94 : 0.0;
    state.counters["wall_ms"] = wall;
    state.counters["pacer_ms"] = pacer;
    state.counters["swap_ms"] = swap_ms;
    state.counters["x_realtime"] = rate;
  }
  kill(x, SIGTERM);
  waitpid(x, nullptr, 0);
  std::error_code ec;
  if (!dir.empty()) fs::remove_all(dir, ec);
}

// ---- OpenGL beside Vulkan ----

// A scene: the internal resolution, the game configuration's extra tables
// (after demo.toml's, without its compiled-code cache) and the environment.
struct Scene {
  const char* name;
  const char* resolution;
  const char* tables;
  std::vector<std::string> env;
};

// The demo as its own game, interpreted, with the scene's tables.
fs::path scene_game(const fs::path& dir, const Scene& sc) {
  std::ifstream in(kBuild + "/demo/demo.toml");
  const fs::path path = dir / "game.toml";
  std::ofstream out(path);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("overlay_cache", 0) != 0 && line.rfind("overlay_backend", 0) != 0) out << line << "\n";
  out << "\n" << sc.tables;
  return path;
}

// A frame's cost over frames 300..556 of a run, in milliseconds: without the
// pacer's waits and the buffer swaps (the renderer's own time), with the
// swaps (the window system's copies of the picture and, for a CPU
// rasteriser, the wait for the frame's last drawing), and the process's CPU
// time (every thread, so the rasteriser's threads too; on a machine other
// work shares, the figure least moved by the wait for a core).
struct FrameCost {
  double busy_ms = 0.0, with_swap_ms = 0.0, cpu_ms = 0.0;
};

// One windowed run of the scene with `renderer`; false with `problem` set.
bool scene_frame_cost(const std::string& display, const Scene& sc, const char* renderer, std::string* problem,
                      FrameCost* cost) {
  const fs::path dir = bench_private_folder("kestralon_gl_vk_bench");
  if (dir.empty()) {
    *problem = "no private folder";
    return false;
  }
  const fs::path game = scene_game(dir, sc);
  std::vector<std::string> env = {"DISPLAY=" + display, "SDL_AUDIODRIVER=dummy", "PSX_RUNTIME_PERF_DIAG=1",
                                  "PSX_BENCH_WINDOW=" + std::to_string(kFirst) + ":" + std::to_string(kLast),
                                  "PSX_EXIT_AFTER_FRAMES=" + std::to_string(kLast + 10),
                                  std::string("PSX_INTERNAL_RESOLUTION=") + sc.resolution};
  env.insert(env.end(), sc.env.begin(), sc.env.end());
  const pid_t prog = spawn({kBuild + "/bin/kestralon_bundled", "--no-launcher", "--windowed", "--renderer", renderer,
                            "--bios", kBuild + "/guest/demo_loader.rom", "--disc", kBuild + "/demo/demo.cue",
                            "--game", game.string(), "--data-dir", (dir / "data").string()},
                           env, dir);
  int status = 0;
  waitpid(prog, &status, 0);
  const std::string out = file_text(dir / "out.txt");
  std::error_code ec;
  fs::remove_all(dir, ec);
  const size_t at = out.find("[BENCH] ");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || at == std::string::npos) {
    *problem = std::string(renderer) + " " + sc.name + ": the run failed or reported no bench window";
    return false;
  }
  std::string line = out.substr(at, out.find('\n', at) - at);
  // The swap and CPU times are on the "[BENCH-HOST]" line beside it.
  if (const size_t host = out.find("[BENCH-HOST] "); host != std::string::npos)
    line += " " + out.substr(host, out.find('\n', host) - host);
  const double frames = field(line, "frames"), wall = field(line, "wall_ms"), pacer = field(line, "pacer_ms"),
               swap = field(line, "swap_ms"), cpu = field(line, "cpu_ms");
  const double busy = wall - pacer - swap;
  if (frames <= 0.0 || swap < 0.0 || busy <= 0.0 || cpu <= 0.0) {
    *problem = std::string(renderer) + " " + sc.name + ": no frame time in " + line;
    return false;
  }
  cost->busy_ms = busy / frames;
  cost->with_swap_ms = (wall - pacer) / frames;
  cost->cpu_ms = cpu / frames;
  return true;
}

// Two runs of each of the two scenes (with their renderers), alternating;
// each figure the better of its two runs. False with the benchmark skipped
// on a failure.
bool compare_scene(benchmark::State& state, const Scene& a, const char* ra, const Scene& b, const char* rb,
                   FrameCost* cost_a, FrameCost* cost_b) {
  std::string display;
  const pid_t x = start_x(&display);
  if (!x) {
    state.SkipWithError("no Xvfb");
    return false;
  }
  *cost_a = *cost_b = FrameCost{};
  std::string problem;
  auto better = [](double* best, double v) {
    if (*best == 0.0 || v < *best) *best = v;
  };
  for (int round = 0; round < 2 && problem.empty(); ++round) {
    for (int k = 0; k < 2 && problem.empty(); ++k) {
      const bool first = (k == 0) != (round == 1);
      FrameCost run;
      if (!scene_frame_cost(display, first ? a : b, first ? ra : rb, &problem, &run)) break;
      FrameCost& best = first ? *cost_a : *cost_b;
      better(&best.busy_ms, run.busy_ms);
      better(&best.with_swap_ms, run.with_swap_ms);
      better(&best.cpu_ms, run.cpu_ms);
    }
  }
  kill(x, SIGTERM);
  waitpid(x, nullptr, 0);
  if (!problem.empty()) {
    state.SkipWithError(problem.c_str());
    return false;
  }
  return true;
}

// The two costs as counters named `a` and `b`, and their ratios.
void cost_counters(benchmark::State& state, const FrameCost& a, const FrameCost& b, const std::string& an,
                   const std::string& bn, const std::string& ratio) {
  state.counters[an + "_ms"] = a.busy_ms;
  state.counters[bn + "_ms"] = b.busy_ms;
  state.counters[an + "_with_swap_ms"] = a.with_swap_ms;
  state.counters[bn + "_with_swap_ms"] = b.with_swap_ms;
  state.counters[an + "_cpu_ms"] = a.cpu_ms;
  state.counters[bn + "_cpu_ms"] = b.cpu_ms;
  state.counters[ratio] = b.busy_ms > 0.0 ? a.busy_ms / b.busy_ms : 0.0;
  state.counters[ratio + "_with_swap"] = b.with_swap_ms > 0.0 ? a.with_swap_ms / b.with_swap_ms : 0.0;
  state.counters[ratio + "_cpu"] = b.cpu_ms > 0.0 ? a.cpu_ms / b.cpu_ms : 0.0;
}

const char* const kWideTables =
    "[video]\naspect_ratio = \"16:9\"\nwindow_width = 854\n\n[widescreen]\ngte_game_mode = true\n"
    "native_wide = false\nauto_ui_squash = true\n";
const char* const kNativeWideTables =
    "[video]\naspect_ratio = \"16:9\"\nwindow_width = 854\n\n[widescreen]\ngte_game_mode = true\n"
    "native_wide = true\nnw_backdrop = true\n";
const char* const kPostTables = "[video]\nantialiasing_mode = \"fxaa\"\nbloom = 1.0\n";

void gl_over_vk(benchmark::State& state, const Scene& sc) {
  FrameCost gl, vk;
  for (auto _ : state)
    if (!compare_scene(state, sc, "opengl", sc, "vulkan", &gl, &vk)) return;
  cost_counters(state, gl, vk, "opengl", "vulkan", "gl_over_vk");
}

void BM_GlOverVk4x(benchmark::State& state) { gl_over_vk(state, {"4x", "960", "", {}}); }
void BM_GlOverVkWidescreen(benchmark::State& state) { gl_over_vk(state, {"widescreen", "native", kWideTables, {}}); }
void BM_GlOverVkNativeWide4x(benchmark::State& state) {
  gl_over_vk(state, {"native-wide 4x", "960", kNativeWideTables, {}});
}
void BM_GlOverVkPgxp4x(benchmark::State& state) {
  gl_over_vk(state, {"PGXP 4x", "960", "", {"PSX_GEOMETRY_CORRECTION=1", "PSX_PGXP_CPU_MODE=1"}});
}
BENCHMARK(BM_GlOverVk4x)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_GlOverVkWidescreen)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_GlOverVkNativeWide4x)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_GlOverVkPgxp4x)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// OpenGL at 1x with FXAA and bloom against the same run without them.
void BM_GlPostEffectsOverPlain(benchmark::State& state) {
  FrameCost post, plain;
  const Scene with = {"post-effects", "native", kPostTables, {}}, without = {"plain", "native", "", {}};
  for (auto _ : state)
    if (!compare_scene(state, with, "opengl", without, "opengl", &post, &plain)) return;
  cost_counters(state, post, plain, "post", "plain", "post_over_plain");
}
BENCHMARK(BM_GlPostEffectsOverPlain)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_VulkanDemoWindow1x(benchmark::State& state) { run_window(state, "native"); }
BENCHMARK(BM_VulkanDemoWindow1x)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_VulkanDemoWindow4x(benchmark::State& state) { run_window(state, "960"); }
BENCHMARK(BM_VulkanDemoWindow4x)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return kestralon_bench_main(
      argc, argv,
      {{"BM_VulkanDemoWindow1x/iterations:1/real_time", "x_realtime",
        "Vulkan demo window at 1x, frames 300-556 without pacing and swapchain calls", 2.0, 1.0, "x real time"},
       {"BM_VulkanDemoWindow4x/iterations:1/real_time", "x_realtime",
        "Vulkan demo window at 4x, frames 300-556 without pacing and swapchain calls", 1.0, 1.0, "x real time"},
       {"BM_GlOverVk4x/iterations:1/real_time", "gl_over_vk", "OpenGL/Vulkan frame time, 4x internal", 1.25, 1.0, "",
        true},
       {"BM_GlOverVkWidescreen/iterations:1/real_time", "gl_over_vk",
        "OpenGL/Vulkan frame time, widescreen (HUD squash) 1x", 1.25, 1.0, "", true},
       {"BM_GlOverVkNativeWide4x/iterations:1/real_time", "gl_over_vk", "OpenGL/Vulkan frame time, native-wide 4x",
        1.25, 1.0, "", true},
       {"BM_GlOverVkPgxp4x/iterations:1/real_time", "gl_over_vk", "OpenGL/Vulkan frame time, PGXP 4x", 1.25, 1.0, "",
        true},
       {"BM_GlPostEffectsOverPlain/iterations:1/real_time", "post_over_plain", "post-effects cost", 1.5, 1.0,
        "x plain", true},
       {"BM_GlOverVk4x/iterations:1/real_time", "gl_over_vk_cpu", "OpenGL/Vulkan CPU time a frame, 4x internal",
        0.0, 1.0, "", false, true},
       {"BM_GlOverVkWidescreen/iterations:1/real_time", "gl_over_vk_cpu",
        "OpenGL/Vulkan CPU time a frame, widescreen (HUD squash) 1x", 0.0, 1.0, "", false, true},
       {"BM_GlOverVkNativeWide4x/iterations:1/real_time", "gl_over_vk_cpu",
        "OpenGL/Vulkan CPU time a frame, native-wide 4x", 0.0, 1.0, "", false, true},
       {"BM_GlOverVkPgxp4x/iterations:1/real_time", "gl_over_vk_cpu", "OpenGL/Vulkan CPU time a frame, PGXP 4x",
        0.0, 1.0, "", false, true},
       {"BM_GlPostEffectsOverPlain/iterations:1/real_time", "post_over_plain_cpu",
        "post-effects CPU time a frame", 0.0, 1.0, "x plain", false, true}});
}
