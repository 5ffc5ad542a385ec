/*
 * Runs the guest program through ktb_run_rom and records what happens by hooking callbacks into
 * the run. source_models_run copies its options into file-level variables, because the observer
 * and the interrupt hook get no user pointer; after_init then installs both. The observer notices
 * each new frame return and passes it to at_new_return, which logs, checks and saves, while
 * interrupts arrive through note_irq. The variables serve one run at a time, so runs in one
 * process must follow one another.
 */
#include "source_models_driver.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "base/env_switch.h"
#include "base/fnv64.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_links.h"
#include "gpu/dma_media_jobs.h"
#include "gpu/gpu.h"
#include "gpu/mdec.h"
#include "cdrom/spu.h"
#include "headless_driver.h"
#include "input/sio.h"
#include "state/savestate.h"
#include "core/timers_source.h"
#include "gpu/dma_source.h"
#include "gpu/mdec_source.h"
#include "render/sw/source_gpu_runtime.h"
#include "render/sw/sw_source_raster.h"

namespace {

// The movie's picture: 32 x 32 pixels at (256, 16).
constexpr int kMovieX = 256, kMovieY = 16, kMovieSize = 32;
// Sets the cycle budget of a run, with one frame to spare: 20 frames give 21 x 566,122 =
// 11,888,562 cycles.
constexpr uint64_t kCyclesPerFrame = 566122;

FILE* s_log = nullptr;
std::string s_picture_path;
bool s_round_trips = false;
uint64_t s_irqs = 0;
uint64_t s_boundaries = 0;
uint32_t s_last_frames = 0;
uint32_t s_end = 0;
uint32_t s_log_from = 0;
uint32_t s_save_at = 0;
int s_slot = 3;
void (*s_at_return)(uint32_t) = nullptr;
const PsxDebugLink* s_session_debug = nullptr;
PsxDebugLink s_hooked_debug;

uint64_t movie_hash() {
  uint64_t h = kPsxFnv64Basis;
  const uint16_t* vram = gpu_get_vram();
  // VRAM rows are 1,024 halfwords apart, so the first row starts at 16 x 1024 + 256 = 16,640, and
  // each row adds 64 bytes.
  for (int y = 0; y < kMovieSize; ++y)
    h = psx_fnv64_bytes(h, vram + (kMovieY + y) * 1024 + kMovieX, kMovieSize * 2);
  return h;
}

// The guest-visible CPU registers: general, HI/LO, COP0, GTE and the
// load-delay and pipeline state (pc is the boundary's, not kept here).
uint64_t cpu_hash() {
  const CPUState& c = *ktb_cpu();
  uint64_t h = psx_fnv64_bytes(kPsxFnv64Basis, c.gpr, sizeof c.gpr);
  h = psx_fnv64_bytes(h, &c.hi, sizeof c.hi);
  h = psx_fnv64_bytes(h, &c.lo, sizeof c.lo);
  h = psx_fnv64_bytes(h, c.cop0, sizeof c.cop0);
  h = psx_fnv64_bytes(h, c.gte_data, sizeof c.gte_data);
  h = psx_fnv64_bytes(h, c.gte_ctrl, sizeof c.gte_ctrl);
  const uint32_t load[3] = {c.pending_load_reg, c.pending_load_value, c.pending_load_armed};
  return psx_fnv64_bytes(h, load, sizeof load);
}

void log_return(uint32_t frame) {
  if (!s_log || frame < s_log_from) return;
  const uint64_t vram = psx_fnv64_bytes(kPsxFnv64Basis, gpu_get_vram(), gpu_get_vram_bytes());
  const uint64_t ram = psx_fnv64_bytes(kPsxFnv64Basis, memory_get_ram_ptr(), 2u << 20);
  std::fprintf(s_log,
               "return %u cycle %" PRIu64 " vram %016" PRIx64 " movie %016" PRIx64 " ram %016" PRIx64
               " cpu %016" PRIx64 "\n",
               frame, psx_get_cycle_count(), vram, movie_hash(), ram, cpu_hash());
  // Flushed per line, so the returns logged so far are in the file even when the process ends
  // without reaching fclose.
  std::fflush(s_log);
}

using Bytes = std::vector<uint8_t>;

// One state form written, read back and written again: the same bytes.
template <typename Write, typename Read>
bool round_trip(std::size_t size, Write write, Read read) {
  Bytes a(size), b(size);
  // The read puts the state just written back over itself, so a correct form leaves the run
  // unchanged. Both buffers start zeroed, so bytes a writer skips compare equal.
  write(a.data());
  if (!read(a.data(), a.size())) return false;
  write(b.data());
  return a == b;
}

void check_round_trips(const char* point) {
  if (!s_round_trips || !s_log) return;
  // The MDEC tail is parsed against the current block_cycles and then installed in a second step,
  // so it gets its own round trip. It runs before the other forms, though its result joins the
  // chain last.
  const bool mdec_tail_ok = [] {
    Bytes a(kMdecSourceTailBytes), b(kMdecSourceTailBytes);
    PstWriter wa = pst_writer(a.data(), a.size());
    mdec_source_tail_write(wa);
    MdecSourceTail t{};
    if (!mdec_source_tail_parse(a.data(), a.size(), source_mdec.block_cycles, &t)) return false;
    mdec_source_tail_install(t);
    PstWriter wb = pst_writer(b.data(), b.size());
    mdec_source_tail_write(wb);
    return a == b;
  }();
  const bool ok =
      round_trip(source_gpu_raster_wire_bytes(), source_gpu_raster_wire_write,
                 source_gpu_raster_wire_read) &&
      round_trip(source_gpu_service_wire_bytes(), source_gpu_service_wire_write,
                 source_gpu_service_wire_read) &&
      round_trip(source_gpu_runtime_snapshot_bytes(), source_gpu_runtime_snapshot_write,
                 [](const void* d, std::size_t n) { return source_gpu_runtime_snapshot_read(d, n, 1); }) &&
      round_trip(sw_source_texture_snapshot_bytes(), sw_source_texture_snapshot_write,
                 [](const void* d, std::size_t n) { return sw_source_texture_snapshot_read(d, n, 1); }) &&
      round_trip(timers_source_wire_bytes(), timers_source_wire_write, timers_source_wire_read) &&
      round_trip(dma_src_wire_bytes(), dma_src_wire_write, dma_src_wire_read) && mdec_tail_ok;
  SourceGpuCommandState cs;
  source_gpu_runtime_copy(nullptr, &cs);
  std::fprintf(s_log, "roundtrip %s phase %u queued %u polyline %u halted %d %s\n", point, cs.phase,
               cs.queued, cs.polyline, dma_cpu_source_halted(), ok ? "same" : "DIFFERENT");
}

void write_picture() {
  if (s_picture_path.empty()) return;
  FILE* f = std::fopen(s_picture_path.c_str(), "wb");
  if (!f) return;
  std::fprintf(f, "P6\n320 240\n255\n");
  const uint16_t* vram = gpu_get_vram();
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      // Red sits in the low five bits, then green, then blue; the shift turns 31 into 248, so
      // white comes out as 248, 248, 248.
      const uint16_t p = vram[y * 1024 + x];
      const unsigned char rgb[3] = {static_cast<unsigned char>((p & 31) << 3),
                                    static_cast<unsigned char>(((p >> 5) & 31) << 3),
                                    static_cast<unsigned char>(((p >> 10) & 31) << 3)};
      std::fwrite(rgb, 1, 3, f);
    }
  std::fclose(f);
}

