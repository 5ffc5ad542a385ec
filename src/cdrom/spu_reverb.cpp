// The SPU's reverb: one step every second output frame (22,050 Hz) over echo
// buffers in a work area at the top of sound RAM (from mBASE to the end):
// two same-side and two cross-side reflections, four comb taps and two
// all-pass stages.
#include "cdrom/spu_internal.h"

namespace spu {

uint32_t rev_cur = 0;
uint8_t rev_phase = 0;
int32_t rev_in_hold_l = 0;
int32_t rev_in_hold_r = 0;
int32_t rev_out_l = 0;
int32_t rev_out_r = 0;

namespace {

inline int32_t reg_s(uint32_t index) { return static_cast<int16_t>(spu_regs[index]); }
inline uint32_t reg_u(uint32_t index) { return spu_regs[index]; }

// Products are taken wide: a reflection's sum can pass 16 bits before it is
// scaled, and a wrapped product would be a loud click rather than a sound.
inline int64_t mul15(int64_t a, int64_t b) { return (a * b) >> 15; }

struct WorkArea {
  uint32_t base;
  uint32_t size;
  bool write_enable;
  bool irq_on;  // SPUCNT enables the SPU and its interrupt
  int64_t here;  // the current position relative to the base

  // Byte address of register value R (in 8-byte units) with a byte
  // adjustment, relative to the current position and wrapped inside the
  // work area.
  uint32_t address(uint32_t r, int32_t adjust) const {
    int64_t offset = here + int64_t{r} * 8 + adjust;
    // Mostly at most one wrap away; a small work area needs the remainder.
    if (offset < 0) offset += size;
    if (offset >= size) offset -= size;
    if (offset < 0 || offset >= size) {
      offset %= size;
      if (offset < 0) offset += size;
    }
    return (static_cast<uint32_t>(offset) + base) & 0x7FFFEu;
  }
  int32_t read(uint32_t r, int32_t adjust = 0) const {
    const uint32_t a = address(r, adjust);
    if (irq_on) spu_irq_check_enabled(a, 2);
    return static_cast<int16_t>(static_cast<uint16_t>(spu_ram[a] | (spu_ram[a + 1] << 8)));
  }
  void write(uint32_t r, int64_t value, int32_t adjust = 0) const {
    if (!write_enable) return;
    const uint32_t a = address(r, adjust);
    if (irq_on) spu_irq_check_enabled(a, 2);
    const uint16_t v = static_cast<uint16_t>(clamp16_64(value));
    spu_ram[a] = static_cast<uint8_t>(v);
    spu_ram[a + 1] = static_cast<uint8_t>(v >> 8);
  }
};

// One reflection: [m] = p + (((d x vWALL) >> 15) + in - p) x vIIR >> 15,
// with p the value just before m.
[[gnu::always_inline]] inline void reflect(const WorkArea& w, uint32_t m_reg, uint32_t d_reg, int64_t in) {
  const int32_t wall = reg_s(kRegVWall), iir = reg_s(kRegVIir);
  const int64_t p = w.read(reg_u(m_reg), -2);
  const int64_t d = w.read(reg_u(d_reg));
  w.write(reg_u(m_reg), p + mul15(mul15(d, wall) + in - p, iir));
}

}  // namespace

void reverb_reset() {
  rev_cur = 0;
  rev_phase = 0;
  rev_in_hold_l = 0;
  rev_in_hold_r = 0;
  rev_out_l = 0;
  rev_out_r = 0;
}

void reverb_step(int32_t in_l, int32_t in_r, bool write_enable) {
  // A step nothing sees (the work area not written, its reads not checked for
  // the interrupt, both output volumes 0, so the outputs are 0 whatever it
  // holds) only moves the position.
  if (!write_enable && (spu_regs[kRegSpucnt] & 0x8040u) != 0x8040u && spu_regs[kRegRevOutVolL] == 0 &&
      spu_regs[kRegRevOutVolR] == 0) {
    rev_out_l = rev_out_r = 0;
    const uint32_t base = uint32_t{spu_regs[kRegRevBase]} * 8u;
    const uint32_t next = (rev_cur + 2) & 0x7FFFEu;
    rev_cur = next < base ? base : next;
    return;
  }
  WorkArea w;
  w.base = uint32_t{spu_regs[kRegRevBase]} * 8u;
  w.size = kRamBytes - w.base;
  w.write_enable = write_enable;
  w.irq_on = (spu_regs[kRegSpucnt] & 0x8040u) == 0x8040u;
  w.here = static_cast<int64_t>(rev_cur) - w.base;

  const int64_t lin = mul15(reg_s(kRegVLIn), in_l);
  const int64_t rin = mul15(reg_s(kRegVRIn), in_r);
  reflect(w, kRegMLSame, kRegDLSame, lin);
  reflect(w, kRegMRSame, kRegDRSame, rin);
  reflect(w, kRegMLDiff, kRegDRDiff, lin);
  reflect(w, kRegMRDiff, kRegDLDiff, rin);

  const int32_t comb_l[4] = {w.read(reg_u(kRegMLComb1)), w.read(reg_u(kRegMLComb2)), w.read(reg_u(kRegMLComb3)),
                             w.read(reg_u(kRegMLComb4))};
  const int32_t comb_r[4] = {w.read(reg_u(kRegMRComb1)), w.read(reg_u(kRegMRComb2)), w.read(reg_u(kRegMRComb3)),
                             w.read(reg_u(kRegMRComb4))};
  const uint32_t vcomb[4] = {kRegVComb1, kRegVComb2, kRegVComb3, kRegVComb4};
  const int32_t vapf1 = reg_s(kRegVApf1), vapf2 = reg_s(kRegVApf2);
  const int32_t dapf1 = -static_cast<int32_t>(reg_u(kRegDApf1) * 8u);
  const int32_t dapf2 = -static_cast<int32_t>(reg_u(kRegDApf2) * 8u);

  // All-pass 1, left then right.
  auto apf1 = [&](const int32_t* comb, uint32_t m_reg, int32_t* y) {
    const int64_t x = w.read(reg_u(m_reg), dapf1);
    int64_t sum = 0;
    for (int k = 0; k < 4; ++k) sum += mul15(comb[k], reg_s(vcomb[k]));
    const int64_t v = sum - mul15(x, vapf1);
    w.write(reg_u(m_reg), v);
    *y = w.read(reg_u(m_reg), dapf1);
    return clamp16_64(v);
  };
  int32_t y_l = 0, y_r = 0;
  const int32_t l1 = apf1(comb_l, kRegMLApf1, &y_l);
  const int32_t r1 = apf1(comb_r, kRegMRApf1, &y_r);

  // All-pass 2 and the outputs.
  auto apf2 = [&](int32_t y, int32_t a1, uint32_t m_reg) {
    const int64_t z = w.read(reg_u(m_reg), dapf2);
    const int64_t v = y + mul15(a1, vapf1) - mul15(z, vapf2);
    w.write(reg_u(m_reg), v);
    const int64_t a2 = clamp16_64(v);
    return mul15(a2, vapf2) + w.read(reg_u(m_reg), dapf2);
  };
  const int64_t out_l = apf2(y_l, l1, kRegMLApf2);
  const int64_t out_r = apf2(y_r, r1, kRegMRApf2);
  rev_out_l = static_cast<int32_t>(mul15(reg_s(kRegRevOutVolL), clamp16_64(out_l)));
  rev_out_r = static_cast<int32_t>(mul15(reg_s(kRegRevOutVolR), clamp16_64(out_r)));

  const uint32_t next = (rev_cur + 2) & 0x7FFFEu;
  rev_cur = next < w.base ? w.base : next;
}

}  // namespace spu
