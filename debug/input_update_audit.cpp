// The input-update audit and the instruction histogram.
#include "debug/input_update_audit.h"
#include "debug/debug_trace_ranges.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <cstring>
#include <string>
#include <vector>

#include "base/bounded_file.h"
#include "base/process_exit.h"
#include "core/guest_trace.h"
#include "core/interrupts.h"
#include "core/interrupts_delivery.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/psx_links.h"
#include "core/psx_sha256.h"
#include "debug/debug_input_route.h"
#include "debug/freeze_dump_rings.h"
#include "state/input_route.h"

namespace {

// ---- The audit ----

constexpr uint32_t kDecisionMax = 256;
// Room for the 12-byte header and up to 1,000,000 context bytes, one per frame.
constexpr psx::BoundedFileKind kContextFile{"input-update context file", 12u + 1000000u};
constexpr psx::BoundedFileKind kDecisionsFile{"input-update decisions file", 64u * 1024u};

// The replay's progress. `words` holds one button word per entry and `accepted` is the index of
// the current one; it moves forward by one at each poll that finds the gate open, not at each
// frame.
struct Update {
  std::vector<uint16_t> words;
  uint32_t accepted = 0;
  int started = 0;
  // Set when the last decision was open. Then `expected` is the word that poll returned, and the
  // next poll checks it against the list.
  int pending = 0;
  int failed = 0;
  // Frame numbers of the last decision and of the last accepted word; 0 in last_decision means
  // there has been none.
  uint64_t last_decision = 0, last_accept = 0;
  // -1 means that no word is expected, either before the first poll or because the list had no
  // further word.
  int32_t expected = -1;
  std::vector<uint8_t> context;
  int protected_mask_on = 0;
  uint16_t protected_mask = 0;
  // 0 normally, 2 between the first and second poll of a refresh pair; phase_frame is the frame of
  // that first poll.
  int phase = 0;
  uint64_t phase_frame = 0;
  uint16_t guard[5] = {0xFFFF, 0, 0xFFFF, 0, 0};
};

// The twelve numbers of PSX_INPUT_UPDATE_CLOCK. Entry 3 is the RAM offset of the gate, entry 7 the
// horizon for decision frames, entry 8 the watchdog's last frame; entries 0, 3, 4 and 5 are the
// addresses whose writes are dumped on failure.
uint32_t s_update_config[12];
Update s_update;
int s_update_enabled = 0;
int s_update_previous_accept = 0;
int s_refresh_guard_enabled = 0;
std::FILE* s_update_log = nullptr;
PsxSha256Context s_update_hash;
uint64_t s_update_decision_frames[kDecisionMax];
int s_update_decision_open[kDecisionMax];
uint32_t s_update_decision_count = 0;
// Shared by the audit and the histogram: whichever is set up last decides where both open their
// files.
std::FILE* (*s_open_output)(const char*) = nullptr;

// Comma-separated numbers (base 0), each starting with a digit, exactly
// `count` of them with nothing after the last.
bool parse_list(const char* text, uint32_t* out, int count) {
  const char* p = text;
  for (int i = 0; i < count; ++i) {
    // strtoull itself would skip leading blanks and take a sign; requiring a digit rules out both.
    // "0x10,8" with a count of 2 gives 16 and 8.
    if (*p < '0' || *p > '9') return false;
    char* end = nullptr;
    // An overflow is reported only through errno, so it has to be cleared before each conversion.
    errno = 0;
    const unsigned long long v = std::strtoull(p, &end, 0);
    if (errno || end == p || v > 0xFFFFFFFFull) return false;
    out[i] = static_cast<uint32_t>(v);
    p = end;
    if (i + 1 < count) {
      if (*p != ',') return false;
      ++p;
    }
  }
  return *p == '\0';
}

bool config_ok(const uint32_t* c) {
  // The highest offset allowed leaves room for a 32-bit read at the end of 2 MiB of RAM: 0x1FFFFC
  // + 4 = 0x200000.
  const auto ram = [](uint32_t v) { return v <= 0x1FFFFC; };
  return c[0] % 2 == 0 && ram(c[0]) && c[1] % 4 == 0 && c[2] % 4 == 0 && c[3] % 4 == 0 && ram(c[3]) &&
         c[4] % 2 == 0 && ram(c[4]) && c[5] % 2 == 0 && ram(c[5]) && c[6] <= 0xFFFF && c[7] >= 1 &&
         c[7] <= 60000 && c[8] >= 1 && c[8] <= c[7] && c[9] <= 31;
}

bool load_contexts(const char* path, uint32_t frames) {
  std::vector<uint8_t> bytes;
  if (!psx::read_bounded_file(path, kContextFile, &bytes, nullptr)) return false;
  return input_update_contexts_parse(bytes.data(), bytes.size(), frames) != 0;
}

// One unsigned decimal number (no sign, at most 20 digits); advances *p.
bool decimal(const char** p, uint64_t* out) {
  const char* s = *p;
  if (*s < '0' || *s > '9') return false;
  uint64_t v = 0;
  int digits = 0;
  while (*s >= '0' && *s <= '9') {
    // Nineteen digits are the most that always fit: 9999999999999999999 is below 2^64, so v cannot
    // overflow.
    if (++digits > 19) return false;
    v = v * 10 + static_cast<uint64_t>(*s++ - '0');
  }
  *out = v;
  *p = s;
  return true;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

int input_update_contexts_parse(const uint8_t* bytes, size_t size, uint32_t frames) {
  // The old contexts go first, so a refused file leaves none behind.
  s_update.context.clear();
  if (size < 12 || std::memcmp(bytes, "PSXCTX1\0", 8) != 0) return 0;
  const uint32_t count = static_cast<uint32_t>(bytes[8]) | static_cast<uint32_t>(bytes[9]) << 8 |
                         static_cast<uint32_t>(bytes[10]) << 16 | static_cast<uint32_t>(bytes[11]) << 24;
  // The byte count must match exactly. The sum is formed in 64 bits so that a huge count cannot
  // wrap, and the minimum of 2 makes bytes 12 and 13 readable below.
  if (count != frames || size != 12ull + count || count < 2) return 0;
  for (uint32_t i = 0; i < count; ++i)
    if (bytes[12 + i] > 1) return 0;
  // The first two frames must have context 0, just as the first two button words must be 0xFFFF.
  if (bytes[12] || bytes[13]) return 0;
  s_update.context.assign(bytes + 12, bytes + size);
  return 1;
}

// Reads a version line and then "frame decision" pairs into the two decision arrays. Version 1
// allows decisions 0 and 1, version 2 also 2 and 3, the refresh pair. Empty text has no version
// line and is refused. The arrays may be partly filled after a failure.
int input_update_decisions_parse(const char* text, size_t size, uint32_t horizon) {
  s_update_decision_count = 0;
  int version = 0;
  size_t at = 0;
  uint64_t previous = 0;
  for (int line_no = 0; at < size; ++line_no) {
    size_t end = at;
    while (end < size && text[end] != '\n') ++end;
    // Lines are read 127 characters at a time: a longer one is refused.
    if (end - at > 126) return 0;
    std::string line(text + at, end - at);
    at = end < size ? end + 1 : end;
    // The parsing below works on a C string, which would end at an embedded NUL and hide the rest
    // of the line.
    if (line.find('\0') != std::string::npos) return 0;
    if (line_no == 0) {
      while (!line.empty() && blank(line.back())) line.pop_back();
      if (line == "PSX-UPDATE-DECISIONS1")
        version = 1;
      else if (line == "PSX-UPDATE-DECISIONS2")
        version = 2;
      else
        return 0;
      continue;
    }
    const char* p = line.c_str();
    while (blank(*p)) ++p;
    // Blank lines are skipped after the version line. A carriage return counts as blank, so CRLF
    // files are accepted.
    if (!*p) continue;
    uint64_t frame = 0, open = 0;
    if (!decimal(&p, &frame) || !blank(*p)) return 0;
    while (blank(*p)) ++p;
    if (!decimal(&p, &open)) return 0;
    while (blank(*p)) ++p;
    if (*p) return 0;
    // Frames must rise strictly from 1 to the horizon, which rules out duplicates and lets
    // neighbouring entries be compared when refresh pairs are checked.
    if (frame == 0 || frame <= previous || frame > horizon || open > (version == 1 ? 1u : 3u)) return 0;
    if (s_update_decision_count >= kDecisionMax) return 0;
    s_update_decision_frames[s_update_decision_count] = frame;
    s_update_decision_open[s_update_decision_count++] = static_cast<int>(open);
    previous = frame;
  }
  return version ? 1 : 0;
}

namespace {

// Checks that decisions 2 and 3 occur only as a pair on consecutive frames: 2 at frame 10 needs 3
// as the next entry, at frame 11. Both also need the refresh guard, so its setting has to be read
// before this is called.
bool decisions_consistent() {
  for (uint32_t i = 0; i < s_update_decision_count; ++i) {
    const int open = s_update_decision_open[i];
    if (open > 1 && !s_refresh_guard_enabled) return false;
    if (open == 2 && (i + 1 >= s_update_decision_count || s_update_decision_open[i + 1] != 3 ||
                      s_update_decision_frames[i + 1] != s_update_decision_frames[i] + 1))
      return false;
    if (open == 3 && (i == 0 || s_update_decision_open[i - 1] != 2 ||
                      s_update_decision_frames[i - 1] + 1 != s_update_decision_frames[i]))
      return false;
  }
  return true;
}

uint32_t ram_u32(uint32_t offset) {
  // Unreadable memory gives all ones, which is neither 0 nor 1 and so leaves the gate closed.
  if (!g_psx_ram) return 0xFFFFFFFFu;
  const uint32_t size = g_psx_ram_size ? g_psx_ram_size : 0x200000u;
  if (offset + 4 > size) return 0xFFFFFFFFu;
  uint32_t v;
  std::memcpy(&v, g_psx_ram + offset, 4);
  return v;  // little-endian host
}

void log_line(const char* text) {
  if (!s_update_log) return;
  std::fputs(text, s_update_log);
  std::fputc('\n', s_update_log);
  if (std::fflush(s_update_log) != 0 || std::ferror(s_update_log)) {
    std::FILE* f = s_update_log;
    // The log is detached before it is closed, because update_fail writes to s_update_log when it
    // is set and would otherwise use a closed stream.
    s_update_log = nullptr;
    std::fclose(f);
    update_fail("log flush");
  }
}

void log_poll(uint16_t word, uint32_t gate) {
  char line[160];
  std::snprintf(line, sizeof line, "{\"kind\":\"poll\",\"frame\":%llu,\"accepted\":%u,\"gate\":%u,\"word\":%u}",
                static_cast<unsigned long long>(s_frame_count), s_update.accepted, gate, word);
  log_line(line);
}

void log_decision(int open) {
  char line[128];
  std::snprintf(line, sizeof line, "{\"kind\":\"measured_decision\",\"frame\":%llu,\"open\":%d}",
                static_cast<unsigned long long>(s_frame_count), open);
  log_line(line);
}

// Ends the replay. When the last decision was open, that decision is logged first, so the log
// shows which accepted word the mismatch concerns.
[[noreturn]] void poll_failure() {
  s_update.failed = 1;
  if (s_update.pending) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "{\"kind\":\"decision_failure\",\"decision_frame\":%llu,\"observed_open\":0,\"accepted\":%u}",
                  static_cast<unsigned long long>(s_update.last_decision), s_update.accepted);
    log_line(line);
  }
  update_fail("poll/acceptance phase mismatch");
}

int decision_for_frame() {
  for (uint32_t i = 0; i < s_update_decision_count; ++i)
    if (s_update_decision_frames[i] == s_frame_count) return s_update_decision_open[i];
  return -1;
}

// Step 4 of a poll: the word the game sees; a poll with the gate open
// accepts the next word (the first such poll starts the list).
int accept(int open) {
  if (s_update.failed) poll_failure();
  if (open && !s_update.started) s_update.started = 1;
  // Before the first open poll and after the last word the result is -1, which the caller turns
  // into 0xFFFF. This path leaves last_decision untouched, so the once-per-frame check does not
  // apply to it.
  const uint32_t len = static_cast<uint32_t>(s_update.words.size());
  if (!s_update.started || s_update.accepted >= len) return -1;
  // An open poll returned the word after the current one and then advanced, so that word must now
  // be the current one.
  if (s_update.pending && s_update.expected >= 0 && s_update.expected != s_update.words[s_update.accepted])
    poll_failure();
  // Only one decision is allowed per frame; a second poll in the same frame ends the replay.
  if (s_update.last_decision >= s_frame_count && s_update.last_decision != 0) poll_failure();
  s_update.last_decision = s_frame_count;
  s_update.pending = open;
  // A closed poll repeats the current word and an open one returns the next: with accepted at 4,
  // closed gives words[4], open gives words[5] and moves accepted to 5. Opening on the last word
  // gives -1 and completes the list.
  const uint32_t at = s_update.accepted + static_cast<uint32_t>(open);
  const int word = at < len ? s_update.words[at] : -1;
  s_update.expected = word;
  if (open) {
    ++s_update.accepted;
    s_update.last_accept = s_frame_count;
  }
  return word;
}

}  // namespace

