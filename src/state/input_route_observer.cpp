// The input-route observer: checks every delivery of a route word to the
// emulated pads against the word supplied, keeps running SHA-256 digests of
// both, writes checkpoints (picture and RAM digest) into the capture
// directory and the completion record at the declared end; and the optional
// per-boundary diagnostic streams. Main thread only. Any violation ends the
// process with status 3: a run that did not play exactly must not produce a
// capture that looks complete.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/atomic_write.h"
#include "base/bounded_file.h"
#include "base/hex.h"
#include "base/png_stored.h"
#include "base/process_exit.h"
#include "cdrom/cdrom_debug.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_sha256.h"
#include "core/psx_video_timing.h"
#include "core/timers.h"
#include "exec/slice_diag.h"
#include "gpu/dma_media_jobs.h"
#include "gpu/gpu.h"
#include "input/memcard.h"
#include "input/sio.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_renderer.h"
#include "state/input_route.h"
#include "state/state_debug_link.h"

namespace {

// Bounds Observer::watch_u16; parse_watch_list tests against it before each store, so a 33rd
// address refuses the start instead of writing past the array.
constexpr uint32_t kWatchMax = 32;

// All state of one observed run, held in the single s_obs. Every member has a default, so
// assigning Observer{} returns it to the state before a start. The struct has no destructor that
// closes files: a copy shares the FILE pointers with the original and must not close them.
struct Observer {
  std::string dir;
  std::FILE* log = nullptr;  // "checkpoints.jsonl": observation is on while open
  bool dualshock_mode = false, port2_mode = false, dualshock_started = false, two_started = false;
  // delivered_inputs counts route records and neutral tail samples together. The declared end is
  // the boundary total_inputs + tail_ticks: with 1,000 inputs and a tail of 120, boundary 1,120 is
  // the last.
  uint32_t total_inputs = 0, capture_every = 300, tail_ticks = 0, delivered_inputs = 0;
  // Set when a word is supplied and cleared when the serial port's delivery of it has been
  // checked. A boundary reached while either flag is set is a violation.
  bool pending = false, port2_pending = false;
  uint16_t pending_word = 0, pending_port2 = 0;
  // The record the pad must report next, laid out as record7 builds it, with the axes already
  // passed through input_route_axis_byte.
  uint8_t pending_controller[7] = {};
  int last_protocol_mode = 0;
  bool first_non_neutral_seen = false;
  // The supplied, delivered and expected digests take the first total_inputs samples; the neutral
  // tail is checked but not hashed into them. In DualShock mode input_hash covers the raw axes and
  // expected_protocol_hash the mapped ones, so delivered_hash is to be compared with the latter.
  PsxSha256Context input_hash{}, delivered_hash{}, expected_protocol_hash{}, port2_input_hash{},
      port2_delivered_hash{}, full_applied_hash{}, full_tail_hash{}, full_boundary_hash{};
  bool full_audit = false;
  std::FILE* audit_file = nullptr;
  uint8_t port2_device = 0;
  // audit_source_frame holds a frame number that was announced but not yet applied, and 0 when
  // none is outstanding. audit_written counts the rows in the audit file, which is also the last
  // boundary number written.
  uint32_t audit_source_frame = 0, audit_original_count = 0, audit_tail_count = 0, audit_written = 0;
  bool audit_start_seen = false;
  uint64_t audit_start_runtime = 0, audit_first_runtime = 0, audit_last_runtime = 0;
  uint8_t audit_last_p1[7] = {}, audit_last_p2[7] = {};
  // terminal_frame stays 0 until the declared end is reached with defer_terminal set;
  // resumed_inputs stays 0 in a run that was not resumed.
  uint32_t terminal_frame = 0, resumed_inputs = 0;
  bool defer_terminal = false;
  // Diagnostic streams.
  std::FILE *cpu_file = nullptr, *video_file = nullptr, *sio_trace_file = nullptr, *watch_file = nullptr;
  uint32_t watch_u16[kWatchMax] = {};
  uint32_t watch_count = 0;
  // The serial trace total up to which entries have been exported; stream_boundary continues from
  // here.
  uint64_t trace_seen = 0;
};
Observer s_obs;

// The match is exact, and an unset variable matches nothing.
bool env_is(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, value) == 0;
}

// Does not return, so code after a failed check may rely on the condition that was checked.
[[noreturn]] void fail(const char* reason) {
  std::fprintf(stderr, "input route observation failed: %s\n", reason);
  std::fflush(stderr);
  std::fflush(stdout);
  psx_exit(3);
}

// The final value of a copy: the running digest goes on.
std::string digest_of(const PsxSha256Context& running) {
  PsxSha256Context copy = running;
  uint8_t out[32];
  psx_sha256_final(&copy, out);
  char text[65];
  psx::hex_encode(out, 32, text);
  return text;
}

// Fixes the byte order, so digests and files do not depend on the host.
void le16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The file rule: a new file in the output directory, 0600 before the mask.
std::FILE* open_output(const char* name) {
  const std::string path = s_obs.dir + "/" + name;
  // An empty directory would turn the path into one at the file system root, so it is refused
  // before anything is opened.
  if (s_obs.dir.empty() || path.size() > 4095) {
    if (path.size() > 4095) fail("output path too long");
    std::fprintf(stderr, "output %s: %s\n", path.c_str(), std::strerror(ENOENT));
    fail("cannot create new output");
  }
  // O_EXCL makes an existing name an error, so a second run into a used capture directory ends
  // here instead of mixing its files with the earlier ones.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  std::FILE* f = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
  if (!f) {
    // Printed before the close below, which could change errno.
    std::fprintf(stderr, "output %s: %s\n", path.c_str(), std::strerror(errno));
    if (fd >= 0) ::close(fd);
    fail("cannot create new output");
  }
  return f;
}

// A decimal number from lo to hi with nothing after it.
bool decimal(const char* text, unsigned long lo, unsigned long hi, uint32_t* out) {
  // On any refusal *out is left as it was, so the caller's default survives a false return.
  if (!text || !*text) return false;
  unsigned long v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<unsigned long>(*p - '0');
    // Testing after each digit keeps v small: with hi at 10,000 the next step yields at most
    // 100,009, so a long digit string is refused before it can overflow.
    if (v > hi) return false;
  }
  if (v < lo) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// The watch list: comma-separated even RAM addresses (base by prefix), no
// repeats, at most 32, no empty entries.
bool parse_watch_list(const char* text) {
  s_obs.watch_count = 0;
  // No variable means no watched addresses, which is a valid setting; an empty string is not, as
  // the first test in the loop refuses it.
  if (!text) return true;
  const uint32_t ram = memory_get_ram_bytes() ? memory_get_ram_bytes() : 0x200000u;
  const char* p = text;
  while (true) {
    // strtoull would skip leading blanks and accept a sign, so the first character has to be a
    // digit.
    if (*p < '0' || *p > '9') return false;  // also an empty entry
    errno = 0;
    char* end = nullptr;
    // Base 0 reads "0x10" as 16, "010" as 8 and "10" as 10. Repeats are compared by value, so
    // "0x10,16" is refused.
    const unsigned long long v = std::strtoull(p, &end, 0);
    if (errno || end == p || (*end != ',' && *end != '\0')) return false;
    // The last even address still leaves room for the second byte of the value: 0x1FFFFE with 2
    // MiB of RAM.
    if (v % 2 != 0 || v > ram - 2) return false;
    for (uint32_t i = 0; i < s_obs.watch_count; ++i)
      if (s_obs.watch_u16[i] == v) return false;
    if (s_obs.watch_count >= kWatchMax) return false;
    s_obs.watch_u16[s_obs.watch_count++] = static_cast<uint32_t>(v);
    if (*end == '\0') return true;
    // After a trailing comma p points at the terminator, which the digit test then refuses as an
    // empty entry.
    p = end + 1;
  }
}

