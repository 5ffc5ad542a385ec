// The demo disc run headless by the product flavour of the program
// (build/bin/kestralon_bundled) for 600 frames, from its cue sheet and from
// its CHD: everything a player's run does (the disc loader, the CD-ROM
// drive, the GTE cube, the XA music, the sound, the host frame), nothing
// presented and the frames not paced. The time is the wall-clock time of the
// whole process, start-up and boot included; reported as frames per second
// and as a multiple of real time (59.94 frames per second). The same 600
// frames drawn by OpenGL (--headless-opengl: a hidden window on a private X
// server this program starts, Mesa's llvmpipe) at 1x and 4x internal
// resolution. And the demo as `make run RENDERER=opengl` shows it, presented
// in a 640 x 480 window on a private 1280 x 1024 X server: frames 60..660 as
// the program's own bench window reports them, their rate without the time
// the frame pacer waited (the speed the game could run at); at 4x also with
// the render thread and the present thread on, against the direct run of the
// same benchmark. And the demo as its own game with automatic compilation on
// (its compiled libraries already taken) against compiled code off, and
// drawn native-wide at 16:9. And the disc's CPU scene compiled against
// interpreted, and the device work per frame counted under callgrind.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench_summary.h"
#include "bench_process.h"
#include "private_x.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 600;
const std::string kBuild = KESTRALON_TEST_BINARY_DIR;

// A new private folder for one run; empty, with the benchmark skipped, when
// none can be made.
fs::path private_dir(benchmark::State& state) {
  return bench_private_folder(state, "kestralon_demo_bench");
}

// Runs the program in `dir` with `args`, its output in dir/out.txt and
// PSX_EXIT_AFTER_FRAMES set (and `env`); the exit status, or -1. `cpu_s`,
// when given, gets the CPU time (user and system, all threads) it took.
int run_program(const fs::path& dir, const std::vector<std::string>& args,
                const std::vector<std::pair<std::string, std::string>>& env = {}, int frames = kFrames,
                double* cpu_s = nullptr) {
  std::vector<std::pair<std::string, std::string>> all = {{"PSX_EXIT_AFTER_FRAMES", std::to_string(frames)}};
  all.insert(all.end(), env.begin(), env.end());
  return bench_run_program(dir, args, all, cpu_s);
}

// Why the run report does not show a run that ended at frame kFrames ("" when
// it does).
std::string report_problem(const fs::path& dir) {
  std::ifstream in(dir / "psx_last_run_report.json");
  if (!in) return "no run report";
  const nlohmann::json r = nlohmann::json::parse(in, nullptr, false);
  if (r.is_discarded()) return "the run report is not JSON";
  if (r.value("exit_origin", "") != "exit_after_frames") return "the run ended otherwise: " + r.dump().substr(0, 300);
  if (r.value("frame", 0) != kFrames) return "the run ended at frame " + std::to_string(r.value("frame", 0));
  return "";
}

// Runs the program for kFrames frames once per benchmark iteration, each run
// in a new private folder: `args` gives its command line (writing any file
// the run needs into the folder), `check` why a run that ended well still
// does not count ("" when it does). Reports the frames, their rate and the
// rate as a multiple of real time; the first failed run skips the benchmark.
void timed_headless_runs(benchmark::State& state,
                         const std::function<std::vector<std::string>(const fs::path&)>& args,
                         const std::vector<std::pair<std::string, std::string>>& env = {},
                         const std::function<std::string(const fs::path&)>& check = nullptr) {
  double seconds = 0.0, cpu_seconds = 0.0;
  int64_t frames = 0;
  for (auto _ : state) {
    const fs::path dir = private_dir(state);
    if (dir.empty()) break;
    const std::vector<std::string> command = args(dir);
    const auto t0 = std::chrono::steady_clock::now();
    double cpu = 0.0;
    const int status = run_program(dir, command, env, kFrames, &cpu);
    const auto t1 = std::chrono::steady_clock::now();
    std::string problem = status != 0 ? "the program ended with status " + std::to_string(status)
                                      : report_problem(dir);
    if (problem.empty() && check) problem = check(dir);
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (!problem.empty()) {
      state.SkipWithError(problem.c_str());
      break;
    }
    frames += kFrames;
    seconds += std::chrono::duration<double>(t1 - t0).count();
    cpu_seconds += cpu;
  }
  const double fps = seconds > 0.0 ? static_cast<double>(frames) / seconds : 0.0;
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["headless_fps"] = fps;
  state.counters["x_realtime"] = fps / 59.94;
  // The same by the CPU time the process took: on a machine that other work
  // shares, the wall clock also counts the time it waited for a core.
  state.counters["x_realtime_cpu"] =
      cpu_seconds > 0.0 ? static_cast<double>(frames) / cpu_seconds / 59.94 : 0.0;
}

