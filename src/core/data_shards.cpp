// Data shards (see data_shards.h).
//
// Tracking works on a flat byte space: RAM offsets 0-0x7FFFFF, then the
// scratchpad at 0x800000. A byte read before the call wrote it is an input
// (with the value it had then); a byte the call wrote is an output. Pages
// touched are listed in first-touch order so the flags can be cleared and
// the ranges built without scanning all 8 MiB.
#include "core/data_shards.h"

#include <algorithm>
#include <cinttypes>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/atomic_write.h"
#include "core/crc32.h"
#include "core/dirty_ram.h"
#include "core/interrupts_delivery.h"
#include "core/memory.h"
#include "core/psx_cycles.h"

// Remembers the effects of guest calls, so that a later call with the same key, arguments and
// input bytes gets its results put back without running. psx_datashard_enter either replays a
// stored shard or arms a recording; the ds_note functions then mark the bytes touched, and
// psx_datashard_ret turns those marks into a shard at the matching return. One recording exists at
// a time, in file-level state without locks, so calls from several threads must not overlap.
// g_ds_recording is 1 from arming until that return or a reset, and the tracking does nothing
// while it is 0.
int g_ds_recording = 0;

namespace {

constexpr uint32_t kSpace = 0x800400u;
constexpr uint32_t kScratchBase = 0x800000u;
constexpr uint32_t kPageBits = 12;
// Rounded up so that the 1 KiB scratchpad gets a page: (0x800400 + 0xFFF) >> 12 is 0x801 pages.
// The last one, page 0x800, is short, which is why loops over a page stop at kSpace.
constexpr uint32_t kPages = (kSpace + (1u << kPageBits) - 1) >> kPageBits;
// Limit on the bytes newly marked in one recording. A byte first read and then written counts
// twice, once for each flag.
constexpr uint32_t kBudget = 0x400000u;
constexpr size_t kBuckets = 64;
constexpr size_t kMaxKeysSeen = 256;
constexpr uint32_t kReplayChunk = 2048;

// The values index Stats::poison, so a new reason needs a larger array there and its own key in
// ds_stats_json.
enum Poison { kPoisonMmio, kPoisonDma, kPoisonThread, kPoisonBudget, kPoisonStale };

struct Range {
  uint32_t start, length;
};

// The byte vectors hold the contents of their ranges back to back in range order, without
// separators; readers walk them with a running offset that grows by each range's length.
struct Shard {
  uint32_t key;
  uint32_t args[4];
  uint32_t input_crc;
  std::vector<Range> inputs;
  std::vector<uint8_t> input_bytes;
  std::vector<Range> outputs;
  std::vector<uint8_t> output_bytes;
  uint32_t regs[19];  // r1-r15, r24, r25, HI, LO
  uint64_t cost;
  uint64_t replays = 0;
};

struct Stats {
  uint64_t enters, replays, captures_armed, captures_ok, captures_poisoned, verify_fail, bytes_replayed,
      cyc_credited;
  uint32_t shards, last_key, last_poison_key, poison[5];
};

std::string s_store_dir;
int s_enabled = 0;

// Allocated together, kSpace bytes each, when a recording is first armed. An entry of
// s_first_value means something only where the read flag is set.
std::unique_ptr<uint8_t[]> s_read_flag, s_write_flag, s_first_value;
uint8_t s_page_touched[kPages];
std::vector<uint32_t> s_pages;
uint32_t s_bytes = 0;
int s_poisoned = 0;

CPUState* s_cpu = nullptr;
uint32_t s_key = 0, s_sp = 0, s_ra = 0, s_args[4];
uint64_t s_clock = 0;

std::vector<std::unique_ptr<Shard>> s_buckets[kBuckets];  // newest first
std::vector<uint32_t> s_keys_seen;
Stats s_stats;

// Spoils the current recording but leaves it armed until its return, where it is dropped; until
// then nested calls cannot arm one of their own. Only the first reason is counted.
void poison(Poison why) {
  if (!g_ds_recording || s_poisoned) return;
  s_poisoned = 1;
  ++s_stats.captures_poisoned;
  ++s_stats.poison[why];
  s_stats.last_poison_key = s_key;
}

// The flat offset of a guest address: -1 ignored (BIOS ROM), -2 I/O.
int64_t flat_offset(uint32_t address) {
  // The segment bits drop out and the mask folds RAM mirrors, so 0x80012345 and 0x00012345 both
  // give 0x12345. Scratchpad address 0x1F800010 gives 0x800010 below.
  if ((address & 0x1F800000u) == 0) return address & 0x7FFFFFu & g_psx_ram_mask;
  const uint32_t p = address & 0x1FFFFFFFu;
  if (p >= 0x1F800000u && p <= 0x1F8003FFu) return p - 0x1F000000u;
  if (p > 0x1FBFFFFFu) return -1;
  return -2;
}

// Reads the backing memory directly, so looking at a byte is not itself noted as a guest read.
uint8_t current_byte(uint32_t off) {
  if (off >= kScratchBase) return memory_get_scratchpad_ptr()[off - kScratchBase];
  return g_psx_ram[off & g_psx_ram_mask];
}

void touch_page(uint32_t off) {
  const uint32_t page = off >> kPageBits;
  if (!s_page_touched[page]) {
    s_page_touched[page] = 1;
    s_pages.push_back(page);
  }
}

void count_byte() {
  if (++s_bytes > kBudget) poison(kPoisonBudget);
}

// Must run before the flags are used again: a flag left set would hide a first access of the next
// recording. s_first_value can keep old bytes, since a set read flag implies a fresh value.
void clear_tracking() {
  for (uint32_t page : s_pages) {
    const uint32_t start = page << kPageBits;
    const uint32_t len = std::min<uint32_t>(1u << kPageBits, kSpace - start);
    std::memset(s_read_flag.get() + start, 0, len);
    std::memset(s_write_flag.get() + start, 0, len);
    s_page_touched[page] = 0;
  }
  s_pages.clear();
  s_bytes = 0;
  s_poisoned = 0;
}

// Runs of set flags over the touched pages in first-touch order; a run
// continues across a page end only into the page listed next when that is
// the following page.
void build_ranges(const uint8_t* flags, std::vector<Range>& out) {
  bool open = false;
  Range r{0, 0};
  // With pages 5 and 6 touched in that order, marks on 0x5FF0-0x600F give one range of length
  // 0x20. Touched as 6 then 5, they give {0x6000, 0x10} and {0x5FF0, 0x10}: more ranges, same
  // bytes.
  for (size_t i = 0; i < s_pages.size(); ++i) {
    const uint32_t page = s_pages[i];
    const uint32_t start = page << kPageBits;
    const uint32_t end = std::min<uint32_t>(start + (1u << kPageBits), kSpace);
    for (uint32_t off = start; off < end; ++off) {
      if (flags[off]) {
        if (!open) {
          r = {off, 0};
          open = true;
        }
        ++r.length;
      } else if (open) {
        out.push_back(r);
        open = false;
      }
    }
    const bool next_follows = i + 1 < s_pages.size() && s_pages[i + 1] == page + 1;
    if (open && !next_follows) {
      out.push_back(r);
      open = false;
    }
  }
  if (open) out.push_back(r);
}

// Little-endian whatever the host: 0x12345678 is appended as 78 56 34 12.
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

// The four counts come ahead of the variable parts, so a reader can size each one. Ranges are
// stored as start and length pairs, directly followed by their bytes. The input CRC appears in the
// file name, not in the contents.
void write_shard_file(const Shard& sh) {
  if (s_store_dir.empty()) return;
  std::string b;
  b += "PDS1";
  put32(b, sh.key);
  put32(b, static_cast<uint32_t>(sh.cost));
  put32(b, static_cast<uint32_t>(sh.cost >> 32));
  put32(b, static_cast<uint32_t>(sh.inputs.size()));
  put32(b, static_cast<uint32_t>(sh.outputs.size()));
  put32(b, static_cast<uint32_t>(sh.input_bytes.size()));
  put32(b, static_cast<uint32_t>(sh.output_bytes.size()));
  for (uint32_t a : sh.args) put32(b, a);
  for (uint32_t r : sh.regs) put32(b, r);
  for (const Range& r : sh.inputs) {
    put32(b, r.start);
    put32(b, r.length);
  }
  b.append(sh.input_bytes.begin(), sh.input_bytes.end());
  for (const Range& r : sh.outputs) {
    put32(b, r.start);
    put32(b, r.length);
  }
  b.append(sh.output_bytes.begin(), sh.output_bytes.end());
  char name[32];
  std::snprintf(name, sizeof name, "/%08X_%08X.dss", sh.key, sh.input_crc);
  // A store that cannot be written is skipped: shards are a cache.
  std::error_code ec;
  std::filesystem::create_directories(s_store_dir, ec);
  psx::atomic_write_file(s_store_dir + name, b, nullptr);
}

// Compares memory as it is at entry with the values first read while recording. That is valid
// because an input was not yet written by the call when it was read. A shard without inputs
// matches at once.
bool inputs_match(const Shard& sh) {
  size_t at = 0;
  for (const Range& r : sh.inputs) {
    for (uint32_t i = 0; i < r.length; ++i)
      if (current_byte(r.start + i) != sh.input_bytes[at + i]) return false;
    at += r.length;
  }
  return true;
}

// Runs with no recording active, so its own writes are not tracked. Memory and registers are
// restored before any cycles are charged, so an interrupt taken during the charge sees the
// finished call.
void replay(CPUState* cpu, Shard& sh) {
  ++s_stats.replays;
  ++sh.replays;
  size_t at = 0;
  for (const Range& r : sh.outputs) {
    const bool scratch = r.start >= kScratchBase;
    // Turns a flat offset back into a guest address: 0x1F000000 + 0x800010 is scratchpad address
    // 0x1F800010, and 0x80000000 + 0x12345 is in RAM.
    const uint32_t base = scratch ? 0x1F000000u : 0x80000000u;
    for (uint32_t i = 0; i < r.length; ++i) psx_write_byte(base + r.start + i, sh.output_bytes[at + i]);
    if (!scratch) dirty_ram_mark_executable_range(r.start, r.length);
    at += r.length;
  }
  // Same index layout as in psx_datashard_ret. The saved registers r16-r23, the stack pointer and
  // the return address are not restored, as a callee hands them back unchanged by the MIPS calling
  // convention.
  for (int i = 0; i < 15; ++i) cpu->gpr[1 + i] = sh.regs[i];
  cpu->gpr[24] = sh.regs[15];
  cpu->gpr[25] = sh.regs[16];
  cpu->hi = sh.regs[17];
  cpu->lo = sh.regs[18];
  s_stats.bytes_replayed += sh.output_bytes.size();
  // Charged in pieces with an interrupt check after each, so that a long call does not hold
  // interrupts back for its whole cost. A cost of 5000 goes as 2048, 2048 and 904.
  for (uint64_t left = sh.cost; left > 0;) {
    const uint32_t n = left > kReplayChunk ? kReplayChunk : static_cast<uint32_t>(left);
    psx_cyc_charge(n);
    psx_check_interrupts_at(cpu, cpu->gpr[31]);
    left -= n;
  }
  s_stats.cyc_credited += sh.cost;
  cpu->pc = cpu->gpr[31];
}

}  // namespace