// Upper case is refused because the expected digest is later compared as text with the output of
// hex_encode.
bool hex64_lower(const char* s) {
  if (!s || std::strlen(s) != 64) return false;
  for (const char* p = s; *p; ++p)
    if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) return false;
  return true;
}

// Checks the loaded memory cards against the digests given in the environment and records them. A
// digital run that names neither card skips this; a DualShock run always takes part, so there an
// unnamed card must be absent.
void capture_initial_cards() {
  const char* want[2] = {std::getenv("PSX_INPUT_ROUTE_CARD1_SHA256"), std::getenv("PSX_INPUT_ROUTE_CARD2_SHA256")};
  if (!want[0] && !want[1] && !s_obs.dualshock_mode) return;
  bool present[2] = {};
  char digest[2][65] = {};
  for (int slot = 0; slot < 2; ++slot) {
    if (want[slot] && !hex64_lower(want[slot])) fail("invalid initial card identity");
    present[slot] = memcard_is_present(slot) != 0;
    // Works in both directions: a named card that is missing fails, and so does a loaded card that
    // was not named. Past this line a present slot has a digest to compare with.
    if (present[slot] != (want[slot] != nullptr)) fail("initial card presence differs");
    if (!present[slot]) continue;
    PsxSha256Context c;
    psx_sha256_init(&c);
    uint8_t piece[4096];
    for (uint32_t off = 0; off < kReplayCardBytes; off += sizeof piece) {
      // A short read would leave old bytes in piece and hash them, so anything but a full piece
      // ends the run.
      if (memcard_debug_read_buffer(slot, off, sizeof piece, piece) != sizeof piece)
        fail("short initial card buffer read");
      psx_sha256_update(&c, piece, sizeof piece);
    }
    uint8_t out[32];
    psx_sha256_final(&c, out);
    psx::hex_encode(out, 32, digest[slot]);
    if (std::strcmp(digest[slot], want[slot]) != 0) fail("loaded initial card bytes differ");
  }
  // Opened after both slots have passed, so the file describes cards that matched.
  std::FILE* f = open_output("initial-cards.json");
  std::fprintf(f, "{\"card1_present\":%s,\"card2_present\":%s,\"card1_sha256\":", present[0] ? "true" : "false",
               present[1] ? "true" : "false");
  if (present[0])
    std::fprintf(f, "\"%s\"", digest[0]);
  else
    std::fputs("null", f);
  // The keys are not symmetric: card1_sha256 is written as null for an empty slot, while
  // card2_sha256 is left out.
  if (present[1]) std::fprintf(f, ",\"card2_sha256\":\"%s\"", digest[1]);
  std::fprintf(f, ",\"bytes\":%u}\n", kReplayCardBytes * ((present[0] ? 1u : 0u) + (present[1] ? 1u : 0u)));
  // The error flag must be read before fclose releases the stream. The result of fclose counts
  // too, since buffered bytes may be written only then.
  const bool bad = std::ferror(f) != 0;
  if (std::fclose(f) != 0 || bad) fail("initial card observation write");
}

// The directory rules and the common start; 0 refuses the start.
int common_start(uint32_t inputs) {
  const char* dir = std::getenv("PSX_INPUT_ROUTE_CAPTURE_DIR");
  // Without a capture directory the start succeeds but log stays null, and the delivery and
  // boundary calls then return at once. A variable that is set but empty refuses the start
  // instead.
  if (!dir) return 1;
  if (!*dir) return 0;
  s_obs.dir = dir;
  // Needs dir, which open_output uses, and the mode flags, which the init functions set before
  // they call common_start.
  capture_initial_cards();
  s_obs.total_inputs = inputs;
  if (!parse_watch_list(std::getenv("PSX_INPUT_ROUTE_WATCH_U16"))) return 0;
  if (const char* every = std::getenv("PSX_INPUT_ROUTE_CAPTURE_EVERY"))
    if (!decimal(every, 1, 10000, &s_obs.capture_every)) return 0;
  if (const char* tail = std::getenv("PSX_INPUT_ROUTE_NEUTRAL_TAIL"))
    if (!decimal(tail, 0, 60000, &s_obs.tail_ticks)) return 0;
  psx_sha256_init(&s_obs.input_hash);
  // "1" is the one accepted value; any other refuses the start rather than being taken as off.
  if (const char* terminal = std::getenv("PSX_SOURCE_TERMINAL_RETURN")) {
    if (std::strcmp(terminal, "1") != 0) return 0;
    s_obs.defer_terminal = true;
  }
  s_obs.terminal_frame = 0;
  s_obs.delivered_inputs = 0;
  s_obs.pending = false;
  s_obs.first_non_neutral_seen = false;
  psx_sha256_init(&s_obs.delivered_hash);
  // An open log is what turns observation on, so it is opened after the settings have been read
  // and the counters and digests set up.
  s_obs.log = open_output("checkpoints.jsonl");
  // The device events of the capture are dumped at its end.
  g_state_debug_link->debug_recorders_note_observer(1);
  if (env_is("PSX_INPUT_ROUTE_CPU_STATE", "1")) s_obs.cpu_file = open_output("cpu-state.jsonl");
  if (env_is("PSX_INPUT_ROUTE_VIDEO_STATE", "1")) s_obs.video_file = open_output("video-state.jsonl");
  if (std::getenv("PSX_INPUT_ROUTE_WATCH_U16")) s_obs.watch_file = open_output("ram-u16.jsonl");
  if (env_is("PSX_INPUT_ROUTE_TRACE", "1")) {
    s_obs.sio_trace_file = open_output("sio-bytes.jsonl");
    // Starts at the current total, so bytes exchanged before the start are not exported.
    s_obs.trace_seen = sio_get_trace(nullptr, nullptr);
  }
  return 1;
}

// ---- Diagnostic streams ----

