// libFuzzer target: clock tapes of the reference drive model ("PSX-CD-RNG1"
// files a player names with PSX_CD_SOURCE_CLOCK_TAPE and its extension).
//
// Input: byte 0 splits the rest into a tape and an extension (the tape takes
// that many 64ths of it). Both are written to files and loaded; a tape that
// loads must be consistent (count, words, identity), draw within every bound
// until it runs out, recognise its own prefixes, and decide about the
// extension without touching the tape it was asked about.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "cdrom/cdrom_internal.h"
#include "core/psx_sha256.h"
#include "fuzz/fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace cd = psx_cdrom;
  if (size < 1) return 0;
  const size_t rest = size - 1;
  const size_t first = rest * (data[0] & 63) / 64;
  const std::string tape_path = (fuzz_scratch::folder() / "tape.bin").string();
  const std::string ext_path = (fuzz_scratch::folder() / "ext.bin").string();
  if (!fuzz_scratch::write_file(tape_path, data + 1, first) ||
      !fuzz_scratch::write_file(ext_path, data + 1 + first, rest - first))
    ::abort();

  cd::CdClockTape tape;
  tape.count = 0;
  tape.position = 0;
  if (!cd::cd_tape_load(&tape, tape_path.c_str())) {
    if (tape.count != 0 || !tape.words.empty()) ::abort();  // a refused tape leaves the record alone
    return 0;
  }
  if (tape.count < 1 || tape.count > cd::kTapeMaxWords || tape.words.size() != tape.count) ::abort();
  if (first != 20 + 4ull * tape.count) ::abort();
  uint8_t digest[32];
  psx_sha256_compute(data + 1, first, digest);
  if (std::memcmp(digest, tape.identity, 32) != 0) ::abort();
  if (!cd::cd_tape_identity_matches(&tape, tape.identity, tape.count, 0)) ::abort();

  // Draws run through the tape (the last call would end the run: stop before).
  cd::s_source_clock_tape = tape;
  const uint32_t bounds[4] = {3000, 25000, 100000, 3250000};
  for (int i = 0; i < 64 && cd::s_source_clock_tape.position < tape.count; ++i) {
    uint32_t mask = bounds[i & 3];
    for (int s : {1, 2, 4, 8, 16}) mask |= mask >> s;
    bool takes = false;
    for (uint32_t p = cd::s_source_clock_tape.position; p < tape.count && !takes; ++p)
      takes = (tape.words[p] & mask) <= bounds[i & 3];
    if (!takes) break;
    if (cd::source_clock_random(bounds[i & 3]) > bounds[i & 3]) ::abort();
  }

  cd::CdClockTape extension;
  extension.count = 0;
  if (cd::cd_tape_load(&extension, ext_path.c_str())) {
    const int matches = cd::cd_tape_identity_matches(&extension, tape.identity, tape.count, 0);
    if (matches != (extension.count >= tape.count &&
                    std::memcmp(extension.words.data(), tape.words.data(), 4ull * tape.count) == 0))
      ::abort();
  }
  cd::s_source_clock_tape = cd::CdClockTape{};
  return 0;
}