void ds_init(const char* cache_dir, const char* game_id) {
  s_store_dir.clear();
  // An empty store directory turns file writing off; shards are still kept and replayed from
  // memory.
  if (!cache_dir || !*cache_dir || !game_id || !*game_id) return;
  s_store_dir = std::string(cache_dir) + "/" + game_id + "/datashards";
  if (s_store_dir.size() > 1023) s_store_dir.resize(1023);
}

const char* ds_store_dir() { return s_store_dir.c_str(); }

void ds_set_enabled(int on) { s_enabled = on ? 1 : 0; }

void ds_note_read(uint32_t address, int count) {
  if (!g_ds_recording) return;
  for (int i = 0; i < count; ++i) {
    const int64_t off = flat_offset(address + static_cast<uint32_t>(i));
    if (off == -1) continue;
    if (off == -2) {
      poison(kPoisonMmio);
      return;
    }
    const uint32_t o = static_cast<uint32_t>(off);
    // A byte the call has already written holds its own result and is no input; one already read
    // keeps its first value.
    if (s_write_flag[o] || s_read_flag[o]) continue;
    s_read_flag[o] = 1;
    s_first_value[o] = current_byte(o);
    touch_page(o);
    count_byte();
  }
}

void ds_note_write(uint32_t address, int count) {
  if (!g_ds_recording) return;
  for (int i = 0; i < count; ++i) {
    const int64_t off = flat_offset(address + static_cast<uint32_t>(i));
    if (off == -1) continue;
    if (off == -2) {
      poison(kPoisonMmio);
      return;
    }
    const uint32_t o = static_cast<uint32_t>(off);
    // The read flag is left alone: a byte read before it was written is both an input and an
    // output. The written value is not taken here but at the return, so the last write counts.
    if (s_write_flag[o]) continue;
    s_write_flag[o] = 1;
    touch_page(o);
    count_byte();
  }
}