void stream_boundary(uint32_t f, uint64_t runtime) {
  // May be null. The CPU stream treats that as a failure, while the watch stream writes 0 for both
  // registers.
  const CPUState* cpu = *g_state_debug_link->debug_cpu_ptr;
  if (s_obs.video_file) {
    GpuObserverVideoState v{};
    gpu_observer_video_state(&v);
    PsxObserverFieldState fs{};
    interrupts_observer_field_state(&fs);
    std::fprintf(s_obs.video_file,
                 "{\"frame\":%u,\"runtime_frame\":%llu,\"boundary\":\"before_next_input\",\"cycle\":%llu,"
                 "\"display_mode\":%u,\"vertical_start\":%u,\"vertical_end\":%u,\"gpu_field\":%u,\"lcf\":%u,"
                 "\"cycles_since_vblank\":%u,\"next_period\":%lld,\"profile_field\":%d}\n",
                 f, static_cast<unsigned long long>(runtime), static_cast<unsigned long long>(psx_cycle_count),
                 v.mode, v.v_display_y1, v.v_display_y2, v.interlace_field, v.lcf, fs.cycles_since_vblank,
                 static_cast<long long>(fs.period), fs.field);
    if (std::ferror(s_obs.video_file)) fail("video state write");
  }
  if (s_obs.cpu_file) {
    if (!cpu) fail("CPU state unavailable");
    uint16_t counts[3], targets[3];
    uint32_t modes[3], toggles[3], fracs[3];
    timers_get_snapshot(counts, modes, targets, toggles, fracs);
    std::fprintf(s_obs.cpu_file,
                 "{\"frame\":%u,\"runtime_frame\":%llu,\"boundary\":\"before_next_input\",\"pc\":%u,\"ra\":%u,"
                 "\"sr\":%u,\"cause\":%u,\"epc\":%u,\"i_stat\":%u,\"i_mask\":%u,\"timers\":[",
                 f, static_cast<unsigned long long>(runtime), cpu->pc, cpu->gpr[31], cpu->cop0[12], cpu->cop0[13],
                 cpu->cop0[14], i_stat, i_mask);
    for (int i = 0; i < 3; ++i)
      std::fprintf(s_obs.cpu_file,
                   "%s{\"channel\":%d,\"counter\":%u,\"mode\":%u,\"target\":%u,\"irq_line\":%d,\"fraction\":%u}",
                   i ? "," : "", i, counts[i], modes[i] & 0x1FFFu, targets[i], static_cast<int32_t>(toggles[i]),
                   fracs[i]);
    std::fputs("]}\n", s_obs.cpu_file);
    if (std::ferror(s_obs.cpu_file)) fail("CPU state write");
  }
  if (s_obs.sio_trace_file) {
    const SioTraceEntry* ring = nullptr;
    uint32_t next = 0;
    const uint64_t count = sio_get_trace(&ring, &next);
    // A total that went down means the trace was restarted. A rise of more than the ring holds
    // since the last boundary means unexported entries were overwritten. Either would leave a gap
    // in the stream.
    if (count < s_obs.trace_seen || count - s_obs.trace_seen > kSioTraceEntries) fail("SIO trace overwritten");
    for (uint64_t seq = s_obs.trace_seen; seq < count && ring; ++seq) {
      const SioTraceEntry& e = ring[seq % kSioTraceEntries];
      // The entry carries its own number, so a slot holding another entry is noticed. The entry's
      // number is 32 bits wide and the total 64, hence the narrowing.
      if (e.seq != static_cast<uint32_t>(seq)) fail("SIO trace sequence mismatch");
      std::fprintf(s_obs.sio_trace_file,
                   "{\"boundary\":%u,\"seq\":%u,\"tx\":%u,\"rx\":%u,\"ctrl\":%u,\"dev_pre\":%u,\"dev_post\":%u}\n", f,
                   e.seq, e.tx, e.rx, e.ctrl, e.device_before, e.device_after);
      if (std::ferror(s_obs.sio_trace_file)) fail("SIO trace write");
    }
    s_obs.trace_seen = count;
    // Flushed at each boundary, so the bytes leading up to a later violation have already left the
    // buffer.
    if (std::fflush(s_obs.sio_trace_file) != 0) fail("SIO trace flush");
  }
  if (s_obs.watch_file) {
    std::fprintf(s_obs.watch_file,
                 "{\"frame\":%u,\"runtime_frame\":%llu,\"boundary\":\"before_next_input\",\"cpu_pc\":%u,"
                 "\"cpu_ra\":%u,\"ram_u16\":{",
                 f, static_cast<unsigned long long>(runtime), cpu ? cpu->pc : 0u, cpu ? cpu->gpr[31] : 0u);
    for (uint32_t i = 0; i < s_obs.watch_count; ++i) {
      const uint32_t a = s_obs.watch_u16[i];
      // Joins two bytes in the console's little-endian order: 0x34 at a and 0x12 at a + 1 give
      // 0x1234, written as 4660. parse_watch_list has kept a + 1 inside RAM.
      const uint16_t v = g_psx_ram ? static_cast<uint16_t>(g_psx_ram[a] | g_psx_ram[a + 1] << 8) : 0;
      std::fprintf(s_obs.watch_file, "%s\"%06X\":%u", i ? "," : "", a, v);
    }
    std::fputs("}}\n", s_obs.watch_file);
    if (std::ferror(s_obs.watch_file)) fail("RAM watch write");
  }
}

// Does nothing for a null stream, so optional streams can be passed without a test. It clears the
// caller's pointer before it reports an error, so a closed stream is not used again.
void close_stream(std::FILE*& f, const char* reason) {
  if (!f) return;
  const bool bad = std::ferror(f) != 0;
  const int closed = std::fclose(f);
  f = nullptr;
  if (closed != 0 || bad) fail(reason);
}

void check_write(std::FILE* f, const char* reason) {
  if (std::ferror(f)) fail(reason);
}

// Dumps the device histories at the declared end. Most are rings read through a base pointer: the
// loop starts at the oldest entry still held and finds each one at its number modulo the ring
// size. Entries overwritten earlier are left out without an error, and the first number in the
// file shows where the history starts.
void write_histories() {
  {  // CD commands
    std::FILE* f = open_output("cd-commands.jsonl");
    const CdromCommandRecord* base = nullptr;
    const uint64_t total = cdrom_debug_get_command_history(&base);
    // With five more commands than the ring holds, first is 5, and slots 0 to 4 contain the five
    // newest records.
    const uint64_t first = total > kCdromCommandHistoryRecords ? total - kCdromCommandHistoryRecords : 0;
    for (uint64_t seq = first; seq < total && base; ++seq) {
      const CdromCommandRecord& e = base[seq % kCdromCommandHistoryRecords];
      // A slot whose own number differs was overwritten or never filled, and printing it would put
      // a wrong record in the sequence.
      if (e.seq != seq) fail("CD command history sequence mismatch");
      std::fprintf(f,
                   "{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"kind\":%u,\"cmd\":%u,\"mode\":%u,\"pc\":%u,\"func\":%u,"
                   "\"stat\":%u,\"reading\":%u,\"read_msf\":[%u,%u,%u],\"params\":[",
                   static_cast<unsigned long long>(e.seq), e.frame, static_cast<unsigned long long>(e.cycle), e.kind,
                   e.cmd, e.state[4], e.last_store_pc, e.func, e.state[0], e.state[12], e.state[8], e.state[9],
                   e.state[10]);
      // Clamped to 16 so that a larger stored count cannot run the loop past the sixteenth
      // parameter.
      const uint32_t params = e.param_count < 16 ? e.param_count : 16;
      for (uint32_t i = 0; i < params; ++i) std::fprintf(f, "%s%u", i ? "," : "", e.params[i]);
      std::fputs("]", f);
      // These keys are present only in records with the clock flag set, so a reader of the file
      // must treat them as optional.
      if (e.clock_on)
        std::fprintf(f, ",\"source_clock\":true,\"random_cursor\":%u,\"random_calls\":%u", e.tape_position,
                     e.clock_draws);
      std::fputs("}\n", f);
    }
    check_write(f, "CD command metadata write");
    close_stream(f, "CD command metadata write");
  }
  {  // CD sectors
    std::FILE* f = open_output("cd-sectors.jsonl");
    const CdromSectorRecord* base = nullptr;
    const uint64_t total = cdrom_debug_get_sector_history(&base);
    const uint64_t first = total > kCdromSectorHistoryRecords ? total - kCdromSectorHistoryRecords : 0;
    for (uint64_t seq = first; seq < total && base; ++seq) {
      const CdromSectorRecord& e = base[seq % kCdromSectorHistoryRecords];
      if (e.seq != seq) fail("CD sector history sequence mismatch");
      std::fprintf(f, "{\"seq\":%llu,\"frame\":%u,\"lba\":%d,\"size\":%d,\"mode\":%u,\"data_delivered\":%u}\n",
                   static_cast<unsigned long long>(e.seq), e.frame, e.lba, e.bytes, e.mode, e.descriptor[5]);
    }
    check_write(f, "CD sector metadata write");
    close_stream(f, "CD sector metadata write");
  }
  {  // bursts, newest first
    std::FILE* f = open_output("cd-bursts.jsonl");
    CdromBurst bursts[kCdromBurstRecords];
    const uint32_t n = cdrom_get_bursts(bursts, kCdromBurstRecords);
    for (uint32_t i = 0; i < n; ++i)
      std::fprintf(f, "{\"start_frame\":%u,\"end_frame\":%u,\"sectors\":%u,\"divisor\":%u}\n", bursts[i].first_frame,
                   bursts[i].last_frame, bursts[i].sectors, bursts[i].divisor);
    check_write(f, "CD burst metadata write");
    close_stream(f, "CD burst metadata write");
  }
  {  // CD DMA
    std::FILE* f = open_output("cd-dma.jsonl");
    const CdDmaHistoryEntry* base = nullptr;
    const uint64_t total = dma_debug_get_cdrom_history(&base);
    const uint64_t first = total > kCdDmaHistoryRing ? total - kCdDmaHistoryRing : 0;
    for (uint64_t seq = first; seq < total && base; ++seq) {
      const CdDmaHistoryEntry& e = base[seq % kCdDmaHistoryRing];
      if (e.seq != seq) fail("CD DMA history sequence mismatch");
      std::fprintf(f,
                   "{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"address\":%u,\"requested_words\":%u,"
                   "\"moved_words\":%u,\"lba\":%d,\"sector_offset\":%u,\"completed\":%u,\"pc\":%u}\n",
                   static_cast<unsigned long long>(e.seq), e.frame_start, e.frame_end, e.start_addr, e.requested_words,
                   e.moved_words, e.lba, e.sector_read_pos_start, e.completed, e.pc);
    }
    check_write(f, "CD DMA metadata write");
    close_stream(f, "CD DMA metadata write");
  }
  {  // sector timing
    std::FILE* f = open_output("cd-timing.jsonl");
    const uint64_t total = cdrom_timing_total();
    const uint64_t first = total > kCdromTimingRecords ? total - kCdromTimingRecords : 0;
    for (uint64_t seq = first; seq < total; ++seq) {
      CdromTimingRecord e{};
      // These records are fetched by number through an accessor, so both a refused fetch and a
      // wrong number count as a break in the history.
      if (!cdrom_timing_record(seq, &e) || e.seq != seq) fail("CD timing history sequence mismatch");
      std::fprintf(f,
                   "{\"seq\":%llu,\"frame\":%u,\"lba\":%d,\"due_cycle\":%llu,\"buffer_cycle\":%llu,"
                   "\"irq_arm_cycle\":%llu,\"intc_cycle\":%llu,\"flags\":%u}\n",
                   static_cast<unsigned long long>(e.seq), e.frame, e.lba, static_cast<unsigned long long>(e.due),
                   static_cast<unsigned long long>(e.delivered), static_cast<unsigned long long>(e.irq_raised),
                   static_cast<unsigned long long>(e.irq_exposed), e.flags);
    }
    check_write(f, "CD timing metadata write");
    close_stream(f, "CD timing metadata write");
  }
  {  // device events
    std::FILE* f = open_output("device-events.json");
    // The dump reports its own write errors as a negative result; close_stream then catches those
    // that appear at closing.
    if (g_state_debug_link->event_ring_dump_stream(f) < 0) fail("device event metadata write");
    close_stream(f, "device event metadata write");
  }
  {  // CD registers
    std::FILE* f = open_output("cd-registers.jsonl");
    const CdromTraceRecord* base = nullptr;
    const uint64_t total = cdrom_debug_get_trace(&base);
    const uint64_t first = total > kCdromTraceRecords ? total - kCdromTraceRecords : 0;
    for (uint64_t seq = first; seq < total && base; ++seq) {
      const CdromTraceRecord& e = base[seq % kCdromTraceRecords];
      if (e.seq != seq) fail("CD register history sequence mismatch");
      // Dropped after the sequence check, so the whole history is still verified, but the numbers
      // in the file may have gaps.
      if (e.code == 'D' || (e.code == 'R' && e.val1 % 4 == 2)) continue;
      std::fprintf(f,
                   "{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"kind\":%u,\"addr\":%u,\"val\":%u,\"pc\":%u,"
                   "\"guest_ra\":%u,\"index\":%u,\"istat\":%u,\"irq_enable\":%u,\"irq_flag\":%u,\"response_read\":%u,"
                   "\"response_count\":%u,\"sector_available\":%u,\"sector_pos\":%u}\n",
                   static_cast<unsigned long long>(e.seq), static_cast<unsigned long long>(e.cycle), e.frame, e.code,
                   e.val1, e.val2, e.last_store_pc, e.guest_ra, e.regs[0], e.i_stat, e.regs[2], e.regs[3], e.regs[5],
                   e.regs[6], e.regs[7], e.fifo_pos);
    }
    check_write(f, "CD register metadata write");
    close_stream(f, "CD register metadata write");
  }
}

