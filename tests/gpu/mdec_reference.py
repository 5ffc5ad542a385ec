#!/usr/bin/python3
"""An independent reference for the MDEC.

A small encoder turns a synthetic picture into an MDEC stream with the
published JPEG zigzag order and quantisation tables (ITU T.81 Annex K), and a
floating-point decoder (orthonormal inverse DCT, BT.601 colour conversion)
decodes that stream. The emulated MDEC, reached through a small tool that
feeds its data port, must agree with the float reference within one step.

  mdec_reference.py check --tool PATH --work DIR
  mdec_reference.py guest-data --header FILE --reference FILE

Run it with Debian's /usr/bin/python3 (python3-numpy).
"""
import argparse
import os
import struct
import subprocess
import sys

import numpy as np

# Natural (row-major) index of each zigzag position.
ZIGZAG = [
    0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63]

# ITU T.81 Annex K, tables K.1 (luminance) and K.2 (chrominance), natural order.
JPEG_LUMA = [
    16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55,
    14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62,
    18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99]
JPEG_CHROMA = [
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99] + [99] * 32

QSCALE = 4
END = 0xFE00

# Orthonormal DCT basis: B[k, x] = c(k)/2 cos((2x + 1) k pi / 16).
_k = np.arange(8).reshape(8, 1)
_x = np.arange(8).reshape(1, 8)
BASIS = 0.5 * np.cos((2 * _x + 1) * _k * np.pi / 16)
BASIS[0, :] *= np.sqrt(0.5)


def zigzag_table(natural):
    return [natural[ZIGZAG[k]] for k in range(64)]


LUMA_ZZ = zigzag_table(JPEG_LUMA)
CHROMA_ZZ = zigzag_table(JPEG_CHROMA)


def scale_halfwords():
    """The transform matrix as the set-scale command takes it (row k, column x)."""
    m = np.rint(65536 * BASIS).astype(np.int64).reshape(64)
    return [int(v) & 0xFFFF for v in m]


def quant_halfwords():
    b = LUMA_ZZ + CHROMA_ZZ
    return [b[i] | b[i + 1] << 8 for i in range(0, 128, 2)]


def picture(width=32, height=32):
    """A smooth synthetic RGB picture (values well inside 0..255)."""
    y, x = np.mgrid[0:height, 0:width].astype(np.float64)
    r = 60 + 120 * x / (width - 1)
    g = 50 + 100 * y / (height - 1) + 25 * np.sin(x / 3.0)
    b = 150 - 60 * (x + y) / (width + height)
    disc = (x - width * 0.6) ** 2 + (y - height * 0.4) ** 2 < (width * 0.25) ** 2
    r[disc] = 200
    g[disc] = 80
    b[disc] = 70
    return np.stack([r, g, b], axis=-1)


def to_ycbcr(rgb):
    r, g, b = rgb[..., 0], rgb[..., 1], rgb[..., 2]
    y = 0.299 * r + 0.587 * g + 0.114 * b
    cb = (b - y) / 1.772
    cr = (r - y) / 1.402
    return y - 128, cb, cr


def clamp10(v):
    return max(-512, min(511, v))


ZIGZAG_AC = np.array(ZIGZAG[1:])


def encode_block(pixels, table):
    """8x8 level-shifted pixels -> the block's halfwords."""
    coef = (BASIS @ pixels @ BASIS.T).reshape(64)
    words = [QSCALE << 10 | (clamp10(int(round(coef[0] / table[0]))) & 0x3FF)]
    # The 63 AC levels at once (the same division and round-half-even as one
    # by one), then the runs of zeros between the ones that are not.
    levels = np.clip(np.rint(coef[ZIGZAG_AC] * 8 / (np.array(table[1:]) * QSCALE)), -512, 511)
    last = 0
    for k in np.flatnonzero(levels):
        words.append(int(k - last) << 10 | (int(levels[k]) & 0x3FF))
        last = k + 1
    words.append(END)
    return words


def macroblocks(width, height):
    """Macroblock origins in stream order: columns of macroblocks, top down."""
    return [(mx, my) for mx in range(0, width, 16) for my in range(0, height, 16)]


