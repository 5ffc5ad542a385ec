#!/usr/bin/env python3
"""An independent model of the SPU's mix of CD audio with the reverb, written
from the reverb's description (not from the C++ code): CD input at the CD
volume, the capture buffers, the reverb at half rate with its averaged input
and blended output, and the main volume. Voices are silent and the sound RAM
interrupt is off in the configurations it checks.

    reverb_model.py CASE_FILE

CASE_FILE (little-endian): "RVB1", frame count N (u32), the 256 register
words at the start (u16 each), the reverb's current address (u32), the
512 KiB of sound RAM, N CD frames (left, right i16) and the N frames the SPU
produced. Prints "match N" and exits 0 when every frame agrees; otherwise
prints the first difference and exits 1.
"""
import struct
import sys

RAM_BYTES = 0x80000


def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def clamp16(v):
    return -0x8000 if v < -0x8000 else (0x7FFF if v > 0x7FFF else v)


def mul15(a, b):
    # Arithmetic shift right of the exact product (Python ints floor).
    return (a * b) >> 15


class Model:
    def __init__(self, regs, rev_cur, ram):
        self.regs = regs
        self.ram = bytearray(ram)
        self.rev_cur = rev_cur
        self.phase = 0
        self.hold = [0, 0]
        self.out = [0, 0]
        self.capture_pos = 0

    def reg(self, addr):
        return self.regs[(addr - 0x1F801C00) // 2]

    def sreg(self, addr):
        return s16(self.reg(addr))

    # Work-area access: register value r in 8-byte units, byte adjustment.
    def address(self, r, adjust):
        base = self.reg(0x1F801DA2) * 8
        size = RAM_BYTES - base
        off = (self.rev_cur - base + r * 8 + adjust) % size
        return (off + base) & 0x7FFFE

    def rd(self, r, adjust=0):
        a = self.address(r, adjust)
        return s16(self.ram[a] | self.ram[a + 1] << 8)

    def wr(self, r, value, adjust=0):
        if not self.write_enable:
            return
        a = self.address(r, adjust)
        v = clamp16(value) & 0xFFFF
        self.ram[a] = v & 0xFF
        self.ram[a + 1] = v >> 8

    def step(self, in_l, in_r):
        R = self.reg
        S = self.sreg
        W = S(0x1F801DCE)
        I = S(0x1F801DC4)
        lin = mul15(S(0x1F801DFC), in_l)
        rin = mul15(S(0x1F801DFE), in_r)
        # Same-side and cross-side reflections, in this order.
        for m, d, x in ((0x1F801DD4, 0x1F801DE0, lin), (0x1F801DD6, 0x1F801DE2, rin),
                        (0x1F801DE4, 0x1F801DF2, lin), (0x1F801DE6, 0x1F801DF0, rin)):
            p = self.rd(R(m), -2)
            dv = self.rd(R(d))
            self.wr(R(m), p + mul15(mul15(dv, W) + x - p, I))
        combs_l = [self.rd(R(a)) for a in (0x1F801DD8, 0x1F801DDC, 0x1F801DE8, 0x1F801DEC)]
        combs_r = [self.rd(R(a)) for a in (0x1F801DDA, 0x1F801DDE, 0x1F801DEA, 0x1F801DEE)]
        vcomb = [S(0x1F801DC6), S(0x1F801DC8), S(0x1F801DCA), S(0x1F801DCC)]
        vapf1 = S(0x1F801DD0)
        vapf2 = S(0x1F801DD2)
        d1 = -R(0x1F801DC0) * 8
        d2 = -R(0x1F801DC2) * 8
        # All-pass 1: left, then right.
        x = self.rd(R(0x1F801DF4), d1)
        l1 = sum(mul15(c, v) for c, v in zip(combs_l, vcomb)) - mul15(x, vapf1)
        self.wr(R(0x1F801DF4), l1)
        l1 = clamp16(l1)
        y = self.rd(R(0x1F801DF4), d1)
        x = self.rd(R(0x1F801DF6), d1)
        r1 = sum(mul15(c, v) for c, v in zip(combs_r, vcomb)) - mul15(x, vapf1)
        self.wr(R(0x1F801DF6), r1)
        r1 = clamp16(r1)
        y2 = self.rd(R(0x1F801DF6), d1)
        # All-pass 2 and the outputs.
        z = self.rd(R(0x1F801DF8), d2)
        l2 = y + mul15(l1, vapf1) - mul15(z, vapf2)
        self.wr(R(0x1F801DF8), l2)
        l2 = clamp16(l2)
        lout = mul15(l2, vapf2) + self.rd(R(0x1F801DF8), d2)
        z = self.rd(R(0x1F801DFA), d2)
        r2 = y2 + mul15(r1, vapf1) - mul15(z, vapf2)
        self.wr(R(0x1F801DFA), r2)
        r2 = clamp16(r2)
        rout = mul15(r2, vapf2) + self.rd(R(0x1F801DFA), d2)
        self.out = [mul15(S(0x1F801D84), clamp16(lout)), mul15(S(0x1F801D86), clamp16(rout))]
        base = R(0x1F801DA2) * 8
        self.rev_cur = max(base, (self.rev_cur + 2) & 0x7FFFE)

    def frame(self, cd_l, cd_r):
        cnt = self.reg(0x1F801DAA)
        self.write_enable = bool(cnt & 0x80)
        dry = [0, 0]
        rin = [0, 0]
        if cnt & 1:
            dry = [mul15(cd_l, self.sreg(0x1F801DB0)), mul15(cd_r, self.sreg(0x1F801DB2))]
            if cnt & 4:
                rin = list(dry)
        # The capture buffers: raw CD, silent voices 1 and 3.
        for base, v in ((0x0000, cd_l), (0x0400, cd_r), (0x0800, 0), (0x0C00, 0)):
            a = base + self.capture_pos
            self.ram[a] = v & 0xFF
            self.ram[a + 1] = (v & 0xFFFF) >> 8
        self.capture_pos = (self.capture_pos + 2) & 0x3FF
        if self.phase == 0:
            self.hold = list(rin)
            self.phase = 1
            rev = list(self.out)
        else:
            prev = list(self.out)
            self.step(clamp16((self.hold[0] + rin[0]) >> 1), clamp16((self.hold[1] + rin[1]) >> 1))
            self.phase = 0
            rev = [(prev[0] + self.out[0]) >> 1, (prev[1] + self.out[1]) >> 1]
        main = [s16(self.reg(0x1F801D80) << 1), s16(self.reg(0x1F801D82) << 1)]
        out = []
        for c in range(2):
            v = mul15(clamp16(dry[c] + rev[c]), main[c])
            out.append(0x7FFF if v == 0x8000 else v)
        return out


def main(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RVB1":
        print("bad case file")
        return 2
    n, = struct.unpack_from("<I", data, 4)
    off = 8
    regs = list(struct.unpack_from("<256H", data, off))
    off += 512
    rev_cur, = struct.unpack_from("<I", data, off)
    off += 4
    ram = data[off:off + RAM_BYTES]
    off += RAM_BYTES
    cd = struct.unpack_from("<%dh" % (2 * n), data, off)
    off += 4 * n
    spu = struct.unpack_from("<%dh" % (2 * n), data, off)
    model = Model(regs, rev_cur, ram)
    for i in range(n):
        want = model.frame(cd[2 * i], cd[2 * i + 1])
        got = [spu[2 * i], spu[2 * i + 1]]
        if want != got:
            print("frame %d: model %s, spu %s" % (i, want, got))
            return 1
    print("match %d" % n)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