// The log line comes first, so its hashes show the state before the round trips write it back. The
// picture must be written here, before observer reports the end, since a run with the models on
// ends the process there.
[[gnu::noinline]] void at_new_return(uint32_t frames) {
  s_last_frames = frames;
  log_return(frames);
  check_round_trips("return");
  if (frames >= s_end) write_picture();
  if (s_save_at && frames == s_save_at) savestate_request_save(s_slot);
  if (s_at_return) s_at_return(frames);
}

// The test route observer: logs each frame return and declares the route's
// end at the last one. Asked at every CPU boundary, so the common answer
// stays short.
int observer() {
  if (s_round_trips && ++s_boundaries % 509 == 0) check_round_trips("boundary");
  const uint32_t frames = source_gpu_runtime_frame_returns();
  if (frames != s_last_frames) at_new_return(frames);
  // Zero lets the run go on; a count at or past s_end returns s_end itself, even if the count
  // jumped beyond it.
  return frames >= s_end ? static_cast<int>(s_end) : 0;
}

// Takes the device_trace_note slot of the debug table and passes each note on to the session's own
// function. Interrupts are counted in every run, but the state forms are checked only while the
// source GPU runtime is active.
void note_irq(int line, uint32_t detail) {
  if (s_log) std::fprintf(s_log, "irq %d cycle %" PRIu64 "\n", line, psx_get_cycle_count());
  if (++s_irqs % 37 == 0 && source_gpu_runtime_active()) check_round_trips("irq");
  s_session_debug->device_trace_note(line, detail);
}

