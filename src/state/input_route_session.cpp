// Input-route admission, playback and identity. Everything here runs on the
// main thread: the setters and admission during session start-up, the
// boundary and the release words inside the host frame.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/hex.h"
#include "base/bounded_file.h"
#include "cdrom/cdrom.h"
#include "core/crash_trace.h"
#include "core/guest_trace.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_sha256.h"
#include "disc/disc_identity.h"
#include "disc/disc_roster.h"
#include "disc/iso_reader_c.h"
#include "input/sio.h"
#include "state/disc_digest_cache.h"
#include "state/input_route.h"
#include "state/replay_identity.h"
#include "state/savestate.h"
#include "state/session_state.h"

namespace {

// ---- Admission state ----
char s_disc_roster[kRouteRosterMax][kRoutePathMax + 1];
// Stays 0 until a whole roster has been copied, so after a refused roster a route with a disc set
// fails the count comparison in admit().
uint32_t s_disc_roster_count = 0;
// Null until the host installs one. Admission refuses a PSXRTI3 route with events while it is
// null, and the boundary tests it again before each event.
InputRouteEventExecutor s_event_executor = nullptr;

// Describes the admitted route. Admission fills a local copy and assigns it here once nothing can
// fail any more, so a refused route does not disturb it.
InputRouteDescription s_meta{};
InputRouteMarker s_markers[kRouteMarkerCapacity];
InputRouteCheckpoint* s_checkpoints = nullptr;  // kept once allocated
// How many leading checkpoints may be non-zero (the reads clear only those;
// a new array is of unknown content).
uint32_t s_checkpoints_in_use = 0;

// Admission allocates all three arrays and arming keeps the one that fits the route's record kind.
// Playback picks the array by s_release_dual and s_release_two_digital, so those flags and the
// surviving pointer must agree.
InputRouteDigitalStep* s_digital = nullptr;
ReplayStep* s_dual = nullptr;
InputRouteTwoDigitalStep* s_two_digital = nullptr;

// Route state words.
uint32_t s_route_armed = 0, s_owns_ports = 0, s_active = 0, s_frame = 0, s_next_marker = 0, s_next_event = 0,
         s_all_matched = 1, s_exit_after_markers = 0;
// s_step_index equal to s_step_count means the route has run out. s_step_remaining counts the
// frames still owed by the current step, including the one about to be delivered.
uint32_t s_release_loaded = 0, s_release_dual = 0, s_release_two_digital = 0, s_release_capture = 0,
         s_release_consumed = 0, s_step_index = 0, s_step_count = 0, s_step_remaining = 0;

// ---- Playback state ----
uint16_t s_release_port2 = 0xFFFF;
// Axis bytes of the word delivered last, in record order; input_route_session_release_dualshock()
// reorders them for the pad. 0x80 is the centre.
uint8_t s_dual_axes[4] = {0x80, 0x80, 0x80, 0x80};
uint8_t s_dual_mode_button = 0;
// Opened by the first audited event or by a checkpoint restore, then kept open so that later
// receipts append to the same file.
std::FILE* s_event_receipt_stream = nullptr;
// 1 while control is inside a capture observer call. The exit handler reads it to tell an exit
// raised by the observer from any other exit.
int s_release_in_observer = 0;
std::string s_release_complete_path;

// ---- Identity state ----
std::string s_product_serial, s_product_disc, s_product_bios_stem;
// kind and digest mean something only while cached is true, so it is set last, after the digest
// call has succeeded.
struct DigestSlot {
  uint32_t kind = 0;
  uint8_t digest[32] = {};
  bool cached = false;
};
// s_digest is filled by identity verification and s_replay_digest by the prefetch and identity
// calls, which pass a different last argument to disc_digest_path(). Both must be dropped whenever
// the product disc changes.
DigestSlot s_digest, s_replay_digest;

// Exact, case-sensitive comparison. An unset variable matches nothing, not even an empty value.
bool env_is(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, value) == 0;
}

// Works with any subset of the arrays allocated, because delete[] accepts null. Clearing the
// pointers makes a second call harmless.
void free_steps() {
  delete[] s_digital;
  delete[] s_dual;
  delete[] s_two_digital;
  s_digital = nullptr;
  s_dual = nullptr;
  s_two_digital = nullptr;
}

// Builds the value byte by byte, so neither the host's byte order nor the alignment of p matters:
// 01 02 00 00 gives 0x0201, or 513.
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// All records start with a 32-bit sequence number. digital (8 bytes) adds a button word and two
// zero bytes; dualshock (12) adds a button word, four axis bytes, a mode-button byte of 0 or 1 and
// a zero; two_digital (12) adds two button words, each followed by two zero bytes.
enum class RecordKind { digital, dualshock, two_digital };

// Reads `frames` records and compresses them into steps. The file is read in
// blocks: a long route is a few tens of megabytes.
const char* read_records(std::FILE* f, RecordKind kind, uint32_t frames, uint32_t capacity, void* out,
                         uint32_t* steps_out) {
  // The size alone does not identify a kind, since 12 bytes serves both dualshock and two_digital.
  // Callers decide between them by the port count.
  const uint32_t size = kind == RecordKind::digital ? 8 : 12;
  const bool two = kind == RecordKind::two_digital;
  const char* short_reason = two ? "short two-port record" : "short record";
  // The three pointers alias one buffer and only the one matching kind is used. The caller must
  // pass an array of that element type with room for capacity steps.
  auto* digital = static_cast<InputRouteDigitalStep*>(out);
  auto* dual = static_cast<ReplayStep*>(out);
  auto* pair = static_cast<InputRouteTwoDigitalStep*>(out);
  uint32_t steps = 0;
  std::vector<uint8_t> block(size * 4096u);
  uint32_t done = 0;
  while (done < frames) {
    const uint32_t want = frames - done < 4096u ? frames - done : 4096u;
    // fread counts whole records, so a partial record at the end of the file is left out of got.
    // The shortfall is reported after the loop, which means a bad record ahead of the cut gives
    // its own reason first.
    const std::size_t got = std::fread(block.data(), size, want, f);
    for (uint32_t k = 0; k < got; ++k) {
      const uint8_t* rec = block.data() + static_cast<std::size_t>(k) * size;
      // Sequence numbers start at 1 and run on across blocks: with done = 4096 and k = 0 the
      // record must carry 4097.
      const uint32_t seq = done + k + 1;
      bool same = false;
      if (kind == RecordKind::digital) {
        if (le32(rec) != seq || rec[6] || rec[7]) return "record sequence/reserved";
        const uint16_t b = le16(rec + 4);
        // Merging looks at the previous step alone, so the words A A B A become three steps with
        // counts 2, 1 and 1. The steps > 0 test keeps the first record from reading before the
        // array.
        same = steps > 0 && digital[steps - 1].buttons == b;
        if (same) {
          ++digital[steps - 1].count;
          continue;
        }
        // Capacity is tested only when a new step is needed. It limits the number of input
        // changes, not the number of frames, and a repeat still merges when the array is full.
        if (steps >= capacity) return "step capacity";
        digital[steps++] = InputRouteDigitalStep{1, b};
      } else if (kind == RecordKind::dualshock) {
        if (le32(rec) != seq || rec[10] > 1 || rec[11]) return "record sequence/button/reserved";
        const uint16_t b = le16(rec + 4);
        // Buttons, all four axes and the mode button must agree. Merging on less would replay one
        // frame's stick or mode value for another.
        same = steps > 0 && dual[steps - 1].buttons == b && std::memcmp(dual[steps - 1].axis, rec + 6, 4) == 0 &&
               dual[steps - 1].analog == rec[10];
        if (same) {
          ++dual[steps - 1].count;
          continue;
        }
        if (steps >= capacity) return "step capacity";
        dual[steps++] = ReplayStep{1, b, {rec[6], rec[7], rec[8], rec[9]}, rec[10]};
      } else {
        if (le32(rec) != seq) return "two-port record sequence";
        if (rec[6] || rec[7] || rec[10] || rec[11]) return "two-port record reserved";
        // The second port's word sits at offset 8, after the first port's two reserved bytes.
        const uint16_t a = le16(rec + 4), b = le16(rec + 8);
        same = steps > 0 && pair[steps - 1].port1 == a && pair[steps - 1].port2 == b;
        if (same) {
          ++pair[steps - 1].count;
          continue;
        }
        if (steps >= capacity) return "step capacity";
        pair[steps++] = InputRouteTwoDigitalStep{1, a, b};
      }
    }
    // Has to be tested before done advances: an early end of file would otherwise count records
    // that never arrived.
    if (got != want) return short_reason;
    done += want;
  }
  *steps_out = steps;
  // The step count is stored on this path alone, so a failed read leaves the caller's value as it
  // was, although the step array may be partly written.
  return nullptr;
}