// renderer: "" for the plain headless run, else the internal resolution of
// an OpenGL run ("1x", "4x").
void run_demo(benchmark::State& state, const char* image, const char* renderer = "") {
  const bool gl = renderer[0] != '\0';
  std::unique_ptr<PrivateX> x;
  std::vector<std::pair<std::string, std::string>> env;
  if (gl) {
    x = std::make_unique<PrivateX>();
    if (x->display.empty()) {
      state.SkipWithError("no private X server (Xvfb)");
      return;
    }
    env = {{"DISPLAY", x->display}, {"PSX_INTERNAL_RESOLUTION", renderer}};
  }
  const std::string exe = kBuild + "/bin/kestralon_bundled";
  const std::string rom = kBuild + "/guest/demo_loader.rom";
  const std::string disc = kBuild + "/demo/" + image;
  timed_headless_runs(
      state,
      [&](const fs::path& dir) {
        std::vector<std::string> args = {exe,  "--headless", "--no-launcher", "--bios", rom, "--disc", disc,
                                         "--data-dir", (dir / "data").string()};
        if (gl) {
          args[1] = "--headless-opengl";
          args.insert(args.begin() + 1, {"--renderer", "opengl"});
        }
        return args;
      },
      env);
}

// The "[BENCH]" line of the program's bench window: frames, wall and pacer
// milliseconds (and the process's CPU milliseconds of the "[BENCH-HOST]"
// line beside it when `cpu_ms` is given);
// false when there is none.
bool bench_line(const fs::path& out, double* frames, double* wall_ms, double* pacer_ms, double* cpu_ms = nullptr) {
  std::ifstream in(out);
  std::string line, bench, host;
  while (std::getline(in, line)) {
    if (bench.empty() && line.rfind("[BENCH] ", 0) == 0) bench = line;
    if (host.empty() && line.rfind("[BENCH-HOST] ", 0) == 0) host = line;
  }
  if (bench.empty()) return false;
  auto field = [](const std::string& text, const char* key, double* v) {
    const size_t at = text.find(key);
    if (at == std::string::npos) return false;
    *v = std::strtod(text.c_str() + at + std::strlen(key), nullptr);
    return true;
  };
  return field(bench, " frames=", frames) && field(bench, " wall_ms=", wall_ms) &&
         field(bench, " pacer_ms=", pacer_ms) && (!cpu_ms || field(host, " cpu_ms=", cpu_ms));
}