// Called once, from the checkpoint at the declared end, before the completion record is opened.
// Any export that fails here ends the process, and complete.json is then not written.
void finish_streams() {
  if (s_obs.watch_count && s_obs.watch_file) {
    std::FILE* f = open_output("ram-writes.jsonl");
    g_state_debug_link->debug_server_dump_watched_writes(f, s_obs.watch_u16, static_cast<int>(s_obs.watch_count));
    close_stream(f, "RAM write metadata export");
  }
  close_stream(s_obs.watch_file, "RAM watch close");
  close_stream(s_obs.cpu_file, "CPU state close");
  close_stream(s_obs.video_file, "video state close");
  // The device histories depend on the serial trace option; without it none of the cd-*.jsonl
  // files nor device-events.json is written.
  if (s_obs.sio_trace_file) {
    write_histories();
    close_stream(s_obs.sio_trace_file, "SIO trace close");
  }
}

// ---- Checkpoints ----

void write_tail(std::FILE* f) {
  // Finishes a JSON object its caller left open: each part starts with a comma, so at least one
  // key must already be there, and the closing brace comes at the end. The missing, duplicate and
  // out-of-order counts are constant zeros because the audit checks end the process at the first
  // such frame.
  if (s_obs.full_audit) {
    std::fprintf(f,
                 ",\"full_applied_input_schema\":\"TAS_SOURCE_CONTROLLER_V1\",\"full_applied_input_sha256\":\"%s\","
                 "\"full_applied_original_frames\":%u,\"tail_applied_input_sha256\":\"%s\",\"tail_applied_frames\":%u,"
                 "\"runtime_boundary_rows_sha256\":\"%s\",\"runtime_boundary_rows\":%u,"
                 "\"first_delivery_end_runtime_frame\":%llu,\"last_delivery_end_runtime_frame\":%llu,"
                 "\"missing_frames\":0,\"duplicate_frames\":0,\"out_of_order_frames\":0",
                 digest_of(s_obs.full_applied_hash).c_str(), s_obs.audit_original_count,
                 digest_of(s_obs.full_tail_hash).c_str(), s_obs.audit_tail_count,
                 digest_of(s_obs.full_boundary_hash).c_str(), s_obs.audit_written,
                 static_cast<unsigned long long>(s_obs.audit_first_runtime),
                 static_cast<unsigned long long>(s_obs.audit_last_runtime));
  }
  if (s_obs.dualshock_mode) {
    if (env_is("PSX_INPUT_ROUTE_PORT2", "dualshock-neutral")) std::fputs(",\"port2_controller\":\"dualshock-neutral\"", f);
    // The default profile name. The mode model is tested before the axis model, so when both
    // variables are set the mode model decides.
    const char* profile = "refnext-2.9.1-dualshock-neutral-analog";
    if (env_is("PSX_INPUT_ROUTE_MODE_MODEL", "refcore-2.4.2"))
      profile = "refcore-2.4.2-dualshock-mode";
    else if (env_is("PSX_INPUT_ROUTE_MODE_MODEL", "refnext-1.29.0"))
      profile = "refnext-1.29.0-dualshock-mode";
    else if (env_is("PSX_INPUT_ROUTE_AXIS_MODEL", "refcore-byte"))
      profile = "refcore-byte-dualshock-neutral-analog";
    std::fprintf(f,
                 ",\"controller_profile\":\"%s\",\"expected_protocol_sha256\":\"%s\","
                 "\"original_controller_sha256\":\"%s\",\"guest_analog_mode\":%d",
                 profile, digest_of(s_obs.expected_protocol_hash).c_str(), digest_of(s_obs.input_hash).c_str(),
                 s_obs.last_protocol_mode);
  }
  if (s_obs.port2_mode)
    std::fprintf(f,
                 ",\"port_layout\":\"two-digital\",\"applied_port2_words_sha256\":\"%s\","
                 "\"supplied_port2_words_sha256\":\"%s\"",
                 digest_of(s_obs.port2_delivered_hash).c_str(), digest_of(s_obs.port2_input_hash).c_str());
  // Marks output of a resumed run, which did not itself observe the deliveries before that count.
  if (s_obs.resumed_inputs) std::fprintf(f, ",\"resumed_inputs\":%u", s_obs.resumed_inputs);
  std::fputs("}\n", f);
  if (std::ferror(f)) fail("observation JSON write");
}