// Logs the reason with the frame and the accepted count, dumps the recorded writes to the four
// watched addresses when an opener is known, and leaves with exit code 4. The log line is flushed
// before the dump is tried.
[[noreturn]] void update_fail(const char* reason) {
  if (s_update_log) {
    std::fprintf(s_update_log, "{\"kind\":\"failure\",\"frame\":%llu,\"accepted\":%u,\"reason\":\"%s\"}\n",
                 static_cast<unsigned long long>(s_frame_count), s_update.accepted, reason);
    std::fflush(s_update_log);
    if (s_open_output) {
      if (std::FILE* f = s_open_output("update-failure-access.jsonl")) {
        const uint32_t addresses[4] = {s_update_config[0], s_update_config[3], s_update_config[4], s_update_config[5]};
        debug_server_dump_watched_writes(f, addresses, 4);
        std::fclose(f);
      }
    }
  }
  std::fprintf(stderr, "accepted-update replay failed: %s\n", reason);
  std::fflush(stderr);
  std::fflush(stdout);
  psx_exit(4);
}

int input_update_audit_configure(const InputRouteDigitalStep* steps, uint32_t count, uint32_t frames,
                                 uint32_t* horizon) {
  // Stays off until every setting has passed, so a return of 0 from any check below leaves polls
  // unchanged.
  s_update_enabled = 0;
  uint32_t c[12];
  const char* clock = std::getenv("PSX_INPUT_UPDATE_CLOCK");
  if (!clock || !parse_list(clock, c, 12) || !config_ok(c)) return 0;
  std::memcpy(s_update_config, c, sizeof c);
  s_update = Update{};
  s_update.words.reserve(frames);
  // Expands the steps into single words: a step with a count of 3 adds its button word three
  // times.
  for (uint32_t i = 0; i < count; ++i) s_update.words.insert(s_update.words.end(), steps[i].count, steps[i].buttons);
  // The list must begin with two words of 0xFFFF, no button pressed, as a pressed button is a 0
  // bit.
  if (s_update.words.size() < 2 || s_update.words[0] != 0xFFFF || s_update.words[1] != 0xFFFF) return 0;
  if (const char* ctx = std::getenv("PSX_INPUT_UPDATE_CONTEXTS"))
    if (!load_contexts(ctx, frames)) return 0;
  if (const char* mask = std::getenv("PSX_INPUT_UPDATE_PROTECTED_RAW_MASK")) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(mask, &end, 0);
    // A protected mask needs contexts, so the context file has to be loaded before this point.
    if (!*mask || *end || v < 1 || v > 0xFFFF || s_update.context.empty()) return 0;
    s_update.protected_mask_on = 1;
    s_update.protected_mask = static_cast<uint16_t>(v);
  }
  s_update_previous_accept = 0;
  if (const char* p = std::getenv("PSX_INPUT_UPDATE_PREDICTOR")) {
    if (std::strcmp(p, "previous-accept") != 0) return 0;
    s_update_previous_accept = 1;
  }
  s_refresh_guard_enabled = 0;
  if (const char* g = std::getenv("PSX_INPUT_UPDATE_REFRESH_GUARD")) {
    uint32_t v[4];
    if (!parse_list(g, v, 4) || v[0] % 2 || v[0] > 0x1FFFFE || v[1] % 4 || v[2] % 2 || v[2] > 0x1FFFFE ||
        v[3] % 2 || v[3] > 0x1FFFFE || !s_update.protected_mask_on)
      return 0;
    s_refresh_guard_enabled = 1;
  }
  s_update_decision_count = 0;
  if (const char* d = std::getenv("PSX_INPUT_UPDATE_DECISIONS")) {
    std::string text;
    // Entry 7 of the clock setting is the highest frame a decision may name.
    if (!psx::read_bounded_file(d, kDecisionsFile, &text, nullptr) ||
        !input_update_decisions_parse(text.data(), text.size(), c[7]))
      return 0;
  }
  // Runs also without a decisions file, where the empty list passes.
  if (!decisions_consistent()) return 0;
  s_update_enabled = 1;
  psx_sha256_init(&s_update_hash);
  *horizon = c[7];
  return 1;
}

