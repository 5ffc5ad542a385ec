/*
 * Writes machine state to capture files at frame returns and CPU boundaries, so that one run can
 * be compared with another. The first probe call reads the switches from the environment and
 * latches them; each probe then returns early when its switch is off. Tables are created on first
 * use in the capture folder and stay open in shared state, which also remembers how far the DMA
 * and CD-ROM trace rings have been drained. Rows are flushed as they are written, and a bad
 * setting, a lost trace entry or a failed write aborts the process instead of leaving a capture
 * with gaps. The survey works apart from this: it adds up counters and prints them at exit.
 */
#include "render/sw/source_gpu_probes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/fnv64.h"
#include "cdrom/cdrom_debug.h"
#include "cdrom/spu_debug.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_icache.h"
#include "exec/dirty_ram_interp.h"
#include "exec/slice_diag.h"
#include "gpu/dma_media_jobs.h"
#include "gpu/mdec.h"
#include "input/sio.h"
#include "core/interrupts_delivery.h"
#include "gpu/dma_source.h"
#include "render/sw/source_gpu_internal.h"

namespace {

// Frame limits. The capacity switch raises the highest limit that may be asked for from kMax to
// kCapacityMax; the default stays the same either way.
constexpr uint32_t kDefaultMax = 20000, kMax = 1000000, kCapacityMax = 4000000;
// These three must agree: 512 pages of 4096 bytes make 2097152. The hash loop walks the pages and
// a snapshot writes the whole byte count.
constexpr uint32_t kRamBytes = 2097152, kPageBytes = 4096, kPages = 512;
constexpr uint32_t kBoundaryRowLimit = 500000;

struct Switches {
  bool read = false;
  bool cpu_return = false, ram_pages = false, device_history = false, survey = false;
  uint32_t cpu_max = kDefaultMax, ram_max = kDefaultMax;
  bool snapshot_list_set = false;
  std::vector<uint32_t> snapshots;
  const char* snapshot_error = nullptr;  // refused at the first frame return
  // A range of guest cycles with both ends included. It governs the CPU boundary rows and the MDEC
  // records.
  bool window = false;
  uint64_t window_low = 0, window_high = 0;
};
Switches s_sw;

// A null stream means the file has not been created yet. The counters beside the streams belong to
// the same capture and are cleared together with them.
struct Files {
  std::FILE *cpu_return = nullptr, *cpu_extended = nullptr, *gpu_clock = nullptr, *dma_boundary = nullptr,
            *cpu_pipeline = nullptr, *mdec = nullptr, *ram_pages = nullptr, *cd_history = nullptr,
            *spu_boundary = nullptr, *dma_history = nullptr, *cpu_boundary = nullptr;
  bool window_done = false;
  uint32_t boundary_rows = 0;
  uint32_t last_frame = 0;
  bool have_frame = false;
  bool history_ran = false;
  // The cycle of the last drain started by the boundary probe. A drain started by a frame return
  // does not move it.
  uint64_t history_cycle = 0;
  uint64_t dma_seen = 0, cd_seen = 0;
  bool cd_read_known[4][16] = {};
  uint32_t cd_read_value[4][16] = {};
};
Files s_files;

// Apart from the two word counts, which add up FIFO words, a counter goes up by at most one per
// frame return, so it reads as a share of boundaries.
struct Survey {
  uint64_t boundaries, queue_nonzero, words_nonzero, words_total, budget_nonzero;
  uint64_t dma_upload, dma_ll, dma_spu, irq_slot, defer_switch, pad_ack, memcard;  // irq_slot stays 0
};
Survey s_e_survey{};

// abort does not promise to flush open streams and does not run atexit handlers. Both standard
// streams are therefore flushed by hand, and a stopped run prints no survey.
[[noreturn]] void stop(const char* what, const char* detail) {
  std::fprintf(stderr, "kestralon: input-route probe stopped: %s: %s\n", what, detail);
  std::fflush(stderr);
  std::fflush(stdout);
  std::abort();
}

// Exactly "1" turns a switch on; "01", "true" and an empty value leave it off.
bool is_one(const char* name) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, "1") == 0;
}