// fgetc returns EOF both at the end and on a read error, hence the ferror test. Only a clean end
// of file passes.
const char* read_trailing(std::FILE* f) {
  const int extra = std::fgetc(f);
  return (extra != EOF || std::ferror(f)) ? "trailing bytes/read error" : nullptr;
}

// Tells two_digital from dualshock, which share the 12-byte record size.
bool two_pad_layout(const InputRouteDescription& m) { return m.port_count == 2; }

// A PSXRTI1 (format 1, digital) or PSXRTI2 (format 2, DualShock) route from
// its first byte: the 24-byte header, the records merged into at most
// 65,536 steps, nothing after the last record.
const char* read_v12(std::FILE* f, int format, void* steps, uint32_t* steps_out, uint32_t* frames_out) {
  // Layout: magic at 0, version at 8, record size at 12, frame count at 16 and a zero word at 20.
  // The stream must stand at the first byte of the file.
  uint8_t h[24];
  if (std::fread(h, 1, 24, f) != 24) return "short header";
  static const char kMagic[2][8] = {{'P', 'S', 'X', 'R', 'T', 'I', '1', 0}, {'P', 'S', 'X', 'R', 'T', 'I', '2', 0}};
  const uint32_t version = static_cast<uint32_t>(format), record = format == 1 ? 8 : 12;
  // format indexes kMagic as format - 1, so callers may pass only 1 or 2. Version and record size
  // must both agree with the magic.
  if (std::memcmp(h, kMagic[format - 1], 8) != 0 || le32(h + 8) != version || le32(h + 12) != record)
    return "header identity";
  // The count is checked before any record is read, and zero frames is refused, so a successful
  // read yields at least one step.
  const uint32_t frames = le32(h + 16);
  if (le32(h + 20) != 0 || frames < 1 || frames > kReplayMaxFrames)
    return format == 1 ? "frame count" : "frame count/reserved";
  const RecordKind kind = format == 1 ? RecordKind::digital : RecordKind::dualshock;
  // The step limit here is kRouteStepCapacity, so an array passed in by a debug caller needs at
  // least that many entries.
  if (const char* why = read_records(f, kind, frames, kRouteStepCapacity, steps, steps_out)) return why;
  if (const char* why = read_trailing(f)) return why;
  *frames_out = frames;
  return nullptr;
}

// A debug-server read of a PSXRTI3 route: the admission's header, extension
// and record rules, into the caller's step array; markers and checkpoints
// are rewritten, the admitted route's description is left alone.
const char* debug_read(std::FILE* file, RecordKind want, void* steps, uint32_t* steps_out, uint32_t* frames_out) {
  // Cleared first so that every refusal below reports zero steps and frames. Either pointer may be
  // null.
  if (steps_out) *steps_out = 0;
  if (frames_out) *frames_out = 0;
  // Only admission allocates the checkpoint array, and only for a PSXRTI3 file. The head reader
  // below needs it, so this read cannot come first.
  if (!s_checkpoints) return "PSXRTI3 route was not admitted";
  if (!file) return "unseekable route";
  auto* meta = new (std::nothrow) InputRouteDescription;
  if (!meta) return "out of memory";
  const char* why = input_route_v3_read_route_head(file, meta, s_markers, s_checkpoints, &s_checkpoints_in_use);
  const bool two = !why && two_pad_layout(*meta);
  if (!why) {
    // The layout is compared with the wanted kind before any record is read, because
    // read_records() would otherwise write steps of the wrong type into the caller's array. The
    // null test on steps comes last, so a layout mismatch is the reason reported first.
    if (want != RecordKind::two_digital) {
      if (two)
        why = "declared port layout not supported";
      else if (want == RecordKind::digital && meta->record_size != 8)
        why = "DualShock records not admitted";
      else if (want == RecordKind::dualshock && meta->record_size != 12)
        why = "digital records not admitted";
      else if (!steps)
        why = want == RecordKind::digital ? "digital records not admitted" : "DualShock records not admitted";
    } else if (!two) {
      why = meta->record_size == 8 ? "digital records not admitted" : "DualShock records not admitted";
    } else if (!steps) {
      why = "declared port layout not supported";
    }
  }
  uint32_t count = 0;
  if (!why) {
    // The caller's array must be sized for what the file declares: kRouteStepCapacityAdmitted
    // entries when capacity_admitted is set, otherwise kRouteStepCapacity.
    const uint32_t capacity = meta->capacity_admitted ? kRouteStepCapacityAdmitted : kRouteStepCapacity;
    why = read_records(file, want, meta->frame_count, capacity, steps, &count);
  }
  if (!why) why = read_trailing(file);
  // Counts are handed out only after the trailing-byte check, so a file with extra data reports
  // zero frames even though its records were readable.
  if (!why) {
    if (steps_out) *steps_out = count;
    if (frames_out) *frames_out = meta->frame_count;
  }
  // Every path after the allocation falls through to here, which is why the checks chain on why
  // instead of returning early.
  delete meta;
  return why;
}

void reject(const char* reason, const char* path) {
  std::fprintf(stderr, "input route rejected: %s (%s)\n", reason, path);
  std::fflush(stderr);
}

// Returns an open stream the caller must close, or null for any failure. O_NONBLOCK keeps the open
// itself from waiting, as it would on a FIFO with no writer.
std::FILE* open_route(const char* path) {
  if (!psx::check_bounded_file(path, kInputRouteFile, nullptr, nullptr)) return nullptr;
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "rb");
  // fdopen takes over the descriptor only on success; on failure it is still ours and would leak.
  if (!f) ::close(fd);
  return f;
}

// lstat does not follow links, so a dangling symbolic link counts as existing. Any lstat error,
// including a denied directory, counts as absent.
bool file_exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// Runs from atexit. std::exit does not unwind automatic objects, so if the observer ends the
// process the flag is still 1 here, and the presence of complete.json separates a finished capture
// from a failed one.
void release_capture_at_exit() {
  if (!s_release_in_observer) return;
  psx_crash_trace_set_exit_origin(file_exists(s_release_complete_path) ? "input_route_capture_complete"
                                                                       : "input_route_capture_failed");
}

// Returns the name of the first offending variable, or null. The kSet names refuse when set at
// all, even to an empty string; the kUnlessZero names are accepted when unset or exactly "0", so
// an empty value refuses there too.
const char* diagnostic_variable_set() {
  static const char* const kSet[] = {"PSX_INPUT_ROUTE_WATCH_U16", "PSX_INPUT_ROUTE_CARD1_SHA256"};
  static const char* const kUnlessZero[] = {"PSX_INPUT_ROUTE_NEUTRAL_TAIL", "PSX_INPUT_ROUTE_CPU_STATE",
                                            "PSX_INPUT_ROUTE_VIDEO_STATE", "PSX_INPUT_ROUTE_TRACE"};
  for (const char* name : kSet)
    if (std::getenv(name)) return name;
  for (const char* name : kUnlessZero) {
    const char* v = std::getenv(name);
    if (v && std::strcmp(v, "0") != 0) return name;
  }
  return nullptr;
}