const char* applied_key() { return s_obs.dualshock_mode ? "applied_controller_sha256" : "applied_words_sha256"; }

// Writes the displayed picture as a PNG. A disabled display gives one black pixel, a placed
// picture is drawn at its offset inside a black frame, and anything else is written at its own
// size.
void write_picture(uint32_t f, int* width, int* height, bool* disabled) {
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  *disabled = d.disabled != 0;
  // Both renderers are synchronised before any pixel is read below. This is skipped for a disabled
  // display, where no pixel is read, and for 24-bit display.
  if (!d.disabled && !d.depth24) {
    gl_renderer_sync_cpu();
    vk_renderer_sync_cpu();
  }
  int w = 1, h = 1;
  std::vector<uint8_t> rgb;
  // A frame size outside these limits falls back to the unplaced form, which bounds the buffer at
  // 640 x 576 x 3 bytes.
  const bool placed = !d.disabled && d.placed && !d.depth24 && d.placed_width >= 1 && d.placed_width <= 640 &&
                      d.placed_height >= 1 && d.placed_height <= 576;
  if (d.disabled) {
    rgb.assign(3, 0);
  } else if (placed) {
    w = d.placed_width;
    h = d.placed_height;
    try {
      // The zero fill is what makes the border around the placed picture black.
      rgb.assign(static_cast<std::size_t>(w) * h * 3, 0);
    } catch (...) {
      fail("screenshot allocation");
    }
    // A start outside the frame leaves the picture black. Otherwise the loops clip at the right
    // and bottom edges, so the index stays inside rgb.
    if (d.placed_x >= 0 && d.placed_x < w && d.placed_y >= 0 && d.placed_y < h)
      for (int y = 0; y < d.height && d.placed_y + y < h; ++y)
        for (int x = 0; x < d.width && d.placed_x + x < w; ++x) {
          // In a frame 640 wide, a picture placed at x 8, y 16 has its first pixel at (16 x 640 +
          // 8) x 3 = byte 30,744.
          uint8_t* p = &rgb[(static_cast<std::size_t>(d.placed_y + y) * w + (d.placed_x + x)) * 3];
          gpu_display_pixel_rgb(&d, x, y, p, p + 1, p + 2);
        }
  } else {
    // A width or height outside its range becomes 1 on its own, so the result can be a single row
    // or column.
    w = d.width >= 1 && d.width <= 640 ? d.width : 1;
    h = d.height >= 1 && d.height <= 512 ? d.height : 1;
    try {
      rgb.assign(static_cast<std::size_t>(w) * h * 3, 0);
    } catch (...) {
      fail("screenshot allocation");
    }
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
        gpu_display_pixel_rgb(&d, x, y, p, p + 1, p + 2);
      }
  }
  char name[32];
  // Boundary 300 gives frame-000300.png; the zero padding keeps names in order up to 999,999.
  std::snprintf(name, sizeof name, "frame-%06u.png", f);
  std::FILE* out = open_output(name);
  const int ok = png_write_channels(out, rgb.data(), w, h);
  // Closed even when the PNG writer failed; both results are then checked together.
  const int closed = std::fclose(out);
  if (!ok || closed != 0) fail("screenshot write");
  *width = w;
  *height = h;
}

// Writes the picture first and then the log line, so a line in checkpoints.jsonl refers to a PNG
// that was written and closed. At the last input it also writes input-end.json, and at the
// declared end it closes everything and writes complete.json.
void checkpoint(uint32_t f, uint64_t runtime) {
  int width = 1, height = 1;
  bool disabled = false;
  write_picture(f, &width, &height, &disabled);
  const uint32_t ram_bytes = g_psx_ram_size ? g_psx_ram_size : 0x200000u;
  // Stays all zeros when no RAM is available, so the line keeps its shape.
  uint8_t ram_digest[32] = {};
  if (g_psx_ram) psx_sha256_compute(g_psx_ram, ram_bytes, ram_digest);
  char ram_hex[65];
  psx::hex_encode(ram_digest, 32, ram_hex);
  const std::string applied = digest_of(s_obs.delivered_hash), supplied = digest_of(s_obs.input_hash);
  // Splits the boundary into route and tail: with 1,000 inputs, boundary 1,060 gives 1,000 input
  // frames and 60 tail ticks, while boundary 900 gives 900 and 0.
  const uint32_t inputs = f < s_obs.total_inputs ? f : s_obs.total_inputs;
  const uint32_t tail = f > s_obs.total_inputs ? f - s_obs.total_inputs : 0;
  std::fprintf(s_obs.log,
               "{\"frame\":%u,\"runtime_frame\":%llu,\"boundary\":\"before_next_input\",\"ram_bytes\":%u,"
               "\"ram_sha256\":\"%s\",\"%s\":\"%s\",\"%s\":\"%s\",\"sio_samples\":%u,\"input_frames\":%u,"
               "\"neutral_tail_ticks\":%u,\"width\":%d,\"height\":%d,\"display_disabled\":%s",
               f, static_cast<unsigned long long>(runtime), ram_bytes, ram_hex, applied_key(), applied.c_str(),
               s_obs.dualshock_mode ? "supplied_controller_sha256" : "supplied_words_sha256", supplied.c_str(),
               s_obs.delivered_inputs, inputs, tail, width, height, disabled ? "true" : "false");
  if (std::ferror(s_obs.log)) fail("checkpoint write");
  write_tail(s_obs.log);
  // Each line leaves the buffer at once, so earlier checkpoints remain even if a later violation
  // ends the process.
  if (std::fflush(s_obs.log) != 0) fail("checkpoint flush");

  // With a tail of 0 this boundary is also the declared end, and both blocks run in this order.
  if (f == s_obs.total_inputs) {
    std::FILE* end = open_output("input-end.json");
    std::fprintf(end, "{\"frame\":%u,\"%s\":\"%s\",\"neutral_tail_ticks_planned\":%u", f, applied_key(),
                 applied.c_str(), s_obs.tail_ticks);
    if (std::ferror(end)) fail("input end write");
    write_tail(end);
    close_stream(end, "input end close");
  }
  if (f == s_obs.total_inputs + s_obs.tail_ticks) {
    // The streams, the audit file and the log are closed and checked before complete.json is
    // created, so its presence means they all closed without an error.
    finish_streams();
    close_stream(s_obs.audit_file, "full audit close");
    close_stream(s_obs.log, "checkpoint close");
    std::FILE* done = open_output("complete.json");
    std::fprintf(done,
                 "{\"frame\":%u,\"input_frames\":%u,\"neutral_tail_ticks\":%u,"
                 "\"stop_reason\":\"declared_observation_end_before_next_sample\",\"%s\":\"%s\","
                 "\"game_outcome\":\"unclassified\"",
                 f, s_obs.total_inputs, s_obs.tail_ticks, applied_key(), applied.c_str());
    if (std::ferror(done)) fail("completion write");
    write_tail(done);
    close_stream(done, "completion close");
    std::printf("input_route_complete: frames=%u words_sha256=%s\n", f, applied.c_str());
    psx_slice_diag_write(s_obs.dir.c_str());
    std::fflush(stdout);
    // When the end is deferred the process goes on. The log is closed by now, so later deliveries
    // are ignored, and terminal_frame tells the caller that the end was reached.
    if (!s_obs.defer_terminal) psx_exit(0);
    s_obs.terminal_frame = f;
  }
}

// Chooses the boundaries that get a checkpoint. With a period of 300, 1,000 inputs and a tail of
// 120 these are 0, 300, 600, 900, 1000, 1020, 1080 and 1120: the tail is sampled every 60 frames,
// and the last input and the declared end are included even off the period. A period of 60 or less
// also holds through the tail.
bool capture_point(uint32_t f) {
  const uint32_t every = s_obs.capture_every;
  if (f == s_obs.total_inputs + s_obs.tail_ticks) return true;
  if (f <= s_obs.total_inputs || every <= 60) return f % every == 0 || f == s_obs.total_inputs;
  return f % 60 == 0;
}

