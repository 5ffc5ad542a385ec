// Our guest programs compiled from their own captures: run once in the
// interpreter with capture on, the store compiled by the overlay toolchain
// into a cache, then run again from that cache. The compiled run must end
// with the interpreter's pass code, with native dispatches, and with the
// shadow diff on it must match the interpreter everywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include "base/cpu_affinity.h"
#include "base/env_switch.h"
#include "core/crc32.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "core/psx_icache.h"
#include "exec/dirty_ram_fast.h"
#include "exec/dirty_ram_interp.h"
#include "exec/dirty_ram_probes.h"
#include "exec/exec_links.h"
#include "exec/fntrace.h"
#include "exec/lockstep.h"
#include "exec/overlay_cache.h"
#include "exec/overlay_loader_report.h"
#include "exec/overlay_session.h"
#include "exec/pgxp.h"
#include "exec/precise_slice.h"
#include "exec/slice_diag.h"
#include "irq_deliveries.h"
#include "toolchain_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include "cdrom/spu.h"
#include "gpu/dma_media_jobs.h"
#include "input/memcard.h"
#include "input/sio.h"
#include "input/sio_internal.h"
#include "render/sw/source_gpu_runtime.h"

namespace fs = std::filesystem;
using namespace toolchain_test;

namespace {

void reset_all() {
  overlay_capture_reset_for_tests();
  overlay_loader_reset_for_tests();
  overlay_cache_reset_for_tests();
  fntrace_reset_for_tests();
}

// What a run leaves that the guest could see: the clock, the registers and
// the RAM, and where it took its interrupts (the cycle and the PC each
// delivery interrupted).
struct EndState {
  uint64_t cycles = 0;
  std::vector<uint32_t> regs;
  uint32_t ram_crc = 0;
  std::vector<irq_deliveries::Delivery> deliveries;
};

// Both runs of a comparison note their deliveries from the start.
void watch_run(CPUState*, void*);

EndState end_state(const KtbRunResult& r) {
  irq_deliveries::end();
  EndState e;
  e.cycles = r.cycles;
  e.deliveries = irq_deliveries::seen();
  const CPUState* cpu = ktb_cpu();
  e.regs.assign(cpu->gpr, cpu->gpr + 32);
  e.regs.push_back(cpu->hi);
  e.regs.push_back(cpu->lo);
  e.ram_crc = crc32_compute(g_psx_ram, g_psx_ram_size);
  return e;
}

// The end state of the last interpreted run.
EndState s_interpreted;

// A run ends as the last interpreted run of its program: the same cycles
// charged, registers and RAM, and every interrupt delivered at the cycle and
// the PC the interpreter delivered it.
void expect_as_interpreted(const EndState& e) {
  EXPECT_EQ(e.cycles, s_interpreted.cycles);
  EXPECT_EQ(e.regs, s_interpreted.regs);
  EXPECT_EQ(e.ram_crc, s_interpreted.ram_crc);
  EXPECT_EQ(e.deliveries.size(), s_interpreted.deliveries.size());
  for (size_t i = 0; i < e.deliveries.size() && i < s_interpreted.deliveries.size(); ++i) {
    const irq_deliveries::Delivery &got = e.deliveries[i], &want = s_interpreted.deliveries[i];
    if (got == want) continue;
    ADD_FAILURE() << "interrupt " << i << " of " << s_interpreted.deliveries.size() << " delivered at cycle "
                  << got.cycle << " resuming 0x" << std::hex << got.resume_pc << ", the interpreter's at cycle "
                  << std::dec << want.cycle << " resuming 0x" << std::hex << want.resume_pc;
    break;
  }
}

// Captures of an interpreted run, as the run-time takes them: one before the
// program first stores into a page holding a dispatch entry (a store into a
// page with executed code clears that page's evidence, as the bus does to
// keep captures true to the bytes), and one of the whole RAM when it ends.
struct CaptureHook {
  bool started = false;
  bool captured = false;
  std::vector<fs::path> stores;
};
CaptureHook s_hook;

void activate_capture(CPUState* cpu) {
  // As the CD-ROM would after the game started: the first DMA makes capture
  // active.
  fntrace_mark_game_started(cpu);
  const uint32_t word = 0;
  overlay_capture_on_dma(0x801FF000u, 4, &word);
}

void before_store_boundary(CPUState* cpu, uint32_t pc, uint64_t) {
  if (!s_hook.started) {
    s_hook.started = true;
    activate_capture(cpu);
  }
  if (s_hook.captured) return;
  const uint32_t phys = pc & 0x1FFFFFFFu;
  if (phys + 4 > g_psx_ram_size) return;
  uint32_t insn;
  std::memcpy(&insn, g_psx_ram + phys, 4);
  const uint32_t op = insn >> 26;
  if (op < 0x28 || op > 0x2E) return;
  const uint32_t a = (cpu->gpr[(insn >> 21) & 31] + static_cast<uint32_t>(static_cast<int16_t>(insn))) & 0x1FFFFFFFu;
  if (a >= g_psx_ram_size) return;
  const uint32_t page = a >> 12;
  bool entries = false;
  for (uint32_t i = 0; i < 32; ++i) entries = entries || g_dirty_ram_dispatch_pc_bitmap[page * 32 + i];
  if (!entries) return;
  s_hook.captured = true;
  overlay_capture_write_json();
  overlay_capture_wait_pending();
  const fs::path copy = fs::path(overlay_capture_path()).string() + ".first";
  fs::copy_file(overlay_capture_path(), copy, fs::copy_options::overwrite_existing);
  s_hook.stores.push_back(copy);
  ASSERT_EQ(overlay_capture_set_path(overlay_capture_path()), 1);  // the writer again
}

// Called once the machine of the next run (captured or compiled) is set up,
// just before it runs (for what the run's own reset would clear); null for
// none.
void (*s_run_setup)() = nullptr;

void watch_run(CPUState*, void*) {
  if (s_run_setup) s_run_setup();
  irq_deliveries::begin();
}

std::vector<fs::path> capture_run(const std::string& rom, const fs::path& store) {
  reset_all();
  s_hook = CaptureHook{};
  EXPECT_EQ(overlay_capture_set_path(store.c_str()), 1);
  overlay_capture_set_enabled(1);
  g_psx_cpu_step_boundary_callback = before_store_boundary;
  KtbRunOptions opt;
  opt.rom_path = guest_rom(rom).string();
  opt.max_cycles = 4000000000ull;
  opt.after_init = watch_run;
  const KtbRunResult r = ktb_run_rom(opt);
  g_psx_cpu_step_boundary_callback = nullptr;
  EXPECT_EQ(r.outcome, KtbOutcome::kBreak) << r.reason;
  EXPECT_EQ(r.break_code, 1);
  EXPECT_TRUE(overlay_capture_is_active());
  overlay_capture_write_json();
  overlay_capture_wait_pending();
  EXPECT_TRUE(fs::exists(store)) << overlay_capture_last_failure();
  s_hook.stores.push_back(store);
  s_interpreted = end_state(r);
  return s_hook.stores;
}

// A test's work folder: the test game written there and `rom` run by the
// interpreter with its code captured into the folder's store (the test
// checks HasFailure() before it goes on); `cache` is where it compiles to.
struct CapturedRom {
  test_files::TempDir dir{"toolchain"};
  TestGame game = write_test_game(dir.path());
  fs::path cache = dir / "cache";
  std::vector<fs::path> stores;
  explicit CapturedRom(const std::string& rom) : stores(capture_run(rom, dir / "overlay_captures.json")) {}
};

// The bytes of a capture store: the store and the files of its folder, in
// name order.
std::string store_bytes(const fs::path& store) {
  std::string out = test_files::read_file(store);
  const fs::path shards = store.string() + ".d";
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& f : fs::recursive_directory_iterator(shards, ec))
    if (f.is_regular_file()) files.push_back(f.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& f : files) out += "\n" + fs::relative(f, shards).string() + "\n" + test_files::read_file(f);
  return out;
}