void after_init(CPUState*, void* user) {
  const SourceModelsRun& run = *static_cast<const SourceModelsRun*>(user);
  s_session_debug = g_psx_links.debug;
  s_hooked_debug = *s_session_debug;
  s_hooked_debug.device_trace_note = note_irq;
  psx_link_install_debug(&s_hooked_debug);
  dma_init();
  mdec_init();
  sio_init();
  spu_init();
  if (!run.states_dir.empty()) {
    savestate_reset();
    savestate_configure(run.states_dir.c_str(), memory_get_bios_checksum(), 0x80010000u, "scph1001", 0);
  }
  if (run.models) {
    s_end = run.frames;
    s_last_frames = 0;
    source_gpu_runtime_set_terminal_observer(observer);
    source_gpu_runtime_init();
  }
  if (run.load) savestate_request_load(run.slot);
}

}  // namespace

void source_models_environment(bool on) {
  const struct {
    const char* name;
    const char* value;
  } vars[] = {{"PSX_GPU_DMA_MODEL", "refcore-2.2.2-bounded-quad"},
              {"PSX_INPUT_ROUTE_FIELD_MODEL", "refcore-2.2.2-ntsc-raster"},
              {"PSX_INPUT_ROUTE_FILE", "source-models.psxrpl"},
              {"PSX_MDEC_SOURCE_MODEL", "refcore-2.3"},
              {"PSX_TIMER1_MODEL", "refcore-2.2.2"},
              {"PSX_TIMER2_MODEL", "refcore-2.2.2"},
              {"PSX_CD_DMA_MODEL", "refcore-2.2.2"},
              {"PSX_INPUT_ROUTE_DMA_MODEL", "refcore-2.2.2-otc"}};
  for (const auto& v : vars) {
    if (on) setenv(v.name, v.value, 1);
    else unsetenv(v.name);
  }
  // The switches are cached once read; without this reset a change made above could go unseen.
  psx::env_cache_reset_for_tests();
}

uint64_t source_models_run(const SourceModelsRun& run) {
  source_models_environment(run.models);
  s_log = run.log_path.empty() ? nullptr : std::fopen(run.log_path.c_str(), "w");
  KtbRunOptions opt;
  opt.rom_path = std::string(KESTRALON_TEST_BINARY_DIR) + "/guest/source_models.rom";
  opt.max_cycles = static_cast<uint64_t>(run.frames + 1) * kCyclesPerFrame;
  opt.after_init = after_init;
  opt.report_dir = run.report_dir;
  s_round_trips = run.round_trips;
  s_picture_path = run.picture_path;
  s_log_from = run.log_from;
  s_save_at = run.save_at;
  s_slot = run.slot;
  s_at_return = run.at_return;
  s_irqs = 0;
  s_boundaries = 0;
  opt.user = const_cast<SourceModelsRun*>(&run);
  const KtbRunResult r = ktb_run_rom(opt);
  // Puts the session's table back. If a later run took the hooked copy for the session's table,
  // note_irq would forward to itself without end.
  if (s_session_debug) psx_link_install_debug(s_session_debug);
  if (s_log) {
    // Only a run that comes back from ktb_run_rom gets this line; with the models on, a run that
    // reaches its last frame leaves a log without it.
    std::fprintf(s_log, "end %s %s\n", ktb_outcome_name(r.outcome), r.reason.c_str());
    std::fclose(s_log);
    s_log = nullptr;
  }
  return movie_hash();
}

int source_models_fork(const SourceModelsRun& run) {
  // Empties the stdio buffers first, or the child would inherit pending text and could write it a
  // second time.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    source_models_run(run);
    // _Exit skips the exit handlers and static destructors inherited from the parent, and status 3
    // tells this path from the 0 of a finished run.
    std::_Exit(3);  // a run with the models on ends the process itself
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> source_models_log_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

uint64_t source_models_picture_hash_of_line(const std::string& line) {
  // The label with its two spaces is 7 characters long, so at + 7 is the first hex digit, and
  // strtoull stops at the space before "ram". Lines without the label, such as irq lines, give 0.
  const std::size_t at = line.find(" movie ");
  if (at == std::string::npos) return 0;
  return std::strtoull(line.c_str() + at + 7, nullptr, 16);
}