// One windowed run: its speed (frames without the pacer's waits per second,
// as a multiple of real time), or a negative value with `problem` set; the
// bench window's frames, wall time and pacer time go to `counters` when
// given.
double window_speed(const std::string& display, const char* resolution, bool threads, benchmark::State& state,
                    std::string* problem, benchmark::UserCounters* counters = nullptr) {
  std::vector<std::pair<std::string, std::string>> env = {
      {"DISPLAY", display},          {"PSX_INTERNAL_RESOLUTION", resolution}, {"SDL_AUDIODRIVER", "dummy"},
      {"PSX_RUNTIME_PERF_DIAG", "1"}, {"PSX_BENCH_WINDOW", "60:660"}};
  if (threads) env.insert(env.end(), {{"PSX_RENDER_THREAD", "1"}, {"PSX_PRESENT_THREAD", "1"}});
  const fs::path dir = private_dir(state);
  if (dir.empty()) {
    *problem = "no private folder";
    return -1.0;
  }
  const std::vector<std::string> args = {kBuild + "/bin/kestralon_bundled", "--no-launcher", "--windowed",
                                         "--renderer", "opengl", "--bios", kBuild + "/guest/demo_loader.rom",
                                         "--disc", kBuild + "/demo/demo.cue", "--data-dir", (dir / "data").string()};
  const int status = run_program(dir, args, env, 670);
  double frames = 0.0, wall = 0.0, pacer = 0.0;
  const bool measured = bench_line(dir / "out.txt", &frames, &wall, &pacer);
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (status != 0 || !measured || wall - pacer <= 0.0) {
    *problem = status != 0 ? "the program failed" : "no bench window reported";
    return -1.0;
  }
  if (counters) {
    (*counters)["frames"] = frames;
    (*counters)["wall_ms"] = wall;
    (*counters)["pacer_ms"] = pacer;
  }
  return frames / ((wall - pacer) / 1000.0) / 59.94;
}

void run_window(benchmark::State& state, const char* resolution) {
  PrivateX x("1280x1024x24");
  if (x.display.empty()) {
    state.SkipWithError("no private X server (Xvfb)");
    return;
  }
  double speed = 0.0;
  for (auto _ : state) {
    std::string problem;
    speed = window_speed(x.display, resolution, false, state, &problem, &state.counters);
    if (speed < 0.0) {
      state.SkipWithError(problem.c_str());
      break;
    }
  }
  state.counters["x_realtime"] = speed;
}

// The same window at 4x directly and through the render and present threads,
// alternately, twice each: the ratio of the threaded speed to the direct one
// measured in the same benchmark (the better of each pair of runs).
void BM_DemoRenderThreadWindow4x(benchmark::State& state) {
  PrivateX x("1280x1024x24");
  if (x.display.empty()) {
    state.SkipWithError("no private X server (Xvfb)");
    return;
  }
  double direct = 0.0, threaded = 0.0;
  for (auto _ : state) {
    for (int round = 0; round < 2; ++round) {
      std::string problem;
      const double d = window_speed(x.display, "4x", false, state, &problem);
      const double t = d < 0.0 ? -1.0 : window_speed(x.display, "4x", true, state, &problem);
      if (d < 0.0 || t < 0.0) {
        state.SkipWithError(problem.c_str());
        return;
      }
      direct = std::max(direct, d);
      threaded = std::max(threaded, t);
    }
  }
  state.counters["direct_x_realtime"] = direct;
  state.counters["threaded_x_realtime"] = threaded;
  state.counters["rt_ratio"] = direct > 0.0 ? threaded / direct : 0.0;
}
BENCHMARK(BM_DemoRenderThreadWindow4x)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The demo's own game (demo.toml) with compiled code against compiled code
// off: before the timed runs, runs with compilation on until the compiled
// libraries lie in the data folder's cache (not timed), so the timed
// compiled runs take them from the start; then both alternately, three
// times each; the ratio of the two medians. The compiled runs must show
// native dispatches in their run report, the others none.
std::string native_dispatches(const fs::path& dir, int64_t* native, bool whole_run) {
  if (whole_run) {
    if (std::string problem = report_problem(dir); !problem.empty()) return problem;
  }
  std::ifstream in(dir / "psx_last_run_report.json");
  const nlohmann::json r = nlohmann::json::parse(in, nullptr, false);
  if (r.is_discarded() || !r.contains("overlay_loader") || !r["overlay_loader"].is_object())
    return "no overlay loader in the run report";
  *native = r["overlay_loader"].value("disp_native", int64_t{0});
  return "";
}