// The compiles this process has made, by everything they were given (the
// stores' bytes, the game, the compiler and its options): the compiler's
// output for each store and a copy of the cache folder it left. The guest
// programs run the same way each time, so several tests capture the same
// code and compile it the same way; gcc takes minutes over the self-test's
// code, and a later test with the same capture gets a copy of the earlier
// compile's cache instead. A capture that differs in any byte is compiled
// anew.
struct CompileMemo {
  std::vector<ProcessResult> results;
  fs::path cache_copy;
};
test_files::TempDir& memo_dir() {
  static test_files::TempDir dir{"toolchain-compiles"};
  return dir;
}
std::map<std::string, CompileMemo> s_compiles;

std::string compile_key(const std::vector<fs::path>& stores, const TestGame& game, const std::string& compiler,
                        bool precise_slices, bool pgxp) {
  std::string key = compiler + (precise_slices ? " precise" : "") + (pgxp ? " pgxp" : "") + "\n" + game.id + "\n" +
                    std::to_string(game.config_hash) + "\n" + test_files::read_file(game.toml);
  for (const fs::path& s : stores) key += "\n" + store_bytes(s);
  return key;
}

// Each store compiled into `cache` in order (as a player's start-up would),
// up to the first that fails; the compiler's output for each.
std::vector<ProcessResult> compile_in_order(const std::vector<fs::path>& stores, const TestGame& game,
                                            const fs::path& cache, const std::string& compiler, bool precise_slices,
                                            bool pgxp, char* const* envp = nullptr) {
  std::vector<ProcessResult> results;
  for (const fs::path& s : stores) {
    results.push_back(run_process(compile_command(s, game, cache, compiler, precise_slices, pgxp), envp));
    if (results.back().status != 0) break;
  }
  return results;
}

// ---- Compiles ahead of their tests -------------------------------------------------------
// A whole run meets a dozen different gcc compiles, each a minute or more of
// one compiler on one processor, and a test waits for its own. Before the
// first test the run captures each program its selected gcc tests compile
// (the captures are the ones those tests make: the programs run the same way
// each time) and compiles them a few at a time, the longest first; a test
// whose compile was started so takes its result from there (waiting for it
// if it is still under way) as it would from an earlier test's. A run of one
// test, or of tests needing one compile, compiles in the test as before.

struct AheadJob {
  std::string key;
  std::vector<fs::path> stores;
  TestGame game;
  bool precise = false, pgxp = false;
  std::size_t size = 0;  // the stores' bytes: the longest compiles start first
  fs::path cache;
  bool done = false;
  std::vector<ProcessResult> results;
};
std::mutex s_ahead_mutex;
std::condition_variable s_ahead_done;
std::map<std::string, std::shared_ptr<AheadJob>> s_ahead;

// The compile started ahead for `key`, waited for and taken out of the
// queue; null when none was.
std::shared_ptr<AheadJob> take_ahead(const std::string& key) {
  std::unique_lock<std::mutex> lock(s_ahead_mutex);
  const auto it = s_ahead.find(key);
  if (it == s_ahead.end()) return nullptr;
  std::shared_ptr<AheadJob> job = it->second;
  s_ahead_done.wait(lock, [&] { return job->done; });
  s_ahead.erase(it);
  return job;
}

// Compiles each store into `cache`, in order (as a player's start-up would);
// the compiler's output for each.
std::vector<ProcessResult> compile_all(const std::vector<fs::path>& stores, const TestGame& game,
                                       const fs::path& cache, const std::string& compiler, bool precise_slices,
                                       bool pgxp) {
  std::string key = compile_key(stores, game, compiler, precise_slices, pgxp);
  if (const std::shared_ptr<AheadJob> ahead = take_ahead(key)) {
    if (!fs::exists(ahead->cache)) return ahead->results;  // failed before it published anything
    s_compiles.emplace(key, CompileMemo{ahead->results, ahead->cache});
  }
  if (const auto hit = s_compiles.find(key); hit != s_compiles.end() && !fs::exists(cache)) {
    fs::copy(hit->second.cache_copy, cache, fs::copy_options::recursive);
    return hit->second.results;
  }
  const std::vector<ProcessResult> results = compile_in_order(stores, game, cache, compiler, precise_slices, pgxp);
  if ((results.empty() || results.back().status == 0) && fs::exists(cache)) {
    CompileMemo memo{results, memo_dir() / std::to_string(s_compiles.size())};
    fs::copy(cache, memo.cache_copy, fs::copy_options::recursive);
    s_compiles.emplace(std::move(key), std::move(memo));
  }
  return results;
}

// The gcc compile a selected test makes: its program and the compile's
// options (none for a test of another compiler or that makes none here).
struct AheadWant {
  std::string rom;
  bool precise = false, pgxp = false;
  bool operator<(const AheadWant& o) const {
    return std::tie(rom, precise, pgxp) < std::tie(o.rom, o.precise, o.pgxp);
  }
};
bool ahead_want(const ::testing::TestInfo& t, AheadWant* out) {
  const std::string suite = t.test_suite_name(), name = t.name();
  const std::string param = name.substr(name.find('/') + 1);
  const auto ends = [](const std::string& text, const std::string& tail) {
    return text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  };
  if (suite == "Programs/CompiledGuest" && ends(param, "_gcc"))
    *out = {param.substr(0, param.size() - 4), false, false};
  else if (suite == "Programs/CompiledPreciseSlices" || suite == "Programs/CompiledLockstep")
    *out = {param, true, false};
  else if (suite == "Programs/CompiledPgxp")
    *out = {param, false, true};
  else if (suite == "CompiledFetchHooks" || suite == "CompiledDirectCalls" || suite == "CompiledPlainStores")
    *out = {"selftest", false, false};
  else if (suite == "CompiledTimerIrq")
    *out = {"timer_irq", true, false};
  else
    return false;
  return true;
}

class CompilesAhead : public ::testing::Environment {
 public:
  void SetUp() override {
    std::set<AheadWant> wants;
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
      const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
      for (int j = 0; j < suite.total_test_count(); ++j) {
        AheadWant w;
        if (suite.GetTestInfo(j)->should_run() && ahead_want(*suite.GetTestInfo(j), &w)) wants.insert(w);
      }
    }
    if (wants.size() < 2) return;
    // The environment every compile runs with, fixed now: the tests change
    // theirs while the compiles run.
    for (char** e = environ; *e; ++e) env_.emplace_back(*e);
    for (std::string& e : env_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
    memo_dir();
    std::map<std::string, CapturedRom*> captured;
    std::vector<std::shared_ptr<AheadJob>> jobs;
    for (const AheadWant& w : wants) {
      CapturedRom*& rom = captured[w.rom];
      if (!rom) {
        roms_.push_back(std::make_unique<CapturedRom>(w.rom));
        rom = roms_.back().get();
      }
      auto job = std::make_shared<AheadJob>();
      job->stores = rom->stores;
      job->game = rom->game;
      job->precise = w.precise;
      job->pgxp = w.pgxp;
      job->key = compile_key(job->stores, job->game, "gcc", w.precise, w.pgxp);
      job->size = job->key.size();
      job->cache = memo_dir() / ("ahead-" + std::to_string(jobs.size()));
      jobs.push_back(job);
    }
    reset_all();
    std::sort(jobs.begin(), jobs.end(), [](const auto& a, const auto& b) { return a->size > b->size; });
    {
      std::lock_guard<std::mutex> lock(s_ahead_mutex);
      for (const auto& job : jobs) s_ahead.emplace(job->key, job);
    }
    queue_ = jobs;
    const unsigned cores = psx::usable_cpu_count();
    const std::size_t workers = std::min<std::size_t>({kWorkers, jobs.size(), cores});
    for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
  }

