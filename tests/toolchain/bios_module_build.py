#!/usr/bin/env python3
"""Builds a BIOS module: a shared object holding the BIOS back end for one of
the known retail images, made from the player's own image.

Our builder stands in for the product's translator: it reads the image,
writes the image record (CRC-32, size, model name, SHA-256, the anchors of the
high-level BIOS support from the image's BIOS profile <STEM>.toml beside this
script), joins it with the back end's C source (kestralon-bios in the
toolchain folder) and compiles that with gcc or tcc into a temporary file
beside --out, checks the result and renames it onto --out.

The run-time reads the progress lines it prints:
  dump:  emit:  compile:  self-check:  PSX_BIOS_MODULE_PUBLISHED
Exit status 0 when the module was published, 3 when the build failed (the
reason is printed), 2 for a wrong command line.
"""
import argparse
import ctypes
import hashlib
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import tomllib
import zlib

IMAGE_SIZE = 0x80000
MODULE_ABI_TAG = 3
CODEGEN_HASH = 0x68AD6057
ARCH_ABI = "linux-x64"

# The images this builder can translate: stem -> (model name, CRC-32).
KNOWN_IMAGES = {
    "SCPH1001": ("SCPH-1001", 0x37157331),
    "SCPH5500": ("SCPH-5500", 0xFF3EEB8C),
    "SCPH5501": ("SCPH-5501", 0x8D8CB7E4),
    "SCPH5552": ("SCPH-5552", 0xD786F0B9),
}


class BuildError(Exception):
    pass


def say(text):
    print(text, flush=True)


def parse_hex(text, field):
    """A hexadecimal text as the run-time's profile reader takes it: blanks,
    a sign and a 0x prefix accepted, trailing text ignored."""
    s = text.lstrip(" \t\n\v\f\r")
    negative = s[:1] == "-"
    if s[:1] in "+-" and s:
        s = s[1:]
    if s[:2].lower() == "0x" and len(s) > 2 and s[2] in "0123456789abcdefABCDEF":
        s = s[2:]
    digits = ""
    for c in s:
        if c not in "0123456789abcdefABCDEF":
            break
        digits += c
    if not digits or int(digits, 16) >= 1 << 64:
        raise BuildError(f"config field '{field}': expected hex string, got '{text}' (stoul)")
    value = int(digits, 16)
    if negative:
        value = (-value) & 0xFFFFFFFFFFFFFFFF
    return value & 0xFFFFFFFF