void ds_note_mmio() { poison(kPoisonMmio); }
void ds_note_dma_write() { poison(kPoisonDma); }
void ds_note_thread_switch() { poison(kPoisonThread); }

// Returns 1 when the call was replayed, with pc already at the return address, so the caller must
// skip the body; 0 means the body has to run.
int psx_datashard_enter(CPUState* cpu, uint32_t key) {
  if (!s_enabled) return 0;
  ++s_stats.enters;
  s_stats.last_key = key;
  if (g_ds_recording) {
    if (cpu == s_cpu && key != s_key) return 0;  // a nested call runs inside the recording
    // The same key again, by recursion or because the recorded call never reached its return, or
    // another CPU state makes the recording ambiguous, so it is given up.
    poison(kPoisonStale);
    return 0;
  }
  if (s_keys_seen.size() < kMaxKeysSeen &&
      std::find(s_keys_seen.begin(), s_keys_seen.end(), key) == s_keys_seen.end())
    s_keys_seen.push_back(key);
  // Several shards may share key and arguments and differ in input bytes. Each one that fails the
  // comparison raises verify_fail, so one call can add more than one.
  for (auto& sh : s_buckets[(key >> 2) & (kBuckets - 1)]) {
    if (sh->key != key || std::memcmp(sh->args, &cpu->gpr[4], sizeof sh->args) != 0) continue;
    if (!inputs_match(*sh)) {
      ++s_stats.verify_fail;
      continue;
    }
    replay(cpu, *sh);
    return 1;
  }
  // The three arrays exist together or not at all, so testing one is enough. If any allocation
  // fails, all are released and the call runs unrecorded; the next attempt tries again.
  if (!s_read_flag) {
    s_read_flag.reset(new (std::nothrow) uint8_t[kSpace]());
    s_write_flag.reset(new (std::nothrow) uint8_t[kSpace]());
    s_first_value.reset(new (std::nothrow) uint8_t[kSpace]());
    if (!s_read_flag || !s_write_flag || !s_first_value) {
      s_read_flag.reset();
      s_write_flag.reset();
      s_first_value.reset();
      return 0;
    }
  }
  clear_tracking();
  s_cpu = cpu;
  s_key = key;
  s_sp = cpu->gpr[29];
  s_ra = cpu->gpr[31];
  std::memcpy(s_args, &cpu->gpr[4], sizeof s_args);
  s_clock = psx_get_cycle_count();
  ++s_stats.captures_armed;
  g_ds_recording = 1;
  return 0;
}