  void TearDown() override {
    for (std::thread& t : workers_) t.join();
    workers_.clear();
    queue_.clear();
    next_ = 0;
    roms_.clear();
    std::lock_guard<std::mutex> lock(s_ahead_mutex);
    s_ahead.clear();
  }

 private:
  static constexpr std::size_t kWorkers = 3;

  void work() {
    for (;;) {
      std::shared_ptr<AheadJob> job;
      {
        std::lock_guard<std::mutex> lock(s_ahead_mutex);
        if (next_ == queue_.size()) return;
        job = queue_[next_++];
      }
      std::vector<ProcessResult> results =
          compile_in_order(job->stores, job->game, job->cache, "gcc", job->precise, job->pgxp, envp_.data());
      {
        std::lock_guard<std::mutex> lock(s_ahead_mutex);
        job->results = std::move(results);
        job->done = true;
      }
      s_ahead_done.notify_all();
    }
  }

  std::vector<std::string> env_;
  std::vector<char*> envp_;
  std::vector<std::unique_ptr<CapturedRom>> roms_;  // the stores the compiles read
  std::vector<std::shared_ptr<AheadJob>> queue_;
  std::size_t next_ = 0;
  std::vector<std::thread> workers_;
};
::testing::Environment* const s_compiles_ahead = ::testing::AddGlobalTestEnvironment(new CompilesAhead);

// Compiles each captured store into `cache` with gcc, with the precise-slice
// gate or PGXP notes when asked; each must compile with no shard failing.
void compile_stores(const std::vector<fs::path>& stores, const TestGame& game, const fs::path& cache,
                    bool precise_slices, bool pgxp = false) {
  for (const ProcessResult& compile : compile_all(stores, game, cache, "gcc", precise_slices, pgxp)) {
    ASSERT_EQ(compile.status, 0) << compile.output;
    EXPECT_EQ(compile.output.find("SHARD FAIL"), std::string::npos) << compile.output;
  }
}

// The entry of a test ROM's program: its PS-X EXE header lies at ROM offset
// 0x10000 (the boot stub jumps to the header's entry).
uint32_t rom_entry(const std::string& rom) {
  const std::string bytes = test_files::read_file(guest_rom(rom));
  uint32_t pc = 0;
  if (bytes.size() >= 0x10014) std::memcpy(&pc, bytes.data() + 0x10010, 4);
  return pc;
}

// Every compiled entry of the libraries in the cache.
std::vector<uint32_t> manifest_entries(const fs::path& cache) {
  std::vector<uint32_t> out;
  for (const auto& f : fs::recursive_directory_iterator(cache)) {
    if (f.path().extension() != ".ranges") continue;
    const std::string text = test_files::read_file(f.path());
    std::size_t at = 0;
    while ((at = text.find("\nF ", at)) != std::string::npos) {
      out.push_back(static_cast<uint32_t>(std::stoul(text.substr(at + 3, 8), nullptr, 16)));
      at += 3;
    }
  }
  return out;
}

struct CompiledRun {
  uint32_t entry = 0;  // the program's entry (the boot stub jumps there)
  KtbRunResult result;
  uint64_t native = 0;
  uint64_t shadow_calls = 0;
  uint64_t divergences = 0;
};

CompiledRun compiled_run(const std::string& rom, const fs::path& cache, const TestGame& game, bool diff,
                         uint32_t diff_addr) {
  reset_all();
  // The shadow diff as a player switches it on: PSX_OVERLAY_DIFF=1 (with
  // PSX_OVERLAY_DIFF_ADDR naming the function to check), read at start-up.
  if (diff) {
    char addr[16];
    std::snprintf(addr, sizeof addr, "0x%08X", diff_addr);
    ::setenv("PSX_OVERLAY_DIFF", "1", 1);
    ::setenv("PSX_OVERLAY_DIFF_ADDR", addr, 1);
  }
  psx::env_cache_reset_for_tests();
  overlay_loader_init(cache.c_str(), game.id.c_str(), game.config_hash);
  ::unsetenv("PSX_OVERLAY_DIFF");
  ::unsetenv("PSX_OVERLAY_DIFF_ADDR");
  psx::env_cache_reset_for_tests();
  KtbRunOptions opt;
  opt.rom_path = guest_rom(rom).string();
  opt.max_cycles = 4000000000ull;
  opt.after_init = watch_run;
  CompiledRun out;
  out.result = ktb_run_rom(opt);
  out.entry = rom_entry(rom);
  overlay_loader_get_counters(nullptr, nullptr, nullptr, &out.native, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr);
  uint32_t addr = 0;
  overlay_loader_get_shadow_summary(&out.shadow_calls, &out.divergences, &addr);
  return out;
}

// `rom` captured, compiled by `compiler` and run from the cache: it passes
// with native dispatches and ends as the interpreter's run did, and under the
// shadow diff every compiled function matches the interpreter.
void expect_compiled_as_interpreted(const std::string& rom, const std::string& compiler) {
  const bool failed_before = ::testing::Test::HasFailure();
  CapturedRom captured(rom);
  if (::testing::Test::HasFailure() && !failed_before) return;
  auto& [dir, game, cache, stores] = captured;
  for (const ProcessResult& compile : compile_all(stores, game, cache, compiler, false, false)) {
    ASSERT_EQ(compile.status, 0) << compile.output;
    EXPECT_NE(compile.output.find("PSX_SHARD_RESULT ok="), std::string::npos) << compile.output;
    EXPECT_EQ(compile.output.find("SHARD FAIL"), std::string::npos) << compile.output;
  }
  const uint64_t counting_before = g_dirty_ram_counting_repeats;
  const CompiledRun native = compiled_run(rom, cache, game, false, 0);
  ASSERT_EQ(native.result.outcome, KtbOutcome::kBreak) << native.result.reason;
  EXPECT_EQ(native.result.break_code, 1) << "v0 = " << ktb_cpu()->gpr[2];
  EXPECT_GT(native.native, 0u);
  // The I/O poll with a time-out was left by the compiled code to the
  // interpreter, which repeated its passes in bulk.
  if (rom == "timer_irq_poll") {
    EXPECT_GT(g_dirty_ram_counting_repeats, counting_before);
  }
  // Compiled code leaves exactly what the interpreter leaves: the same
  // cycles charged, registers and RAM.
  const EndState compiled = end_state(native.result);
  expect_as_interpreted(compiled);

  // The shadow diff checks each compiled function in turn against the
  // interpreter (a function is compared when it returns, so the program's
  // entry, which never does, is left out).
  uint64_t compared = 0;
  for (uint32_t entry : manifest_entries(cache)) {
    if ((entry & 0x1FFFFFFFu) == (native.entry & 0x1FFFFFFFu)) continue;
    const CompiledRun shadow = compiled_run(rom, cache, game, true, entry);
    ASSERT_EQ(shadow.result.outcome, KtbOutcome::kBreak) << shadow.result.reason;
    EXPECT_EQ(shadow.result.break_code, 1);
    compared += shadow.shadow_calls;
    uint64_t direct = 0;
    overlay_direct_call_counters(&direct, nullptr);
    EXPECT_EQ(direct, 0u) << "a call skipped the dispatcher under the shadow diff";
    char detail[8192];
    overlay_loader_dump_shadow(detail, sizeof detail);
    EXPECT_EQ(shadow.divergences, 0u) << std::hex << entry << ": " << detail;
  }
  EXPECT_GT(compared, 0u);
  reset_all();
}