// Decimal, nothing after it, from lo to hi.
bool decimal(const char* s, uint64_t lo, uint64_t hi, uint64_t* out) {
  if (!s || !*s) return false;
  uint64_t v = 0;
  for (const char* p = s; *p; ++p) {
    // Signs, spaces and empty items fail here or above, while leading zeros pass: "007" gives 7.
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > hi) return false;
  }
  if (v < lo) return false;
  *out = v;
  return true;
}

// An unset variable gives the default. One that is set but empty, zero, malformed or above the
// limit stops the run, so a typing error cannot quietly shorten a capture.
uint32_t max_switch(const char* name, uint32_t limit) {
  const char* v = std::getenv(name);
  if (!v) return kDefaultMax;
  uint64_t out = 0;
  if (!decimal(v, 1, limit, &out)) stop(name, "not a decimal frame count in range");
  return static_cast<uint32_t>(out);
}

// Each probe calls this first, so the order in which probes run does not matter. Later changes to
// the environment have no effect until the test reset clears the flag.
void read_switches() {
  if (s_sw.read) return;
  s_sw.read = true;
  s_sw.cpu_return = is_one("PSX_SOURCE_CPU_RETURN_PROBE");
  s_sw.ram_pages = is_one("PSX_SOURCE_RAM_PAGE_PROBE");
  s_sw.device_history = is_one("PSX_SOURCE_DEVICE_HISTORY_PROBE");
  s_sw.survey = is_one("PSX_E_SURVEY");
  const uint32_t limit = is_one("PSX_SOURCE_OBSERVER_CAPACITY_V1") ? kCapacityMax : kMax;
  // A limit or list is only judged when the probe that uses it is on.
  if (s_sw.cpu_return) s_sw.cpu_max = max_switch("PSX_SOURCE_CPU_MAX_FRAMES", limit);
  if (s_sw.ram_pages) s_sw.ram_max = max_switch("PSX_SOURCE_RAM_MAX_FRAMES", limit);
  const char* list = s_sw.ram_pages ? std::getenv("PSX_SOURCE_RAM_SNAPSHOT_FRAMES") : nullptr;
  if (list) {
    s_sw.snapshot_list_set = true;
    std::string text = list;
    std::size_t at = 0;
    // Items are bounded by ram_max, so that limit has to be read before the list. "100,250" gives
    // two frames; "100,250," fails, because the final comma leaves an empty last item. The first
    // error ends the scan and is kept for the RAM probe to report.
    while (true) {
      const std::size_t comma = text.find(',', at);
      const std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      uint64_t frame = 0;
      if (!decimal(item.c_str(), 1, s_sw.ram_max, &frame)) {
        s_sw.snapshot_error = "an empty, zero, out-of-range or malformed frame";
        break;
      }
      for (uint32_t seen : s_sw.snapshots)
        if (seen == frame) s_sw.snapshot_error = "a repeated frame";
      if (s_sw.snapshot_error) break;
      if (s_sw.snapshots.size() >= 64) {
        s_sw.snapshot_error = "more than 64 frames";
        break;
      }
      s_sw.snapshots.push_back(static_cast<uint32_t>(frame));
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
  }
  if (const char* window = std::getenv("PSX_SOURCE_CPU_BOUNDARY_WINDOW")) {
    const char* comma = std::strchr(window, ',');
    // "1000,2000" is accepted. "2000,1000", "5,5" and a value without a comma stop the run: with
    // no comma, the first part is left empty and the test fails before the second part is looked
    // at.
    uint64_t low = 0, high = 0;
    const std::string a = comma ? std::string(window, comma) : std::string();
    if (!comma || !decimal(a.c_str(), 0, UINT64_MAX / 10, &low) || !decimal(comma + 1, 0, UINT64_MAX / 10, &high) ||
        low >= high || high - low > 1000000)
      stop("PSX_SOURCE_CPU_BOUNDARY_WINDOW", "needs low,high with low < high and a span of at most 1,000,000");
    s_sw.window = true;
    s_sw.window_low = low;
    s_sw.window_high = high;
  }
  if (s_sw.survey) std::atexit(e_survey_report);
  // The window takes precedence in this value, but the boundary probe tests both switches itself,
  // so device history still runs when both are on.
  g_source_cpu_boundary_probe_kind = s_sw.window ? 2 : s_sw.device_history ? 1 : 0;
}

// Opens a new file for writing and returns the stream, which the caller owns. There is no null
// return: a missing folder setting, an overlong path or a failed open stops the run.
std::FILE* create(const char* name) {
  const char* dir = std::getenv("PSX_INPUT_ROUTE_CAPTURE_DIR");
  if (!dir || !*dir) stop("PSX_INPUT_ROUTE_CAPTURE_DIR", "a probe needs the capture folder");
  const std::string path = std::string(dir) + "/" + name;
  if (path.size() >= 4096) stop(name, "the path is 4096 bytes or more");
  // O_EXCL refuses a file that already exists, so a second run into the same folder stops rather
  // than overwriting the earlier capture.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  std::FILE* f = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
  if (!f) {
    const std::string detail = std::string("cannot create ") + path + ": " + std::strerror(errno);
    stop(name, detail.c_str());
  }
  return f;
}

// The stream's error flag stays set after a failed write, so callers can skip checking each
// fprintf and call this once per row. Flushing each time keeps finished rows on disk if a later
// step aborts.
void flush(std::FILE* f, const char* name) {
  if (std::ferror(f) || std::fflush(f) != 0) stop(name, "write failed");
}

// Both ends are allowed, and frame 0 is refused. Running past the limit aborts the process; it
// does not just end the capture.
void check_frame(uint32_t frame, uint32_t max, const char* name) {
  if (frame < 1 || frame > max) {
    char detail[96];
    std::snprintf(detail, sizeof detail, "frame %u outside 1 to %u", frame, max);
    stop(name, detail);
  }
}

void open_cpu_return_files() {
  // One stream stands for all five tables, which are created together. A table added to this group
  // needs its create call below this test.
  if (s_files.cpu_return) return;
  s_files.cpu_return = create("cpu-return.tsv");
  std::fputs("frame\tpc\tcycle\tsr\tcause\tepc", s_files.cpu_return);
  for (unsigned r = 0; r < 32; ++r) std::fprintf(s_files.cpu_return, "\tr%u", r);
  std::fputc('\n', s_files.cpu_return);
  s_files.cpu_extended = create("cpu-extended.tsv");
  std::fputs("frame\thi\tlo\n", s_files.cpu_extended);
  s_files.gpu_clock = create("gpu-clock.tsv");
  std::fputs(
      "frame\tservice_cycle\tgpu_due\tdma_due\tframe_request\traster_cycle\tfraction\tremaining\tline_phase\tscanline"
      "\tlines\tfield\tmode\tstart\tend\tblank\ty_start\ty_offset\treadout_y\treadout_field\tbudget\tphase\tqueued"
      "\tdisplay_mode\tdma_direction\n",
      s_files.gpu_clock);
  s_files.dma_boundary = create("dma-boundary.tsv");
  std::fputs("frame\tcycle\tdpcr\tdicr\tchannel\tmadr\tbcr\tchcr\tactive\tremaining_words\tcycles_accum\n",
             s_files.dma_boundary);
  s_files.cpu_pipeline = create("cpu-pipeline.tsv");
  std::fputs("frame\tread_fudge\tld_absorb\tld_which\tread_absorb_which\tread_absorb_hex\n", s_files.cpu_pipeline);
}

// A load still in its delay slot has not written its register: the table
// shows the register's old value, which is what gpr still holds.
uint32_t reg_value(const CPUState* cpu, unsigned i) { return cpu ? cpu->gpr[i] : 0; }

// Appends one record: the frame and the byte count as little-endian 32-bit values, then the MDEC
// state. Frame 258 starts with the bytes 02 01 00 00. A reader needs the count to find the next
// record, and a size of 0 leaves the header alone.
void in_window_mdec(uint32_t frame, uint64_t cycle) {
  if (!s_sw.window || cycle < s_sw.window_low || cycle > s_sw.window_high) return;
  if (!s_files.mdec) s_files.mdec = create("mdec-boundary.bin");
  const uint32_t size = mdec_snapshot_bytes();
  std::vector<uint8_t> bytes(size);
  if (size) mdec_snapshot_write(bytes.data());
  uint8_t head[8];
  for (int i = 0; i < 4; ++i) {
    head[i] = static_cast<uint8_t>(frame >> (8 * i));
    head[4 + i] = static_cast<uint8_t>(size >> (8 * i));
  }
  std::fwrite(head, 1, 8, s_files.mdec);
  if (size) std::fwrite(bytes.data(), 1, size, s_files.mdec);
  flush(s_files.mdec, "mdec-boundary.bin");
}

// The load pipeline columns, from the CPU record's timed-load fields: the
// per-register shadow credits (read_absorb), the entry the next issue draws
// from (read_absorb_which), the register the last timed load committed
// (read_fudge), the load still pending (ld_which, 32 for none) and its
// latency (ld_absorb). Without a record the columns are those of a fresh one.
struct Pipeline {
  uint32_t read_fudge = 0, ld_absorb = 0, ld_which = 32, read_absorb_which = 0;
  uint8_t read_absorb[33] = {};
};

Pipeline pipeline_of(const CPUState* cpu) {
  Pipeline p;
  if (!cpu) return p;
  p.read_fudge = cpu->last_load_reg;
  p.ld_absorb = cpu->load_latency;
  p.ld_which = cpu->load_reg;
  p.read_absorb_which = cpu->stall_check_reg;
  // The length comes from the destination, so load_stall must hold at least 33 bytes.
  std::memcpy(p.read_absorb, cpu->load_stall, sizeof p.read_absorb);
  return p;
}

}  // namespace