int input_update_audit_enabled() { return s_update_enabled; }

// Keeps the opener even when the log cannot be opened, since the failure dump and the histogram
// use it too.
int input_update_audit_open_log(std::FILE* (*open_output)(const char* name)) {
  s_open_output = open_output;
  s_update_log = open_output ? open_output("update-clock.jsonl") : nullptr;
  return s_update_log ? 1 : 0;
}

void input_update_audit_watchdog() {
  if (!s_update_enabled) return;
  // Frame c[8] itself is still allowed; the replay fails on the first later check that finds words
  // left over.
  if (s_update.accepted < s_update.words.size() && s_frame_count > s_update_config[8])
    update_fail("accepted-update watchdog");
}

// Replaces the word of port 0 by the replay's word; other ports pass through. A decision listed
// for this frame takes precedence over the gate read from RAM, and each replayed poll is logged.
uint16_t input_update_audit_poll(int port, uint16_t word, int non_digital) {
  if (!s_update_enabled || port != 0) return word;
  if (non_digital) update_fail("non-digital P1 poll");
  const uint32_t gate = ram_u32(s_update_config[3]);
  // The gate is open when its RAM word is 0. With the previous-accept predictor a value of 1 also
  // counts as open if the last word was accepted in the frame just before, for example accepted at
  // 99 and polled at 100.
  int open = gate == 0 ? 1 : 0;
  if (!open && s_update_previous_accept && s_update.started && gate == 1 &&
      s_frame_count == s_update.last_accept + 1)
    open = 1;
  const int decision = decision_for_frame();
  const uint32_t len = static_cast<uint32_t>(s_update.words.size());
  // First half of a refresh pair. It is valid only where the current word is 0xFFFF, the next one
  // presses a protected button and both contexts are 0. With mask 0x4000 a next word of 0xBFFF
  // qualifies, since its complement is 0x4000.
  if (decision == 2) {
    const uint32_t a = s_update.accepted;
    const bool ok = s_update.phase == 0 && s_update.started && s_update.protected_mask_on && a + 1 < len &&
                    s_update.words[a] == 0xFFFF && a + 1 < s_update.context.size() && s_update.context[a] == 0 &&
                    s_update.context[a + 1] == 0 &&
                    (static_cast<uint16_t>(~s_update.words[a + 1]) & s_update.protected_mask) != 0 &&
                    (s_update.guard[0] & s_update.protected_mask) == s_update.protected_mask;
    if (!ok || s_update.failed) poll_failure();
    // The poll before must not have accepted a word that is still to be confirmed, and this frame
    // must not have had a decision yet.
    if ((s_update.pending && s_update.expected >= 0) || s_update.last_decision >= s_frame_count) poll_failure();
    s_update.last_decision = s_frame_count;
    s_update.pending = 0;
    s_update.expected = -1;
    s_update.phase = 2;
    s_update.phase_frame = s_frame_count;
    // The current word was checked to be 0xFFFF above, so the logged constant is the word
    // returned.
    log_poll(65535, gate);
    log_decision(2);
    return s_update.words[a];
  }
  // Second half of the pair, exactly one frame later. Like the first it returns the current word
  // without advancing `accepted`, so the pair uses up nothing from the list.
  if (decision == 3) {
    if (s_update.phase != 2 || s_frame_count != s_update.phase_frame + 1) poll_failure();
    int w = -1;
    if (s_update.started && s_update.accepted < len) {
      if (s_update.last_decision >= s_frame_count) poll_failure();
      s_update.last_decision = s_frame_count;
      s_update.pending = 0;
      w = s_update.words[s_update.accepted];
      s_update.expected = w;
    }
    // The refresh pair is over: ordinary polls follow.
    s_update.phase = 0;
    log_poll(static_cast<uint16_t>(w), gate);
    log_decision(3);
    return static_cast<uint16_t>(w);
  }
  // Once the first half has run, a poll in a frame without a listed decision breaks the pair.
  if (decision < 0 && s_update.phase != 0) poll_failure();
  if (decision >= 0) open = decision;
  const int w = accept(open);
  // The cast turns -1, no word, into 0xFFFF, which the game reads as no button pressed.
  log_poll(static_cast<uint16_t>(w), gate);
  if (decision >= 0) log_decision(decision);
  return static_cast<uint16_t>(w);
}