class CompiledGuest : public ::testing::TestWithParam<std::tuple<const char*, const char*>> {};

TEST_P(CompiledGuest, PassesNativelyAndMatchesTheInterpreter) {
  expect_compiled_as_interpreted(std::get<0>(GetParam()), std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Programs, CompiledGuest,
                         ::testing::Combine(::testing::Values("selftest", "isa", "delay_slots", "block_runs", "timer_irq_poll",
                                                              "timer_irq_work", "gte_work"),
                                            ::testing::Values("gcc", "tcc")),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param);
                         });

// DMA starts that hold the CPU until the transfer lets it go on, each made by
// a compiled function of its own. Under the shadow diff the interpreted half
// makes the start on the machine and is held; the compiled half replays it
// without reaching the device, and must be charged the same hold there for
// the two clocks to agree (the live compiled run makes the start itself and
// is held as the interpreter is). A GPU linked list with the own DMA; an SPU
// burst under the transfer timing model that halts the CPU on bursts (the own
// DMA does not hold on it). The programs measure each start's call with timer
// 1: the start must have held the CPU for longer than any call takes.
class CompiledDmaHold : public ::testing::TestWithParam<const char*> {};

TEST_P(CompiledDmaHold, TheShadowDiffChargesTheHoldWhereItReplaysTheStart) {
  struct Case {
    const char* rom;
    const char* model;    // PSX_GPU_DMA_MODEL (null: the own DMA)
    uint32_t figure;      // the held call's figure in the program's output
    uint32_t min_cycles;  // what the call takes at least, held
  };
  constexpr uint32_t kOutput = 0x1E0000u;
  // (A call that is not held takes about 50 cycles; the burst moves 256
  // words at 48 cycles each.)
  const Case cases[] = {{"dma_hold", nullptr, 0, 200}, {"dma_hold_model", "refcore-2.2.2-vram-upload", 2, 10000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rom);
    if (c.model) {
      ::setenv("PSX_GPU_DMA_MODEL", c.model, 1);
      ::setenv("PSX_INPUT_ROUTE_FILE", "route.psxrpl", 1);
    }
    psx::env_cache_reset_for_tests();
    // The DMA (and its model) and the SPU it feeds fresh for every run.
    s_run_setup = [] {
      dma_init();
      spu_init();
    };
    expect_compiled_as_interpreted(c.rom, GetParam());
    s_run_setup = nullptr;
    uint32_t held = 0;
    std::memcpy(&held, g_psx_ram + kOutput + 4 * c.figure, 4);
    ::unsetenv("PSX_GPU_DMA_MODEL");
    ::unsetenv("PSX_INPUT_ROUTE_FILE");
    psx::env_cache_reset_for_tests();
    dma_init();
    EXPECT_GT(held, c.min_cycles);
  }
}

INSTANTIATE_TEST_SUITE_P(Compilers, CompiledDmaHold, ::testing::Values("gcc", "tcc"),
                         [](const auto& info) { return std::string(info.param); });

// A program with its own serial-port routine (a card sector written and read
// back, then pad polls), its waits on the port's status and on interrupt 7
// compiled, run with the serial port's diagnostic records on, as a debug
// server has them: the records read guest RAM in the device service that
// completes a byte, on the host's behalf. Under the shadow diff such a read
// is none of the compared function's accesses, so the record holds nothing
// the compiled half could not replay: every function matches.
class CompiledSerialWaits : public ::testing::TestWithParam<const char*> {};

// Every run starts with a fresh card in this folder and a pad on port 1.
fs::path s_card_folder;

void fresh_card_and_pad() {
  std::error_code ec;
  for (const auto& f : fs::directory_iterator(s_card_folder, ec)) fs::remove(f.path(), ec);
  sio_init();
  memcard_init_slots(s_card_folder.c_str(), nullptr);
  sio_set_pad_connected(0, 1);
  sio_set_pad_state_slot(0, 0xBFFF);
}

TEST_P(CompiledSerialWaits, TheShadowDiffRecordsNoReadTheDiagnosticsMake) {
  test_files::TempDir cards("serial-cards");
  s_card_folder = cards.path();
  s_run_setup = fresh_card_and_pad;
  sio_diag_rings_arm(1);
  const uint32_t irqs_before = sio_irq_seq;
  expect_compiled_as_interpreted("sio_card", GetParam());
  const bool recorded = sio_diag_rings_armed() && sio_irq_seq != irqs_before;
  sio_diag_rings_arm(0);
  s_run_setup = nullptr;
  sio_init();
  memcard_init_slots(nullptr, nullptr);
  EXPECT_TRUE(recorded) << "the diagnostic records saw no interrupt 7";
  const uint32_t stage = g_psx_ram[0x80004];
  EXPECT_EQ(stage, 7u) << "the card test did not pass";
}

INSTANTIATE_TEST_SUITE_P(Compilers, CompiledSerialWaits, ::testing::Values("gcc", "tcc"),
                         [](const auto& info) { return std::string(info.param); });

// Compiled with the precise-slice gate before every block: with the slices
// off every block runs natively, with every block sent through the precise
// run the program runs interpreted block by block; both end exactly as the
// interpreter does.
class CompiledPreciseSlices : public ::testing::TestWithParam<const char*> {};

TEST_P(CompiledPreciseSlices, EndExactlyAsTheInterpreter) {
  const std::string rom = GetParam();
  CapturedRom captured(rom);
  if (HasFailure()) return;
  auto& [dir, game, cache, stores] = captured;
  ASSERT_NO_FATAL_FAILURE(compile_stores(stores, game, cache, true));
  struct Mode {
    const char* always;
    bool fires;
  };
  for (const Mode m : {Mode{"0", false}, Mode{"1", true}}) {
    SCOPED_TRACE(m.always);
    ::setenv("PSX_PRECISE_SLICE", "1", 1);
    ::setenv("PSX_PRECISE_ALWAYS", m.always, 1);
    psx_precise_slice_reset_for_tests();
    const CompiledRun run = compiled_run(rom, cache, game, false, 0);
    const uint64_t fired = g_slice_fired;
    ::unsetenv("PSX_PRECISE_SLICE");
    ::unsetenv("PSX_PRECISE_ALWAYS");
    psx_precise_slice_reset_for_tests();
    ASSERT_EQ(run.result.outcome, KtbOutcome::kBreak) << run.result.reason;
    EXPECT_EQ(run.result.break_code, 1);
    EXPECT_GT(run.native, 0u);
    if (m.fires) {
      EXPECT_GT(fired, 0u);
    }
    const EndState e = end_state(run.result);
    expect_as_interpreted(e);
  }
  reset_all();
}

INSTANTIATE_TEST_SUITE_P(Programs, CompiledPreciseSlices, ::testing::Values("selftest", "delay_slots", "timer_irq"),
                         [](const auto& info) { return std::string(info.param); });