// Writes what the two trace rings gained since the last call, plus one sample of the SPU state.
// Frame returns and the boundary probe both come here and share the two "seen" positions, so an
// entry is drained once and labelled with the frame given by whichever caller came first.
void source_device_history_probe(uint32_t frame) {
  read_switches();
  if (!s_sw.device_history) return;
  if (!s_files.cd_history) {
    s_files.cd_history = create("cd-history.tsv");
    std::fputs("return\tseq\tcycle\tkind\taddr\tval\tpc\ti_stat\tindex\tirq_enable\tirq_flag\tpending_cmd\tpending_delay\n",
               s_files.cd_history);
    s_files.spu_boundary = create("spu-boundary.tsv");
    std::fputs("return\tctrl\tcapture_pos\tirq_flag\n", s_files.spu_boundary);
    s_files.dma_history = create("dma-history.tsv");
    std::fputs(
        "return\tseq\tcycle\tkind\tchannel\twords\taddr\tval\tmask\tmadr\tbcr\tchcr\tdpcr\tdicr_before\tdicr_after"
        "\ti_stat_before\ti_stat_after\tfunc\tstore_pc\n",
        s_files.dma_history);
  }
  // 1: DMA trace.
  const DmaTraceRecord* dma = nullptr;
  const uint64_t dma_total = dma_debug_get_trace(&dma);
  // A gap wider than the ring means that unread entries have been overwritten, so the history
  // could no longer be complete.
  if (dma_total - s_files.dma_seen > kDmaTraceRing) stop("DMA trace ring", "more than 16,384 entries since the last run");
  for (uint64_t seq = s_files.dma_seen; seq < dma_total && dma; ++seq) {
    // Masking turns a sequence number into a slot, which needs a power-of-two ring. With 16,384
    // slots, entries 16380 to 16389 are read from slots 16380 to 16383 and then 0 to 5. The check
    // below proves that the slot still holds the entry expected.
    const DmaTraceRecord& e = dma[seq & (kDmaTraceRing - 1)];
    if (e.seq != seq) stop("DMA trace ring", "sequence number mismatch");
    std::fprintf(s_files.dma_history,
                 "%u\t%llu\t%llu\t%c\t%u\t%u\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\n",
                 frame, static_cast<unsigned long long>(e.seq), static_cast<unsigned long long>(e.cycle),
                 static_cast<char>(e.kind), e.channel, e.words, e.reg_address, e.value, e.mask, e.madr, e.bcr, e.chcr,
                 e.dpcr, e.dicr_before, e.dicr_after, e.i_stat_before, e.i_stat_after, e.func, e.pc);
  }
  s_files.dma_seen = dma_total;
  flush(s_files.dma_history, "dma-history.tsv");
  // 2: CD-ROM register trace.
  const CdromTraceRecord* cd = nullptr;
  const uint64_t cd_total = cdrom_debug_get_trace(&cd);
  if (cd_total - s_files.cd_seen > kCdromTraceRecords) {
    // The marker goes into the table itself before the stop, so the file shows where entries were
    // lost.
    std::fprintf(s_files.cd_history, "RING_OVERFLOW last=%llu end=%llu\n",
                 static_cast<unsigned long long>(s_files.cd_seen), static_cast<unsigned long long>(cd_total));
    std::fflush(s_files.cd_history);
    stop("CD-ROM register trace ring", "more than 65,536 entries since the last run");
  }
  for (uint64_t seq = s_files.cd_seen; seq < cd_total && cd; ++seq) {
    const CdromTraceRecord& e = cd[seq & (kCdromTraceRecords - 1)];
    // The low two address bits pick one of the four CD-ROM registers, and the low two bits of
    // regs[0] give the index that selects what the register means.
    const uint32_t reg = e.val1 & 3u, index = e.regs[0] & 3u;
    // Writes to the index register get no row, since the index column carries its value. Their
    // sequence numbers are still used up, so jumps in the seq column are normal.
    if (e.code == 'W' && e.val1 == 0x1F801800u) continue;
    if (e.code == 'R') {
      // Drops repeated reads, so a polling loop does not fill the table. Reads of 18, 18, 38, 18
      // at one register and index give three rows. The known flag lets a first read of 0 through,
      // which would otherwise match the cleared value.
      bool& known = s_files.cd_read_known[reg][index];
      uint32_t& last = s_files.cd_read_value[reg][index];
      const bool same = known && last == e.val2;
      known = true;
      last = e.val2;
      if (same) continue;
    }
    std::fprintf(s_files.cd_history, "%u\t%llu\t%llu\t%c\t%08X\t%08X\t%08X\t%08X\t%u\t%u\t%u\t%u\t%d\n", frame,
                 static_cast<unsigned long long>(e.seq), static_cast<unsigned long long>(e.cycle),
                 static_cast<char>(e.code), e.val1, e.val2, e.last_store_pc, e.i_stat, e.regs[0], e.regs[2], e.regs[3],
                 e.regs[10], static_cast<int32_t>(e.pending_left));
  }
  s_files.cd_seen = cd_total;
  flush(s_files.cd_history, "cd-history.tsv");
  // 3: SPU.
  SpuGlobalState spu{};
  spu_get_global_state(&spu);
  std::fprintf(s_files.spu_boundary, "%u\t%04X\t%u\t%u\n", frame, spu.spucnt, spu.capture_pos, spu.irq_flag);
  flush(s_files.spu_boundary, "spu-boundary.tsv");
}