// ---- The instruction histogram ----

namespace {

// A power of two, as the hash slot is masked with kRows - 1.
constexpr uint32_t kRows = 16384;
constexpr uint32_t kSiteRows = 8192;
constexpr uint32_t kEventMax = 1000000;

// One slot of the hash table. `used` tells an empty slot from a real entry, so clearing the table
// to zero bytes empties it; the first_ fields keep the values of the first fetch in the window.
struct Row {
  uint32_t pc, count, used;
  uint64_t first_sequence, first_cycle, first_effective;
  uint32_t tag, cache_active;
};
struct SiteRow {
  uint32_t pc;
  uint64_t sequence, cycle, effective;
  uint32_t tag;
  int cache_active;
};
// Parallel to SiteRow: the same index in both arrays describes the same fetch.
struct ContextRow {
  uint32_t pc;
  uint64_t sequence;
  int precise, in_exception;
  uint32_t i_stat, i_mask, slice_block, slice_committed;
  uint64_t slices, takes;
};

Row* s_instruction_rows = nullptr;
uint32_t s_instruction_sites[16];
uint32_t s_instruction_site_count = 0;
SiteRow* s_instruction_site_rows = nullptr;
ContextRow* s_instruction_context_rows = nullptr;
uint64_t s_events = 0, s_dropped = 0;
uint32_t s_site_retained = 0, s_site_dropped = 0;
// -1 while no window is open; otherwise the frame whose fetches are being counted, which also goes
// into the file names.
int64_t s_window_frame = -1;
uint64_t s_window_cycle = 0;
int64_t s_first = -1, s_last = -1;
int s_configured = 0, s_exit_registered = 0;
int s_instruction_partial = 0;

// The table is indexed by instruction word, 1024 of them: 0x80010008 gives entry 2, and addresses
// 4 KiB apart share an entry.
uint32_t tag_of(uint32_t pc) { return g_psx_icache_tv[(pc >> 2) & 0x3FF]; }

// Runs at process exit. A window still open is written under "partial-" names, and since -1 lies
// before any first frame the boundary call closes it without opening another.
void histogram_exit() {
  if (s_window_frame < 0) return;
  s_instruction_partial = 1;
  input_instruction_histogram_boundary(-1);
}

[[noreturn]] void close_failed(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::fflush(stderr);
  // std::exit would not do here: this can run inside the exit handler, and with the window still
  // marked open the handler would write it again. _Exit flushes nothing, hence the flush above.
  std::_Exit(4);
}

// Frame 120 gives "instructions-000120.tsv", or "partial-instructions-000120.tsv" at exit.
std::FILE* output(const char* stem, const char* ext) {
  char name[96];
  std::snprintf(name, sizeof name, "%s%s-%06u.%s", s_instruction_partial ? "partial-" : "", stem,
                static_cast<unsigned>(s_window_frame), ext);
  return s_open_output ? s_open_output(name) : nullptr;
}

void finish(std::FILE* f, const char* failure) {
  if (!f) close_failed(failure);
  // The error flag is read before fclose, after which the stream may no longer be used. A file
  // that never opened counts as a failure too.
  const bool bad = std::ferror(f) != 0;
  if (std::fclose(f) != 0 || bad) close_failed(failure);
}

void write_window() {
  const unsigned long long end = psx_cycle_count;
  std::FILE* f = output("instructions", "tsv");
  if (f) {
    std::fprintf(f, "# retained=%llu dropped=%llu start_cycle=%llu end_cycle=%llu\npc\tcount\n",
                 static_cast<unsigned long long>(s_events), static_cast<unsigned long long>(s_dropped),
                 static_cast<unsigned long long>(s_window_cycle), end);
    // Rows come out in hash slot order, not by address. Their counts add up to the retained total,
    // because both are raised together.
    for (uint32_t i = 0; i < kRows; ++i)
      if (s_instruction_rows[i].used) std::fprintf(f, "%08X\t%u\n", s_instruction_rows[i].pc, s_instruction_rows[i].count);
  }
  finish(f, "instruction histogram close failed");
  f = output("instruction-first", "tsv");
  if (f) {
    std::fputs("# first observed cache-fetch site per PC; not complete retired execution; effective clock includes "
               "unpublished charges\npc\tfirst_sequence\tfirst_cycle\teffective_cycle\tcache_tag\tcache_active\n",
               f);
    for (uint32_t i = 0; i < kRows; ++i) {
      const Row& r = s_instruction_rows[i];
      if (r.used)
        std::fprintf(f, "%08X\t%llu\t%llu\t%llu\t%08X\t%d\n", r.pc, static_cast<unsigned long long>(r.first_sequence),
                     static_cast<unsigned long long>(r.first_cycle), static_cast<unsigned long long>(r.first_effective),
                     r.tag, static_cast<int>(r.cache_active));
    }
  }
  finish(f, "histogram first-site close failed");
  // The site and context files exist only when sites were chosen; rows with the same position in
  // both belong together.
  if (s_instruction_site_count) {
    f = output("instruction-sites", "tsv");
    if (f) {
      std::fprintf(f,
                   "# selected cache-fetch sites; retained=%u dropped=%u; cycles before fetch; effective clock "
                   "includes unpublished charges\npc\tsequence\tcycle\teffective_cycle\tcache_tag\tcache_active\n",
                   s_site_retained, s_site_dropped);
      for (uint32_t i = 0; i < s_site_retained; ++i) {
        const SiteRow& r = s_instruction_site_rows[i];
        std::fprintf(f, "%08X\t%llu\t%llu\t%llu\t%08X\t%d\n", r.pc, static_cast<unsigned long long>(r.sequence),
                     static_cast<unsigned long long>(r.cycle), static_cast<unsigned long long>(r.effective), r.tag,
                     r.cache_active);
      }
    }
    finish(f, "instruction sites close failed");
    f = output("instruction-context", "tsv");
    if (f) {
      std::fputs("# passive context at selected pre-fetch sites; same sequence as instruction-sites; no device "
                 "service\npc\tsequence\tprecise\tin_exception\ti_stat\ti_mask\tslice_block\tslice_committed\tslices"
                 "\ttakes\n",
                 f);
      for (uint32_t i = 0; i < s_site_retained; ++i) {
        const ContextRow& r = s_instruction_context_rows[i];
        std::fprintf(f, "%08X\t%llu\t%d\t%d\t%08X\t%08X\t%08X\t%08X\t%llu\t%llu\n", r.pc,
                     static_cast<unsigned long long>(r.sequence), r.precise, r.in_exception, r.i_stat, r.i_mask,
                     r.slice_block, r.slice_committed, static_cast<unsigned long long>(r.slices),
                     static_cast<unsigned long long>(r.takes));
      }
    }
    finish(f, "instruction context close failed");
  }
  f = output("dma-at", "json");
  if (f) {
    // The dump writes straight to the descriptor, past the stream's buffer, so anything buffered
    // has to go out first to keep the order.
    std::fflush(f);
    debug_server_freeze_dump_dma_trace_json(::fileno(f), 128);
  }
  finish(f, "histogram DMA context close failed");
  f = output("sio-at", "json");
  if (f) {
    std::fflush(f);
    debug_server_freeze_dump_sio_pc_json(::fileno(f), 128);
  }
  finish(f, "histogram SIO context close failed");
}

// A decimal frame number up to 60000; advances *p.
bool frame_number(const char** p, int64_t* out) {
  uint64_t v = 0;
  if (!decimal(p, &v) || v > 60000) return false;
  *out = static_cast<int64_t>(v);
  return true;
}

}  // namespace