// The admission proper; a reason on refusal (null with *quiet set when the
// refusal printed its own line).
const char* admit(const char* path, bool* quiet, bool* armed_before) {
  *quiet = false;
  *armed_before = false;
  // Tested before anything is touched. *armed_before tells the caller to skip its clean-up, which
  // would free the steps that are being played.
  if (s_release_loaded || s_route_armed || s_active) {
    *armed_before = true;
    return "a route is already armed";
  }
  std::FILE* f = open_route(path);
  if (!f) return "cannot open";
  // Holds a reference to f, not a copy. Early returns close the stream through it, and setting f
  // to null after the explicit close below disarms it.
  struct Closer {
    std::FILE*& f;
    ~Closer() {
      if (f) std::fclose(f);
    }
  } closer{f};
  uint8_t magic[8];
  // Goes back to the start after peeking, because the format readers check the magic again from
  // the first byte.
  if (std::fread(magic, 1, 8, f) != 8 || fseeko(f, 0, SEEK_SET) != 0) return "short header";
  int format = 0;
  if (std::memcmp(magic, "PSXRTI1\0", 8) == 0) format = 1;
  if (std::memcmp(magic, "PSXRTI2\0", 8) == 0) format = 2;
  if (std::memcmp(magic, "PSXRTI3\0", 8) == 0) format = 3;
  if (!format) return "unsupported route format";

  // All three are allocated up front because the record kind of a PSXRTI3 file is known only after
  // its head is read. On any refusal from here on, input_route_session_admit() frees them.
  s_digital = new (std::nothrow) InputRouteDigitalStep[kRouteStepCapacityAdmitted];
  s_dual = new (std::nothrow) ReplayStep[kRouteStepCapacityAdmitted];
  s_two_digital = new (std::nothrow) InputRouteTwoDigitalStep[kRouteStepCapacityAdmitted];
  if (!s_digital || !s_dual || !s_two_digital) return "out of memory";

  InputRouteDescription meta{};
  RecordKind kind = RecordKind::digital;
  uint32_t steps = 0;
  if (format != 3) {
    kind = format == 1 ? RecordKind::digital : RecordKind::dualshock;
    void* out = kind == RecordKind::digital ? static_cast<void*>(s_digital) : static_cast<void*>(s_dual);
    meta.record_size = format == 1 ? 8 : 12;
    if (const char* why = read_v12(f, format, out, &steps, &meta.frame_count)) return why;
  } else {
    // Kept across admissions, refused ones included. This is also what lets the debug reads run
    // later.
    if (!s_checkpoints) {
      s_checkpoints = new (std::nothrow) InputRouteCheckpoint[kRouteCheckpointCapacity];
      if (!s_checkpoints) return "out of memory";
      // Claiming the full capacity as in use makes the first head read clear the whole new array.
      s_checkpoints_in_use = kRouteCheckpointCapacity;
    }
    if (const char* why = input_route_v3_read_route_head(f, &meta, s_markers, s_checkpoints, &s_checkpoints_in_use))
      return why;
    // The port count is looked at first, since a two-pad route has the same record size as a
    // DualShock one.
    kind = two_pad_layout(meta) ? RecordKind::two_digital
                                : (meta.record_size == 8 ? RecordKind::digital : RecordKind::dualshock);
    void* out = kind == RecordKind::digital     ? static_cast<void*>(s_digital)
                : kind == RecordKind::dualshock ? static_cast<void*>(s_dual)
                                                : static_cast<void*>(s_two_digital);
    const uint32_t capacity = meta.capacity_admitted ? kRouteStepCapacityAdmitted : kRouteStepCapacity;
    if (const char* why = read_records(f, kind, meta.frame_count, capacity, out, &steps)) return why;
    if (const char* why = read_trailing(f)) return why;
    // Events that could not be carried out are refused now rather than in the middle of playback.
    if (meta.event_count > 0) {
      if (!s_event_executor) return "console event executor not configured";
      for (uint32_t i = 0; i < meta.event_count; ++i)
        if (meta.events[i].kind == 1) return "console reset event not supported";
    }
    if (meta.disc_count > 0) {
      // Route and roster are matched by position, so the counts must be equal and entry i of one
      // must be the same image as entry i of the other. The same images in another order are
      // refused.
      if (meta.disc_count != s_disc_roster_count) return "console event disc roster count";
      for (uint32_t i = 0; i < meta.disc_count; ++i) {
        uint8_t k = 0, digest[32];
        // disc_digest_path() returns null on success and a reason otherwise, so a non-null result
        // is the failure here.
        if (disc_digest_path(s_disc_roster[i], &k, digest, false)) return "console event disc roster unreadable";
        if (k != meta.disc_set[i].kind || std::memcmp(digest, meta.disc_set[i].digest, 32) != 0)
          return "console event disc roster digest";
      }
    }
  }
  meta.step_count = steps;
  // fclose ends the stream's life even when it reports an error, so f is cleared before the result
  // is tested; otherwise the closer would close it a second time.
  const int closed = std::fclose(f);
  f = nullptr;
  if (closed != 0) return "close error";

  const bool dual = kind == RecordKind::dualshock;
  // One step with the mode button pressed is enough to require PSX_INPUT_ROUTE_MODE_MODEL to name
  // one of the two accepted models. A route without a press needs no such setting.
  if (dual) {
    bool pressed = false;
    for (uint32_t i = 0; i < steps && !pressed; ++i) pressed = s_dual[i].analog == 1;
    if (pressed && !env_is("PSX_INPUT_ROUTE_MODE_MODEL", "refcore-2.4.2") &&
        !env_is("PSX_INPUT_ROUTE_MODE_MODEL", "refnext-1.29.0"))
      return "physical Analog press is not qualified";
  }

  // Capture is set up before arming, so a refusal in this block leaves no route armed. The block
  // is entered even when the variable is set but empty.
  if (const char* dir = std::getenv("PSX_INPUT_ROUTE_CAPTURE_DIR")) {
    if (kind == RecordKind::two_digital) return "two-port release capture is not supported";
    if (const char* name = diagnostic_variable_set()) {
      std::fprintf(stderr,
                   "input route rejected: %s needs the diagnostic product; a release product honours "
                   "PSX_INPUT_ROUTE_CAPTURE_DIR and PSX_INPUT_ROUTE_CAPTURE_EVERY only (%s)\n",
                   name, path);
      std::fflush(stderr);
      *quiet = true;
      return "diagnostic variable";
    }
    const std::string complete = std::string(dir) + "/complete.json";
    if (complete.size() > kRoutePathMax) return "the capture directory name is too long";
    // The *dir test keeps an empty name from being checked as "/complete.json" in the root
    // directory.
    if (*dir && file_exists(complete)) return "the capture directory already holds a finished capture";
    s_release_complete_path = complete;
    // Static, so the handler is registered once per process however many admissions are tried.
    static bool s_hook = false;
    if (!s_hook) {
      s_hook = true;
      std::atexit(release_capture_at_exit);
    }
    // Raised around the initialisation so that an exit from inside it is also reported as a
    // capture exit.
    s_release_in_observer = 1;
    // The observer checks the route's own words as they are delivered.
    s_release_dual = dual ? 1 : 0;
    const int ok = dual ? input_route_observer_dualshock_init(meta.frame_count)
                        : input_route_observer_init(meta.frame_count);
    s_release_in_observer = 0;
    if (!ok) {
      // Undoes the early setting above; otherwise a refused DualShock route would leave the flag
      // behind with no steps to match.
      s_release_dual = 0;
      return "the capture directory or interval is not valid";
    }
    // Initialisation can succeed with the observer off. Playback then takes the plain path,
    // without reading the pad back.
    s_release_capture = input_route_observer_on() ? 1 : 0;
    s_release_consumed = 0;
    std::printf("input_route_capture: product=release frames=%u\n", meta.frame_count);
  }

  // Arming.
  s_route_armed = 1;
  // Nothing below can refuse the route, so the playback words and the arrays are changed together.
  s_step_index = 0;
  s_step_count = steps;
  s_release_loaded = 1;
  s_release_port2 = 0xFFFF;
  std::memset(s_dual_axes, 0x80, 4);
  s_dual_mode_button = 0;
  // Each branch frees the two unused arrays, loads the first step's frame count and sets the kind
  // flags that release_next_word() goes by.
  if (dual) {
    delete[] s_digital;
    delete[] s_two_digital;
    s_digital = nullptr;
    s_two_digital = nullptr;
    s_step_remaining = steps ? s_dual[0].count : 0;
    s_release_dual = 1;
    s_release_two_digital = 0;
    sio_set_multitap(0);
    sio_centre_pad_port(0, 1, 1);
    // The second port is set up with ones only when PSX_INPUT_ROUTE_PORT2 declares a neutral
    // DualShock. The capture path tests the same variable, so the two must stay in step.
    const bool neutral = env_is("PSX_INPUT_ROUTE_PORT2", "dualshock-neutral");
    sio_centre_pad_port(1, neutral ? 1 : 0, neutral ? 1 : 0);
  } else if (kind == RecordKind::digital) {
    delete[] s_dual;
    delete[] s_two_digital;
    s_dual = nullptr;
    s_two_digital = nullptr;
    s_step_remaining = steps ? s_digital[0].count : 0;
    s_release_dual = 0;
    s_release_two_digital = 0;
  } else {
    delete[] s_digital;
    delete[] s_dual;
    s_digital = nullptr;
    s_dual = nullptr;
    s_step_remaining = steps ? s_two_digital[0].count : 0;
    s_release_two_digital = 1;
    s_release_dual = 0;
  }
  // Only digital and two-pad PSXRTI3 routes take ownership of the ports. A PSXRTI1 route leaves
  // the pad set-up as it finds it, and a DualShock route has done its own above.
  if (format == 3 && !dual) {
    s_owns_ports = 1;
    sio_set_multitap(0);
    sio_centre_pad_port(0, 1, 0);
    sio_centre_pad_port(1, 0, 0);
    // Must follow the centring call, which passes zeros for the second port.
    if (kind == RecordKind::two_digital) sio_set_pad_connected(1, 1);
  }
  static const char* const kFormat[] = {"", "PSXRTI1", "PSXRTI2", "PSXRTI3"};
  std::printf("input_route_preloaded: start_frame=0 frames=%u steps=%u format=%s product=release\n",
              meta.frame_count, steps, kFormat[format]);
  // The boundary has work only when there are markers or events. Without them s_active is 0 and
  // s_frame stays at 0, while the input words are still delivered.
  if (format == 3) {
    s_meta = meta;
    s_frame = 0;
    s_next_marker = 0;
    s_next_event = 0;
    s_all_matched = 1;
    s_active = (meta.marker_count > 0 || meta.event_count > 0) ? 1 : 0;
    s_exit_after_markers = meta.marker_count > 0 && env_is("PSX_INPUT_ROUTE_EXIT_AFTER_MARKERS", "1") ? 1 : 0;
    std::printf("input_route_extension: identity=%s markers=%u checkpoints=%u\n",
                meta.identity_present ? "present" : "absent", meta.marker_count, meta.checkpoint_count);
  } else {
    // s_active was 0 on entry and is not set here, so PSXRTI1 and PSXRTI2 routes never run
    // boundary work.
    s_meta = meta;
  }
  std::fflush(stdout);
  return nullptr;
}