// Takes one sample per frame return and writes no file; the totals come out in e_survey_report.
void e_survey_note_return() {
  read_switches();
  if (!s_sw.survey) return;
  const SourceGpuCommandState& c = return_command;
  uint32_t nonzero = 0;
  // The scan looks at no more than 32 FIFO entries, whereas words_total below adds the full queued
  // count.
  for (uint32_t i = 0; i < c.queued && i < 32; ++i) nonzero += c.fifo[i] != 0;
  int upload = 0, ll = 0, spu = 0, pad = 0, card = 0;
  dma_source_dma_live(&upload, &ll, &spu);
  sio_source_fsm_live(&pad, &card);
  ++s_e_survey.boundaries;
  s_e_survey.queue_nonzero += c.queued ? 1 : 0;
  s_e_survey.words_nonzero += nonzero;
  s_e_survey.words_total += c.queued;
  s_e_survey.budget_nonzero += c.budget ? 1 : 0;
  s_e_survey.dma_upload += upload ? 1 : 0;
  s_e_survey.dma_ll += ll ? 1 : 0;
  s_e_survey.dma_spu += spu ? 1 : 0;
  // Compiled code takes interrupts at its checks: no interrupt slot is ever
  // held across a frame return here.
  s_e_survey.defer_switch += psx_defer_switch_pending() ? 1 : 0;
  s_e_survey.pad_ack += pad ? 1 : 0;
  s_e_survey.memcard += card ? 1 : 0;
}

