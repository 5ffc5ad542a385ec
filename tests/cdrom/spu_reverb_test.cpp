// The reverb: configurations of it (typical, at the edges, write-protected,
// spanning all of sound RAM, random) render CD audio through the SPU, and an
// independent Python model (reverb_model.py) must produce the same output
// sample for sample; plus the work-area position rules.
#include "cdrom/spu_fixture.h"

#include <random>

#include "support/sox_stat.h"
#include "support/test_files.h"

namespace {

using namespace spu_test;

struct RegWrite {
  uint32_t address;
  uint16_t value;
};

// The reverb registers in address order from 0x1F801DC0 (dAPF1) to
// 0x1F801DFE (vRIN).
std::vector<RegWrite> reverb_regs(const std::vector<uint16_t>& values) {
  std::vector<RegWrite> out;
  for (size_t i = 0; i < values.size(); ++i) out.push_back({0x1F801DC0u + 2u * static_cast<uint32_t>(i), values[i]});
  return out;
}

struct Config {
  const char* name;
  uint16_t spucnt;
  uint16_t mbase;
  std::vector<uint16_t> regs;  // 0x1F801DC0..0x1F801DFE
  bool noisy_ram;              // sound RAM starts with random bytes
  int16_t amplitude;           // of the CD input
};

void write_u32(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }

class SpuReverb : public SpuFixture {
 protected:
  std::string run_case(const Config& c, uint32_t seed, int frames_n, const test_files::TempDir& dir);
};

// Runs `frames_n` frames of random CD audio through the configured SPU and
// has the model check them; the model's verdict line.
std::string SpuReverb::run_case(const Config& c, uint32_t seed, int frames_n, const test_files::TempDir& dir) {
  spu_init();
  std::mt19937 rng(seed);
  if (c.noisy_ram) {
    uint8_t* ram = spu_get_ram();
    for (uint32_t i = 0; i < spu_get_ram_bytes(); ++i) ram[i] = static_cast<uint8_t>(rng());
  }
  psx_write_half(kCdVolL, 0x6000);
  psx_write_half(kCdVolR, 0x5000);
  psx_write_half(kMainVolL, 0x3FFF);
  psx_write_half(kMainVolR, 0x2000);
  psx_write_half(0x1F801D84u, 0x5000);  // vLOUT
  psx_write_half(0x1F801D86u, 0x6000);  // vROUT
  psx_write_half(kRevBase, c.mbase);
  for (const RegWrite& w : reverb_regs(c.regs)) psx_write_half(w.address, w.value);
  psx_write_half(kSpucnt, c.spucnt);

  std::string file = "RVB1";
  write_u32(file, static_cast<uint32_t>(frames_n));
  file.append(reinterpret_cast<const char*>(spu::spu_regs), sizeof spu::spu_regs);
  write_u32(file, spu::rev_cur);
  file.append(reinterpret_cast<const char*>(spu_get_ram()), spu_get_ram_bytes());

  std::uniform_int_distribution<int> sample(-c.amplitude, c.amplitude);
  std::vector<int16_t> cd(2u * static_cast<size_t>(frames_n));
  for (int16_t& s : cd) s = static_cast<int16_t>(sample(rng));
  spu_cd_audio_push(cd.data(), frames_n);
  file.append(reinterpret_cast<const char*>(cd.data()), 2 * cd.size());

  std::vector<int16_t> out;
  for (int done = 0; done < frames_n;) {
    const int n = std::min(4096, frames_n - done);
    frames(static_cast<uint64_t>(n));
    const std::vector<int16_t> part = pop_all();
    out.insert(out.end(), part.begin(), part.end());
    done += n;
  }
  EXPECT_EQ(out.size(), cd.size());
  file.append(reinterpret_cast<const char*>(out.data()), 2 * out.size());
  const std::string path = (dir / (std::string(c.name) + ".case")).string();
  test_files::write_file(path, file);
  int status = 0;
  const std::string verdict = sox_stat::run(std::string("python3 '") + KESTRALON_TEST_SOURCE_DIR +
                                                "/tests/cdrom/reverb_model.py' '" + path + "'",
                                            &status);
  EXPECT_EQ(status, 0) << c.name << ": " << verdict;
  return verdict;
}

TEST_F(SpuReverb, OutputMatchesTheModelSampleForSample) {
  test_files::TempDir dir("spu-reverb");
  // dAPF1 dAPF2 vIIR vCOMB1-4 vWALL vAPF1 vAPF2 mL/RSAME mL/RCOMB1 mL/RCOMB2
  // dL/RSAME mL/RDIFF mL/RCOMB3 mL/RCOMB4 dL/RDIFF mL/RAPF1 mL/RAPF2 vL/RIN
  const std::vector<Config> configs = {
      {"hall", 0x8085, 0xC000,
       {0x00E1, 0x00A3, 0x6000, 0x5000, 0xC000, 0x3000, 0xD800, 0xB400, 0x5C00, 0x5400,
        0x0F00, 0x0B00, 0x0E00, 0x0A40, 0x0D10, 0x0900, 0x0B80, 0x0800, 0x0A00, 0x0700,
        0x0C00, 0x0980, 0x0880, 0x0600, 0x0700, 0x0500, 0x0900, 0x0680, 0x0400, 0x0300,
        0x7000, 0x7000},
       false, 12000},
      // The edges: no all-pass delay (the read after the write sees the new
      // value), -1.0 factors, full-scale input, a work area of 128 bytes.
      {"edges", 0x8085, 0xFFF0,
       {0x0000, 0x0002, 0x8000, 0x8000, 0x7FFF, 0x8000, 0x7FFF, 0x8000, 0x8000, 0x7FFF,
        0x0004, 0x000B, 0x0001, 0x0003, 0x0005, 0x0007, 0x0002, 0x0006, 0x000F, 0x0009,
        0x0008, 0x000C, 0x000A, 0x000E, 0x000D, 0x0011, 0x0003, 0x0001, 0x0006, 0x0004,
        0x8000, 0x7FFF},
       false, 32767},
      // Writes off: the work area (random bytes) does not change and the
      // outputs still follow it.
      {"read_only", 0x8005, 0xA000,
       {0x0040, 0x0020, 0x5000, 0x4000, 0x3000, 0x2000, 0x1000, 0x6000, 0x5000, 0x4000,
        0x0800, 0x0700, 0x0600, 0x0500, 0x0400, 0x0300, 0x0200, 0x0100, 0x0900, 0x0A00,
        0x0B00, 0x0C00, 0x0D00, 0x0E00, 0x0F00, 0x0100, 0x0200, 0x0300, 0x0400, 0x0500,
        0x6000, 0x6000},
       true, 8000},
      // mBASE 0: all of sound RAM, the capture buffers included.
      {"whole_ram", 0x8085, 0x0000,
       {0x0011, 0x0013, 0x7000, 0x6000, 0x2000, 0xE000, 0x1000, 0x9000, 0x6000, 0x5000,
        0x0010, 0x0090, 0x0040, 0x00C0, 0x0020, 0x00A0, 0x0030, 0x00B0, 0x0050, 0x0070,
        0x0060, 0x00E0, 0x0080, 0x0100, 0x0180, 0x01A0, 0x0110, 0x0120, 0x0140, 0x0160,
        0x7FFF, 0x7FFF},
       false, 20000},
  };
  for (const Config& c : configs) EXPECT_EQ(run_case(c, 1234, 8000, dir).rfind("match 8000", 0), 0u) << c.name;

  // Random configurations.
  std::mt19937 rng(99);
  for (int k = 0; k < 3; ++k) {
    Config c{"random", 0x8085, static_cast<uint16_t>(rng() & 0xFFFF), {}, (k & 1) != 0, 30000};
    for (int i = 0; i < 32; ++i) c.regs.push_back(static_cast<uint16_t>(rng()));
    EXPECT_EQ(run_case(c, static_cast<uint32_t>(k), 4000, dir).rfind("match 4000", 0), 0u) << k;
  }
}

TEST_F(SpuReverb, TheWorkAreaPositionStaysInsideTheArea) {
  w16(kRevBase, 0x8000);
  EXPECT_EQ(spu::rev_cur, 0x40000u) << "a new base takes effect at once";
  spu::reverb_step(0, 0, false);
  EXPECT_EQ(spu::rev_cur, 0x40002u);
  spu::rev_cur = 0x7FFFE;
  spu::reverb_step(0, 0, false);
  EXPECT_EQ(spu::rev_cur, 0x40000u) << "wraps to the base, never below it";
  // A base written without moving the position: the next step lifts it.
  spu::spu_regs[spu::kRegRevBase] = 0xC000;
  spu::reverb_step(0, 0, false);
  EXPECT_EQ(spu::rev_cur, 0x60000u);
}

// A step nothing sees (writes off, the interrupt off, both output volumes 0)
// leaves the work area as it was, outputs 0 and moves the position as every
// step does; the interrupt or an output volume makes it a whole step again.
TEST_F(SpuReverb, AStepNothingSeesOnlyMovesThePosition) {
  struct Case {
    const char* what;
    uint16_t spucnt;  // 0x8000 on; 0x0040 the interrupt; 0x0080 writes
    uint16_t vlout;
    bool irq_flag, outputs;
  };
  const Case cases[] = {{"seen by nothing", 0x8000, 0, false, false},
                        {"the interrupt on", 0x8040, 0, true, false},
                        {"an output volume", 0x8000, 0x4000, false, true}};
  for (const Case& k : cases) {
    spu_init();
    std::mt19937 rng(7);
    uint8_t* ram = spu_get_ram();
    for (uint32_t i = 0; i < spu_get_ram_bytes(); ++i) ram[i] = static_cast<uint8_t>(rng());
    w16(kRevBase, 0xE000);
    for (uint32_t a = 0x1F801DC0u; a < 0x1F801E00u; a += 2) w16(a, static_cast<uint16_t>(rng() & 0x0FFFu));
    w16(0x1F801D84u, k.vlout);
    w16(0x1F801D86u, 0);
    // The interrupt address where the first reflection reads (mLSAME - 2).
    w16(kIrqAddr, static_cast<uint16_t>((0x70000u + spu::spu_regs[spu::kRegMLSame] * 8u - 2u) / 8u));
    w16(kSpucnt, k.spucnt);
    const std::vector<uint8_t> before(ram, ram + spu_get_ram_bytes());
    const uint32_t cur = spu::rev_cur;
    bool any_output = false;
    for (int i = 0; i < 64; ++i) {
      spu::reverb_step(1234, -1234, false);
      any_output = any_output || spu::rev_out_l != 0 || spu::rev_out_r != 0;
    }
    EXPECT_EQ(std::vector<uint8_t>(ram, ram + spu_get_ram_bytes()), before) << k.what;
    EXPECT_EQ(spu::rev_cur, cur + 128) << k.what;
    EXPECT_EQ((r16(kSpustat) & 0x40u) != 0, k.irq_flag) << k.what;
    EXPECT_EQ(any_output, k.outputs) << k.what;
  }
}

TEST_F(SpuReverb, WritesNeedSpucntBit7) {
  // Only the left same-side reflection, 0x800 bytes ahead, hears the input.
  w16(kRevBase, 0xF000);
  w16(0x1F801DD4u, 0x0100);  // mLSAME
  w16(0x1F801DFCu, 0x7FFF);  // vLIN
  w16(0x1F801DC4u, 0x4000);  // vIIR
  spu::reverb_step(10000, 10000, false);
  spu::reverb_step(10000, 10000, false);
  const std::vector<uint8_t> area = peek(0x78000, 0x8000);
  EXPECT_EQ(area, std::vector<uint8_t>(0x8000, 0));
  spu::reverb_step(10000, 10000, true);
  EXPECT_EQ(ram16(spu::rev_cur - 2 + 0x800), (9999 * 0x4000) >> 15);
}

}  // namespace