// ---- Playback ----

uint16_t release_next_word() {
  if (s_release_dual) {
    std::memset(s_dual_axes, 0x80, 4);
    s_dual_mode_button = 0;
  }
  // Past the end the route stays loaded and keeps giving 0xFFFF, which is no button pressed, with
  // both sticks centred and the second port idle.
  if (s_step_index >= s_step_count) {
    s_release_port2 = 0xFFFF;
    std::memset(s_dual_axes, 0x80, 4);
    s_dual_mode_button = 0;
    return 0xFFFF;
  }
  uint16_t word = 0xFFFF;
  // Fetched now so that the reload below needs no second choice by kind. It stays 0 on the last
  // step.
  uint32_t next_count = 0;
  if (s_release_dual) {
    const ReplayStep& s = s_dual[s_step_index];
    word = s.buttons;
    std::memcpy(s_dual_axes, s.axis, 4);
    s_dual_mode_button = s.analog;
    if (s_step_index + 1 < s_step_count) next_count = s_dual[s_step_index + 1].count;
  } else if (s_release_two_digital) {
    const InputRouteTwoDigitalStep& s = s_two_digital[s_step_index];
    word = s.port1;
    s_release_port2 = s.port2;
    if (s_step_index + 1 < s_step_count) next_count = s_two_digital[s_step_index + 1].count;
  } else {
    word = s_digital[s_step_index].buttons;
    if (s_step_index + 1 < s_step_count) next_count = s_digital[s_step_index + 1].count;
  }
  if (s_step_remaining > 0) --s_step_remaining;
  // With steps of 3 frames of A and 1 of B, remaining goes 3, 2, 1 while A is returned three
  // times, then the index becomes 1 and remaining is loaded with 1. After B the index is 2, equal
  // to the step count, and the next call takes the exhausted path.
  if (s_step_remaining == 0) {
    ++s_step_index;
    s_step_remaining = next_count;
  }
  return word;
}

// Ends boundary work and port ownership after a failed event. s_release_loaded and the steps are
// left alone, so the release words continue and another admission is still refused.
void route_off() {
  s_active = 0;
  s_owns_ports = 0;
  s_route_armed = 0;
}

void check_marker(const InputRouteMarker& marker) {
  const InputRouteCheckpoint* checkpoint = nullptr;
  // If several checkpoints carry the same frame, the last one is used. With none, the marker is
  // printed as "unrecorded" and does not affect the overall result.
  for (uint32_t i = 0; i < s_meta.checkpoint_count && s_checkpoints; ++i)
    if (s_checkpoints[i].frame == marker.frame) checkpoint = &s_checkpoints[i];
  auto* now = new (std::nothrow) InputRouteCheckpoint;
  if (!now) {
    std::fprintf(stderr, "input route marker check: out of memory\n");
    return;
  }
  // Samples the live cycle counter and RAM, so this has to run at the boundary itself, before the
  // guest advances.
  input_route_checkpoint_fill(now, marker.frame, psx_cycle_count, g_psx_ram);
  char digest[65];
  psx::hex_encode(now->ram_sha256, 32, digest);
  const char* verdict = "unrecorded";
  if (checkpoint) {
    // Identical RAM reached at a different cycle is still a mismatch.
    const bool match = std::memcmp(now->ram_sha256, checkpoint->ram_sha256, 32) == 0 && now->cycle == checkpoint->cycle;
    verdict = match ? "match" : "mismatch";
    // Nothing in playback sets this back to 1, so one mismatch decides the final result whatever
    // later markers say.
    if (!match) s_all_matched = 0;
  }
  std::printf("input_route_marker: frame=%u kind=%s cycle=%llu ram_sha256=%s checkpoint=%s\n", marker.frame,
              marker.kind == 1 ? "menu" : "gameplay", static_cast<unsigned long long>(now->cycle), digest, verdict);
  if (checkpoint && std::strcmp(verdict, "mismatch") == 0) {
    char expected[65];
    psx::hex_encode(checkpoint->ram_sha256, 32, expected);
    std::printf("input_route_marker_expected: frame=%u cycle=%llu ram_sha256=%s differing_pages=", marker.frame,
                static_cast<unsigned long long>(checkpoint->cycle), expected);
    uint32_t differing = 0;
    // Prints the start addresses of the first 16 differing pages and counts the rest: page 3
    // appears as 0x003000. When only the cycle differs, the list is empty and the count is 0.
    for (uint32_t page = 0; page < kRoutePageCount; ++page) {
      if (now->page_hash[page] == checkpoint->page_hash[page]) continue;
      if (differing < 16) std::printf("%s0x%06X", differing ? "," : "", page * 4096u);
      ++differing;
    }
    std::printf("%s (%u)\n", differing > 16 ? ",..." : "", differing);
  }
  std::fflush(stdout);
  delete now;
}