def encode_colour(rgb, chroma_table=CHROMA_ZZ):
    height, width, _ = rgb.shape
    y, cb, cr = to_ycbcr(rgb)
    cb2 = cb.reshape(height // 2, 2, width // 2, 2).mean(axis=(1, 3))
    cr2 = cr.reshape(height // 2, 2, width // 2, 2).mean(axis=(1, 3))
    out = []
    for mx, my in macroblocks(width, height):
        out += encode_block(cr2[my // 2:my // 2 + 8, mx // 2:mx // 2 + 8], chroma_table)
        out += encode_block(cb2[my // 2:my // 2 + 8, mx // 2:mx // 2 + 8], chroma_table)
        for oy, ox in ((0, 0), (0, 8), (8, 0), (8, 8)):
            out += encode_block(y[my + oy:my + oy + 8, mx + ox:mx + ox + 8], LUMA_ZZ)
    return out


def encode_mono(rgb):
    height, width, _ = rgb.shape
    y = to_ycbcr(rgb)[0]
    out = []
    for by in range(0, height, 8):
        for bx in range(0, width, 8):
            out += encode_block(y[by:by + 8, bx:bx + 8], LUMA_ZZ)
    return out


# ---- The float reference decoder ----

def sext10(h):
    return ((h & 0x3FF) ^ 0x200) - 0x200


def rounding(v):
    return 8 if v < 0 else (-8 if v > 0 else 0)


def decode_block(halfwords, pos, table):
    """The dequantisation rule of the device, then a float inverse DCT."""
    while pos < len(halfwords) and halfwords[pos] == END:
        pos += 1
    if pos >= len(halfwords):
        return None, pos
    coef = np.zeros(64)
    h = halfwords[pos]
    pos += 1
    qs = h >> 10
    v = sext10(h)
    c = v * table[0] * 16 + rounding(v) if table[0] else v * 32
    coef[0] = max(-16384, min(16383, c))
    k = 0
    while pos < len(halfwords):
        h = halfwords[pos]
        pos += 1
        if h == END:
            break
        k += (h >> 10) + 1
        if k > 63:
            break
        v = sext10(h)
        d = table[k] * qs
        c = ((v * d) >> 3) * 16 + rounding(v) if d else v * 32
        coef[ZIGZAG[k]] = max(-16384, min(16383, c))
        if k == 63:
            break
    pixels = BASIS.T @ (coef.reshape(8, 8) / 16.0) @ BASIS
    return np.clip(pixels, -128, 127), pos


def reference_colour(halfwords, width, height):
    """Float RGB (0..255) of the whole picture."""
    rgb = np.zeros((height, width, 3))
    pos = 0
    for mx, my in macroblocks(width, height):
        blocks = []
        for j in range(6):
            blk, pos = decode_block(halfwords, pos, CHROMA_ZZ if j < 2 else LUMA_ZZ)
            blocks.append(blk)
        cr = np.repeat(np.repeat(blocks[0], 2, axis=0), 2, axis=1)
        cb = np.repeat(np.repeat(blocks[1], 2, axis=0), 2, axis=1)
        y = np.block([[blocks[2], blocks[3]], [blocks[4], blocks[5]]])
        rgb[my:my + 16, mx:mx + 16] = bt601(y, cb, cr)
    return rgb


def colour_of_blocks(blocks):
    """Float BT.601 colour of one macroblock from its six 8x8 blocks."""
    cr = np.repeat(np.repeat(blocks[0], 2, axis=0), 2, axis=1)
    cb = np.repeat(np.repeat(blocks[1], 2, axis=0), 2, axis=1)
    y = np.block([[blocks[2], blocks[3]], [blocks[4], blocks[5]]])
    return bt601(y, cb, cr)


def bt601(y, cb, cr):
    r = y + 1.402 * cr
    g = y - 0.344136 * cb - 0.714136 * cr
    b = y + 1.772 * cb
    return np.clip(np.stack([r, g, b], axis=-1), -128, 127) + 128


def reference_mono(halfwords, count):
    pos = 0
    out = []
    for _ in range(count):
        blk, pos = decode_block(halfwords, pos, LUMA_ZZ)
        out.append(blk + 128)
    return out


# ---- Talking to the device ----

def words_of(halfwords):
    if len(halfwords) % 2:
        halfwords = halfwords + [END]
    return [halfwords[i] | halfwords[i + 1] << 16 for i in range(0, len(halfwords), 2)]


def setup_words(one_table=False):
    """The scale table and both quantisation tables, or only the luminance
    table (which the device then uses for colour blocks too)."""
    if one_table:
        quant = [0x40000000] + words_of(quant_halfwords()[:32])
    else:
        quant = [0x40000001] + words_of(quant_halfwords())
    return [0x60000000] + words_of(scale_halfwords()) + quant


def decode_command(halfwords, bits):
    params = words_of(halfwords)
    return [0x20000000 | bits | len(params)] + params


def run_tool(tool, work, name, words):
    src = os.path.join(work, name + ".in")
    dst = os.path.join(work, name + ".out")
    with open(src, "wb") as f:
        f.write(struct.pack("<%dI" % len(words), *words))
    subprocess.run([tool, src, dst], check=True)
    with open(dst, "rb") as f:
        return np.frombuffer(f.read(), dtype=np.uint8)


def five(c):
    return np.minimum(31, np.floor((c + 4) / 8))


def check(args):
    os.makedirs(args.work, exist_ok=True)
    rgb = picture()
    height, width, _ = rgb.shape
    failures = []

    def compare(label, got, want, limit=1):
        worst = float(np.max(np.abs(got.astype(np.float64) - want)))
        print("%-22s max difference %.3f (limit %d)" % (label, worst, limit))
        if worst > limit:
            failures.append(label)

    colour = encode_colour(rgb)
    ref = reference_colour(colour, width, height)
    # End to end, the fixed-point colour constants add up to one more step.
    for label, bits in (("24-bit", 0x10000000), ("24-bit signed", 0x14000000)):
        out = run_tool(args.tool, args.work, "c24_%x" % bits, setup_words() + decode_command(colour, bits))
        if out.size != width * height * 3:
            failures.append(label + " size")
            continue
        got = np.zeros((height, width, 3))
        for i, (mx, my) in enumerate(macroblocks(width, height)):
            mb = out[i * 768:(i + 1) * 768].reshape(16, 16, 3).astype(np.int64)
            if bits & 0x04000000:
                mb ^= 0x80
            got[my:my + 16, mx:mx + 16] = mb
        compare(label, got, np.rint(ref), 2)

    out = run_tool(args.tool, args.work, "c15", setup_words() + decode_command(colour, 0x18000000))
    px = out.view("<u2").astype(np.int64)
    if px.size != width * height:
        failures.append("15-bit size")
    else:
        got = np.zeros((height, width, 3))
        for i, (mx, my) in enumerate(macroblocks(width, height)):
            mb = px[i * 256:(i + 1) * 256].reshape(16, 16)
            got[my:my + 16, mx:mx + 16] = np.stack([mb & 31, mb >> 5 & 31, mb >> 10 & 31], axis=-1)
        compare("15-bit", got, five(np.rint(ref)))

    # The colour stage on its own: the device's own blocks (a signed 8-bit
    # decode of the same stream, one table for all blocks) through float
    # BT.601 against its 24-bit output.
    same = encode_colour(rgb, LUMA_ZZ)
    raw = run_tool(args.tool, args.work, "c_blocks",
                   setup_words(True) + decode_command(same, 0x0C000000)).view(np.int8)
    out = run_tool(args.tool, args.work, "c_same", setup_words(True) + decode_command(same, 0x10000000))
    count = len(macroblocks(width, height))
    if raw.size != count * 6 * 64 or out.size != count * 768:
        failures.append("colour stage size")
    else:
        want = []
        for i in range(count):
            blocks = [raw[(i * 6 + j) * 64:(i * 6 + j + 1) * 64].reshape(8, 8).astype(np.float64)
                      for j in range(6)]
            want.append(np.rint(colour_of_blocks(blocks)))
        compare("colour stage", out.reshape(count, 16, 16, 3), np.array(want))

    mono = encode_mono(rgb)
    blocks = (width // 8) * (height // 8)
    ref_blocks = reference_mono(mono, blocks)
    out = run_tool(args.tool, args.work, "m8", setup_words() + decode_command(mono, 0x08000000))
    if out.size != blocks * 64:
        failures.append("8-bit size")
    else:
        compare("8-bit blocks", out.reshape(blocks, 8, 8), np.rint(np.array(ref_blocks)))

    if failures:
        print("MDEC differs from the float reference: " + ", ".join(failures))
        return 1
    print("MDEC agrees with the float reference")
    return 0


def guest_data(args):
    """The stream for a guest program and the picture it must show (15-bit)."""
    rgb = picture()
    height, width, _ = rgb.shape
    colour = encode_colour(rgb)
    ref = five(np.rint(reference_colour(colour, width, height))).astype(np.int64)

    def c_array(name, words):
        body = ",\n".join("  " + ", ".join("0x%08Xu" % w for w in words[i:i + 6])
                          for i in range(0, len(words), 6))
        return "static const unsigned int %s[%d] = {\n%s\n};\n" % (name, len(words), body)

    with open(args.header, "w") as f:
        f.write("/* Generated by mdec_reference.py: an MDEC stream of a %dx%d picture. */\n"
                % (width, height))
        f.write("#define MDEC_PICTURE_WIDTH %d\n#define MDEC_PICTURE_HEIGHT %d\n" % (width, height))
        f.write(c_array("mdec_setup_words", setup_words()))
        f.write(c_array("mdec_decode_words", decode_command(colour, 0x18000000)))
    with open(args.reference, "w") as f:
        f.write("%d %d\n" % (width, height))
        for y in range(height):
            f.write(" ".join("%d,%d,%d" % tuple(ref[y, x]) for x in range(width)) + "\n")
    return 0


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="cmd", required=True)
    c = sub.add_parser("check")
    c.add_argument("--tool", required=True)
    c.add_argument("--work", required=True)
    g = sub.add_parser("guest-data")
    g.add_argument("--header", required=True)
    g.add_argument("--reference", required=True)
    args = p.parse_args()
    return check(args) if args.cmd == "check" else guest_data(args)


if __name__ == "__main__":
    sys.exit(main())