// The block checker stepped at every label of code compiled with the gate:
// with a window over the whole run, each compiled block's memory operations
// are replayed in the interpreter from the block's start and none diverges,
// more blocks are checked than there were native calls (stepped at each
// call's entry alone, a run checks one block fewer than its calls), and the
// guest ends as the interpreter's. In timer_irq the stretches that took an
// interrupt are left unchecked (replayed, they would follow another path).
class CompiledLockstep : public ::testing::TestWithParam<const char*> {};

TEST_P(CompiledLockstep, EveryCompiledBlockIsReplayedWithoutADivergence) {
  const std::string rom = GetParam();
  CapturedRom captured(rom);
  if (HasFailure()) return;
  auto& [dir, game, cache, stores] = captured;
  ASSERT_NO_FATAL_FAILURE(compile_stores(stores, game, cache, true));
  ls_checkers_reset_for_tests();
  ls_set_window(0, 1 << 30);
  const CompiledRun run = compiled_run(rom, cache, game, false, 0);
  std::string json(4096, '\0');
  json.resize(static_cast<size_t>(ls_get_diverge_json(json.data(), 4096)));
  ls_checkers_reset_for_tests();
  ASSERT_EQ(run.result.outcome, KtbOutcome::kBreak) << run.result.reason;
  EXPECT_EQ(run.result.break_code, 1);
  EXPECT_GT(run.native, 0u);
  EXPECT_EQ(json.rfind("{\"found\":0,", 0), 0u) << json;
  const std::size_t at = json.find("\"blocks_checked\":");
  ASSERT_NE(at, std::string::npos) << json;
  const uint64_t checked = std::stoull(json.substr(at + 17));
  EXPECT_GT(checked, run.native) << json;
  const EndState e = end_state(run.result);
  expect_as_interpreted(e);
  reset_all();
}

INSTANTIATE_TEST_SUITE_P(Programs, CompiledLockstep, ::testing::Values("selftest", "delay_slots", "timer_irq"),
                         [](const auto& info) { return std::string(info.param); });

// Compiled code answers a fetch of a line the cache holds itself, but only
// while no per-fetch hook is set: with the instruction histogram on, every
// native call still reports the fetch at its entry (the slots it holds are
// empty there), cached or not, and the run ends as the interpreter's. Off,
// the same run ends the same way.
std::map<uint32_t, uint64_t> s_fetch_samples;
void sample_fetch(uint32_t pc) { ++s_fetch_samples[pc & 0x1FFFFFFFu]; }

TEST(CompiledFetchHooks, AHookSeesEveryNativeCallsEntryFetchCachedOrNot) {
  CapturedRom captured("selftest");
  if (HasFailure()) return;
  auto& [dir, game, cache, stores] = captured;
  ASSERT_NO_FATAL_FAILURE(compile_stores(stores, game, cache, false));
  for (const bool hooked : {true, false}) {
    SCOPED_TRACE(hooked ? "histogram on" : "histogram off");
    s_fetch_samples.clear();
    g_input_instruction_histogram_callback = sample_fetch;
    g_input_instruction_histogram_active = hooked ? 1 : 0;
    const CompiledRun run = compiled_run("selftest", cache, game, false, 0);
    g_input_instruction_histogram_active = 0;
    g_input_instruction_histogram_callback = nullptr;
    ASSERT_EQ(run.result.outcome, KtbOutcome::kBreak) << run.result.reason;
    EXPECT_EQ(run.result.break_code, 1);
    EXPECT_GT(run.native, 0u);
    const EndState e = end_state(run.result);
    expect_as_interpreted(e);
    uint64_t at_entries = 0;
    for (uint32_t entry : manifest_entries(cache)) {
      const auto it = s_fetch_samples.find(entry & 0x1FFFFFFFu);
      if (it != s_fetch_samples.end()) at_entries += it->second;
    }
    if (hooked)
      EXPECT_GE(at_entries, run.native);
    else
      EXPECT_TRUE(s_fetch_samples.empty());
  }
  reset_all();
}

// A call of another entry of the same library is handed straight to it only
// while nothing watches the dispatcher's hand-over. A call override installed
// (one that declines every call, so the program runs as before) is offered
// every such call, which then goes the dispatcher's way, and none is taken
// directly; switched off (PSX_OVERLAY_DIRECT_CALLS=0) likewise; with nothing
// on they are taken, with every note of the hand-over idle (quiet) and the
// decisions remembered. A note that is not idle (the idle detector's watch,
// the function trace armed, the mods' dispatch hook still waiting for the
// game's entry, which must see every call) is made for every direct call,
// none of them quiet. The
// program makes the same calls each time and ends as the interpreter does.
int s_override_offers = 0;
int declining_override(CPUState*, uint32_t) {
  ++s_override_offers;
  return 0;
}
uint64_t s_mod_dispatch_notes = 0;

TEST(CompiledDirectCalls, AreTakenOnlyWhileNothingWatchesTheHandOver) {
  CapturedRom captured("selftest");
  if (HasFailure()) return;
  auto& [dir, game, cache, stores] = captured;
  ASSERT_NO_FATAL_FAILURE(compile_stores(stores, game, cache, false));
  static ExecModLink waiting_mods = kExecAbsentModLink;
  waiting_mods.mod_runtime_on_dispatch = [](uint32_t) { ++s_mod_dispatch_notes; };
  waiting_mods.mod_runtime_dispatch_idle = [] { return 0; };
  enum Expect { kDirectQuiet, kDirectNoted, kNone };
  struct Case {
    const char* name;
    void (*on)();
    void (*off)();
    Expect expect;
  };
  const Case cases[] = {
      {"nothing on", [] {}, [] {}, kDirectQuiet},
      {"call override", [] { g_psx_func_override_hook = declining_override; },
       [] { g_psx_func_override_hook = nullptr; }, kNone},
      {"switched off", [] { overlay_direct_calls_set_enabled(0); }, [] { overlay_direct_calls_set_enabled(1); },
       kNone},
      // A watched address no call reaches: the notes are made (and find it
      // unwatched), so no call is quiet.
      {"idle detector watch", [] { dirty_ram_xprobe_watch_set("0x1F0000"); },
       [] { dirty_ram_xprobe_watch_set(nullptr); }, kDirectNoted},
      {"function trace armed", [] { fntrace_arm(0x801F0000u); }, [] { fntrace_arm_clear(); }, kDirectNoted},
      {"mods waiting", [] { exec_link_install_mod(&waiting_mods); }, [] { exec_link_install_mod(nullptr); },
       kDirectNoted},
  };
  std::vector<uint64_t> calls;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s_override_offers = 0;
    s_mod_dispatch_notes = 0;
    s_run_setup = c.on;
    const CompiledRun run = compiled_run("selftest", cache, game, false, 0);
    s_run_setup = nullptr;
    c.off();
    uint64_t direct = 0, fallbacks = 0, quiet = 0, remembered = 0;
    overlay_direct_call_counters(&direct, &fallbacks);
    overlay_direct_call_detail(&quiet, &remembered);
    ASSERT_EQ(run.result.outcome, KtbOutcome::kBreak) << run.result.reason;
    EXPECT_EQ(run.result.break_code, 1);
    EXPECT_GT(run.native, 0u);
    switch (c.expect) {
      case kDirectQuiet:
        // All but the first call, which reads the idle detector's watch
        // list from the environment.
        EXPECT_GT(direct, 0u);
        EXPECT_LE(direct - quiet, 1u);
        EXPECT_GT(remembered, 0u);
        break;
      case kDirectNoted:
        EXPECT_GT(direct, 0u);
        EXPECT_EQ(quiet, 0u);
        break;
      case kNone:
        EXPECT_EQ(direct, 0u);
        break;
    }
    if (c.on == cases[1].on) {
      EXPECT_GE(static_cast<uint64_t>(s_override_offers), fallbacks);
    }
    if (std::string(c.name) == "mods waiting") {
      EXPECT_GE(s_mod_dispatch_notes, direct);
    }
    calls.push_back(direct + fallbacks);
    const EndState e = end_state(run.result);
    expect_as_interpreted(e);
  }
  ASSERT_FALSE(calls.empty());
  EXPECT_GT(calls[0], 0u);
  for (const uint64_t n : calls) EXPECT_EQ(n, calls[0]);
  reset_all();
}