// Writes one row per frame to each CPU and clock table and one per channel to the DMA table.
// Device history is drained first, under the same frame number. The cpu-return.tsv row comes last,
// so a frame found there already has its rows in the others. A null CPU gives zeros and a fresh
// pipeline.
void source_cpu_return_probe(CPUState* cpu, uint32_t pc, uint64_t cycle, uint32_t frame) {
  read_switches();
  if (!s_sw.cpu_return) return;
  // Recorded before anything else because the boundary probe labels its drains with the frame
  // after this one.
  s_files.last_frame = frame;
  s_files.have_frame = true;
  source_device_history_probe(frame);
  check_frame(frame, s_sw.cpu_max, "PSX_SOURCE_CPU_MAX_FRAMES");
  open_cpu_return_files();
  const Pipeline r = pipeline_of(cpu);
  std::fprintf(s_files.cpu_extended, "%u\t%08X\t%08X\n", frame, cpu ? cpu->hi : 0u, cpu ? cpu->lo : 0u);
  flush(s_files.cpu_extended, "cpu-extended.tsv");
  std::fprintf(s_files.cpu_pipeline, "%u\t%u\t%u\t%u\t%u\t", frame, r.read_fudge, r.ld_absorb, r.ld_which,
               r.read_absorb_which);
  for (uint8_t b : r.read_absorb) std::fprintf(s_files.cpu_pipeline, "%02X", b);
  std::fputc('\n', s_files.cpu_pipeline);
  flush(s_files.cpu_pipeline, "cpu-pipeline.tsv");
  // Writes nothing unless a cycle window is set and this return falls inside it.
  in_window_mdec(frame, cycle);
  DmaDebugState dma{};
  dma_debug_get_state(&dma);
  // Seven rows share one frame and cycle; the two global registers are repeated in each.
  for (unsigned ch = 0; ch < 7; ++ch) {
    const DmaDebugChannel& c = dma.ch[ch];
    std::fprintf(s_files.dma_boundary, "%u\t%llu\t%08X\t%08X\t%u\t%08X\t%08X\t%08X\t%u\t%u\t%u\n", frame,
                 static_cast<unsigned long long>(cycle), dma.dpcr, dma.dicr, ch, c.madr, c.bcr, c.chcr, c.active,
                 c.remaining_words, c.cycles_accum);
  }
  flush(s_files.dma_boundary, "dma-boundary.tsv");
  const SourceGpuClock& k = return_clock;
  const SourceGpuRaster& ra = k.raster;
  const SourceGpuCommandState& c = return_command;
  std::fprintf(s_files.gpu_clock,
               "%u\t%llu\t%llu\t%llu\t%llu\t%llu\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%d\t%u\t%u\t%u\t%u\n",
               frame, static_cast<unsigned long long>(k.service_cycle), static_cast<unsigned long long>(k.gpu_due),
               static_cast<unsigned long long>(k.dma_due), static_cast<unsigned long long>(k.frame_request),
               static_cast<unsigned long long>(ra.raster_cycle), ra.fraction, ra.remaining, ra.line_phase, ra.scanline,
               ra.lines, ra.field, ra.mode, ra.start, ra.end, ra.blank, ra.y_start, ra.y_offset, ra.readout_y,
               ra.readout_field, c.budget, c.phase, c.queued, c.display_mode, c.dma_direction);
  flush(s_files.gpu_clock, "gpu-clock.tsv");
  // Coprocessor 0 registers 12, 13 and 14 are the status, cause and exception PC.
  std::fprintf(s_files.cpu_return, "%u\t%08X\t%llu\t%08X\t%08X\t%08X", frame, pc, static_cast<unsigned long long>(cycle),
               cpu ? cpu->cop0[12] : 0u, cpu ? cpu->cop0[13] : 0u, cpu ? cpu->cop0[14] : 0u);
  for (unsigned i = 0; i < 32; ++i) std::fprintf(s_files.cpu_return, "\t%08X", reg_value(cpu, i));
  std::fputc('\n', s_files.cpu_return);
  flush(s_files.cpu_return, "cpu-return.tsv");
}