void input_instruction_histogram_record(uint32_t pc) {
  if (*g_psx_links.exec->g_ls_replay_active) return;
  // Past the event limit the fetch is only counted as dropped; it gets no site row either.
  if (s_events >= kEventMax) {
    ++s_dropped;
    return;
  }
  const uint64_t sequence = s_events;
  // The effective clock adds the cycles charged so far but not yet published to the main counter.
  const uint64_t cycle = psx_cycle_count, effective = psx_cycle_count + g_psx_cyc_batch;
  const uint32_t tag = tag_of(pc);
  const int active = g_psx_icache_active > 0 ? 1 : 0;
  for (uint32_t i = 0; i < s_instruction_site_count; ++i) {
    if (s_instruction_sites[i] != pc) continue;
    if (s_site_retained < kSiteRows) {
      s_instruction_site_rows[s_site_retained] = {pc, sequence, cycle, effective, tag, active};
      s_instruction_context_rows[s_site_retained] = {pc, sequence, 0, psx_get_in_exception() ? 1 : 0, i_stat, i_mask,
                                                     0, 0, 0, 0};
      ++s_site_retained;
    } else {
      ++s_site_dropped;
    }
    // The configured sites hold no duplicates, so the first match is the only one.
    break;
  }
  // The multiplier is odd, so it only permutes the low 14 bits: 16384 consecutive instructions all
  // start at different slots, while addresses 64 KiB apart start at the same one and are told
  // apart by probing.
  uint32_t slot = ((pc >> 2) * 0x9E3779B1u) & (kRows - 1);
  for (uint32_t probe = 0; probe < kRows; ++probe, slot = (slot + 1) & (kRows - 1)) {
    Row& r = s_instruction_rows[slot];
    // A new entry starts with a count of 0 and falls through to the increment below. Entries are
    // not removed within a window, so an empty slot proves that the address is new.
    if (!r.used) r = {pc, 0, 1, sequence, cycle, effective, tag, static_cast<uint32_t>(active)};
    if (r.pc != pc) continue;
    ++r.count;
    ++s_events;
    return;
  }
  // Reached when every slot holds some other address.
  ++s_dropped;
}