// Compiled code makes a RAM store in place only where the store path has
// nothing to do but write the bytes and count the store; every other store
// still reaches it. Each case runs the self-test interpreted and compiled with
// the same set-up: with the idle detector's last-store tracking on, the last
// store tracked is the interpreter's; with all of RAM above the kernel's pages
// watched by the overlay loader (the program's data and stack are then
// watched words), every store there moves its page's write generation as in
// the interpreter; with every page marked as having run code, the pages
// whose evidence a store wiped are the interpreter's. Every run ends with the interpreter's cycles, registers,
// RAM and number of stores.
struct StoreMarks {
  uint64_t stores = 0;
  uint64_t gens = 0;
};
StoreMarks s_store_marks;
uint64_t page_gen_sum() {
  uint64_t sum = 0;
  for (const uint32_t g : overlay_page_gen) sum += g;
  return sum;
}
void mark_stores() { s_store_marks = StoreMarks{g_guest_store_count, page_gen_sum()}; }

TEST(CompiledPlainStores, LeaveEveryStoreWithBookkeepingToTheStorePath) {
  CapturedRom captured("selftest");
  if (HasFailure()) return;
  auto& [dir, game, cache, stores] = captured;
  ASSERT_NO_FATAL_FAILURE(compile_stores(stores, game, cache, false));
  struct Case {
    const char* name;
    void (*on)();
    void (*off)();
  };
  const Case cases[] = {
      {"nothing on", [] { mark_stores(); }, [] {}},
      {"last store tracked",
       [] {
         g_psx_track_last_store = 1;
         g_guest_last_store_addr = 0xFFFFFFFFu;
         mark_stores();
       },
       [] { g_psx_track_last_store = 0; }},
      {"RAM watched",
       [] {
         overlay_watch_set_range(0x10000, g_psx_ram_size - 0x10000);
         mark_stores();
       },
       [] {}},
      // One word of every 256 bytes watched: the pages and half of the
      // watched-word bitmap's words mix watched and plain words, so what a
      // plain store finds plain must not take its watched neighbours along.
      {"RAM watched in part",
       [] {
         for (uint32_t a = 0x10000; a < g_psx_ram_size; a += 256) overlay_watch_set_range(a + 0x40, 4);
         mark_stores();
       },
       [] {}},
      // Every page as if it had run code: the first store into each clears
      // its evidence and marks it stored over.
      {"every page ran code",
       [] {
         for (uint32_t page = 0; page < (g_psx_ram_size >> 12); ++page)
           g_dirty_ram_exec_page_bitmap[page >> 5] |= 1u << (page & 31u);
         mark_stores();
       },
       [] {}},
  };
  struct Seen {
    EndState end;
    uint64_t stores = 0, gens = 0;
    uint32_t last_addr = 0, last_val = 0;
    std::vector<int> stored_over;
  };
  auto seen = [](const KtbRunResult& r) {
    Seen s;
    s.end = end_state(r);
    s.stores = g_guest_store_count - s_store_marks.stores;
    s.gens = page_gen_sum() - s_store_marks.gens;
    s.last_addr = g_guest_last_store_addr;
    s.last_val = g_guest_last_store_val;
    for (uint32_t page = 0; page < (g_psx_ram_size >> 12); ++page)
      s.stored_over.push_back(dirty_ram_exec_page_stored_over(page));
    return s;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_all();
    KtbRunOptions opt;
    opt.rom_path = guest_rom("selftest").string();
    opt.max_cycles = 4000000000ull;
    opt.after_init = [](CPUState*, void* on) { reinterpret_cast<void (*)()>(on)(); };
    opt.user = reinterpret_cast<void*>(c.on);
    const KtbRunResult ir = ktb_run_rom(opt);
    const Seen interpreted = seen(ir);
    c.off();
    ASSERT_EQ(ir.outcome, KtbOutcome::kBreak) << ir.reason;
    s_run_setup = c.on;
    const CompiledRun run = compiled_run("selftest", cache, game, false, 0);
    s_run_setup = nullptr;
    const Seen compiled = seen(run.result);
    c.off();
    ASSERT_EQ(run.result.outcome, KtbOutcome::kBreak) << run.result.reason;
    EXPECT_EQ(run.result.break_code, 1);
    EXPECT_GT(run.native, 0u);
    EXPECT_EQ(compiled.end.cycles, interpreted.end.cycles);
    EXPECT_EQ(compiled.end.regs, interpreted.end.regs);
    EXPECT_EQ(compiled.end.ram_crc, interpreted.end.ram_crc);
    EXPECT_EQ(compiled.stores, interpreted.stores);
    EXPECT_GT(compiled.stores, 1000u);
    if (std::string(c.name) == "last store tracked") {
      EXPECT_NE(compiled.last_addr, 0xFFFFFFFFu);
      EXPECT_EQ(compiled.last_addr, interpreted.last_addr);
      EXPECT_EQ(compiled.last_val, interpreted.last_val);
    }
    if (std::string(c.name) == "every page ran code") {
      EXPECT_GT(std::count(compiled.stored_over.begin(), compiled.stored_over.end(), 1), 2);
      EXPECT_EQ(compiled.stored_over, interpreted.stored_over);
    }
    if (std::string(c.name) == "RAM watched") {
      EXPECT_GT(compiled.gens, 1000u);
    }
    if (std::string(c.name).rfind("RAM watched", 0) == 0) {
      EXPECT_GT(compiled.gens, 0u);
      EXPECT_EQ(compiled.gens, interpreted.gens);
    }
  }
  reset_all();
}

// The timer_irq program's log: {EPC, timer 1 count} per interrupt taken.
std::vector<std::pair<uint32_t, uint32_t>> timer_irq_log() {
  constexpr uint32_t kLog = 0x1E0000u;
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (uint32_t i = 0; i < 64; ++i) {
    uint32_t pair[2];
    std::memcpy(pair, g_psx_ram + kLog + 8 * i, sizeof pair);
    if (pair[0] == 0) break;
    out.emplace_back(pair[0], pair[1]);
  }
  return out;
}