// Writes one row of 512 page hashes per frame. Comparing the rows of two runs shows the first
// frame at which memory differs and in which pages; a full snapshot of that frame then shows the
// bytes.
void source_ram_page_probe(uint32_t frame, uint64_t cycle) {
  read_switches();
  if (s_sw.snapshot_error) stop("PSX_SOURCE_RAM_SNAPSHOT_FRAMES", s_sw.snapshot_error);
  if (!s_sw.ram_pages) return;
  check_frame(frame, s_sw.ram_max, "PSX_SOURCE_RAM_MAX_FRAMES");
  if (!g_psx_ram) stop("ram-pages.tsv", "no guest RAM");
  if (!s_files.ram_pages) {
    s_files.ram_pages = create("ram-pages.tsv");
    std::fputs("# psx-ram-pages-v1 page_bytes=4096 ram_bytes=2097152 hash=fnv1a64\nframe\tcycle", s_files.ram_pages);
    // Columns are named by the page's offset in RAM, so page 5 is 005000.
    for (uint32_t p = 0; p < kPages; ++p) std::fprintf(s_files.ram_pages, "\t%06X", p * kPageBytes);
    std::fputc('\n', s_files.ram_pages);
  }
  std::fprintf(s_files.ram_pages, "%u\t%llu", frame, static_cast<unsigned long long>(cycle));
  for (uint32_t p = 0; p < kPages; ++p) {
    // The standard FNV-1a offset basis here, as the reference traces use it.
    const uint64_t h = psx_fnv64_bytes(0xCBF29CE484222325ull, g_psx_ram + static_cast<std::size_t>(p) * kPageBytes,
                                       kPageBytes);
    std::fprintf(s_files.ram_pages, "\t%016llX", static_cast<unsigned long long>(h));
  }
  std::fputc('\n', s_files.ram_pages);
  flush(s_files.ram_pages, "ram-pages.tsv");
  // The list holds no frame twice, so one call writes at most one snapshot; a second create with
  // the same name would stop the run.
  for (uint32_t want : s_sw.snapshots) {
    if (want != frame) continue;
    char name[32];
    // Frame 42 becomes ram-frame-000042.bin. The padding keeps names in frame order up to 999999.
    std::snprintf(name, sizeof name, "ram-frame-%06u.bin", frame);
    std::FILE* f = create(name);
    std::fwrite(g_psx_ram, 1, kRamBytes, f);
    flush(f, name);
    // Closing can also report a write error, so its result counts too.
    if (std::fclose(f) != 0) stop(name, "close failed");
  }
}

