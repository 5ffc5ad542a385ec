#pragma once
// Machines and snapshots for the snapshot tests: a machine booted from one of
// our guest ROMs with every device of the session started, its state as a
// hash, and a small editor that takes a snapshot apart into its sections and
// puts it back together (so a test can plant one fault).

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cdrom/cdrom_session.h"
#include "cdrom/spu.h"
#include "core/memory.h"
#include "core/psx_sha256.h"
#include "gpu/dma_media_jobs.h"
#include "gpu/gpu.h"
#include "gpu/mdec.h"
#include "headless_driver.h"
#include "input/sio.h"
#include "state/boot_state.h"

namespace state_test {

inline constexpr uint32_t kEntry = 0x80010000u;

inline std::string guest(const char* name) {
  return std::string(KESTRALON_TEST_BINARY_DIR) + "/guest/" + name;
}

// The devices the session starts besides those the driver starts.
inline void start_devices(CPUState*, void*) {
  dma_init();
  mdec_init();
  sio_init();
  spu_init();
  // No disc, and the drive's models as the environment now says: a drive an
  // earlier run in this process left with a disc or reference models
  // changes what a snapshot holds.
  cdrom_init(nullptr);
}

// Runs `rom` with every device for `cycles` guest cycles (0: to its end).
inline KtbRunResult boot(const char* rom, uint64_t cycles) {
  KtbRunOptions opt;
  opt.rom_path = guest(rom);
  opt.max_cycles = cycles;
  opt.after_init = start_devices;
  return ktb_run_rom(opt);
}

inline uint32_t bios() { return memory_get_bios_checksum(); }

inline std::vector<uint8_t> snapshot(bool raw) {
  uint8_t* buf = nullptr;
  std::size_t len = 0;
  const int ok = raw ? boot_state_save_buffer_raw(ktb_cpu(), bios(), kEntry, &buf, &len)
                     : boot_state_save_buffer(ktb_cpu(), bios(), kEntry, &buf, &len);
  std::vector<uint8_t> out;
  if (ok) out.assign(buf, buf + len);
  std::free(buf);
  return out;
}

inline std::string hex(const uint8_t* p, std::size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

inline std::string sha256(const void* data, std::size_t n) {
  uint8_t out[32];
  psx_sha256_compute(data, n, out);
  return hex(out, 32);
}

// The whole machine as one value: the SHA-256 of a raw snapshot.
inline std::string machine_hash() {
  const std::vector<uint8_t> s = snapshot(true);
  return sha256(s.data(), s.size());
}

// The same without one section.
inline std::string machine_hash_without(uint32_t id);

inline int load(const std::vector<uint8_t>& s) {
  return boot_state_load_buffer(s.data(), s.size(), bios(), kEntry, ktb_cpu());
}

// ---- The section editor ----

inline uint32_t rd32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void wr32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void put32(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[4];
  wr32(b, v);
  out.insert(out.end(), b, b + 4);
}

struct Section {
  uint32_t id = 0;
  uint32_t compressed = 0;
  std::vector<uint8_t> payload;
};

struct Snap {
  uint32_t header[9] = {};
  std::vector<Section> sections;
  Section* find(uint32_t id) {
    for (Section& s : sections)
      if (s.id == id) return &s;
    return nullptr;
  }
};

inline Snap parse(const std::vector<uint8_t>& bytes) {
  Snap s;
  for (int i = 0; i < 9; ++i) s.header[i] = rd32(bytes.data() + 4 * i);
  std::size_t at = 36;
  for (uint32_t i = 0; i < s.header[7] && at + 16 <= bytes.size(); ++i) {
    Section sec;
    sec.id = rd32(bytes.data() + at);
    sec.compressed = rd32(bytes.data() + at + 4);
    const uint64_t len = rd32(bytes.data() + at + 8) | static_cast<uint64_t>(rd32(bytes.data() + at + 12)) << 32;
    at += 16;
    sec.payload.assign(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + len));
    at += len;
    s.sections.push_back(std::move(sec));
  }
  return s;
}

// Puts the snapshot back together; the section count follows the list
// unless `keep_count`.
inline std::vector<uint8_t> build(const Snap& s, bool keep_count = false) {
  std::vector<uint8_t> out;
  for (int i = 0; i < 9; ++i)
    put32(out, i == 7 && !keep_count ? static_cast<uint32_t>(s.sections.size()) : s.header[i]);
  for (const Section& sec : s.sections) {
    put32(out, sec.id);
    put32(out, sec.compressed);
    put32(out, static_cast<uint32_t>(sec.payload.size()));
    put32(out, static_cast<uint32_t>(static_cast<uint64_t>(sec.payload.size()) >> 32));
    out.insert(out.end(), sec.payload.begin(), sec.payload.end());
  }
  return out;
}

inline std::string machine_hash_without(uint32_t id) {
  Snap s = parse(snapshot(true));
  std::vector<Section> kept;
  for (Section& sec : s.sections)
    if (sec.id != id) kept.push_back(std::move(sec));
  s.sections = std::move(kept);
  const std::vector<uint8_t> b = build(s);
  return sha256(b.data(), b.size());
}

}  // namespace state_test
