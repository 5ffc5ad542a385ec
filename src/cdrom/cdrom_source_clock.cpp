// The reference drive's clock: the random numbers the reference core drew
// for its delays, replayed from a recorded tape, and the latency pipeline
// every command passes through while the clock runs (a base delay with a
// random part, then one step per parameter and a last step before it runs).
//
// A tape ("PSX-CD-RNG1", little-endian): 16 bytes of magic (the 11
// characters and 5 zero bytes), a word count N from 1 to 1,048,576 and the N
// words; nothing may follow. Its identity is the SHA-256 of the whole file,
// which a snapshot keeps so that it is only restored on the same tape or on
// a longer one that begins with it.
#include <cstring>
#include <string>

#include "base/bounded_file.h"
#include "cdrom/cdrom_internal.h"
#include "core/model_switch_exit.h"
#include "core/psx_sha256.h"

namespace psx_cdrom {

CdClockTape s_source_clock_tape = {};
uint32_t s_source_clock_calls = 0;
uint64_t s_source_command_due = 0;
int32_t s_source_command_phase = -1;
int32_t s_source_args_remaining = 0;

namespace {

constexpr char kTapeMagic[16] = {'P', 'S', 'X', '-', 'C', 'D', '-', 'R', 'N', 'G', '1', 0, 0, 0, 0, 0};
constexpr size_t kTapeHeaderBytes = 20;
// The largest tape file: the header and 1,048,576 words.
constexpr psx::BoundedFileKind kClockTapeFile{"clock tape", kTapeHeaderBytes + 4ull * kTapeMaxWords};

// Command latency: a base with a random part, one step per parameter, and
// the last step before the command runs.
constexpr uint64_t kLatencyBase = 12315;
constexpr uint32_t kLatencyJitter = 3000;
constexpr uint64_t kParameterStep = 1815;
constexpr uint64_t kFinalStep = 8500;

uint32_t read_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// SHA-256 over a header of the magic and `count`, then the first `count`
// words as they lie in a file.
void tape_identity(const std::vector<uint32_t>& words, uint32_t count, uint8_t out[32]) {
  PsxSha256Context ctx;
  psx_sha256_init(&ctx);
  uint8_t header[kTapeHeaderBytes];
  std::memcpy(header, kTapeMagic, sizeof kTapeMagic);
  put_le32(header + 16, count);
  psx_sha256_update(&ctx, header, sizeof header);
  uint8_t chunk[4096];
  size_t fill = 0;
  for (uint32_t i = 0; i < count; ++i) {
    put_le32(chunk + fill, words[i]);
    fill += 4;
    if (fill == sizeof chunk) {
      psx_sha256_update(&ctx, chunk, fill);
      fill = 0;
    }
  }
  if (fill) psx_sha256_update(&ctx, chunk, fill);
  psx_sha256_final(&ctx, out);
}

// The tape from a file's bytes; false (and `out` untouched) when they are
// not exactly one tape.
bool parse_tape(const std::vector<uint8_t>& bytes, CdClockTape* out) {
  if (bytes.size() < kTapeHeaderBytes || std::memcmp(bytes.data(), kTapeMagic, sizeof kTapeMagic) != 0)
    return false;
  const uint32_t n = read_le32(bytes.data() + 16);
  if (n < 1 || n > kTapeMaxWords) return false;
  if (bytes.size() != kTapeHeaderBytes + 4ull * n) return false;  // short, or a trailing byte
  CdClockTape tape;
  tape.words.resize(n);
  for (uint32_t i = 0; i < n; ++i) tape.words[i] = read_le32(bytes.data() + kTapeHeaderBytes + 4ull * i);
  tape.count = n;
  tape.position = 0;
  psx_sha256_compute(bytes.data(), bytes.size(), tape.identity);
  *out = std::move(tape);
  return true;
}

}  // namespace

int cd_tape_load(CdClockTape* tape, const char* path) {
  if (!tape || !path || !*path) return 0;
  std::vector<uint8_t> bytes;
  std::string error;
  if (!psx::read_bounded_file(path, kClockTapeFile, &bytes, &error)) return 0;
  return parse_tape(bytes, tape) ? 1 : 0;
}

int cd_tape_identity_matches(const CdClockTape* candidate, const uint8_t* identity, uint32_t prefix_count,
                             uint32_t position) {
  if (!candidate || !identity || candidate->words.empty() || candidate->count == 0) return 0;
  if (prefix_count == 0 || prefix_count > candidate->count || prefix_count < position) return 0;
  if (prefix_count == candidate->count) return std::memcmp(candidate->identity, identity, 32) == 0 ? 1 : 0;
  uint8_t digest[32];
  tape_identity(candidate->words, prefix_count, digest);
  return std::memcmp(digest, identity, 32) == 0 ? 1 : 0;
}

int source_clock_extend(const char* path) {
  if (!s_source_clock || s_source_clock_tape.count == 0) return 0;
  CdClockTape extension;
  if (!cd_tape_load(&extension, path)) return 0;
  if (extension.count <= s_source_clock_tape.count) return 0;
  if (!cd_tape_identity_matches(&extension, s_source_clock_tape.identity, s_source_clock_tape.count,
                                s_source_clock_tape.position))
    return 0;
  extension.position = s_source_clock_tape.position;
  s_source_clock_tape = std::move(extension);
  return 1;
}

uint32_t source_clock_random(uint32_t bound) {
  uint32_t mask = bound;
  mask |= mask >> 1;
  mask |= mask >> 2;
  mask |= mask >> 4;
  mask |= mask >> 8;
  mask |= mask >> 16;
  CdClockTape& tape = s_source_clock_tape;
  while (tape.position < tape.count) {
    const uint32_t value = tape.words[tape.position++] & mask;
    if (value <= bound) {
      ++s_source_clock_calls;
      return value;
    }
  }
  psx_exit_unsupported_model("[CDROM] Source clock random tape exhausted at word %u\n", tape.position);
}

void source_clock_queue_command(uint8_t cmd) {
  if (param_count > 16) psx_exit_unsupported_model("[CDROM] Invalid source clock argument count\n");
  if (source_cdda.enabled) {
    if (cmd == 0x04 || cmd == 0x05) psx_exit_unsupported_model("[CDROM] Source CDDA scan commands unqualified\n");
  } else if (cmd == 0x03) {
    psx_exit_unsupported_model("[CDROM] Source clock CDDA Play seek is not qualified\n");
  }
  const int32_t n = param_count < 0 ? 0 : param_count;
  queued_cmd.cmd = cmd;
  queued_cmd.count = n;
  std::memset(queued_cmd.params, 0, sizeof queued_cmd.params);
  std::memcpy(queued_cmd.params, param_fifo, static_cast<size_t>(n));
  queued_cmd.active = 1;
  param_count = 0;
  if (pending.active) {
    trace_cdrom('X', 0, pending.cmd, 0);
    pending.active = 0;
  }
  s_source_args_remaining = n;
  s_source_command_phase = -1;
  s_source_command_due = now() + kLatencyBase + source_clock_random(kLatencyJitter);
  trace_cdrom('Q', 0, cmd, 0);
  record_command_history(81, cmd, queued_cmd.params, n);
}

void source_clock_try_queued() {
  if (!queued_cmd.active || irq_flag != 0) return;
  const uint64_t t = now();
  if (t < s_source_command_due || t < s_source_ready_due) return;
  if (s_source_command_phase <= 0) {
    if (s_source_args_remaining > 0) {
      --s_source_args_remaining;
      s_source_command_phase = 0;
      s_source_command_due = t + kParameterStep;
    } else {
      s_source_command_phase = 1;
      s_source_command_due = t + kFinalStep;
    }
    return;
  }
  const int32_t n = queued_cmd.count < 0 ? 0 : (queued_cmd.count > 16 ? 16 : queued_cmd.count);
  std::memcpy(param_fifo, queued_cmd.params, static_cast<size_t>(n));
  param_count = n;
  const uint8_t cmd = queued_cmd.cmd;
  queued_cmd = CdromQueuedCommand{};
  s_source_command_phase = -1;
  s_source_args_remaining = 0;
  exec_command(cmd);
}

}  // namespace psx_cdrom