// -1 means the switches have not been read yet; read_switches replaces it with 0, 1 or 2.
int g_source_cpu_boundary_probe_kind = -1;

// Does two separate jobs: it drains the device history at intervals, and it writes one row per
// boundary inside the cycle window.
void source_cpu_boundary_probe(CPUState* cpu, uint32_t pc, uint64_t cycle) {
  read_switches();
  // The first call drains at once, later ones when 4096 cycles have passed: after a drain at 10000
  // the next comes at 14096 or later. Draining between frame returns leaves fewer entries waiting
  // in the rings.
  if (s_sw.device_history && (!s_files.history_ran || cycle >= s_files.history_cycle + 4096)) {
    s_files.history_ran = true;
    s_files.history_cycle = cycle;
    // These entries belong to the frame still running: after the return of frame 12 they are
    // labelled 13, and before the first return 1.
    source_device_history_probe(s_files.have_frame ? s_files.last_frame + 1 : 1);
  }
  if (!s_sw.window || s_files.window_done || cycle < s_sw.window_low) return;
  // The first boundary past the window closes the table for good. Without the done flag, a later
  // cycle inside the window would try to create the file again and stop the run.
  if (cycle > s_sw.window_high) {
    if (s_files.cpu_boundary) {
      flush(s_files.cpu_boundary, "cpu-boundary.tsv");
      std::fclose(s_files.cpu_boundary);
      s_files.cpu_boundary = nullptr;
    }
    s_files.window_done = true;
    return;
  }
  if (!s_files.cpu_boundary) {
    s_files.cpu_boundary = create("cpu-boundary.tsv");
    std::fputs("pc\tcycle\tcache_tag\tcache_active\tsr\tcause\tepc", s_files.cpu_boundary);
    for (unsigned r = 0; r < 32; ++r) std::fprintf(s_files.cpu_boundary, "\tr%u", r);
    std::fputs(
        "\tread_fudge\tld_absorb\tld_which\tread_absorb_which\tdma_read_wait\tprecise\tdirty\tinterpreter_boundary"
        "\ti_stat\ti_mask\tslice_pc\tslice_deadline\tslice_bound\tslice_cycle\tslice_takes\n",
        s_files.cpu_boundary);
  }
  // Counted before writing, so row 500,001 stops the run.
  if (++s_files.boundary_rows > kBoundaryRowLimit) stop("cpu-boundary.tsv", "more than 500,000 rows");
  const Pipeline r = pipeline_of(cpu);
  const uint32_t line = (pc >> 4) & (kPsxIcacheWords / 4 - 1);
  std::fprintf(s_files.cpu_boundary, "%08X\t%llu\t%08X\t%d\t%08X\t%08X\t%08X", pc,
               static_cast<unsigned long long>(cycle), g_psx_icache_tv[line * 4], g_psx_icache_active,
               cpu ? cpu->cop0[12] : 0u, cpu ? cpu->cop0[13] : 0u, cpu ? cpu->cop0[14] : 0u);
  for (unsigned i = 0; i < 32; ++i) std::fprintf(s_files.cpu_boundary, "\t%08X", reg_value(cpu, i));
  PsxSliceProbe slice{};
  psx_slice_probe_state(&slice);
  std::fprintf(s_files.cpu_boundary, "\t%u\t%u\t%u\t%u\t%u\t%d\t%d\t%d\t%08X\t%08X\t%08X\t%u\t%u\t%llu\t%llu\n",
               r.read_fudge, r.ld_absorb, r.ld_which, r.read_absorb_which, dma_cpu_read_penalty(), g_precise_mode,
               g_dirty_interp_active, g_interp_boundary_in_progress, i_stat, i_mask, slice.pc, slice.deadline,
               slice.bound, static_cast<unsigned long long>(slice.cycle), static_cast<unsigned long long>(slice.takes));
  flush(s_files.cpu_boundary, "cpu-boundary.tsv");
}