// Writes a quoted JSON string; null is written as an empty one. Control characters are escaped, so
// a newline in a path or reason cannot split a receipt line, which the restore counts on.
void json_string(std::FILE* f, const char* s) {
  std::fputc('"', f);
  for (const char* p = s ? s : ""; *p; ++p) {
    // Unsigned, so bytes of 0x80 and above are not taken for control characters and pass through
    // unchanged.
    const uint8_t c = static_cast<uint8_t>(*p);
    if (c == '"' || c == '\\') {
      std::fputc('\\', f);
      std::fputc(c, f);
    } else if (c < 0x20) {
      std::fprintf(f, "\\u%04x", c);
    } else {
      std::fputc(c, f);
    }
  }
  std::fputc('"', f);
}

// Cuts at the last separator of either style, then at the last dot: "roms/bios.v2.bin" gives
// "bios.v2". A name whose only dot comes first, such as ".bin", is kept whole.
std::string bios_stem(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  std::string stem = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = stem.rfind('.');
  if (dot != std::string::npos && dot != 0) stem.resize(dot);
  return stem;
}

// Limits by bytes, not characters.
std::string cut(const std::string& s, std::size_t limit) { return s.size() > limit ? s.substr(0, limit) : s; }

// These strings are written into a route's identity and compared with it later, so changing one
// would make existing recordings differ.
const char* boot_label(bool hle_calls, bool boot_skip) {
  if (hle_calls && boot_skip) return "hle";
  if (hle_calls) return "hle-calls";
  if (boot_skip) return "hle-boot";
  return "lle";
}

// Folds ASCII letters only and does not depend on the locale. The final comparison is true only if
// both strings end together, so "abc" and "abcd" differ.
bool same_text_ignoring_case(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return *a == *b;
}

}  // namespace

// ---- Admission interfaces ----

int input_route_session_set_disc_roster(const char* const* paths, uint32_t count) {
  // The old roster is dropped before the arguments are checked, so a refused call leaves an empty
  // roster and not the previous one.
  s_disc_roster_count = 0;
  std::memset(s_disc_roster, 0, sizeof s_disc_roster);
  if (!paths || count > kRouteRosterMax) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    // A null entry is treated like an empty one, and either refuses the whole roster.
    const std::size_t n = paths[i] ? std::strlen(paths[i]) : 0;
    if (n == 0 || n > kRoutePathMax) {
      std::memset(s_disc_roster, 0, sizeof s_disc_roster);
      return 0;
    }
    // Copies the terminator too; each row has kRoutePathMax + 1 bytes, which the length check
    // above relies on.
    std::memcpy(s_disc_roster[i], paths[i], n + 1);
  }
  s_disc_roster_count = count;
  return 1;
}

// The collected pointers borrow from discs and need to live only for this call, since the overload
// below copies the text.
bool input_route_session_set_disc_roster(const std::vector<std::string>& discs) {
  std::vector<const char*> paths;
  for (const std::string& d : discs) paths.push_back(d.c_str());
  // A session without a disc hands one empty path: that is an empty roster,
  // not a refused one (only a route with a disc set needs the roster).
  if (discs.size() == 1 && discs[0].empty()) paths.clear();
  static const char* const kNone[1] = {nullptr};
  return input_route_session_set_disc_roster(paths.empty() ? kNone : paths.data(),
                                             static_cast<uint32_t>(paths.size())) != 0;
}

// Has to be called before admitting a route that has events, because admission tests the pointer.
void input_route_session_set_event_executor(InputRouteEventExecutor executor) { s_event_executor = executor; }

// A null name is treated as an empty path. On a refusal this is where the step arrays allocated by
// admit() are released.
bool input_route_session_admit(const char* route_file) {
  const char* path = route_file ? route_file : "";
  bool quiet = false, armed_before = false;
  const char* why = admit(path, &quiet, &armed_before);
  if (!why) return true;
  if (!quiet) reject(why, path);
  // The route that is already armed keeps playing.
  if (armed_before) return false;
  free_steps();
  std::memset(s_markers, 0, sizeof s_markers);
  s_release_capture = 0;
  return false;
}

// Reports 0 once a failed event has switched the route off, even though its description is still
// held.
int input_route_session_port_count() { return s_route_armed ? s_meta.port_count : 0; }

const char* input_route_session_read_v1(std::FILE* file, InputRouteDigitalStep* steps, uint32_t* steps_out,
                                        uint32_t* frames_out) {
  *steps_out = 0;
  *frames_out = 0;
  // Unlike the PSXRTI3 reads, this needs no earlier admission, but both count pointers must be
  // valid.
  return read_v12(file, 1, steps, steps_out, frames_out);
}
const char* input_route_session_read_v2(std::FILE* file, ReplayStep* steps, uint32_t* steps_out,
                                        uint32_t* frames_out) {
  *steps_out = 0;
  *frames_out = 0;
  return read_v12(file, 2, steps, steps_out, frames_out);
}

const char* input_route_session_read_v3_digital(std::FILE* file, InputRouteDigitalStep* steps, uint32_t* steps_out,
                                                uint32_t* frames_out) {
  // A null step array is refused with a reason once the head has been read, not dereferenced.
  return debug_read(file, RecordKind::digital, steps, steps_out, frames_out);
}
const char* input_route_session_read_v3_dualshock(std::FILE* file, ReplayStep* steps, uint32_t* steps_out,
                                                  uint32_t* frames_out) {
  return debug_read(file, RecordKind::dualshock, steps, steps_out, frames_out);
}
const char* input_route_session_read_v3_two_digital(std::FILE* file, InputRouteTwoDigitalStep* steps,
                                                    uint32_t* steps_out, uint32_t* frames_out) {
  return debug_read(file, RecordKind::two_digital, steps, steps_out, frames_out);
}

// ---- Playback interfaces ----

