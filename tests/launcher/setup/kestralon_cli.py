#!/usr/bin/env python3
"""kestralon_cli.py: our stand-in for the external generator the first-run
setup drives. It lives in <project>/kestralon/ beside the SDK (sdk/).

  kestralon_cli.py generate --project-root R --config GAME_TOML --disc DISC
                   [--bios BIOS --bios-stem SCPH1001] --gen-marker NAME [--json-progress]
  kestralon_cli.py rebuild --project-root R --config GAME_TOML --build-dir B --target T
                   --exe-basename N [--disc DISC]
                   (--no-pgo --prune-after build-intermediates | --force-pgo --pgo-video |
                    --diagnostic-only --diagnostic-dir D) [--json-progress]
  kestralon_cli.py diagnostics --project-root R

generate checks that the disc is the one the game configuration names (the
serial in its early metadata and the SHA-256 of its data file; exit status 3
otherwise), runs the SDK's program headless on it for a short while with
overlay capture on, and translates the captured boot executable with the
SDK's translator into generated/<NAME> (the first unit; further units beside
it, listed in generated/overlay_units.txt). With --bios it writes the BIOS
back end for that image into kestralon/generated/SCPH1001_full.c and
SCPH1001_dispatch.c; without, it removes them.

rebuild links the product <B>/<N> from the SDK's libraries and the generated
code with the toolchain's cmake, clang and lld (ninja from the system), puts
the open BIOS image beside it (bios/openbios.bin), the program's bundled mod
packages (mods/bundled/) with kestmod, which works on them, the overlay
toolchain (overlay_toolchain/), and the translated game code into its overlay
cache. Its profile-guided form builds instrumented,
runs the product on the disc and rebuilds with the profile (llvm-profdata-14).

Progress is printed as compact JSON lines: {"event":"phase",...},
{"event":"log",...}, {"event":"error",...}, {"event":"result",...}. Every
program is started from an argument vector, never through a shell.
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import tomllib
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SDK = os.path.join(HERE, "sdk")

BIOS_SIZE = 524288
KNOWN_BIOS = {"SCPH1001": ("SCPH-1001", 0x37157331)}
CAPTURE_FRAMES = 600
EARLY_BYTES = 16 * 1024 * 1024


class Refused(Exception):
    pass


class Failed(Exception):
    pass


def emit(event, **fields):
    print(json.dumps(dict(event=event, **fields), separators=(",", ":")), flush=True)


def phase(name, pct, message):
    emit("phase", phase=name, pct=round(pct, 3), message=message)


def log(message):
    emit("log", message=message)


def run(argv, cwd=None, env=None, timeout=1800, progress=None):
    """Runs a program from its argument vector; its output comes back as log
    lines (and, through `progress`, as fractions)."""
    proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, errors="replace")
    tail = []
    for line in proc.stdout:
        line = line.rstrip("\n")
        tail = (tail + [line])[-20:]
        if progress:
            progress(line)
    try:
        status = proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        raise Failed("%s did not finish in time" % os.path.basename(argv[0]))
    if status != 0:
        for line in tail:
            log(line)
        raise Failed("%s exited %d" % (os.path.basename(argv[0]), status))
    return tail


def regular_file(path, what):
    if not os.path.isfile(path):
        raise Failed("%s %s is not a file" % (what, path))
    return path


# ---- The disc -------------------------------------------------------------------------------------

def data_file(disc):
    """The data track's file: the first FILE of a cue sheet, else the image."""
    regular_file(disc, "disc image")
    if not disc.lower().endswith(".cue"):
        return disc
    if os.path.getsize(disc) > 1024 * 1024:
        raise Refused("the cue sheet is too large")
    with open(disc, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = re.match(r'\s*FILE\s+"([^"]+)"', line, re.IGNORECASE) or re.match(r"\s*FILE\s+(\S+)", line, re.I)
            if m:
                name = m.group(1)
                path = os.path.join(os.path.dirname(os.path.abspath(disc)), os.path.basename(name))
                return regular_file(path, "track file")
    raise Refused("the cue sheet names no file")


def check_disc(disc, game):
    serial = game.get("id", "")
    digests = game.get("required_disc_sha256", [])
    path = data_file(disc)
    sha = hashlib.sha256()
    early = b""
    with open(path, "rb") as f:
        while True:
            chunk = f.read(1 << 20)
            if not chunk:
                break
            if len(early) < EARLY_BYTES:
                early += chunk[:EARLY_BYTES - len(early)]
            sha.update(chunk)
    digest = sha.hexdigest()
    if digests and digest not in digests:
        raise Refused("the disc's data (SHA-256 %s) is not the dump this project names" % digest)
    if serial:
        # The serial as a disc spells it: in its volume identifier, its boot
        # file's name (ABCD_123.45) or its metadata.
        plain = serial.replace("-", "_")
        forms = {serial, plain, serial.replace("-", ""), plain[:8] + "." + plain[8:] if len(plain) == 10 else plain}
        if not any(form.encode() in early for form in forms):
            raise Refused("the disc does not carry the serial %s" % serial)
    return digest


# ---- generate ------------------------------------------------------------------------------------

def capture_and_translate(args, game_toml, work):
    """The boot executable captured in a short headless run, then translated."""
    runner = regular_file(os.path.join(SDK, "bin", "kestralon-capture"), "capture runner")
    openbios = regular_file(os.path.join(SDK, "openbios.bin"), "open BIOS image")
    store = os.path.join(work, "captures.json")
    # The program writes its captures when its periodic capture is armed,
    # which it is while an automatic-compile command is set: "true" stands
    # for one that compiles nothing.
    env = dict(os.environ, PSX_OVERLAY_CAPTURES=store, PSX_OVERLAY_AUTOCOMPILE_CMD="true",
               PSX_EXIT_AFTER_FRAMES=str(CAPTURE_FRAMES), KESTRALON_NO_FORWARD="1", PSX_HEADLESS="1")
    for name in list(env):
        if name.startswith("PSX_DEBUG") or name in ("APPIMAGE", "PSX_OVERLAY_AUTOCOMPILE_OFF"):
            del env[name]
    os.makedirs(os.path.join(work, "data"))
    run([runner, "--headless", "--no-launcher", "--game", game_toml, "--bios", openbios, "--disc",
         os.path.abspath(args.disc), "--data-dir", os.path.join(work, "data")], cwd=work, env=env, timeout=600)
    if not os.path.isfile(store):
        raise Failed("the capture run recorded no code")
    phase("translate", 0.6, "Translating the captured code")
    units_dir = os.path.join(work, "units")
    os.makedirs(units_dir)
    out = run([regular_file(os.path.join(SDK, "bin", "kestralon-game"), "translator"), "--captures", store,
               "--game-toml", game_toml, "--out-dir", os.path.join(work, "cache"), "--compiler", "gcc",
               "--work", units_dir], timeout=600)
    tag, units = None, []
    for line in out:
        if line.startswith("TAG "):
            tag = os.path.relpath(line[4:], os.path.join(work, "cache"))
        elif line.startswith("UNIT "):
            _, name, segment, folder, _funcs = line.split(" ", 4)
            units.append((name, segment, folder))
    if not tag or not units:
        raise Failed("the translator produced no code")
    return tag, units, units_dir


def write_game_sources(root, marker, tag, units, units_dir):
    generated = os.path.join(root, "generated")
    fresh = tempfile.mkdtemp(prefix=".generated.", dir=root)
    listing = []
    for i, (name, segment, folder) in enumerate(units):
        c_name = marker if i == 0 else marker.replace("_dispatch.c", "_unit%d.c" % i)
        shutil.copyfile(os.path.join(units_dir, "%s.%s.c" % (name, segment)), os.path.join(fresh, c_name))
        shutil.copyfile(os.path.join(units_dir, "%s.%s.ranges" % (name, segment)),
                        os.path.join(fresh, name + ".ranges"))
        listing.append("%s %s %s" % (c_name, name, folder))
    with open(os.path.join(fresh, "overlay_units.txt"), "w") as f:
        f.write("".join(line.split(" ", 2)[0] + " " + line.split(" ", 2)[1] + "\n" for line in listing))
    with open(os.path.join(fresh, "overlay_cache.txt"), "w") as f:
        f.write(tag + "\n" + "".join(line + "\n" for line in listing))
    # The new sources replace the old ones whole.
    old = None
    if os.path.isdir(generated):
        old = generated + ".old"
        shutil.rmtree(old, ignore_errors=True)
        os.rename(generated, old)
    os.rename(fresh, generated)
    os.chmod(generated, 0o755)
    if old:
        shutil.rmtree(old, ignore_errors=True)


def write_bios_sources(root, bios, stem):
    folder = os.path.join(root, "kestralon", "generated")
    os.makedirs(folder, exist_ok=True)
    full, dispatch = os.path.join(folder, stem + "_full.c"), os.path.join(folder, stem + "_dispatch.c")
    if not bios:
        for p in (full, dispatch):
            if os.path.exists(p):
                os.unlink(p)
        return
    if stem not in KNOWN_BIOS:
        raise Failed("no BIOS profile for %s" % stem)
    model, crc = KNOWN_BIOS[stem]
    regular_file(bios, "BIOS image")
    if os.path.getsize(bios) != BIOS_SIZE:
        raise Failed("the BIOS image is not %d bytes" % BIOS_SIZE)
    with open(bios, "rb") as f:
        image = f.read(BIOS_SIZE + 1)
    if len(image) != BIOS_SIZE or zlib.crc32(image) & 0xFFFFFFFF != crc:
        raise Failed("the BIOS image is not %s" % model)
    words = sum(int.from_bytes(image[i:i + 4], "little") for i in range(0, BIOS_SIZE, 4)) & 0xFFFFFFFF
    anchors = [0, 0]
    profile = os.path.join(SDK, stem + ".toml")
    if os.path.isfile(profile):
        with open(profile, "rb") as f:
            exports = tomllib.load(f).get("recompiler", {}).get("runtime_exports", {})
        anchors = [int(str(exports.get(k, "0")), 16) & 0xFFFFFFFF for k in ("shell_entry_phys", "deliver_event_ret")]
    with open(os.path.join(SDK, "kestralon-bios"), encoding="utf-8") as f:
        backend = f.read()
    header = (
        "/* %s back end, generated from the player's BIOS image. */\n" % model +
        "#define KTB_MODULE 1\n"
        "#define KTB_MODULE_SHELL_ENTRY 0x%08Xu\n" % anchors[0] +
        "#define KTB_MODULE_DELIVER_EVENT_RET 0x%08Xu\n" % anchors[1] +
        "#define KTB_MODULE_SIZE 0x%Xu\n" % BIOS_SIZE +
        "#define KTB_MODULE_CRC32 0x%08Xu\n" % crc +
        "#define KTB_MODULE_WORDSUM 0x%08Xu\n" % words +
        "#define KTB_MODULE_SHA256 \"%s\"\n" % hashlib.sha256(image).hexdigest() +
        "#define KTB_MODULE_IMAGE_ID \"%s\"\n" % model +
        "".join("#define psx_bios_module_%s %s_psx_bios_module_%s\n" % (n, stem, n)
                for n in ("abi", "codegen_hash", "init", "backend")) +
        "#line 1 \"kestralon-bios\"\n")
    glue = (
        "/* %s back end: the entry points the product links. */\n" % model +
        "#include \"core/psx_abi.h\"\n\n"
        "const PsxBiosBackend* %s_psx_bios_module_backend(void);\n" % stem +
        "int %s_psx_bios_module_init(PsxOverlayCallbacks* callbacks, const PsxBiosModuleHost* host);\n\n" % stem +
        "const PsxBiosBackend* %s_psx_bios_backend(void) { return %s_psx_bios_module_backend(); }\n" % (stem, stem) +
        "int %s_psx_bios_backend_init(PsxOverlayCallbacks* callbacks, const PsxBiosModuleHost* host) {\n" % stem +
        "  return %s_psx_bios_module_init(callbacks, host);\n}\n" % stem)
    for path, text in ((full, header + backend), (dispatch, glue)):
        tmp = path + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(tmp, path)


def generate(args):
    root = os.path.abspath(args.project_root)
    with open(args.config, "rb") as f:
        game = tomllib.load(f).get("game", {})
    phase("verify", 0.05, "Checking the disc")
    try:
        digest = check_disc(args.disc, game)
    except (Refused, Failed) as e:
        emit("error", message="Disc verification failed: %s" % e, refused_given_disc=True)
        return 3
    log("disc data SHA-256 %s" % digest)
    work = tempfile.mkdtemp(prefix="kestralon-generate-")
    try:
        phase("capture", 0.1, "Running the boot executable to capture its code")
        tag, units, units_dir = capture_and_translate(args, os.path.abspath(args.config), work)
        write_game_sources(root, args.gen_marker, tag, units, units_dir)
        if args.bios:
            phase("bios", 0.85, "Writing the BIOS back end")
        write_bios_sources(root, args.bios, args.bios_stem or "SCPH1001")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    bin_dir = os.path.join(root, "toolchain", "bin")
    if os.path.isfile(os.path.join(bin_dir, "cmake")):
        emit("result", toolchain_bin=bin_dir)
    phase("done", 1.0, "Sources generated")
    return 0


# ---- rebuild ----------------------------------------------------------------------------------------

def toolchain_bin(root):
    for base in (os.environ.get("KESTRALON_TOOLCHAIN_DIR", ""), os.path.join(root, "toolchain")):
        if base and os.path.isfile(os.path.join(base, "bin", "cmake")):
            return os.path.join(base, "bin")
    raise Failed("no toolchain with cmake, clang and ld.lld")


def build_product(root, bin_dir, work, name, pgo_flags, progress_from, progress_to):
    env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
    ninja = shutil.which("ninja")
    if not ninja:
        raise Failed("ninja is not on the search path")
    configure = [os.path.join(bin_dir, "cmake"), "-S", os.path.join(SDK, "product"), "-B", work, "-G", "Ninja",
                 "-DCMAKE_MAKE_PROGRAM=" + ninja, "-DCMAKE_BUILD_TYPE=Release",
                 "-DCMAKE_C_COMPILER=" + os.path.join(bin_dir, "clang"),
                 "-DCMAKE_CXX_COMPILER=" + os.path.join(bin_dir, "clang"),
                 "-DKESTRALON_SDK=" + SDK, "-DPROJECT_ROOT=" + root, "-DPRODUCT_NAME=" + name,
                 "-DPGO_FLAGS=" + pgo_flags]
    run(configure, env=env)

    def ninja_progress(line):
        m = re.match(r"\[(\d+)/(\d+)\]", line)
        if m and int(m.group(2)):
            done = int(m.group(1)) / int(m.group(2))
            phase("build", progress_from + (progress_to - progress_from) * done,
                  "Building (%s/%s)" % (m.group(1), m.group(2)))

    run([os.path.join(bin_dir, "cmake"), "--build", work], env=env, progress=ninja_progress)
    return regular_file(os.path.join(work, name), "product")


def replace_tree(src, dest):
    """`src` copied whole to `dest` (links stay links), replacing what was
    there: nothing the SDK no longer ships stays."""
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    shutil.rmtree(dest + ".tmp", ignore_errors=True)
    shutil.copytree(src, dest + ".tmp", symlinks=True)
    shutil.rmtree(dest, ignore_errors=True)
    os.replace(dest + ".tmp", dest)


def install_product(root, work, out_dir, name, product):
    os.makedirs(os.path.join(out_dir, "bios"), exist_ok=True)
    tmp = os.path.join(out_dir, "." + name + ".tmp")
    shutil.copyfile(product, tmp)
    os.chmod(tmp, 0o755)
    os.replace(tmp, os.path.join(out_dir, name))
    openbios = os.path.join(out_dir, "bios", "openbios.bin")
    shutil.copyfile(os.path.join(SDK, "openbios.bin"), openbios + ".tmp")
    os.replace(openbios + ".tmp", openbios)
    # The launcher's fonts and pictures, which the build put beside the product.
    if os.path.isdir(os.path.join(work, "assets")):
        shutil.copytree(os.path.join(work, "assets"), os.path.join(out_dir, "assets"), dirs_exist_ok=True)
    # The built-in plugins' packages in the bundled area of the product's
    # mods folder (replaced whole: a package the SDK no longer ships goes),
    # and kestmod beside the product, whose default mods folder that is.
    # The player's state.toml and installed packages stay.
    replace_tree(os.path.join(SDK, "mods", "bundled"), os.path.join(out_dir, "mods", "bundled"))
    # The overlay toolchain beside the product, where it looks for it: the
    # game's code the disc loads at run time is compiled with it (and BIOS
    # modules built), as in the program the player tried first.
    replace_tree(os.path.join(SDK, "overlay_toolchain"), os.path.join(out_dir, "overlay_toolchain"))
    kestmod = os.path.join(out_dir, "kestmod")
    shutil.copyfile(os.path.join(SDK, "bin", "kestmod"), kestmod + ".tmp")
    os.chmod(kestmod + ".tmp", 0o755)
    os.replace(kestmod + ".tmp", kestmod)
    listing = os.path.join(root, "generated", "overlay_cache.txt")
    if os.path.isfile(listing):
        with open(listing) as f:
            lines = f.read().splitlines()
        cache = os.path.join(out_dir, "cache", lines[0])
        for line in lines[1:]:
            _c, lib, folder = line.split(" ")
            dest = os.path.normpath(os.path.join(cache, folder))
            os.makedirs(dest, mode=0o755, exist_ok=True)
            for src, target in ((os.path.join(root, "generated", lib + ".ranges"), lib + ".ranges"),
                                (os.path.join(work, lib + ".so"), lib + ".so")):
                shutil.copyfile(src, os.path.join(dest, "." + target + ".tmp"))
                os.replace(os.path.join(dest, "." + target + ".tmp"), os.path.join(dest, target))


def rebuild(args):
    root = os.path.abspath(args.project_root)
    out_dir = os.path.abspath(args.diagnostic_dir if args.diagnostic_only else args.build_dir)
    name = args.exe_basename
    if "/" in name or name in ("", ".", ".."):
        raise Failed("the product name must be a plain file name")
    bin_dir = toolchain_bin(root)
    os.makedirs(out_dir, exist_ok=True)
    work = os.path.join(out_dir, "build-intermediates")
    if args.force_pgo:
        if not args.disc:
            raise Failed("the profile-guided build needs --disc")
        phase("instrument", 0.1, "Building the instrumented product")
        product = build_product(root, bin_dir, work + "-instrumented", name, "-fprofile-instr-generate", 0.1, 0.4)
        phase("train", 0.45, "Running the instrumented product on the disc")
        train = tempfile.mkdtemp(prefix="kestralon-pgo-")
        try:
            install_product(root, work + "-instrumented", train, name, product)
            env = dict(os.environ, LLVM_PROFILE_FILE=os.path.join(train, "run-%p.profraw"), PSX_HEADLESS="1",
                       PSX_EXIT_AFTER_FRAMES="600", KESTRALON_NO_FORWARD="1")
            run([os.path.join(train, name), "--headless", "--no-launcher", "--game", os.path.abspath(args.config),
                 "--disc", os.path.abspath(args.disc), "--data-dir", os.path.join(train, "data")],
                cwd=train, env=env, timeout=900)
            raws = [os.path.join(train, f) for f in os.listdir(train) if f.endswith(".profraw")]
            if not raws:
                raise Failed("the training run wrote no profile")
            profdata = os.path.join(out_dir, "product.profdata")
            run(["llvm-profdata-14", "merge", "-o", profdata] + raws)
        finally:
            shutil.rmtree(train, ignore_errors=True)
        phase("build", 0.6, "Building with the profile")
        product = build_product(root, bin_dir, work, name, "-fprofile-instr-use=" + profdata, 0.6, 0.9)
    else:
        phase("configure", 0.1, "Configuring the product (cmake)")
        product = build_product(root, bin_dir, work, name, "", 0.15, 0.9)
    phase("install", 0.92, "Installing the product")
    install_product(root, work, out_dir, name, product)
    if args.prune_after == "build-intermediates":
        shutil.rmtree(work, ignore_errors=True)
    shutil.rmtree(work + "-instrumented", ignore_errors=True)
    emit("result", toolchain_bin=bin_dir, product=os.path.join(out_dir, name))
    phase("done", 1.0, "Build complete")
    return 0


def diagnostics(args):
    root = os.path.abspath(args.project_root)
    report = os.path.join(root, "diagnostics", "report.txt")
    os.makedirs(os.path.dirname(report), exist_ok=True)
    lines = ["project root: %s" % root, "python: %s" % sys.version.split()[0]]
    for tool in ("cmake", "ninja", "clang", "ld.lld"):
        lines.append("%s: %s" % (tool, shutil.which(tool) or "(not found)"))
    with open(report + ".tmp", "w") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(report + ".tmp", report)
    print("diagnostics written to %s" % report, flush=True)
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="command", required=True)
    g = sub.add_parser("generate")
    g.add_argument("--project-root", required=True)
    g.add_argument("--config", required=True)
    g.add_argument("--disc", required=True)
    g.add_argument("--bios")
    g.add_argument("--bios-stem")
    g.add_argument("--gen-marker", required=True)
    g.add_argument("--json-progress", action="store_true")
    r = sub.add_parser("rebuild")
    r.add_argument("--project-root", required=True)
    r.add_argument("--config", required=True)
    r.add_argument("--build-dir", required=True)
    r.add_argument("--target", required=True)
    r.add_argument("--exe-basename", required=True)
    r.add_argument("--disc")
    r.add_argument("--no-pgo", action="store_true")
    r.add_argument("--prune-after")
    r.add_argument("--force-pgo", action="store_true")
    r.add_argument("--pgo-video", action="store_true")
    r.add_argument("--diagnostic-only", action="store_true")
    r.add_argument("--diagnostic-dir")
    r.add_argument("--json-progress", action="store_true")
    d = sub.add_parser("diagnostics")
    d.add_argument("--project-root", required=True)
    args = ap.parse_args()
    if args.command == "generate" and "/" in args.gen_marker:
        ap.error("--gen-marker is a file name")
    try:
        return {"generate": generate, "rebuild": rebuild, "diagnostics": diagnostics}[args.command](args)
    except (Failed, Refused, OSError) as e:
        emit("error", message="%s failed: %s" % (args.command, e))
        return 1


if __name__ == "__main__":
    sys.exit(main())