int input_instruction_histogram_configure(std::FILE* (*open_output)(const char* name)) {
  const char* range = std::getenv("PSX_INPUT_HISTOGRAM_RANGE");
  const char* sites = std::getenv("PSX_INPUT_HISTOGRAM_SITES");
  // No range means the histogram is off, which is a success; sites without a range are an error.
  if (!range) return sites ? 0 : 1;
  const char* p = range;
  int64_t first = 0, last = 0;
  // The range spans at most eight frames, both ends included: "100,107" passes and "100,108" does
  // not.
  if (!frame_number(&p, &first) || *p++ != ',' || !frame_number(&p, &last) || *p || last < first ||
      last - first > 7)
    return 0;
  uint32_t list[16];
  uint32_t n = 0;
  if (sites) {
    const char* s = sites;
    for (;;) {
      if (n >= 16) return 0;
      uint32_t v = 0;
      // Exactly eight hex digits without a prefix. A shorter item meets the comma or the final
      // NUL, which is no digit, so nothing past the end is read.
      for (int i = 0; i < 8; ++i) {
        const char c = s[i];
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return 0;
        v = v << 4 | static_cast<uint32_t>(d);
      }
      s += 8;
      // Instruction addresses are word-aligned.
      if (v % 4) return 0;
      for (uint32_t i = 0; i < n; ++i)
        if (list[i] == v) return 0;
      list[n++] = v;
      if (!*s) break;
      if (*s++ != ',') return 0;
    }
  }
  if (!s_exit_registered) {
    // Registered once per process, however often this is called.
    if (std::atexit(histogram_exit) != 0) return 0;
    s_exit_registered = 1;
  }
  // The tables are kept for later calls. Their contents start undefined: the rows are cleared when
  // a window opens, and site rows are read only up to the retained count.
  if (!s_instruction_rows) s_instruction_rows = new (std::nothrow) Row[kRows];
  if (!s_instruction_site_rows) s_instruction_site_rows = new (std::nothrow) SiteRow[kSiteRows];
  if (!s_instruction_context_rows) s_instruction_context_rows = new (std::nothrow) ContextRow[kSiteRows];
  if (!s_instruction_rows || !s_instruction_site_rows || !s_instruction_context_rows) return 0;
  std::memcpy(s_instruction_sites, list, sizeof list);
  s_instruction_site_count = n;
  s_first = first;
  s_last = last;
  g_input_instruction_histogram_callback = input_instruction_histogram_record;
  s_configured = 1;
  s_open_output = open_output;
  // The window for frame 0 is opened right here.
  if (first == 0) input_instruction_histogram_boundary(0);
  return 1;
}