// Runs as an atexit handler, so the totals appear on a normal exit. The sizes are asked for here,
// not sampled per frame.
void e_survey_report() {
  const Survey& s = s_e_survey;
  uint32_t sizes[5] = {};
  sio_source_survey_sizes(sizes);
  std::fprintf(stderr,
               "[e-survey] boundaries=%llu queue_nonzero=%llu words_nonzero=%llu words_total=%llu budget_nonzero=%llu\n",
               static_cast<unsigned long long>(s.boundaries), static_cast<unsigned long long>(s.queue_nonzero),
               static_cast<unsigned long long>(s.words_nonzero), static_cast<unsigned long long>(s.words_total),
               static_cast<unsigned long long>(s.budget_nonzero));
  std::fprintf(stderr, "[e-survey] source-dma live: upload=%llu ll=%llu spu=%llu (of %llu boundaries)\n",
               static_cast<unsigned long long>(s.dma_upload), static_cast<unsigned long long>(s.dma_ll),
               static_cast<unsigned long long>(s.dma_spu), static_cast<unsigned long long>(s.boundaries));
  std::fprintf(stderr,
               "[e-survey] IRQ_TIMING transient: source_irq_slot_nonzero=%llu s_defer_switch_nonzero=%llu (of %llu)\n",
               static_cast<unsigned long long>(s.irq_slot), static_cast<unsigned long long>(s.defer_switch),
               static_cast<unsigned long long>(s.boundaries));
  std::fprintf(stderr, "[e-survey] source-sio fsm live: pad_ack=%llu memcard=%llu (of %llu boundaries)\n",
               static_cast<unsigned long long>(s.pad_ack), static_cast<unsigned long long>(s.memcard),
               static_cast<unsigned long long>(s.boundaries));
  std::fprintf(stderr, "[e-survey] source-sio sizes: pads=%u memcard=%u fsm_pace=%u unemitted_scalars=%u mc_slots=%u\n",
               sizes[0], sizes[1], sizes[2], sizes[3], sizes[4]);
}

// Returns the probes to their state before the first call, so the next call reads the environment
// again. Files on disk stay, and creation refuses existing names, so the next capture needs
// another folder or the old files removed.
void input_route_probes_reset_for_tests() {
  // This list must name every stream in Files: the assignment below overwrites the pointers, and a
  // stream left out could no longer be closed.
  for (std::FILE** f : {&s_files.cpu_return, &s_files.cpu_extended, &s_files.gpu_clock, &s_files.dma_boundary,
                        &s_files.cpu_pipeline, &s_files.mdec, &s_files.ram_pages, &s_files.cd_history,
                        &s_files.spu_boundary, &s_files.dma_history, &s_files.cpu_boundary})
    if (*f) std::fclose(*f);
  s_files = Files{};
  s_sw = Switches{};
  g_source_cpu_boundary_probe_kind = -1;
  s_e_survey = Survey{};
}