// The seven-byte controller record: buttons low byte first, four axis bytes, then the Analog
// button byte. Supplied, expected and applied samples all use it, so they can be compared with
// memcmp.
void record7(uint8_t* out, uint16_t buttons, const uint8_t axes[4], uint8_t analog) {
  le16(out, buttons);
  std::memcpy(out + 2, axes, 4);
  out[6] = analog;
}

}  // namespace

int input_route_observer_on() { return s_obs.log ? 1 : 0; }

int input_route_observer_init(uint32_t inputs) {
  // Refuses a second start while observing, and a route without inputs.
  if (s_obs.log || inputs == 0) return 0;
  return common_start(inputs);
}

int input_route_observer_dualshock_init(uint32_t inputs) {
  // dualshock_started blocks a second start even when no capture directory is set and log
  // therefore stays null.
  if (s_obs.log || s_obs.dualshock_started || inputs == 0) return 0;
  s_obs.dualshock_started = true;
  // Must precede common_start, whose card check depends on the mode.
  s_obs.dualshock_mode = true;
  psx_sha256_init(&s_obs.expected_protocol_hash);
  s_obs.full_audit = env_is("PSX_INPUT_ROUTE_FULL_AUDIT", "1");
  if (s_obs.full_audit) {
    s_obs.port2_device = env_is("PSX_INPUT_ROUTE_PORT2", "dualshock-neutral") ? 2 : 0;
    uint8_t head[8];
    le32(head, 2);
    le32(head + 4, s_obs.port2_device);
    psx_sha256_init(&s_obs.full_applied_hash);
    // The length 25 is the 24 characters plus the terminating zero. The tail digest starts with a
    // different label, so the same samples hashed as tail give another value.
    psx_sha256_update(&s_obs.full_applied_hash, "TAS_SOURCE_CONTROLLER_V1", 25);
    psx_sha256_update(&s_obs.full_applied_hash, head, 8);
    psx_sha256_init(&s_obs.full_tail_hash);
    psx_sha256_update(&s_obs.full_tail_hash, "TAS_TAIL_CONTROLLER_V1", 23);
    psx_sha256_update(&s_obs.full_tail_hash, head, 8);
    psx_sha256_init(&s_obs.full_boundary_hash);
  }
  const int ok = common_start(inputs);
  if (ok && s_obs.full_audit) {
    // common_start also succeeds without a capture directory, but an audit that was asked for must
    // not be dropped silently, so that case ends the process.
    if (!s_obs.log) {
      std::fprintf(stderr, "output applied-input-boundaries.bin: no capture directory\n");
      fail("cannot create new output");
    }
    s_obs.audit_file = open_output("applied-input-boundaries.bin");
  }
  return ok;
}

int input_route_observer_two_digital_init(uint32_t inputs) {
  // A route is observed in one mode, so this refuses after a DualShock start as well as after an
  // earlier two-pad start.
  if (s_obs.log || s_obs.dualshock_started || s_obs.two_started || inputs == 0) return 0;
  s_obs.two_started = true;
  s_obs.port2_mode = true;
  s_obs.port2_pending = false;
  psx_sha256_init(&s_obs.port2_input_hash);
  psx_sha256_init(&s_obs.port2_delivered_hash);
  return common_start(inputs);
}

// First half of a digital frame: notes the supplied word and hashes it.
// input_route_observer_applied must follow before the next word is supplied.
void input_route_observer_input(uint16_t word) {
  if (!s_obs.log) return;
  if (s_obs.dualshock_mode) fail("digital input used for DualShock route");
  if (s_obs.pending) fail("previous input was not delivered to SIO");
  s_obs.pending = true;
  s_obs.pending_word = word;
  // Tail words are not hashed, but they must be 0xFFFF, the pad word with no button pressed.
  if (s_obs.delivered_inputs < s_obs.total_inputs) {
    uint8_t b[2];
    le16(b, word);
    psx_sha256_update(&s_obs.input_hash, b, 2);
  } else if (word != 0xFFFF) {
    fail("post-input sample was not neutral");
  }
}

// Second half of a digital frame: compares what the serial port holds with the pending word. This
// call, not the supplying one, advances the delivery count.
void input_route_observer_applied(uint16_t buttons, int connected, int pad_type) {
  if (!s_obs.log) return;
  if (s_obs.dualshock_mode) fail("digital observation used for DualShock route");
  if (!s_obs.pending || buttons != s_obs.pending_word || !connected || pad_type != 0)
    fail("SIO delivery differs from digital route");
  // Tested before the count goes up: with 1,000 inputs, counts 0 to 999 are hashed and the sample
  // at 1,000 is the first of the tail.
  if (s_obs.delivered_inputs < s_obs.total_inputs) {
    uint8_t b[2];
    le16(b, buttons);
    psx_sha256_update(&s_obs.delivered_hash, b, 2);
  }
  ++s_obs.delivered_inputs;
  s_obs.pending = false;
  if (!s_obs.first_non_neutral_seen && buttons != 0xFFFF) {
    s_obs.first_non_neutral_seen = true;
    // Printed once per run. The count has already gone up, so the record number starts at 1.
    std::printf("input_route_first_non_neutral: record=%u buttons=%04X connected=%d analog=%d\n",
                s_obs.delivered_inputs, buttons, 1, 0);
    std::fflush(stdout);
  }
}

void input_route_observer_port2_input(uint16_t word) {
  if (!s_obs.log) return;
  if (!s_obs.port2_mode) fail("P2 input used without a two-pad route");
  if (s_obs.port2_pending) fail("previous P2 input was not delivered to SIO");
  s_obs.port2_pending = true;
  s_obs.pending_port2 = word;
  // Uses the count that port 1's delivery advances, so the second port's word must be supplied
  // before that delivery is reported.
  if (s_obs.delivered_inputs < s_obs.total_inputs) {
    uint8_t b[2];
    le16(b, word);
    psx_sha256_update(&s_obs.port2_input_hash, b, 2);
  } else if (word != 0xFFFF) {
    fail("post-input P2 sample was not neutral");
  }
}

void input_route_observer_port2_applied(uint16_t buttons, int connected, int pad_type) {
  if (!s_obs.log) return;
  if (!s_obs.port2_mode) fail("P2 observation used without a two-pad route");
  if (!s_obs.port2_pending || buttons != s_obs.pending_port2 || !connected || pad_type != 0)
    fail("SIO delivery differs from P2 route");
  // Port 2 does not advance the count. Its delivery has to be reported before port 1's, or the
  // last route word would be taken for tail and left out of this digest.
  if (s_obs.delivered_inputs < s_obs.total_inputs) {
    uint8_t b[2];
    le16(b, buttons);
    psx_sha256_update(&s_obs.port2_delivered_hash, b, 2);
  }
  s_obs.port2_pending = false;
}

// Announces the frame whose input comes next, counting from 1.
// input_route_observer_dualshock_applied consumes the announcement, so a repeated or skipped
// announcement fails here.
void input_route_observer_source_frame(uint32_t n) {
  if (!s_obs.log || !s_obs.full_audit) return;
  if (s_obs.audit_source_frame != 0 || n != s_obs.delivered_inputs + 1)
    fail("full audit missing/duplicate/out-of-order source frame");
  s_obs.audit_source_frame = n;
}