// The compiled libraries in the cache folder.
int library_count(const fs::path& cache) {
  std::error_code ec;
  if (!fs::is_directory(cache, ec)) return 0;
  int n = 0;
  for (auto it = fs::recursive_directory_iterator(cache, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->path().extension() == ".so") ++n;
  return n;
}

// How one comparison times its runs: the whole process for kFrames frames
// (compilation left on in the compiled runs), or frames first..last of the
// program's bench window without the pacer (compilation off in both, so
// nothing compiles while it is timed). `backends` names the compiler back
// ends of the compiled runs (PSX_OVERLAY_BACKEND), each with a data folder
// and overlay cache of its own; nullptr is the game configuration's own.
struct CompiledRuns {
  const char* disc;  // under build/demo
  int first = 0, last = 0;  // last 0: the whole process
  std::vector<const char*> backends = {nullptr};
};

void compiled_over_interpreted(benchmark::State& state, const CompiledRuns& how) {
  const std::string exe = kBuild + "/bin/kestralon_bundled";
  const std::string rom = kBuild + "/guest/demo_loader.rom";
  const std::string disc = kBuild + "/demo/" + how.disc;
  const std::string game = kBuild + "/demo/demo.toml";
  const bool window = how.last > 0;
  const int frames = window ? how.last + 10 : kFrames;
  const size_t n = how.backends.size();
  std::vector<double> ratio(n, 0.0), cpu_ratio(n, 0.0), compiled(n, 0.0);
  double interpreted = 0.0;
  for (auto _ : state) {
    using Env = std::vector<std::pair<std::string, std::string>>;
    // One compiled side per back end: its folder, the environment of its
    // warm-up and of its timed runs.
    struct Side {
      fs::path dir;
      Env warm, timed;
      std::vector<double> t, cpu;
    };
    std::vector<Side> sides(n);
    bool made = true;
    for (Side& side : sides) {
      if (made) side.dir = private_dir(state);
      made = made && !side.dir.empty();
    }
    const fs::path off = made ? private_dir(state) : fs::path();
    if (!made || off.empty()) {
      std::error_code ec;
      for (const Side& side : sides)
        if (!side.dir.empty()) fs::remove_all(side.dir, ec);
      break;
    }
    auto args = [&](const fs::path& dir) {
      return std::vector<std::string>{exe,      "--headless", "--no-launcher", "--bios",     rom,
                                      "--disc", disc,         "--game",        game,         "--data-dir",
                                      (dir / "data").string()};
    };
    Env env_off = {{"PSX_OVERLAY_AUTOCOMPILE_OFF", "1"}, {"PSX_OVERLAY_CAPTURES", (off / "captures.json").string()}};
    const Env timed = {{"PSX_RUNTIME_PERF_DIAG", "1"},
                       {"PSX_BENCH_WINDOW", std::to_string(how.first) + ":" + std::to_string(how.last)}};
    if (window) env_off.insert(env_off.end(), timed.begin(), timed.end());
    for (size_t b = 0; b < n; ++b) {
      Side& side = sides[b];
      Env captures_on = {{"PSX_OVERLAY_CAPTURES", (side.dir / "captures.json").string()}};
      if (how.backends[b]) captures_on.emplace_back("PSX_OVERLAY_BACKEND", how.backends[b]);
      // The warm-up runs let a compile still running at their end finish
      // (up to 5 minutes) instead of stopping it.
      side.warm = captures_on;
      side.warm.emplace_back("PSX_OVERLAY_AUTOCOMPILE_EXIT_WAIT_MS", "300000");
      side.timed = captures_on;
      if (window) {
        side.timed.emplace_back("PSX_OVERLAY_AUTOCOMPILE_OFF", "1");
        side.timed.insert(side.timed.end(), timed.begin(), timed.end());
      }
    }
    std::string problem;
    // Capture and compile (not timed), for each back end in its own cache:
    // long runs until one adds no library (at most four). A run compiles the
    // windows captured so far; what it captures later is compiled by the
    // next, so one run alone may leave part of the program's code to the
    // interpreter in the timed runs.
    for (Side& side : sides) {
      const fs::path cache = side.dir / "data" / "cache";
      for (int warm = 0, had = 0; warm < 4 && problem.empty(); ++warm) {
        if (run_program(side.dir, args(side.dir), side.warm, 1800) != 0) problem = "the compiling run failed";
        const int now = library_count(cache);
        if (now > 0 && now == had) break;
        had = now;
      }
      if (problem.empty() && library_count(cache) == 0) problem = "nothing was compiled";
    }
    // One timed run of each compiled side, then the interpreted one, three
    // times over, so that every side meets the same load.
    std::vector<double> t_off, cpu_off;
    for (int round = 0; round < 3 && problem.empty(); ++round) {
      for (size_t b = 0; b <= n && problem.empty(); ++b) {
        const bool with_code = b < n;
        const fs::path& dir = with_code ? sides[b].dir : off;
        const auto t0 = std::chrono::steady_clock::now();
        const int status = run_program(dir, args(dir), with_code ? sides[b].timed : env_off, frames);
        const auto t1 = std::chrono::steady_clock::now();
        double taken = std::chrono::duration<double>(t1 - t0).count();
        int64_t native = 0;
        problem = status != 0 ? "the program ended with status " + std::to_string(status)
                              : native_dispatches(dir, &native, !window);
        double cpu = 0.0;
        if (problem.empty() && window) {
          double bench_frames = 0.0, wall = 0.0, pacer = 0.0;
          if (!bench_line(dir / "out.txt", &bench_frames, &wall, &pacer, &cpu) ||
              bench_frames != how.last - how.first || wall - pacer <= 0.0 || cpu <= 0.0)
            problem = "no bench window reported";
          taken = wall - pacer;
        }
        if (problem.empty() && with_code && native == 0) problem = "the compiled run dispatched nothing natively";
        if (problem.empty() && !with_code && native != 0) problem = "the run without compiled code ran some";
        if (!problem.empty()) break;
        (with_code ? sides[b].t : t_off).push_back(taken);
        (with_code ? sides[b].cpu : cpu_off).push_back(cpu);
      }
    }
    std::error_code ec;
    for (const Side& side : sides) fs::remove_all(side.dir, ec);
    fs::remove_all(off, ec);
    if (!problem.empty()) {
      state.SkipWithError(problem.c_str());
      break;
    }
    auto median = [](std::vector<double>& v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    interpreted = median(t_off);
    const double interpreted_cpu = window ? median(cpu_off) : 0.0;
    for (size_t b = 0; b < n; ++b) {
      compiled[b] = median(sides[b].t);
      ratio[b] = interpreted / compiled[b];
      if (window) cpu_ratio[b] = interpreted_cpu / median(sides[b].cpu);
    }
  }
  const std::string unit = window ? "_ms" : "_s";
  state.counters["interpreted" + unit] = interpreted;
  // The first back end's figures under the plain names, the others' under
  // the back end's name.
  for (size_t b = 0; b < n; ++b) {
    const std::string prefix = b == 0 ? "" : std::string(how.backends[b]) + "_";
    state.counters[prefix + "compiled" + unit] = compiled[b];
    state.counters[prefix + "compiled_ratio"] = ratio[b];
    // The same by the process's CPU time over the window (every thread),
    // which the wait for a core on a shared machine moves least.
    if (window) state.counters[prefix + "compiled_cpu_ratio"] = cpu_ratio[b];
  }
}

// The demo (demo.cue) headless for 600 frames, automatic compilation on
// against compiled code off; the whole process's wall time.
void BM_DemoCompiledOverInterpreted(benchmark::State& state) {
  compiled_over_interpreted(state, {"demo.cue", 0, 0});
}
BENCHMARK(BM_DemoCompiledOverInterpreted)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The disc's CPU scene (demo_cpu.cue: a game's frame of CPU work, about four
// fifths of every frame): frames 60..660 of each run (the bench window,
// without start-up, boot and the scene's first second). The target line's
// compiled runs take their libraries from gcc, the run-time's back end where
// the game configuration names none and the one the compiled self-test line
// compiles with, so that both compiled lines measure the same compiled
// path. The demo's own configuration names tcc for its live play (a unit in
// about half a second against about a minute under gcc, but slower code):
// its runs are a tracked line beside them, each back end in a cache of its
// own, all against the same interpreted runs.
void BM_DemoCpuSceneCompiledOverInterpreted(benchmark::State& state) {
  compiled_over_interpreted(state, {"demo_cpu.cue", 60, 660, {"gcc", "tcc"}});
}
BENCHMARK(BM_DemoCpuSceneCompiledOverInterpreted)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The device work per emulated frame of the headless demo disc, counted
// (host instructions of the main thread outside guest code execution, over
// frames 60..660 of runs under callgrind: tests/bench/device_work.py says
// what counts where). Skipped without valgrind.
void BM_DemoDeviceWork(benchmark::State& state) {
  double device = 0.0, guest = 0.0;
  for (auto _ : state) {
    const fs::path dir = private_dir(state);
    if (dir.empty()) break;
    const std::string cmd = "python3 '" + std::string(KESTRALON_TEST_SOURCE_DIR) +
                            "/tests/bench/device_work.py' --exe '" + kBuild + "/bin/kestralon_bundled' --rom '" +
                            kBuild + "/guest/demo_loader.rom' --disc '" + kBuild + "/demo/demo.cue' --work '" +
                            dir.string() + "' > '" + (dir / "device_work.txt").string() + "' 2>&1";
    const int status = std::system(cmd.c_str());
    std::ifstream in(dir / "device_work.txt");
    std::string line, problem = status != 0 ? "device_work.py failed" : "";
    while (std::getline(in, line)) {
      if (line.rfind("device_minstr_per_frame=", 0) == 0) device = std::strtod(line.c_str() + 24, nullptr);
      if (line.rfind("guest_minstr_per_frame=", 0) == 0) guest = std::strtod(line.c_str() + 23, nullptr);
      if (status != 0 && problem.size() < 200) problem += ": " + line;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (!problem.empty() || device <= 0.0) {
      state.SkipWithError(problem.empty() ? "no figure" : problem.c_str());
      break;
    }
  }
  state.counters["device_minstr_per_frame"] = device;
  state.counters["guest_minstr_per_frame"] = guest;
}
BENCHMARK(BM_DemoDeviceWork)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The demo as its own game (demo.toml's tables, its code interpreted) with a
// player who picked 16:9 and native-wide drawing with the backdrop stretched:
// every primitive drawn a second time into the 426-wide surface. Headless
// from its cue sheet for 600 frames, like the plain run.
void BM_DemoNativeWide(benchmark::State& state) {
  const std::string exe = kBuild + "/bin/kestralon_bundled";
  const std::string rom = kBuild + "/guest/demo_loader.rom";
  const std::string disc = kBuild + "/demo/demo.cue";
  timed_headless_runs(
      state,
      [&](const fs::path& dir) {
        {
          std::ifstream in(kBuild + "/demo/demo.toml");
          std::ofstream out(dir / "game.toml");
          std::string line;
          while (std::getline(in, line))
            if (line.rfind("overlay_cache", 0) != 0 && line.rfind("overlay_backend", 0) != 0) out << line << "\n";
          out << "\n[video]\naspect_ratio = \"16:9\"\n\n[widescreen]\ngte_game_mode = true\nnative_wide = true\n"
                 "nw_backdrop = true\n";
        }
        return std::vector<std::string>{exe,          "--headless", "--no-launcher", "--bios",
                                        rom,          "--disc",     disc,            "--data-dir",
                                        (dir / "data").string(), "--game", (dir / "game.toml").string()};
      },
      {},
      [](const fs::path& dir) -> std::string {
        std::ifstream out(dir / "out.txt");
        const std::string text((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
        return text.find("kestralon: widescreen 16:9 (native-wide") == std::string::npos
                   ? "the run did not configure native-wide drawing"
                   : "";
      });
}
BENCHMARK(BM_DemoNativeWide)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_DemoDiscCue(benchmark::State& state) { run_demo(state, "demo.cue"); }
BENCHMARK(BM_DemoDiscCue)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_DemoDiscChd(benchmark::State& state) { run_demo(state, "demo.chd"); }
BENCHMARK(BM_DemoDiscChd)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_DemoOpenGl1x(benchmark::State& state) { run_demo(state, "demo.cue", "1x"); }
BENCHMARK(BM_DemoOpenGl1x)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_DemoOpenGl4x(benchmark::State& state) { run_demo(state, "demo.cue", "4x"); }
BENCHMARK(BM_DemoOpenGl4x)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_DemoOpenGlWindow1x(benchmark::State& state) { run_window(state, "1x"); }
BENCHMARK(BM_DemoOpenGlWindow1x)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_DemoOpenGlWindow4x(benchmark::State& state) { run_window(state, "4x"); }
BENCHMARK(BM_DemoOpenGlWindow4x)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return kestralon_bench_main(
      argc, argv,
      {{"BM_DemoDiscCue/iterations:1/real_time", "x_realtime", "demo disc headless", 30.0, 1.0, "x real time"},
       {"BM_DemoDiscCue/iterations:1/real_time", "x_realtime_cpu", "demo disc headless by its CPU time", 0.0, 1.0,
        "x real time", false, true},
       {"BM_DemoDeviceWork/iterations:1/real_time", "device_minstr_per_frame", "device work per frame", 3.0, 1.0,
        "M host instructions", true},
       {"BM_DemoDiscChd/iterations:1/real_time", "x_realtime", "headless demo disc, 600 frames (demo.chd)", 5.0,
        1.0, "x real time"},
       {"BM_DemoNativeWide/iterations:1/real_time", "x_realtime", "headless demo disc, native-wide 16:9, 600 frames",
        4.0, 1.0, "x real time"},
       {"BM_DemoOpenGl1x/iterations:1/real_time", "x_realtime",
        "demo disc drawn by OpenGL (--headless-opengl, llvmpipe), 600 frames at 1x", 2.5, 1.0, "x real time"},
       {"BM_DemoOpenGl4x/iterations:1/real_time", "x_realtime",
        "demo disc drawn by OpenGL (--headless-opengl, llvmpipe), 600 frames at 4x", 1.25, 1.0, "x real time"},
       {"BM_DemoOpenGlWindow1x/iterations:1/real_time", "x_realtime",
        "demo disc presented by OpenGL in a window (llvmpipe), frames 60..660 without the pacer's waits, 1x", 2.0,
        1.0, "x real time"},
       {"BM_DemoOpenGlWindow4x/iterations:1/real_time", "x_realtime",
        "demo disc presented by OpenGL in a window (llvmpipe), frames 60..660 without the pacer's waits, 4x", 1.0,
        1.0, "x real time"},
       {"BM_DemoRenderThreadWindow4x/iterations:1/real_time", "rt_ratio",
        "the same window at 4x with the render and present threads, against the direct run", 1.1, 1.0,
        "x the direct run"},
       {"BM_DemoCpuSceneCompiledOverInterpreted/iterations:1/real_time", "compiled_ratio", "compiled demo CPU scene",
        3.0, 1.0, "x the interpreter"},
       {"BM_DemoCpuSceneCompiledOverInterpreted/iterations:1/real_time", "compiled_cpu_ratio",
        "compiled demo CPU scene by its CPU time", 0.0, 1.0, "x the interpreter", false, true},
       {"BM_DemoCpuSceneCompiledOverInterpreted/iterations:1/real_time", "tcc_compiled_ratio",
        "compiled demo CPU scene, tcc (the demo's live back end)", 0.0, 1.0, "x the interpreter", false, true},
       {"BM_DemoCpuSceneCompiledOverInterpreted/iterations:1/real_time", "tcc_compiled_cpu_ratio",
        "compiled demo CPU scene, tcc (the demo's live back end), by its CPU time", 0.0, 1.0, "x the interpreter",
        false, true},
       {"BM_DemoCompiledOverInterpreted/iterations:1/real_time", "compiled_ratio",
        "headless demo disc (demo.toml), 600 frames, automatic compilation on against compiled code off", 0.0, 1.0,
        "x the run without compiled code", false, true}});
}