int input_route_session_boundary() {
  // Returns -1 to carry on, 2 when an event failed, and, if exit after markers was asked for, 0
  // when every recorded checkpoint matched or 3 when one did not.
  if (!s_active) return -1;
  const uint32_t f = s_frame;
  // Advanced before the events run, so inside the executor the current boundary is s_frame - 1.
  // The receipt and event-position calls depend on this.
  s_frame = f + 1;
  // Events sharing a frame run in list order. The list must be sorted by frame, since an entry
  // whose frame has passed would hold back all those after it.
  while (s_next_event < s_meta.event_count && s_meta.events[s_next_event].frame == f) {
    const InputRouteEvent& e = s_meta.events[s_next_event];
    const char* path = nullptr;
    // The image is hashed again at the moment of the change, because the file may have been
    // altered since admission. Disc numbers start at 1, so disc 2 is roster entry 1.
    if (e.kind == 4) {
      const uint32_t disc = e.disc;
      uint8_t kind = 0, digest[32];
      const bool known = disc >= 1 && disc <= s_meta.disc_count && disc <= s_disc_roster_count;
      if (!known || disc_digest_path(s_disc_roster[disc - 1], &kind, digest, false) ||
          kind != s_meta.disc_set[disc - 1].kind || std::memcmp(digest, s_meta.disc_set[disc - 1].digest, 32) != 0) {
        std::fprintf(stderr, "input route event failed: frame=%u kind=%u disc=%u reason=disc changed after admission\n",
                     f, e.kind, e.disc);
        std::fflush(stderr);
        route_off();
        return 2;
      }
      path = s_disc_roster[disc - 1];
    }
    char reason[160] = {};
    if (!s_event_executor || !s_event_executor(e.kind, e.disc, path, reason, sizeof reason)) {
      std::fprintf(stderr, "input route event failed: frame=%u kind=%u disc=%u%s%s\n", f, e.kind, e.disc,
                   reason[0] ? " reason=" : "", reason);
      std::fflush(stderr);
      route_off();
      return 2;
    }
    // Advanced only after the executor returns: until then the receipt uses s_next_event as the
    // ordinal and requires it to be below the event count.
    ++s_next_event;
  }
  // Leaves when no marker was pending on entry, which keeps the completion line below from being
  // printed again on later frames.
  if (s_next_marker >= s_meta.marker_count) return -1;
  while (s_next_marker < s_meta.marker_count && s_markers[s_next_marker].frame == f) {
    const InputRouteMarker marker = s_markers[s_next_marker];
    ++s_next_marker;
    check_marker(marker);
  }
  if (s_next_marker < s_meta.marker_count) return -1;
  std::printf("input_route_markers_complete: markers=%u result=%s\n", s_meta.marker_count,
              s_all_matched ? "match" : "mismatch");
  std::fflush(stdout);
  // The summary is printed either way; an exit code is returned only when the environment asked
  // for it at admission.
  if (s_exit_after_markers) return s_all_matched ? 0 : 3;
  return -1;
}

int input_route_session_release_override() {
  // -1 means no route is loaded. Any other result is a 16-bit button word, so the two cannot be
  // confused.
  if (!s_release_loaded) return -1;
  if (!s_release_capture) return release_next_word();
  // A scope guard, so the flag drops on each return below. An exit from inside the observer skips
  // the destructor and leaves it at 1 for the exit handler.
  struct InObserver {
    InObserver() { s_release_in_observer = 1; }
    ~InObserver() { s_release_in_observer = 0; }
  } in_observer;
  // Reads back what the pad really held for the previous word and reports it before the next word
  // is taken. On the first call nothing has been applied yet.
  if (s_release_consumed > 0) {
    if (s_release_dual) {
      uint8_t sticks[4];
      sio_get_pad_sticks(0, sticks);
      uint8_t p2[4];
      sio_get_pad_sticks(1, p2);
      const bool declared = env_is("PSX_INPUT_ROUTE_PORT2", "dualshock-neutral");
      // Judges the second port against its declared state: a connected, centred DualShock with no
      // buttons when declared, otherwise an unplugged port. With the multitap on, the answer stays
      // false.
      bool neutral = false;
      if (!sio_get_multitap()) {
        if (declared)
          neutral = sio_get_pad_connected(0) && sio_get_pad_connected(1) && sio_get_pad_config_capable(1) &&
                    sio_get_pad_buttons_slot(1) == 0xFFFF && !sio_get_pad_mode_button(1) && p2[0] == 0x80 &&
                    p2[1] == 0x80 && p2[2] == 0x80 && p2[3] == 0x80;
        else
          neutral = sio_get_pad_connected(0) && !sio_get_pad_connected(1);
      }
      input_route_observer_dualshock_applied(static_cast<uint16_t>(sio_get_pad_buttons_slot(0)), sticks,
                                             neutral ? 1 : 0, sio_get_pad_config_capable(0), sio_get_pad_analog(0));
    } else {
      input_route_observer_applied(static_cast<uint16_t>(sio_get_pad_buttons_slot(0)), sio_get_pad_connected(0),
                                   sio_get_pad_analog(0));
    }
  }
  input_route_observer_boundary(s_release_consumed, s_frame_count);
  // On the terminal frame no further word is consumed; the buttons already on the pad are returned
  // again.
  if (input_route_observer_terminal_frame()) return static_cast<uint16_t>(sio_get_pad_buttons_slot(0));
  const uint16_t word = release_next_word();
  // release_next_word() must have run first, since it sets the axes and mode button reported here.
  // Source frames are numbered from 1, hence the + 1.
  if (s_release_dual) {
    input_route_observer_source_frame(s_release_consumed + 1);
    input_route_observer_dualshock_input(word, s_dual_axes, s_dual_mode_button);
  } else {
    input_route_observer_input(word);
  }
  ++s_release_consumed;
  return word;
}

bool input_route_session_owns_ports() { return s_owns_ports != 0; }
bool input_route_session_armed() { return s_route_armed || s_owns_ports; }
bool input_route_session_preserves_ports_on_refresh() { return s_route_armed || s_owns_ports; }

bool input_route_session_release_port2(uint16_t* word) {
  // Gives the second port's half of the word delivered last, so within a frame it belongs after
  // input_route_session_release_override(). Returns false for other route kinds.
  if (!s_release_loaded || !s_release_two_digital || !word) return false;
  *word = s_release_port2;
  return true;
}

// Maps the byte through a 16-bit range with rounding. 0 to 128 come out unchanged and 129 to 255
// come out one lower: 128 gives 8388607 / 65535 = 128, while 255 gives 16679167 / 65535 = 254. The
// product fits in 32 bits for every byte. The "refcore-byte" model skips the mapping.
uint8_t input_route_axis_byte(uint8_t v) {
  if (env_is("PSX_INPUT_ROUTE_AXIS_MODEL", "refcore-byte")) return v;
  return static_cast<uint8_t>((static_cast<uint32_t>(v) * 65280u + 32767u) / 65535u);
}

bool input_route_session_release_dualshock(int word) {
  if (!s_release_loaded || !s_release_dual) return false;
  // Records store the vertical axis before the horizontal one for each stick, while
  // sio_set_pad_sticks() is given x before y, hence the swapped indices.
  const uint8_t lx = input_route_axis_byte(s_dual_axes[1]), ly = input_route_axis_byte(s_dual_axes[0]);
  const uint8_t rx = input_route_axis_byte(s_dual_axes[3]), ry = input_route_axis_byte(s_dual_axes[2]);
  sio_set_pad_state_slot(0, static_cast<uint16_t>(word));
  sio_set_pad_sticks(0, lx, ly, rx, ry);
  sio_set_pad_mode_button(0, s_dual_mode_button);
  return true;
}

// Carries out one event on the drive, observing it before and after so that the receipt can show
// the change. The receipt call is made for failed events as well.
int input_route_apply_event(uint8_t kind, uint8_t disc, const char* path, char* reason, uint32_t capacity) {
  CdromRouteObservation before{}, after{};
  cdrom_route_observe(&before);
  char why[160] = {};
  int result = 0;
  if (kind == 2 || kind == 3) {
    result = cdrom_route_apply_event(kind, nullptr, why, sizeof why);
  } else if (kind == 4 && path && disc >= 1 && disc <= g_disc_metadata_roster.size()) {
    // The serial list may be shorter than the disc roster; a missing entry becomes an empty
    // serial.
    const std::string serial =
        disc <= g_disc_serials.size() ? g_disc_serials[disc - 1] : std::string();
    const KestralonV4::DiscIdentity id = KestralonV4::identify_disc(path, serial, 0, false, false, nullptr);
    result = cdrom_route_apply_event(kind, path, why, sizeof why);
    // Savestate and replay identity follow the new disc only after the drive has accepted it, so a
    // failed change leaves both on the old one.
    if (result) {
      savestate_note_disc_mounted(disc);
      replay_identity_follow_disc(id.serial.c_str(), path);
      result = 1;
    }
  } else {
    std::snprintf(why, sizeof why, "unsupported event or disc index");
  }
  cdrom_route_observe(&after);
  char bin[4096] = {};
  const int bin_ok = iso_source_bin_path(cdrom_route_media_handle(), bin, sizeof bin) ? 1 : 0;
  if (!bin_ok) bin[0] = '\0';
  // A receipt that cannot be written turns a successful event into a failure, which makes the
  // boundary stop the route. The change already made to the drive is not undone.
  if (!input_route_session_event_receipt(kind, disc, result, s_frame_count, psx_cycle_count, &before, &after, bin,
                                         bin_ok, why)) {
    std::snprintf(why, sizeof why, "committed disc-event receipt write failed");
    result = 0;
  }
  if (reason && capacity) std::snprintf(reason, capacity, "%s", result ? "" : why);
  return result;
}