void psx_datashard_ret(CPUState* cpu) {
  // Stack pointer and return address as they were at entry identify the recorded call's own
  // return; returns of nested calls that differ in either pass by here.
  if (!g_ds_recording || cpu != s_cpu || cpu->gpr[29] != s_sp || cpu->gpr[31] != s_ra) return;
  g_ds_recording = 0;
  if (!s_poisoned) {
    auto sh = std::make_unique<Shard>();
    sh->key = s_key;
    std::memcpy(sh->args, s_args, sizeof s_args);
    build_ranges(s_read_flag.get(), sh->inputs);
    for (const Range& r : sh->inputs)
      sh->input_bytes.insert(sh->input_bytes.end(), s_first_value.get() + r.start,
                             s_first_value.get() + r.start + r.length);
    build_ranges(s_write_flag.get(), sh->outputs);
    for (const Range& r : sh->outputs)
      for (uint32_t i = 0; i < r.length; ++i) sh->output_bytes.push_back(current_byte(r.start + i));
    sh->input_crc = crc32_compute(sh->input_bytes.data(), sh->input_bytes.size());
    for (int i = 0; i < 15; ++i) sh->regs[i] = cpu->gpr[1 + i];
    sh->regs[15] = cpu->gpr[24];
    sh->regs[16] = cpu->gpr[25];
    sh->regs[17] = cpu->hi;
    sh->regs[18] = cpu->lo;
    // Covers everything charged between entry and return, nested calls included.
    sh->cost = psx_get_cycle_count() - s_clock;
    ++s_stats.captures_ok;
    ++s_stats.shards;
    write_shard_file(*sh);
    auto& bucket = s_buckets[(s_key >> 2) & (kBuckets - 1)];
    bucket.insert(bucket.begin(), std::move(sh));
  }
  clear_tracking();
}