// Timer 2 interrupts long compiled blocks at a target nothing lines up with.
// Compiled with the gate and run with precise slices on, every interrupt is
// taken at the instruction and the cycle the interpreter takes it (the
// handler's log of EPC and system-clock count is the interpreter's), both
// when the gate decides by the deadline and when every block goes through
// the precise run. (Without the GPU timing model the interpreter takes an
// interrupt at a control transfer and so does compiled code, at the same
// one: the log shows no difference without slices there.)
// Deciding by the deadline, the compiled code runs blocks under the gate's
// lease without asking: the gate is asked less often, and every block it
// decides on beyond its common case it meets at the same cycle and decides
// alike as when it is asked at every block (with no margin and with one that
// sends more blocks its slow way).
TEST(CompiledTimerIrq, PreciseSlicesTakeEveryInterruptWhereTheInterpreterDoes) {
  CapturedRom captured("timer_irq");
  if (HasFailure()) return;
  auto& [dir, game, cache, stores] = captured;
  const auto interpreted = timer_irq_log();
  ASSERT_GE(interpreted.size(), 24u);
  ASSERT_NO_FATAL_FAILURE(compile_stores(stores, game, cache, true));
  struct Gates {
    uint64_t fired = 0, decided = 0, digest = 0, calls = 0;
  };
  auto run_with = [&](const char* always, bool lease) {
    SCOPED_TRACE(std::string(always) + (lease ? " lease" : " no lease"));
    ::setenv("PSX_PRECISE_SLICE", "1", 1);
    ::setenv("PSX_PRECISE_ALWAYS", always, 1);
    psx_precise_slice_reset_for_tests();
    g_slice_lease_on = lease ? 1 : 0;
    const CompiledRun run = compiled_run("timer_irq", cache, game, false, 0);
    const Gates g{g_slice_fired, g_slice_decided, g_slice_decided_digest, g_slice_gate_calls};
    ::unsetenv("PSX_PRECISE_SLICE");
    ::unsetenv("PSX_PRECISE_ALWAYS");
    psx_precise_slice_reset_for_tests();
    EXPECT_EQ(run.result.outcome, KtbOutcome::kBreak) << run.result.reason;
    EXPECT_EQ(run.result.break_code, 1);
    EXPECT_GT(run.native, 0u);
    EXPECT_EQ(timer_irq_log(), interpreted);
    EXPECT_EQ(run.result.cycles, s_interpreted.cycles);
    return g;
  };
  const Gates every = run_with("1", true);
  EXPECT_GT(every.fired, 0u);
  // With no margin every block the gate is asked about is declined in its
  // common case; with 12000 cycles (about the distance between this
  // program's device services) some are and some go its slow way.
  for (const char* margin : {"0", "12000"}) {
    SCOPED_TRACE(margin);
    ::setenv("PSX_PRECISE_MARGIN", margin, 1);
    const Gates leased = run_with("0", true);
    const Gates asked = run_with("0", false);
    ::unsetenv("PSX_PRECISE_MARGIN");
    psx_precise_slice_reset_for_tests();
    if (margin[0] != '0') { EXPECT_GT(asked.decided, 0u); }
    EXPECT_EQ(leased.decided, asked.decided);
    EXPECT_EQ(leased.digest, asked.digest);
    EXPECT_EQ(leased.fired, asked.fired);
    EXPECT_LT(leased.calls, asked.calls);
  }
  reset_all();
}

// What a timer_irq run under the GPU timing model leaves: the handler's log,
// the clock at the end, the native calls and the slices run.
struct ModelRun {
  bool ok = false;
  std::vector<std::pair<uint32_t, uint32_t>> log;
  uint64_t cycles = 0, native = 0, fired = 0;
};

// The timing model cannot be switched off once on, so each run is a child
// process that sends back what it saw. `cache` empty: interpreted.
ModelRun timer_irq_under_timing_model(const fs::path& cache, const TestGame& game, const char* slices,
                                      const char* always) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (slices) ::setenv("PSX_PRECISE_SLICE", slices, 1);
    if (always) ::setenv("PSX_PRECISE_ALWAYS", always, 1);
    psx_precise_slice_reset_for_tests();
    reset_all();
    if (!cache.empty()) {
      psx::env_cache_reset_for_tests();
      overlay_loader_init(cache.c_str(), game.id.c_str(), game.config_hash);
    }
    KtbRunOptions opt;
    opt.rom_path = guest_rom("timer_irq").string();
    opt.max_cycles = 4000000000ull;
    opt.after_init = [](CPUState*, void*) {
      dma_init();
      source_gpu_runtime_init();
    };
    const KtbRunResult r = ktb_run_rom(opt);
    uint64_t out[4] = {r.outcome == KtbOutcome::kBreak && r.break_code == 1 ? 1u : 0u, r.cycles, 0, g_slice_fired};
    overlay_loader_get_counters(nullptr, nullptr, nullptr, &out[2], nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    const auto log = timer_irq_log();
    bool sent = ::write(fds[1], out, sizeof out) == static_cast<ssize_t>(sizeof out);
    for (const auto& e : log) {
      const uint32_t pair[2] = {e.first, e.second};
      sent = sent && ::write(fds[1], pair, sizeof pair) == static_cast<ssize_t>(sizeof pair);
    }
    std::_Exit(sent ? 0 : 1);
  }
  ::close(fds[1]);
  ModelRun run;
  std::string bytes;
  char buf[4096];
  ssize_t got;
  while ((got = ::read(fds[0], buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(got));
  ::close(fds[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      bytes.size() < 32 || (bytes.size() - 32) % 8 != 0)
    return run;
  uint64_t head[4];
  std::memcpy(head, bytes.data(), sizeof head);
  run.ok = head[0] == 1;
  run.cycles = head[1];
  run.native = head[2];
  run.fired = head[3];
  for (size_t at = 32; at < bytes.size(); at += 8) {
    uint32_t pair[2];
    std::memcpy(pair, bytes.data() + at, sizeof pair);
    run.log.emplace_back(pair[0], pair[1]);
  }
  return run;
}

// Under the GPU timing model the interpreter takes each timer interrupt at
// the instruction it became pending before, in the middle of straight-line
// code (the log differs from the run without the model, whose interrupts
// wait for a control transfer). Compiled code runs the same program with its
// per-instruction boundary and takes every interrupt at that same
// instruction and cycle: without slices, with the gate deciding by the
// deadline, and with every block sent through the precise run. (So compiled
// code of this translator is never late: it checks wherever the interpreter
// does, in both modes, and the slices keep that.)
TEST(CompiledTimerIrq, UnderTheGpuTimingModelEveryInterruptLandsMidBlockAtTheInterpretersInstruction) {
  CapturedRom captured("timer_irq");
  if (HasFailure()) return;
  auto& [dir, game, cache, stores] = captured;
  const auto at_transfers = timer_irq_log();
  ASSERT_NO_FATAL_FAILURE(compile_stores(stores, game, cache, true));
  reset_all();
  const ModelRun interpreted = timer_irq_under_timing_model({}, game, nullptr, nullptr);
  ASSERT_TRUE(interpreted.ok);
  ASSERT_GE(interpreted.log.size(), 24u);
  EXPECT_EQ(interpreted.native, 0u);
  // Mid-block: at least one interrupt is taken at an instruction the run
  // without the model never stops at.
  size_t elsewhere = 0;
  for (const auto& e : interpreted.log) {
    bool seen = false;
    for (const auto& t : at_transfers) seen = seen || t.first == e.first;
    if (!seen) ++elsewhere;
  }
  EXPECT_GT(elsewhere, 0u);
  struct Mode {
    const char* what;
    const char* slices;
    const char* always;
  } modes[] = {{"no slices", nullptr, nullptr}, {"slices by deadline", "1", "0"}, {"every block precise", "1", "1"}};
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.what);
    const ModelRun run = timer_irq_under_timing_model(cache, game, m.slices, m.always);
    ASSERT_TRUE(run.ok);
    EXPECT_GT(run.native, 0u);
    EXPECT_EQ(run.log, interpreted.log);
    EXPECT_EQ(run.cycles, interpreted.cycles);
    if (m.always && m.always[0] == '1') { EXPECT_GT(run.fired, 0u); }
  }
  reset_all();
}