// Creates the capture folder's "disc-events.jsonl" (never an existing one) as
// the receipt stream; false when there is no capture folder or it cannot be
// made.
static bool open_event_receipts() {
  // Unset and empty are treated alike, so no file is ever made in the root directory.
  const char* dir = std::getenv("PSX_INPUT_ROUTE_CAPTURE_DIR");
  if (!dir || !*dir) return false;
  const std::string path = std::string(dir) + "/disc-events.jsonl";
  if (path.size() > kRoutePathMax) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  s_event_receipt_stream = ::fdopen(fd, "w");
  if (!s_event_receipt_stream) {
    ::close(fd);
    return false;
  }
  return true;
}

int input_route_session_event_receipt(uint8_t kind, uint8_t disc, int result, uint64_t runtime_frame,
                                      uint64_t cycle, const CdromRouteObservation* before,
                                      const CdromRouteObservation* after, const char* bin_path,
                                      int bin_path_available, const char* reason) {
  // Without PSX_INPUT_ROUTE_FULL_AUDIT set to "1" nothing is written and the call counts as a
  // success, so ordinary playback needs no capture folder.
  if (!env_is("PSX_INPUT_ROUTE_FULL_AUDIT", "1")) return 1;
  if (!s_event_receipt_stream) {
    if (!open_event_receipts()) return 0;
  }
  // Valid only while the boundary is running an event: s_frame has then been advanced and
  // s_next_event still points at the event.
  if (!s_active || s_frame == 0 || s_next_event >= s_meta.event_count) return 0;
  // A missing observation is recorded from this empty one.
  static const CdromRouteObservation kNone{};
  const CdromRouteObservation& b = before ? *before : kNone;
  const CdromRouteObservation& a = after ? *after : kNone;
  std::FILE* f = s_event_receipt_stream;
  // One JSON object per line. At the first boundary source_input_frame is 1 and route_boundary is
  // 0.
  std::fprintf(f,
               "{\"source_input_frame\":%u,\"route_boundary\":%u,\"runtime_frame\":%llu,\"phase\":\"before_next_input\","
               "\"ordinal\":%u,\"event\":%u,\"disc_index\":%u,\"cycle\":%llu,\"result\":%d,\"tray_open_before\":%d,"
               "\"tray_open_after\":%d,\"media_ready_after\":%d,\"actual_sectors\":%u,\"actual_tracks\":%d,"
               "\"actual_source_available\":%d,\"actual_bin_path\":",
               s_frame, s_frame - 1, static_cast<unsigned long long>(runtime_frame), s_next_event, kind, disc,
               static_cast<unsigned long long>(cycle), result, b.lid_open, a.lid_open, a.disc_present,
               a.sector_count, a.track_count, bin_path_available);
  json_string(f, bin_path);
  std::fputs(",\"reason\":", f);
  json_string(f, reason);
  std::fputs("}\n", f);
  // Flushed per event, so a completed line has left the stream buffer before the route goes on.
  // ferror also catches a failure in any of the writes above.
  return (!std::ferror(f) && std::fflush(f) == 0) ? 1 : 0;
}

int input_route_session_event_position(uint32_t* frame, uint32_t* ordinal) {
  // Succeeds only after the first boundary and while an event is still outstanding. During an
  // event at the first boundary it gives frame 0 and ordinal 0.
  if (!s_active || s_frame == 0 || s_next_event >= s_meta.event_count) return 0;
  if (frame) *frame = s_frame - 1;
  if (ordinal) *ordinal = s_next_event;
  return 1;
}

int input_route_session_checkpoint_get(InputRouteProgress* out) {
  // Admission sets s_release_loaded for every route it accepts, so progress can be saved,
  // validated or restored only when no route is loaded.
  if (!out || s_release_loaded) return 0;
  *out = InputRouteProgress{s_active,      s_owns_ports,  s_route_armed,  s_frame,
                            s_next_marker, s_next_event,  s_all_matched,  s_exit_after_markers};
  return 1;
}

int input_route_session_checkpoint_validate(const InputRouteProgress* r) {
  if (!r || s_release_loaded) return 0;
  // Ownership, arming and the exit option must equal the current session's, because a restore does
  // not change them. The frame may reach frame_count + 1; the sum is made in 64 bits so that the
  // largest count cannot wrap.
  return r->active <= 1 && r->all_matched <= 1 && r->owns_ports == s_owns_ports && r->route_armed == s_route_armed &&
                 r->exit_after_markers == s_exit_after_markers &&
                 static_cast<uint64_t>(r->frame) <= static_cast<uint64_t>(s_meta.frame_count) + 1 &&
                 r->next_marker <= s_meta.marker_count && r->next_event <= s_meta.event_count
             ? 1
             : 0;
}

// With no stream open there is nothing to flush, which counts as success.
int input_route_session_checkpoint_flush() {
  return !s_event_receipt_stream || std::fflush(s_event_receipt_stream) == 0 ? 1 : 0;
}

int input_route_session_checkpoint_restore(const InputRouteProgress* r, const uint8_t* receipts, uint32_t length) {
  // Validation also covers a null r. An open stream is refused because the restore has to create
  // the receipt file itself.
  if (!input_route_session_checkpoint_validate(r) || s_event_receipt_stream) return 0;
  if (receipts && length) {
    uint32_t lines = 0;
    for (uint32_t i = 0; i < length; ++i) lines += receipts[i] == '\n';
    // Each finished event wrote one line, so two finished events need exactly two newlines. The
    // last byte must be one of them, or the file would end in a partial line.
    if (lines != r->next_event || receipts[length - 1] != '\n') return 0;
    if (!open_event_receipts()) return 0;
    if (std::fwrite(receipts, 1, length, s_event_receipt_stream) != length || std::fflush(s_event_receipt_stream))
      return 0;
    // Reached only after the saved receipts are written and flushed, so a failure above leaves the
    // progress words unchanged.
    s_next_event = r->next_event;
  } else {
    // Progress past an event is accepted only together with its receipts.
    if (r->next_event != 0) return 0;
    s_next_event = 0;
  }
  s_active = r->active;
  s_frame = r->frame;
  s_next_marker = r->next_marker;
  s_all_matched = r->all_matched;
  return 1;
}

bool input_route_session_recording() { return false; }

bool input_route_session_record_begin(const char* path) {
  std::fprintf(stderr, "input route recording refused: recording needs the diagnostic product (%s)\n",
               path ? path : "");
  std::fflush(stderr);
  return false;
}

void input_route_session_record_input(uint16_t) {}
int input_route_session_request_marker(uint32_t) { return 0; }

int input_route_session_record_status(char* buffer, uint32_t capacity) {
  const int n = std::snprintf(buffer, capacity, "\"recording\":false");
  // snprintf returns the full text length, 17, even if the text was cut to fit; a null or
  // zero-sized buffer reports 0.
  return buffer && capacity ? n : 0;
}