// Writes the members without enclosing braces, for the caller to place in an object. The result is
// the full length needed, as with snprintf, so a value of size or more means the text was cut.
int ds_stats_json(char* out, size_t size) {
  const Stats& s = s_stats;
  return std::snprintf(
      out, size,
      "\"enabled\":%d,\"enters\":%llu,\"replays\":%llu,\"captures_armed\":%llu,\"captures_ok\":%llu,"
      "\"captures_poisoned\":%llu,\"verify_fail\":%llu,\"shards\":%u,\"bytes_replayed\":%llu,\"cyc_credited\":%llu,"
      "\"recording\":%d,\"last_key\":\"0x%08X\",\"last_poison_key\":\"0x%08X\",\"poison_mmio\":%u,\"poison_dma\":%u,"
      "\"poison_thread\":%u,\"poison_budget\":%u,\"poison_stale\":%u",
      s_enabled, static_cast<unsigned long long>(s.enters), static_cast<unsigned long long>(s.replays),
      static_cast<unsigned long long>(s.captures_armed), static_cast<unsigned long long>(s.captures_ok),
      static_cast<unsigned long long>(s.captures_poisoned), static_cast<unsigned long long>(s.verify_fail), s.shards,
      static_cast<unsigned long long>(s.bytes_replayed), static_cast<unsigned long long>(s.cyc_credited),
      g_ds_recording, s.last_key, s.last_poison_key, s.poison[kPoisonMmio], s.poison[kPoisonDma],
      s.poison[kPoisonThread], s.poison[kPoisonBudget], s.poison[kPoisonStale]);
}

// Drops the shards in memory and any running recording, and also switches the feature off, so it
// must be enabled again afterwards. The store directory, its files and the tracking arrays stay.
void ds_reset() {
  if (s_read_flag) clear_tracking();
  g_ds_recording = 0;
  s_cpu = nullptr;
  for (auto& b : s_buckets) b.clear();
  s_keys_seen.clear();
  s_stats = Stats{};
  s_enabled = 0;
}