// Compiled with the PGXP hooks: with PGXP on in CPU mode the compiled run
// reports to the shadow what the interpreter reports. The stores the shadow
// saw (address, value, the source's and the slot's flags and positions) and
// the statistics are the interpreter's, and the guest still sees nothing.
struct PgxpRun {
  EndState end;
  uint64_t native = 0;
  std::vector<uint64_t> stores;
  uint64_t store_total = 0;
  // The shadow at the end: every valid register, GTE data register and RAM
  // word slot (key, value, flags, x, y, depth), and the statistics.
  std::vector<int64_t> shadow;
  std::vector<uint64_t> stats;
};

void dump_shadow(PgxpRun& out) {
  auto add = [&](int kind, uint32_t key) {
    int valid = 0;
    uint32_t value = 0, flags = 0, depth = 0;
    int32_t x = 0, y = 0;
    if (!pgxp_debug_shadow(kind, key, &valid, &value, &flags, &x, &y, &depth) || !valid) return;
    out.shadow.insert(out.shadow.end(), {kind, key, value, flags, x, y, depth});
  };
  for (uint32_t k = 0; k < 34; ++k) add(1, k);
  for (uint32_t k = 0; k < 32; ++k) add(2, k);
  for (uint32_t a = 0; a < g_psx_ram_size; a += 4) add(0, 0x80000000u + a);
  // (The statistics are the process's: the run's are the difference.)
  PGXPStats st;
  pgxp_get_stats(&st);
  const uint64_t* words = reinterpret_cast<const uint64_t*>(&st);
  for (std::size_t i = 0; i < sizeof st / 8; ++i) out.stats[i] = words[i] - out.stats[i];
}

PgxpRun pgxp_run(const std::string& rom, const fs::path* cache, const TestGame& game) {
  reset_all();
  if (cache) {
    psx::env_cache_reset_for_tests();
    overlay_loader_init(cache->c_str(), game.id.c_str(), game.config_hash);
  }
  pgxp_set_enabled(1);
  pgxp_set_cpu_mode(1);
  pgxp_invalidate_all();
  const PGXPStoreNote* ring = nullptr;
  uint32_t capacity = 0;
  const uint64_t total_before = pgxp_store_ring(&ring, &capacity);
  PgxpRun out;
  {
    PGXPStats st;
    pgxp_get_stats(&st);
    const uint64_t* words = reinterpret_cast<const uint64_t*>(&st);
    out.stats.assign(words, words + sizeof st / 8);
  }
  KtbRunOptions opt;
  opt.rom_path = guest_rom(rom).string();
  opt.max_cycles = 4000000000ull;
  opt.after_init = watch_run;
  const KtbRunResult r = ktb_run_rom(opt);
  EXPECT_EQ(r.outcome, KtbOutcome::kBreak) << r.reason;
  EXPECT_EQ(pgxp_test_active(), 1);
  out.end = end_state(r);
  overlay_loader_get_counters(nullptr, nullptr, nullptr, &out.native, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr);
  // The ring is the process's: this run's notes are those written since.
  const uint64_t total = pgxp_store_ring(&ring, &capacity);
  out.store_total = total - total_before;
  const uint64_t held = std::min<uint64_t>(out.store_total, capacity);
  for (uint64_t k = 0; ring && k < held; ++k) {
    const PGXPStoreNote& n = ring[(total - held + k) & (capacity - 1)];
    out.stores.push_back((uint64_t{n.address} << 32) | n.value);
    out.stores.push_back((uint64_t{n.src_flags} << 48) | (uint64_t{n.dst_flags} << 32) | n.src_live);
    out.stores.push_back((static_cast<uint64_t>(static_cast<uint32_t>(n.x16)) << 32) | static_cast<uint32_t>(n.y16));
  }
  dump_shadow(out);
  pgxp_set_cpu_mode(0);
  pgxp_set_enabled(0);
  return out;
}

class CompiledPgxp : public ::testing::TestWithParam<const char*> {};

TEST_P(CompiledPgxp, ReportsToTheShadowWhatTheInterpreterReports) {
  const std::string rom = GetParam();
  CapturedRom captured(rom);
  if (HasFailure()) return;
  auto& [dir, game, cache, stores] = captured;
  ASSERT_NO_FATAL_FAILURE(compile_stores(stores, game, cache, false, true));
  const PgxpRun interpreted = pgxp_run(rom, nullptr, game);
  const PgxpRun compiled = pgxp_run(rom, &cache, game);
  EXPECT_EQ(interpreted.native, 0u);
  EXPECT_GT(compiled.native, 0u);
  EXPECT_GT(interpreted.store_total, 0u);
  EXPECT_EQ(compiled.store_total, interpreted.store_total);
  EXPECT_TRUE(compiled.stores == interpreted.stores) << "the shadow's store notes differ";
  expect_as_interpreted(compiled.end);
  EXPECT_EQ(interpreted.end.cycles, s_interpreted.cycles);
  reset_all();
}

INSTANTIATE_TEST_SUITE_P(Programs, CompiledPgxp, ::testing::Values("selftest", "isa"),
                         [](const auto& info) { return std::string(info.param); });

// The interpreter's fast path with PGXP on (its quiet run and its blocks
// engine included) reports every instruction as the general step does: run
// once with every instruction on the general step
// (PSX_INTERP_FAST=0) and once with the fast path, the store notes, the
// statistics and the whole shadow at the end (registers, GTE registers, RAM
// slots) are the same, and so is what the guest sees. A third run, the fast
// path with the ALU hook's lean rule off (the full rules always), ends with
// the same shadow too.
class InterpretedPgxp : public ::testing::TestWithParam<const char*> {};

TEST_P(InterpretedPgxp, TheFastPathLeavesTheShadowTheGeneralStepLeaves) {
  const std::string rom = GetParam();
  test_files::TempDir dir("toolchain");
  const TestGame game = write_test_game(dir.path());
  PgxpRun runs[3];
  for (int k = 0; k < 3; ++k) {
    ::setenv("PSX_INTERP_FAST", k ? "1" : "0", 1);
    psx::env_cache_reset_for_tests();
    dirty_ram_fast_reset_for_tests();
    g_pgxp_lean_alu = k == 2 ? 0 : 1;
    runs[k] = pgxp_run(rom, nullptr, game);
    g_pgxp_lean_alu = 1;
    ::unsetenv("PSX_INTERP_FAST");
    psx::env_cache_reset_for_tests();
    dirty_ram_fast_reset_for_tests();
  }
  const PgxpRun& general = runs[0];
  const PgxpRun& fast = runs[1];
  const PgxpRun& full_rules = runs[2];
  EXPECT_TRUE(full_rules.stores == fast.stores) << "the lean rule changed the store notes";
  EXPECT_EQ(full_rules.stats, fast.stats);
  EXPECT_TRUE(full_rules.shadow == fast.shadow) << "the lean rule changed the shadow at the end";
  EXPECT_EQ(full_rules.end.ram_crc, fast.end.ram_crc);
  EXPECT_GT(general.store_total, 0u);
  EXPECT_FALSE(general.shadow.empty());
  EXPECT_EQ(fast.store_total, general.store_total);
  EXPECT_TRUE(fast.stores == general.stores) << "the shadow's store notes differ";
  EXPECT_EQ(fast.stats, general.stats);
  EXPECT_EQ(fast.shadow.size(), general.shadow.size());
  EXPECT_TRUE(fast.shadow == general.shadow) << "the shadow at the end differs";
  EXPECT_EQ(fast.end.cycles, general.end.cycles);
  EXPECT_EQ(fast.end.regs, general.end.regs);
  EXPECT_EQ(fast.end.ram_crc, general.end.ram_crc);
  reset_all();
}

INSTANTIATE_TEST_SUITE_P(Programs, InterpretedPgxp, ::testing::Values("selftest", "isa", "timer_irq"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