// ---- Identity ----

std::string input_route_session_set_product(const std::string& serial, const std::string& disc_path,
                                            const std::string& bios_path) {
  // Cut to the lengths used for the identity; a longer value is shortened without an error.
  s_product_serial = cut(serial, 127);
  s_product_disc = cut(disc_path, kRoutePathMax);
  s_product_bios_stem = cut(bios_stem(bios_path), 127);
  // Both digests belong to the previous disc path. Keeping either would let the identity calls
  // report the old image's hash.
  s_digest.cached = false;
  s_replay_digest.cached = false;
  return s_product_bios_stem;
}

// Used when the disc changes within a session: the BIOS stem stays as it was.
void input_route_session_set_disc(const std::string& serial, const std::string& disc_path) {
  s_product_serial = cut(serial, 127);
  s_product_disc = cut(disc_path, kRoutePathMax);
  s_digest.cached = false;
  s_replay_digest.cached = false;
}

// The pointer refers to the stored string and is valid until input_route_session_set_product() or
// another change to it.
const char* input_route_session_bios_stem() { return s_product_bios_stem.c_str(); }

bool input_route_session_verify_identity(bool hle, bool boot_skip) {
  const char* label = boot_label(hle, boot_skip);
  // A route without an identity block is accepted. Past this point the answer is already false,
  // and the rest only prints which fields differ.
  if (!s_meta.identity_present) return true;
  std::fprintf(stderr, "kestralon: input route refused: it was recorded on a different product\n");
  // This product carries no build revision, so no pin ever matches.
  std::fprintf(stderr, "  %-10s route=%s  product=%s\n", "pin", s_meta.pin,
               "(none: built outside a kestralon git checkout)");
  const char* serial = s_product_serial.empty() ? "(none)" : s_product_serial.c_str();
  if (s_product_serial != s_meta.disc_serial)
    std::fprintf(stderr, "  %-10s route=%s  product=%s\n", "disc", s_meta.disc_serial, serial);
  const char* stem = s_product_bios_stem.empty() ? "(none)" : s_product_bios_stem.c_str();
  // The BIOS name ignores letter case, while serial and boot mode must match exactly.
  if (!same_text_ignoring_case(s_meta.bios, s_product_bios_stem.c_str()))
    std::fprintf(stderr, "  %-10s route=%s  product=%s\n", "bios", s_meta.bios, stem);
  if (std::strcmp(label, s_meta.boot_mode) != 0)
    std::fprintf(stderr, "  %-10s route=%s  product=%s\n", "boot", s_meta.boot_mode, label);
  const char* why = nullptr;
  // Hashing the image can be slow, so it is done only on this refusal path and the result is kept
  // for later calls. A failure is not cached and is tried again next time.
  if (!s_digest.cached) {
    uint8_t kind = 0;
    why = disc_digest_path(s_product_disc.c_str(), &kind, s_digest.digest, false);
    if (!why) {
      s_digest.kind = kind;
      s_digest.cached = true;
    }
  }
  if (why) {
    std::fprintf(stderr, "  %-10s route=%s  product=%s\n", "disc hash", "(recorded)", why);
  } else if (s_digest.kind != s_meta.disc_digest_kind) {
    // Digests of different image kinds are not comparable, so a difference in kind is reported on
    // its own and the hashes are left out.
    char route[16], product[16];
    std::snprintf(route, sizeof route, "%s image", s_meta.disc_digest_kind == 1 ? "cue" : "file");
    std::snprintf(product, sizeof product, "%s image", s_digest.kind == 1 ? "cue" : "file");
    std::fprintf(stderr, "  %-10s route=%s  product=%s\n", "disc hash", route, product);
  } else if (std::memcmp(s_digest.digest, s_meta.disc_digest, 32) != 0) {
    char route[65], product[65];
    psx::hex_encode(s_meta.disc_digest, 32, route);
    psx::hex_encode(s_digest.digest, 32, product);
    std::fprintf(stderr, "  %-10s route=%s  product=%s\n", "disc hash", route, product);
  }
  std::fflush(stderr);
  return false;
}

int input_route_session_asset_digest(const char* path, uint8_t* kind, uint8_t digest[32]) {
  if (!path || !kind || !digest) return 0;
  // Turns the reason-or-null result into 1 for success and 0 for failure.
  return disc_digest_path(path, kind, digest, false) ? 0 : 1;
}

int input_route_session_prefetch_disc_digest() {
  // Either slot is enough, since input_route_session_identity() accepts both. On failure nothing
  // is marked as cached and that call hashes again.
  if (s_digest.cached || s_replay_digest.cached) return 1;
  uint8_t kind = 0;
  if (disc_digest_path(s_product_disc.c_str(), &kind, s_replay_digest.digest, true)) return 0;
  s_replay_digest.kind = kind;
  s_replay_digest.cached = true;
  return 1;
}

int input_route_session_identity(InputRouteDescription* out, bool hle_calls, bool hle_boot_skip, char* error,
                                 uint32_t capacity) {
  if (!out) return 0;
  // Cleared before any check, so after a refusal the caller holds an all-zero description with
  // identity_present at 0.
  std::memset(out, 0, sizeof *out);
  auto fail = [&](const char* why) {
    if (error && capacity) std::snprintf(error, capacity, "%s", why);
    return 0;
  };
  if (s_product_serial.empty() || s_product_bios_stem.empty())
    return fail("a disc with a boot serial and a BIOS file are required");
  // A digest left by verification is preferred; otherwise the replay slot is used, and filled here
  // if the prefetch has not run.
  const DigestSlot* slot = s_digest.cached ? &s_digest : nullptr;
  if (!slot) {
    if (!s_replay_digest.cached) {
      uint8_t kind = 0;
      if (const char* why = disc_digest_path(s_product_disc.c_str(), &kind, s_replay_digest.digest, true))
        return fail(why);
      s_replay_digest.kind = kind;
      s_replay_digest.cached = true;
    }
    slot = &s_replay_digest;
  }
  out->identity_present = 1;
  // Forty '0' characters take the place of a revision, since this product has none to record.
  std::memset(out->pin, '0', 40);
  std::snprintf(out->disc_serial, sizeof out->disc_serial, "%s", s_product_serial.c_str());
  std::snprintf(out->bios, sizeof out->bios, "%s", s_product_bios_stem.c_str());
  std::snprintf(out->boot_mode, sizeof out->boot_mode, "%s", boot_label(hle_calls, hle_boot_skip));
  out->disc_digest_kind = static_cast<uint8_t>(slot->kind);
  std::memcpy(out->disc_digest, slot->digest, 32);
  return 1;
}

void input_route_reset_for_tests() {
  // Returns the route words to their start-up values. The checkpoint array and its in-use count
  // are kept together, and the roster, product strings and cached digests also survive, so a test
  // that depends on those must set them itself.
  free_steps();
  std::memset(&s_meta, 0, sizeof s_meta);
  std::memset(s_markers, 0, sizeof s_markers);
  s_route_armed = s_owns_ports = s_active = s_frame = s_next_marker = s_next_event = 0;
  s_all_matched = 1;
  s_exit_after_markers = 0;
  s_release_loaded = s_release_dual = s_release_two_digital = s_release_capture = s_release_consumed = 0;
  s_step_index = s_step_count = s_step_remaining = 0;
  s_release_port2 = 0xFFFF;
  std::memset(s_dual_axes, 0x80, 4);
  s_dual_mode_button = 0;
  // Closed here because clearing the pointer alone would leak the stream. The file stays on disk,
  // so reopening in the same capture folder fails.
  if (s_event_receipt_stream) std::fclose(s_event_receipt_stream);
  s_event_receipt_stream = nullptr;
  s_release_in_observer = 0;
  s_event_executor = nullptr;
  input_route_observer_reset_for_tests();
}