// Hashes the raw sample as supplied, then keeps the form the pad should report. Both digests are
// needed because the axis mapping can change bytes between the two.
void input_route_observer_dualshock_input(uint16_t word, const uint8_t axes[4], uint8_t analog) {
  if (!s_obs.log) return;
  if (!s_obs.dualshock_mode || s_obs.pending) fail("invalid DualShock sample sequence");
  uint8_t sample[7];
  record7(sample, word, axes, analog);
  if (s_obs.delivered_inputs < s_obs.total_inputs) {
    psx_sha256_update(&s_obs.input_hash, sample, 7);
  } else if (word != 0xFFFF || axes[0] != 0x80 || axes[1] != 0x80 || axes[2] != 0x80 || axes[3] != 0x80 ||
             analog != 0) {
    fail("post-input DualShock sample was not neutral");
  }
  // Without the byte model an axis of 0xFF is expected back as 254, while the centre 0x80 stays
  // 128.
  const uint8_t mapped[4] = {input_route_axis_byte(axes[0]), input_route_axis_byte(axes[1]),
                             input_route_axis_byte(axes[2]), input_route_axis_byte(axes[3])};
  record7(s_obs.pending_controller, word, mapped, analog);
  // At the end of a clean run this digest equals the delivered one, since each applied record is
  // compared with these same bytes.
  if (s_obs.delivered_inputs < s_obs.total_inputs)
    psx_sha256_update(&s_obs.expected_protocol_hash, s_obs.pending_controller, 7);
  s_obs.pending = true;
}

void input_route_observer_dualshock_applied(uint16_t buttons, const uint8_t sticks[4], int port2_neutral,
                                            int config_capable, int pad_type) {
  if (!s_obs.log) return;
  const bool declared = env_is("PSX_INPUT_ROUTE_PORT2", "dualshock-neutral");
  // Stays zero when no second pad is declared; the audit row then carries zeros in its place.
  uint8_t p2_record[7] = {};
  if (declared) {
    uint8_t p2[4];
    sio_get_pad_sticks(1, p2);
    // A declared neutral pad must really be connected and idle, with no multitap in use; otherwise
    // its presence in the digests would be untrue.
    const bool ok = !sio_get_multitap() && sio_get_pad_connected(0) && sio_get_pad_connected(1) &&
                    sio_get_pad_config_capable(1) && sio_get_pad_buttons_slot(1) == 0xFFFF &&
                    !sio_get_pad_mode_button(1) && p2[0] == 0x80 && p2[1] == 0x80 && p2[2] == 0x80 && p2[3] == 0x80;
    if (!ok) fail("declared neutral port 2 delivery differs");
    const uint8_t back[4] = {p2[1], p2[0], p2[3], p2[2]};
    record7(p2_record, static_cast<uint16_t>(sio_get_pad_buttons_slot(1)), back,
            static_cast<uint8_t>(sio_get_pad_mode_button(1)));
  }
  // The serial port gives each stick's two bytes in the opposite order to the route file, so each
  // pair is swapped before the comparison.
  const uint8_t back[4] = {sticks[1], sticks[0], sticks[3], sticks[2]};
  uint8_t applied[7];
  record7(applied, buttons, back, static_cast<uint8_t>(sio_get_pad_mode_button(0)));
  if (!s_obs.pending || std::memcmp(applied, s_obs.pending_controller, 7) != 0 || !port2_neutral ||
      !config_capable || (pad_type != 0 && pad_type != 1))
    fail("SIO delivery differs from complete DualShock route");
  // Taken before the count goes up, so it refers to the sample just applied.
  const bool inside = s_obs.delivered_inputs < s_obs.total_inputs;
  if (inside) psx_sha256_update(&s_obs.delivered_hash, applied, 7);
  if (s_obs.full_audit) {
    if (s_obs.audit_source_frame != s_obs.delivered_inputs + 1) fail("full audit input has no exact source frame");
    PsxSha256Context* h = inside ? &s_obs.full_applied_hash : &s_obs.full_tail_hash;
    uint8_t head[5];
    // The audit hashes the frame number, port number 1 and the seven-byte record, 12 bytes in all.
    // A declared second pad adds its port number and record, making 20.
    le32(head, s_obs.audit_source_frame);
    head[4] = 1;
    psx_sha256_update(h, head, 5);
    psx_sha256_update(h, applied, 7);
    if (declared) {
      const uint8_t two = 2;
      psx_sha256_update(h, &two, 1);
      psx_sha256_update(h, p2_record, 7);
    }
    // Kept for the boundary that follows, which writes them into its row.
    std::memcpy(s_obs.audit_last_p1, applied, 7);
    std::memcpy(s_obs.audit_last_p2, p2_record, 7);
    if (inside)
      ++s_obs.audit_original_count;
    else
      ++s_obs.audit_tail_count;
    s_obs.audit_source_frame = 0;
  }
  s_obs.last_protocol_mode = pad_type;
  ++s_obs.delivered_inputs;
  s_obs.pending = false;
}

// Runs between two frames, after one delivery and before the next word is supplied, so f has to
// equal the delivery count exactly. It writes the audit row, then the diagnostic streams, then a
// checkpoint if one is due.
void input_route_observer_boundary(uint32_t f, uint64_t runtime) {
  if (!s_obs.log) return;
  if (s_obs.pending || s_obs.port2_pending || f != s_obs.delivered_inputs)
    fail("boundary does not follow exact SIO delivery count");
  if (s_obs.full_audit) {
    if (s_obs.audit_source_frame != 0) fail("full audit requested frame was never applied");
    // Boundary 0 comes before any delivery: it fixes the starting runtime frame and writes no row.
    if (f == 0) {
      if (s_obs.audit_start_seen || s_obs.audit_written) fail("full audit boundary rewound or duplicated");
      s_obs.audit_start_seen = true;
      s_obs.audit_start_runtime = runtime;
    } else {
      if (f != s_obs.audit_written + 1 || f != s_obs.audit_original_count + s_obs.audit_tail_count)
        fail("full audit missing/duplicate/out-of-order boundary");
      // Each boundary must advance the runtime by exactly one frame: from a start at 500, boundary
      // 3 has to fall on 503.
      if (runtime != s_obs.audit_start_runtime + f) fail("full audit application is early or late from the boot boundary");
      if (s_obs.audit_written && runtime != s_obs.audit_last_runtime + 1) fail("full audit runtime boundary shifted");
      // Row layout: boundary in bytes 0 to 3, runtime frame in 4 to 11, three single bytes at 12
      // to 14, port 1's record at 16 and port 2's at 23. Bytes 15, 30 and 31 stay zero.
      uint8_t row[32] = {};
      le32(row, f);
      for (int i = 0; i < 8; ++i) row[4 + i] = static_cast<uint8_t>(runtime >> (8 * i));
      row[12] = 1;
      row[13] = 2;
      row[14] = s_obs.port2_device;
      std::memcpy(row + 16, s_obs.audit_last_p1, 7);
      std::memcpy(row + 23, s_obs.audit_last_p2, 7);
      if (std::fwrite(row, 1, 32, s_obs.audit_file) != 32) fail("full audit row write");
      // Hashes the same bytes that went to the file, so the digest in the checkpoints can be
      // compared with the file itself.
      psx_sha256_update(&s_obs.full_boundary_hash, row, 32);
      if (!s_obs.audit_written) s_obs.audit_first_runtime = runtime;
      s_obs.audit_last_runtime = runtime;
      ++s_obs.audit_written;
      if ((s_obs.audit_written % 60 == 0 || f == s_obs.total_inputs || f == s_obs.total_inputs + s_obs.tail_ticks) &&
          std::fflush(s_obs.audit_file) != 0)
        fail("full audit row flush");
    }
  }
  // Must come before the checkpoint, which closes these streams at the declared end and may end
  // the process.
  stream_boundary(f, runtime);
  if (capture_point(f)) checkpoint(f, runtime);
}

int input_route_observer_terminal_frame() { return static_cast<int>(s_obs.terminal_frame); }

// The caller receives the open stream and has to close it; s_obs keeps no pointer to it. A null
// name becomes an empty one, which cannot be created and ends the process.
std::FILE* input_route_observer_output(const char* name) { return open_output(name ? name : ""); }