// Closes the open window, if there is one, and opens the next when the frame lies in the
// configured range. A window therefore runs from one call to the next.
void input_instruction_histogram_boundary(int64_t frame) {
  if (s_window_frame >= 0) {
    // Recording is switched off before the tables are written, and s_window_frame is cleared only
    // afterwards because the file names need it.
    g_input_instruction_histogram_active = 0;
    write_window();
    s_window_frame = -1;
  }
  if (s_configured && frame >= s_first && frame <= s_last) {
    std::memset(s_instruction_rows, 0, sizeof(Row) * kRows);
    s_events = s_dropped = 0;
    s_site_retained = s_site_dropped = 0;
    s_window_cycle = psx_cycle_count;
    s_window_frame = frame;
    g_input_instruction_histogram_active = 1;
  }
}

void input_update_audit_reset_for_tests() {
  if (s_update_log) std::fclose(s_update_log);
  s_update_log = nullptr;
  s_update_enabled = 0;
  s_update = Update{};
  s_update_decision_count = 0;
  g_input_instruction_histogram_active = 0;
  g_input_instruction_histogram_callback = nullptr;
  // Discards an open window unwritten and leaves the registered exit handler with nothing to do.
  s_window_frame = -1;
  s_configured = 0;
  s_instruction_partial = 0;
}