def read_image(path):
    """The image's bytes: a regular file of exactly the image size, opened
    without blocking (a FIFO or device under the name is refused)."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as e:
        raise BuildError(f"cannot open the BIOS image: {e.strerror}")
    try:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            raise BuildError("the BIOS image is not a regular file")
        if st.st_size != IMAGE_SIZE:
            raise BuildError(f"the BIOS image is {st.st_size} bytes, not {IMAGE_SIZE}")
        data = b""
        while len(data) <= IMAGE_SIZE:
            chunk = os.read(fd, IMAGE_SIZE + 1 - len(data))
            if not chunk:
                break
            data += chunk
    finally:
        os.close(fd)
    if len(data) != IMAGE_SIZE:
        raise BuildError(f"the BIOS image changed while it was read ({len(data)} bytes)")
    return data


def read_anchors(profile_path):
    """shell_entry_phys and deliver_event_ret of [recompiler.runtime_exports]
    (0 when absent); (0, 0) without a profile."""
    try:
        with open(profile_path, "rb") as f:
            doc = tomllib.load(f)
    except FileNotFoundError:
        return None
    except (OSError, tomllib.TOMLDecodeError, UnicodeDecodeError) as e:
        raise BuildError(f"BIOS profile {profile_path}: {e}")
    if "runtime" in doc:
        raise BuildError(f"BIOS profile {profile_path}: a BIOS profile has no [runtime] block")
    exports = doc.get("recompiler", {}).get("runtime_exports", {})
    if not isinstance(exports, dict):
        raise BuildError(f"BIOS profile {profile_path}: [recompiler.runtime_exports] is not a table")
    anchors = []
    for key in ("shell_entry_phys", "deliver_event_ret"):
        value = exports.get(key, "0")
        if not isinstance(value, str):
            raise BuildError(f"BIOS profile {profile_path}: runtime_exports.{key} is not a string")
        anchors.append(parse_hex(value, f"runtime_exports.{key}"))
    return tuple(anchors)


def emit_source(backend_source, stem, image, anchors):
    model, crc = KNOWN_IMAGES[stem]
    words = sum(int.from_bytes(image[i:i + 4], "little") for i in range(0, len(image), 4)) & 0xFFFFFFFF
    sha = hashlib.sha256(image).hexdigest()
    shell, deliver = anchors
    header = (
        f"/* BIOS module for {model}, emitted by bios_module_build.py. */\n"
        "#define KTB_MODULE 1\n"
        f"#define KTB_MODULE_SHELL_ENTRY 0x{shell:08X}u\n"
        f"#define KTB_MODULE_DELIVER_EVENT_RET 0x{deliver:08X}u\n"
        f"#define KTB_MODULE_SIZE 0x{IMAGE_SIZE:X}u\n"
        f"#define KTB_MODULE_CRC32 0x{crc:08X}u\n"
        f"#define KTB_MODULE_WORDSUM 0x{words:08X}u\n"
        f"#define KTB_MODULE_SHA256 \"{sha}\"\n"
        f"#define KTB_MODULE_IMAGE_ID \"{model}\"\n"
        "#line 1 \"kestralon-bios\"\n"
    )
    return header + backend_source, words, sha


def compile_command(args, source, output):
    if args.compiler == "gcc":
        gcc = args.gcc or shutil.which("gcc")
        if not gcc:
            raise BuildError("no gcc (give --gcc or put gcc on the search path)")
        return [gcc, "-shared", "-fPIC", "-O2", "-fvisibility=hidden", "-Wl,--as-needed", "-o", output, source]
    if not args.tcc:
        raise BuildError("--compiler tcc needs --tcc")
    return [args.tcc, "-shared", "-o", output, source]


class Image(ctypes.Structure):
    _fields_ = [("kbless_ram_lo", ctypes.c_uint32), ("kbless_ram_hi", ctypes.c_uint32),
                ("kbless_rom_off", ctypes.c_uint32), ("shell_entry_phys", ctypes.c_uint32),
                ("deliver_event_ret", ctypes.c_uint32), ("size", ctypes.c_uint32),
                ("crc32", ctypes.c_uint32), ("image_wordsum", ctypes.c_uint32),
                ("sha256", ctypes.c_char_p), ("image_id", ctypes.c_char_p), ("bundled", ctypes.c_uint32)]


class Backend(ctypes.Structure):
    _fields_ = [("image", ctypes.POINTER(Image)), ("dispatch", ctypes.c_void_p),
                ("dispatch_call", ctypes.c_void_p)]


def self_check(path, stem, words, sha, anchors):
    """Loads the freshly compiled module and checks its exports and its
    image record against what was emitted."""
    model, crc = KNOWN_IMAGES[stem]
    try:
        lib = ctypes.CDLL(os.path.abspath(path), mode=os.RTLD_LOCAL | os.RTLD_NOW)
    except OSError as e:
        raise BuildError(f"the built module does not load: {e}")
    try:
        abi = lib.psx_bios_module_abi
        codegen = lib.psx_bios_module_codegen_hash
        lib.psx_bios_module_init  # noqa: B018 (must exist)
        backend = lib.psx_bios_module_backend
    except AttributeError as e:
        raise BuildError(f"the built module lacks an export: {e}")
    abi.restype = ctypes.c_uint32
    codegen.restype = ctypes.c_uint32
    backend.restype = ctypes.POINTER(Backend)
    if abi() != MODULE_ABI_TAG or codegen() != CODEGEN_HASH:
        raise BuildError(f"the built module has tag {abi():08x} and hash {codegen():08x}")
    b = backend()
    if not b or not b.contents.image or not b.contents.dispatch or not b.contents.dispatch_call:
        raise BuildError("the built module's descriptor is incomplete")
    im = b.contents.image.contents
    got = (im.size, im.crc32, im.image_wordsum, im.sha256, im.image_id, im.bundled,
           im.shell_entry_phys, im.deliver_event_ret)
    want = (IMAGE_SIZE, crc, words, sha.encode(), model.encode(), 0, anchors[0], anchors[1])
    if got != want:
        raise BuildError(f"the built module's image record is {got}, expected {want}")
    return model, crc


def build(args):
    if args.stem not in KNOWN_IMAGES:
        raise BuildError(f"no profile for stem {args.stem}")
    if args.flavor != 0:
        raise BuildError(f"flavor {args.flavor} is not built (only 0)")
    if args.arch_abi != ARCH_ABI:
        raise BuildError(f"architecture {args.arch_abi} is not built (only {ARCH_ABI})")
    model, want_crc = KNOWN_IMAGES[args.stem]

    image = read_image(args.dump)
    crc = zlib.crc32(image) & 0xFFFFFFFF
    say(f"dump: {args.dump}: {len(image)} bytes, CRC {crc:08X}")
    if crc != want_crc:
        raise BuildError(f"the image's CRC {crc:08X} is not {model}'s ({want_crc:08X})")

    here = os.path.dirname(os.path.abspath(__file__))
    profile = os.path.join(here, f"{args.stem}.toml")
    anchors = read_anchors(profile)
    if anchors is None:
        say(f"emit: no BIOS profile {args.stem}.toml; the image gets no boot-shell or event anchors")
        anchors = (0, 0)
    backend_path = os.path.join(args.toolchain, "kestralon-bios")
    try:
        with open(backend_path, encoding="utf-8") as f:
            backend_source = f.read()
    except OSError as e:
        raise BuildError(f"cannot read the back end's source {backend_path}: {e.strerror}")
    source, words, sha = emit_source(backend_source, args.stem, image, anchors)
    say(f"emit: {model} image record (shell entry {anchors[0]:08X}, DeliverEvent return {anchors[1]:08X}, "
        f"SHA-256 {sha})")

    out = os.path.abspath(args.out)
    out_dir = os.path.dirname(out)
    work = tempfile.mkdtemp(prefix="kestralon-bios-build-")
    fd, temp_out = tempfile.mkstemp(dir=out_dir, prefix=f".{os.path.basename(out)}.", suffix=".tmp")
    os.close(fd)
    published = False
    try:
        source_path = os.path.join(work, f"{args.stem}_backend.c")
        with open(source_path, "w", encoding="utf-8") as f:
            f.write(source)
        cmd = compile_command(args, source_path, temp_out)
        say(f"compile: {args.compiler}: {os.path.basename(source_path)} -> {os.path.basename(out)}")
        sys.stdout.flush()
        done = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=sys.stderr)
        if done.returncode != 0:
            raise BuildError(f"{args.compiler} exited {done.returncode}")
        self_check(temp_out, args.stem, words, sha, anchors)
        say(f"self-check: exports, ABI tag {MODULE_ABI_TAG}, codegen hash {CODEGEN_HASH:08x} and the "
            f"{model} image record are as emitted")
        os.chmod(temp_out, 0o755)
        os.replace(temp_out, out)
        published = True
        say(f"PSX_BIOS_MODULE_PUBLISHED {out}")
    finally:
        if not published:
            try:
                os.unlink(temp_out)
            except OSError:
                pass
        shutil.rmtree(work, ignore_errors=True)


def main():
    sys.stdout.reconfigure(errors="backslashreplace")
    sys.stderr.reconfigure(errors="backslashreplace")
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--dump", required=True, help="the BIOS image file")
    ap.add_argument("--toolchain", required=True, help="the toolchain folder (holds kestralon-bios)")
    ap.add_argument("--stem", required=True, help="the image's stem, e.g. SCPH1001")
    ap.add_argument("--out", required=True, help="the module file to publish")
    ap.add_argument("--flavor", type=int, default=0)
    ap.add_argument("--arch-abi", default=ARCH_ABI)
    ap.add_argument("--compiler", choices=("gcc", "tcc"), required=True)
    ap.add_argument("--gcc", help="the gcc to use (default: gcc on the search path)")
    ap.add_argument("--tcc", help="the tcc to use")
    args = ap.parse_args()
    try:
        build(args)
    except BuildError as e:
        print(f"bios_module_build: {e}", file=sys.stderr, flush=True)
        return 3
    except OSError as e:
        print(f"bios_module_build: {e}", file=sys.stderr, flush=True)
        return 3
    return 0


if __name__ == "__main__":
    sys.exit(main())