// Moves the delivery count without restoring any digest, so the digests cover only what is
// delivered afterwards. input_route_observer_checkpoint_restore brings them back as well.
void input_route_observer_resume(uint32_t inputs) {
  if (!s_obs.log) return;
  if (s_obs.full_audit) fail("full audit resume requires its verified actual observer checkpoint");
  // Added in 64 bits so the sum cannot wrap. Resuming exactly at the declared end is refused too.
  if (static_cast<uint64_t>(inputs) >= static_cast<uint64_t>(s_obs.total_inputs) + s_obs.tail_ticks)
    fail("resume is past the observation interval");
  s_obs.delivered_inputs = inputs;
  s_obs.pending = false;
  s_obs.port2_pending = false;
  s_obs.resumed_inputs = inputs;
}

// Makes the deliveries so far the whole route; the neutral tail starts after them. It has to run
// before the boundary of the same count, which otherwise would not recognise it as the last input
// and would skip input-end.json.
void input_route_observer_set_end(uint32_t inputs) {
  if (inputs == 0 || inputs != s_obs.delivered_inputs || s_obs.pending || s_obs.port2_pending)
    fail("invalid dynamic input end");
  s_obs.total_inputs = inputs;
}

// ---- The observer checkpoint of a state set ----
//
// "PSXOBSC1", then little-endian: version 1, mode (1 DualShock, 2 two pads),
// the interval (inputs, capture period, neutral tail), the deliveries
// checked, the first-non-neutral flag and the five running digests (each
// its eight state words, byte count, 64-byte block and block fill). A
// delivery still waiting for its check is written as checked with the words
// it supplied: the state set's snapshot already holds them in the serial
// port, and the resumed run continues after them.

namespace {

constexpr char kCheckpointMagic[8] = {'P', 'S', 'X', 'O', 'B', 'S', 'C', '1'};
// 112 bytes for each digest, so the whole file is 8 + 28 + 560 = 596 bytes.
constexpr size_t kDigestBytes = 32 + 8 + 64 + 8;
constexpr size_t kCheckpointBytes = 8 + 4 * 7 + 5 * kDigestBytes;

void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void put_u64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
// Advances the caller's pointer and checks no length; restore has compared the file size with
// kCheckpointBytes before the first read.
uint32_t get_u32(const uint8_t*& p) {
  const uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                     static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  p += 4;
  return v;
}
uint64_t get_u64(const uint8_t*& p) {
  // The low half is read in its own statement, which fixes the order of the two reads.
  const uint64_t lo = get_u32(p);
  return lo | static_cast<uint64_t>(get_u32(p)) << 32;
}
void put_digest(std::string& out, const PsxSha256Context& c) {
  for (uint32_t w : c.state) put_u32(out, w);
  put_u64(out, c.total_len);
  out.append(reinterpret_cast<const char*>(c.block), 64);
  put_u64(out, c.block_len);
}
bool get_digest(const uint8_t*& p, PsxSha256Context* c) {
  for (uint32_t& w : c->state) w = get_u32(p);
  c->total_len = get_u64(p);
  std::memcpy(c->block, p, 64);
  p += 64;
  c->block_len = get_u64(p);
  // The block fill must agree with the byte count: 300 records of 7 bytes are 2,100 bytes, which
  // leaves 52 in the block. This also keeps a fill beyond the block from reaching the hash code.
  return c->block_len < 64 && c->total_len % 64 == c->block_len;
}

// Gives 0 for a single digital pad, so a checkpoint restores only into an observer of the same
// kind.
uint32_t observer_mode() { return (s_obs.dualshock_mode ? 1u : 0u) | (s_obs.port2_mode ? 2u : 0u); }

}  // namespace

int input_route_observer_checkpoint_active() { return s_obs.log ? 1 : 0; }

int input_route_observer_checkpoint_save(const char* path) {
  // The full audit's boundary file cannot be resumed from a checkpoint.
  if (!s_obs.log || s_obs.full_audit || !path || !*path) return 0;
  // The pending delivery is completed in a copy, so the running observation still waits for its
  // real check.
  Observer copy = s_obs;
  copy.log = nullptr;
  if (copy.pending) {
    const bool inside = copy.delivered_inputs < copy.total_inputs;
    if (copy.dualshock_mode) {
      // pending_controller already holds the mapped axes, the same bytes the applied call would
      // hash.
      if (inside) psx_sha256_update(&copy.delivered_hash, copy.pending_controller, 7);
    } else {
      uint8_t b[2];
      le16(b, copy.pending_word);
      if (inside) psx_sha256_update(&copy.delivered_hash, b, 2);
      if (!copy.first_non_neutral_seen && copy.pending_word != 0xFFFF) copy.first_non_neutral_seen = true;
    }
    // Skipped when port 2's delivery was already checked, because its word is then in the digest.
    if (copy.port2_pending && inside) {
      uint8_t b[2];
      le16(b, copy.pending_port2);
      psx_sha256_update(&copy.port2_delivered_hash, b, 2);
    }
    ++copy.delivered_inputs;
  }
  std::string out(kCheckpointMagic, 8);
  put_u32(out, 1);
  put_u32(out, observer_mode());
  put_u32(out, copy.total_inputs);
  put_u32(out, copy.capture_every);
  put_u32(out, copy.tail_ticks);
  put_u32(out, copy.delivered_inputs);
  put_u32(out, copy.first_non_neutral_seen ? 1 : 0);
  // The order must match the assignments in restore; the digests carry no label in the file.
  for (const PsxSha256Context* c : {&copy.input_hash, &copy.delivered_hash, &copy.expected_protocol_hash,
                                    &copy.port2_input_hash, &copy.port2_delivered_hash})
    put_digest(out, *c);
  return psx::atomic_write_file(path, out.data(), out.size(), nullptr) ? 1 : 0;
}

int input_route_observer_checkpoint_restore(const char* path) {
  static constexpr psx::BoundedFileKind kCheckpointFile{"input observer checkpoint", kCheckpointBytes};
  std::vector<uint8_t> bytes;
  if (!s_obs.log || s_obs.full_audit || !path ||
      !psx::read_bounded_file(path, kCheckpointFile, &bytes, nullptr) || bytes.size() != kCheckpointBytes ||
      std::memcmp(bytes.data(), kCheckpointMagic, 8) != 0)
    return 0;
  const uint8_t* p = bytes.data() + 8;
  // The declarators are evaluated from left to right, so their order is the order of the fields in
  // the file.
  const uint32_t version = get_u32(p), mode = get_u32(p), total = get_u32(p), every = get_u32(p),
                 tail = get_u32(p), delivered = get_u32(p), seen = get_u32(p);
  // The interval and mode must match the running observer, or the digests would describe another
  // run. A count at or past the declared end is refused because no boundary would be left to
  // complete the run.
  if (version != 1 || mode != observer_mode() || total != s_obs.total_inputs || every != s_obs.capture_every ||
      tail != s_obs.tail_ticks || seen > 1 || static_cast<uint64_t>(delivered) >= static_cast<uint64_t>(total) + tail)
    return 0;
  // All five are read into locals first, so a damaged file returns 0 with s_obs unchanged.
  PsxSha256Context digests[5];
  for (PsxSha256Context& c : digests)
    if (!get_digest(p, &c)) return 0;
  s_obs.input_hash = digests[0];
  s_obs.delivered_hash = digests[1];
  s_obs.expected_protocol_hash = digests[2];
  s_obs.port2_input_hash = digests[3];
  s_obs.port2_delivered_hash = digests[4];
  s_obs.delivered_inputs = delivered;
  // Makes the output of the continued run carry resumed_inputs, even though its digests also cover
  // the deliveries before the checkpoint.
  s_obs.resumed_inputs = delivered;
  s_obs.first_non_neutral_seen = seen != 0;
  s_obs.pending = false;
  s_obs.port2_pending = false;
  return 1;
}

int input_route_observer_checkpoint_prepare() { return 0; }

void input_route_observer_reset_for_tests() {
  for (std::FILE** f : {&s_obs.log, &s_obs.audit_file, &s_obs.cpu_file, &s_obs.video_file, &s_obs.sio_trace_file,
                        &s_obs.watch_file})
    if (*f) std::fclose(*f);
  // Also clears the started flags, so any of the init functions can be called again.
  s_obs = Observer{};
}
