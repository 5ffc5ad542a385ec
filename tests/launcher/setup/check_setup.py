#!/usr/bin/env python3
"""A new player's first run, in fresh copies of the demo install (HOME and
KESTRALON_BIOS_DIR are folders of the test):

  check_setup.py INSTALL DISC GOLDEN WORK [--shots DIR]

  - --setup-selfcheck reports missing sources (exit 2);
  - --prepare with the retail BIOS (given under a name a shell would run a
    command from) generates and builds, with progress that never goes back,
    the generate phase at most 0.45, the BIOS kept in the shared folder, and
    no program started through /bin/sh (only ninja's build steps and
    cmake's own probes run under it); a second --prepare finds everything set up;
  - the setup host then forwards a headless start to the product, which takes
    the remembered BIOS (SCPH-1001) and shows the demo's frame 300 exactly as
    the golden picture;
  - without a retail BIOS the product plays on the open BIOS;
  - both times the product finds the overlay toolchain beside it (the
    tcc tier's line) and compiles the demo's code it captured there into
    its cache;
  - the product holds what the product flavour has: the program's bundled
    mod packages beside it with kestmod, which works on them, and its
    launcher (a window on a private X server) offers Vulkan and the
    internal resolution and lists the bundled features in its Mods view
    (--shots DIR keeps its pictures);
  - before any build the setup host refuses a start (setup_program), nine
    discs, and a disc that is not the project's (the generator's exit 3);
  - a 2448-byte/sector copy of the demo disc converts back to the same bytes;
  - the --netplay-query answer.

One line per fact; status 0 when all hold, 1 otherwise.
"""
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import tomllib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "demo"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from check_demo import Checks  # noqa: E402
from demo_run import DemoRun, RunFailed, free_port  # noqa: E402
from ktest_util import shots_option, start_x, texts_shown  # noqa: E402

GOLDEN_FRAME = 300


def fresh_install(source, work, name):
    """A copy of the install: the program is a hard link (its own folder is
    where it finds the project), everything else copied or linked."""
    dest = os.path.join(work, name)
    shutil.copytree(source, dest, symlinks=True, copy_function=os.link, ignore=shutil.ignore_patterns(".stamp"))
    for f in ("game.toml",):  # files the setup host may rewrite are copies of their own
        os.unlink(os.path.join(dest, f))
        shutil.copyfile(os.path.join(source, f), os.path.join(dest, f))
    os.chmod(dest, 0o755)
    return dest


def environment(work, name):
    home = os.path.join(work, name + "-home")
    os.makedirs(home, exist_ok=True)
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("PSX_", "KESTRALON_", "DUSKFEN_", "MARROWHELM_", "XDG_", "ZELVAR_", "LNG_"))
           and k != "APPIMAGE"}
    env.update(HOME=home, KESTRALON_BIOS_DIR=os.path.join(home, "shared-bios"))
    product_cache(env, os.environ.get("KESTRALON_PRODUCT_CCACHE", ""), os.path.join(work, name))
    return env


def product_cache(env, cache, install):
    """The first-run checks each build the product in an install of their
    own, from the same translated code: with `cache` (a folder of the
    build's, empty in a fresh build folder) that build goes through a
    compiler cache of the tests' own, so only the first check compiles and
    the others take its objects. Every check still runs the whole
    preparation (generator, configure, build, link). Paths inside the
    install are hashed relative to it, so copies in other folders share the
    objects."""
    ccache = shutil.which("ccache")
    if not cache or not ccache:
        return
    env.pop("CCACHE_DISABLE", None)
    env.update(CCACHE_DIR=cache, CCACHE_BASEDIR=install, CCACHE_NOHASHDIR="1",
               CMAKE_C_COMPILER_LAUNCHER=ccache, CMAKE_CXX_COMPILER_LAUNCHER=ccache)


def product_on_port(install, port):
    """The product a first run builds with this debug port and the software
    renderer: both in the game's configuration, which the build takes along
    (the product restarts itself with --launcher alone)."""
    game_toml = os.path.join(install, "game.toml")
    with open(game_toml) as f:
        text = f.read()
    text = text.replace("[runtime]\n", "[runtime]\ndebug_port = %d\n" % port, 1)
    if "\n[video]\n" in text:
        text = text.replace("\n[video]\n", "\n[video]\nrenderer = \"software\"\n", 1)
    else:
        text += "\n[video]\nrenderer = \"software\"\n"
    with open(game_toml, "w") as f:
        f.write(text)


def desktop(env, work, display, picker):
    """Sets env for a launcher on `display` beside a desktop picker: a
    zenity in WORK/tools that runs the shell lines `picker`. The launcher's
    words go to the file whose path is returned."""
    tools = os.path.join(work, "tools")
    os.makedirs(tools, exist_ok=True)
    with open(os.path.join(tools, "zenity"), "w") as f:
        f.write("#!/bin/sh\n" + picker)
    os.chmod(os.path.join(tools, "zenity"), 0o755)
    trace = os.path.join(work, "text.txt")
    env.update(DISPLAY=display, PATH=tools + ":" + env.get("PATH", "/usr/bin:/bin"), LNG_TEXT_TRACE=trace,
               PSX_DEBUG_SERVER="1", SDL_AUDIODRIVER="dummy", XDG_CURRENT_DESKTOP="GNOME")
    return trace


def run(argv, env, cwd, timeout=900):
    r = subprocess.run(argv, env=env, cwd=cwd, capture_output=True, text=True, errors="replace", timeout=timeout)
    return r.returncode, r.stdout, r.stderr


def progress_values(out):
    values = []
    for line in out.splitlines():
        m = re.match(r"progress (\d+\.\d\d) (.*)$", line)
        if m:
            values.append((float(m.group(1)), m.group(2)))
    return values


def selfcheck(c, install, env, want_missing, what):
    status, out, err = run([os.path.join(install, "bin", "kestralon"), "--setup-selfcheck"], env, install, timeout=120)
    jq = subprocess.run(["jq", "-e", ".sources_missing == %s" % ("true" if want_missing else "false")],
                        input=out, capture_output=True, text=True)
    c.check(jq.returncode == 0 and status == (2 if want_missing else 0),
            "%s: --setup-selfcheck sources_missing %s, status %d" % (what, "true" if want_missing else "false",
                                                                   status))
    # The report names the game as its window does: by its game.toml.
    with open(os.path.join(install, "game.toml"), "rb") as f:
        name = tomllib.load(f)["game"]["name"]
    named = subprocess.run(["jq", "-e", ".display_name == %s" % json.dumps(name)], input=out, capture_output=True,
                           text=True)
    c.check(named.returncode == 0, "%s: --setup-selfcheck display_name is the game.toml's name %r" % (what, name))
    return out


# --- strace: which programs ran, and who started /bin/sh ------------------------------------------

def shell_starts(trace):
    """The /bin/sh starts in an strace -f log, each with the program of the
    process that started it (calls strace split across lines, "<unfinished
    ...>" then "<... resumed>", are joined)."""
    program = {}
    parent = {}
    shells = []
    pending = {}
    for line in trace.splitlines():
        m = re.match(r"^(?:\[pid\s+)?(\d+)\]?\s+(.*)$", line)
        if not m:
            continue
        pid, rest = int(m.group(1)), m.group(2)
        m = re.match(r'execve\("([^"]*)"', rest)
        if m:
            if rest.endswith("<unfinished ...>"):
                pending[pid] = m.group(1)
                continue
            path, result = m.group(1), rest.rsplit(")", 1)[-1]
        elif rest.startswith("<... execve resumed>") and pid in pending:
            path, result = pending.pop(pid), rest.rsplit(")", 1)[-1]
        else:
            m = re.match(r"(?:<\.\.\. )?(?:clone3?|vfork|fork)(?:\(| resumed>).*\)\s*=\s*(\d+)$", rest)
            if m:
                parent[int(m.group(1))] = pid
            continue
        if re.match(r"\s*=\s*0\b", result):
            program[pid] = path
            if path in ("/bin/sh", "/usr/bin/sh", "/bin/dash", "/usr/bin/dash", "/bin/bash"):
                shells.append(pid)
    starters = []
    for pid in shells:
        p = parent.get(pid)
        starters.append(os.path.basename(program.get(p, "?")) if p else "?")
    return starters


def prepare(c, install, env, disc, bios, what, trace=None):
    argv = [os.path.join(install, "bin", "kestralon"), "--prepare", "--disc", disc]
    if bios:
        argv += ["--bios", bios]
    if trace:
        argv = ["strace", "-f", "-qq", "-e", "trace=execve,clone,clone3,fork,vfork", "-o", trace] + argv
    # From the install's own folder: the setup host remembers the BIOS in the
    # current folder too, and each install is a player of its own.
    status, out, err = run(argv, env, install, timeout=2400)
    values = progress_values(out)
    c.check(status == 0, "%s: --prepare ended with status %d%s" % (what, status, "" if status == 0 else
                                                                     "\n" + (out + err)[-4000:]))
    c.check(values and all(a[0] <= b[0] for a, b in zip(values, values[1:])),
            "%s: progress never goes back (%d lines)" % (what, len(values)))
    checking = [i for i, (_, t) in enumerate(values) if t.startswith("Checking native build tools")]
    generate = values[:checking[0]] if checking else values
    c.check(generate and max(v for v, _ in generate) <= 0.45 + 1e-9,
            "%s: the generate phase stays at or below 0.45 (up to %.2f)" % (what, max([v for v, _ in generate] or [0])))
    c.check(out.strip().splitlines()[-1:] == ["progress 1.00 Ready to play"],
            "%s: last line %r" % (what, (out.strip().splitlines() or [""])[-1]))
    # What a player reads: each step once, in plain words, and an estimate
    # of what is left that only counts down (one that turns out wrong says
    # less, not more).
    steps = [(v, re.sub(r" \[step \d of \d.*\]$", "", t)) for v, t in values]
    repeated = [t for a, (v, t) in zip(steps, steps[1:]) if a == (v, t)]
    c.check(not repeated, "%s: no step is told twice in a row (%s)" % (what, repeated))
    c.check(not any("([" in t or "])" in t for _, t in steps), "%s: no doubled brackets in a step's words" % what)
    left = [duration_seconds(m.group(1)) for _, t in values for m in [re.search(r", about (.+) left\]$", t)] if m]
    c.check(all(a >= b for a, b in zip(left, left[1:])),
            "%s: the time left never grows (%s)" % (what, " ".join("%d s" % s for s in left)))
    return status, out, err


def duration_seconds(text):
    """Seconds of "45 s" or "2 min 05 s"."""
    m = re.fullmatch(r"(?:(\d+) min )?(\d+) s", text)
    return int(m.group(1) or 0) * 60 + int(m.group(2)) if m else -1


def compiled_there(c, r, install, what):
    """The product's automatic compilation, with the overlay toolchain
    beside it, turns the demo's code it captured into libraries in its own
    cache (a run the capture starts, or one asked for). Only the product
    writes the tcc tier's folder of the cache; the generator's libraries lie
    in another."""
    cache = os.path.join(install, "build-release", "cache")

    def libraries():
        return sorted(f for folder, _, files in os.walk(cache) if os.sep + "tcc" + os.sep in folder + os.sep
                      for f in files if f.endswith(".so"))

    status = r.ok("autocompile_status")["compile"]
    if status["runs"] == 0:
        r.ok("autocompile_run")
    r.resume()
    deadline = time.time() + 240
    while time.time() < deadline:
        status = r.ok("autocompile_status")["compile"]
        if not status["configured"] or (status["runs"] >= 1 and status["state"] != "running" and libraries()):
            break
        time.sleep(0.2)
    found = libraries()
    c.check(status["configured"] == 1 and status["last_exit"] == 0 and found,
            "%s: the product compiled the demo's captured code with its toolchain (%s; exit %d)%s" % (
                what, ", ".join(found), status["last_exit"],
                "" if found else "\n" + status.get("output_tail", "")[-1500:]))


def product_frame(c, install, env, disc, golden, work, what, expect):
    """The setup host started headless hands over to the product, which shows
    the golden frame; `expect` are lines its output must hold. The product
    has its overlay toolchain beside it and compiles with it."""
    port = free_port()
    run_env = dict(env, PSX_HEADLESS="1", PSX_DEBUG_SERVER="1")

    class ProductRun(DemoRun):
        def __init__(self):
            self.work = install
            self.data = os.path.join(install, "build-release")
            self.port = port
            self.out_path = os.path.join(work, what + ".out.txt")
            self.args = [os.path.join(install, "bin", "kestralon"), "--disc", disc, "--debug-port", str(port)]
            self.env = run_env
            self.proc = None

    shot = None
    try:
        with ProductRun() as r:
            r.hold()
            r.pause_at(GOLDEN_FRAME)
            shot = r.screenshot("%s-frame%d.png" % (what, GOLDEN_FRAME))
            compiled_there(c, r, install, what)
            out = r.output()
            r.quit()
    except RunFailed as e:
        c.check(False, "%s: %s" % (what, e))
        return
    c.check("kestralon-codegen: setup host forwarding to product build:" in out,
            "%s: the setup host forwarded to the product" % what)
    toolchain = os.path.join(install, "build-release", "overlay_toolchain")
    for line in expect + ["kestralon: tcc tier using bundled toolchain (%s)\n" % toolchain,
                          "kestralon: overlay autocompile enabled (tcc); "]:
        c.check(line in out, "%s: the product said %r" % (what, line))
    c.check("no bundled toolchain" not in out, "%s: the product did not miss its toolchain" % what)
    metric = subprocess.run(["compare", "-metric", "AE", shot, golden, os.path.join(work, what + "-diff.png")],
                            capture_output=True, text=True)
    c.check(metric.stderr.strip() == "0", "%s: frame %d equals the golden picture (compare -metric AE: %s)" % (
        what, GOLDEN_FRAME, metric.stderr.strip()))


def product_has_the_flavours_features(c, install, env, disc, work, shots):
    """The product a first run built, beside the program's bundled packages
    and kestmod, and its launcher's Display and Mods views."""
    product = os.path.join(install, "build-release")
    shipped = sorted(os.listdir(os.path.join(install, "kestralon", "sdk", "mods", "bundled")))
    bundled = os.path.join(product, "mods", "bundled")
    beside = sorted(os.listdir(bundled)) if os.path.isdir(bundled) else []
    c.check(shipped and beside == shipped, "the program's %d bundled packages are beside the product (%d)" % (
        len(shipped), len(beside)))
    kestmod = os.path.join(product, "kestmod")
    status, out, err = run([kestmod, "list"], env, install, timeout=120)
    listed = status == 0 and "psx.enhancement.internal-resolution 1.0.0 bundled (selected)\n" in out
    c.check(listed, "kestmod beside the product lists its bundled packages (status %d)%s" % (
        status, "" if listed else "\n" + (out + err)[-1500:]))

    # A value the option does not take is refused with the ones it takes.
    status, out, err = run([kestmod, "set", "psx.enhancement.internal-resolution", "internal-resolution",
                            "resolution", "5q"], env, install, timeout=120)
    c.check(status == 1 and err == "kestmod: invalid feature option value\nkestmod: resolution takes one of: "
            "default, 1x, 2x, 3x, 4x, 5x, 6x, 8x, 720p, 1080p, 1440p, 4k, display, auto\n",
            "kestmod refuses the resolution 5q naming the values it takes (status %d): %s" % (status, err.strip()))

    x, display = start_x("1280x1024x24")
    if not x:
        c.check(not shutil.which("Xvfb"), "a private X server started for the product's launcher")
        return
    trace = os.path.join(work, "product-launcher-words.txt")
    pictures = shots or work
    display_shot = os.path.join(pictures, "install-launcher-display.png")
    renderers_shot = os.path.join(pictures, "install-launcher-renderers.png")
    mods_shot = os.path.join(pictures, "install-launcher-mods.png")
    script = ";".join(["view:settings", "wait:5", "click-text:Display", "wait:8", "shot:" + display_shot,
                       "click-text:OpenGL (Recommended)", "wait:8", "shot:" + renderers_shot, "key:escape", "wait:3",
                       "view:mods", "wait:8", "shot:" + mods_shot, "quit"])
    places = os.path.join(work, "product-launcher-places.txt")
    run_env = dict(env, DISPLAY=display, SDL_AUDIODRIVER="dummy", LNG_SCRIPT=script, LNG_TEXT_TRACE=trace,
                   KESTRALON_TEXT_PLACES=places)
    try:
        status, out, err = run([os.path.join(install, "bin", "kestralon"), "--disc", disc, "--data-dir",
                                os.path.join(work, "product-launcher-data")], run_env, install, timeout=600)
    finally:
        x.terminate()
        x.wait()
    words = open(trace, errors="replace").read().splitlines() if os.path.exists(trace) else []
    c.check(status == 0 and all(os.path.exists(p) for p in (display_shot, renderers_shot, mods_shot)),
            "the product's launcher ran its script (status %d)%s" % (status, "" if status == 0 else
                                                                      "\n" + (out + err)[-3000:]))
    for word in ("Software", "OpenGL (Recommended)", "Vulkan", "Internal resolution"):
        c.check(word in words, "the product's launcher offers %r" % word)
    # The Mods view is the last frame the launcher drew.
    shown = texts_shown(places)
    for feature in ("Bezel", "CD Speed", "Fast Loading"):
        c.check(any(t.startswith(feature + " ") for t in shown),
                "the product's Mods view lists the bundled feature %r" % feature)
    c.check("No mod features installed." not in words, "the product's Mods view has features")


def main(argv):
    argv = list(argv)
    shots = shots_option(argv)
    if len(argv) != 5:
        print(__doc__)
        return 2
    source, disc, golden, work_root = (os.path.abspath(a) for a in argv[1:])
    os.makedirs(work_root, exist_ok=True)
    work = tempfile.mkdtemp(prefix="run-", dir=work_root)
    c = Checks()
    try:
        # --- With the retail BIOS ------------------------------------------------------------
        install = fresh_install(source, work, "install")
        env = environment(work, "install")
        selfcheck(c, install, env, True, "fresh install")
        status, out, err = run([os.path.join(install, "bin", "kestralon"), "--headless", "--no-launcher", "--disc", disc],
                               env, install, timeout=120)
        c.check(status == 1 and "kestralon: start refused (setup_program)" in err,
                "before setup a start is refused as the setup program (status %d)" % status)
        c.check("kestralon-codegen: to set up from a terminal: " in err and " --prepare --disc <your disc image>" in err,
                "the refusal says how to set up from a terminal")
        nine = []
        for _ in range(9):
            nine += ["--disc", disc]
        status, out, err = run([os.path.join(install, "bin", "kestralon"), "--prepare"] + nine, env, install, timeout=120)
        c.check(status == 2 and "kestralon-codegen: prepare failed: at most 8 discs (--disc once per disc)" in err,
                "nine discs are refused (status %d)" % status)
        # A disc that is not the project's: the generator refuses it (3).
        other = os.path.join(work, "other.bin")
        with open(disc.replace(".cue", ".bin"), "rb") as f:
            data = bytearray(f.read())
        data[-1] ^= 0xFF
        with open(other, "wb") as f:
            f.write(data)
        status, out, err = run([os.path.join(install, "bin", "kestralon"), "--prepare", "--disc", other], env, install)
        c.check(status == 3 and "Disc verification failed" in err,
                "another disc is refused by the generator (status %d)" % status)

        bios_dir = os.path.join(work, "dumps")
        os.makedirs(bios_dir)
        odd = os.path.join(bios_dir, 'a$(touch x)".bin')
        shutil.copyfile(os.path.join(install, "demo_loader.crc37157331.rom"), odd)
        trace = os.path.join(work, "prepare.strace")
        status, out, err = prepare(c, install, env, disc, odd, "retail BIOS", trace=trace)
        c.check("kestralon-codegen: BIOS kept for every port in " + os.path.join(env["KESTRALON_BIOS_DIR"],
                                                                                 "SCPH1001.BIN") in err,
                "the BIOS is kept in the shared folder")
        for folder in (work, install, bios_dir):
            c.check(not os.path.exists(os.path.join(folder, "x")), "the BIOS's name ran nothing (%s)" % folder)
        if os.path.exists(trace):
            with open(trace, errors="replace") as f:
                starters = shell_starts(f.read())
            c.check(starters and all(s in ("ninja", "cmake") for s in starters),
                    "/bin/sh is started by no program but ninja and cmake (%d starts): %s" % (
                        len(starters), sorted(set(starters))))
        else:
            c.check(False, "strace wrote its log")
        selfcheck(c, install, env, False, "after --prepare")
        status, out, err = run([os.path.join(install, "bin", "kestralon"), "--prepare", "--disc", disc], env,
                               install)
        c.check(status == 0 and out.strip().splitlines()[-1:] == ["progress 1.00 Already set up"],
                "a second --prepare: %r" % (out.strip().splitlines() or [""])[-1])
        with open(os.path.join(install, "build-release", "bios.cfg")) as f:
            remembered = f.read().strip()
        c.check(os.path.basename(remembered) == os.path.basename(odd), "the product remembers the BIOS in bios.cfg")
        product_frame(c, install, env, disc, golden, work, "retail", ["image=SCPH-1001"])

        # --- Without a retail BIOS: the open BIOS --------------------------------------------
        open_install = fresh_install(source, work, "open")
        open_env = environment(work, "open")
        prepare(c, open_install, open_env, disc, None, "open BIOS")
        c.check(not os.path.exists(os.path.join(open_install, "build-release", "bios.cfg")),
                "without a retail BIOS no bios.cfg is remembered")
        product_frame(c, open_install, open_env, disc, golden, work, "openbios", ["image=KESTRALON-TEST-ROM"])
        product_has_the_flavours_features(c, open_install, open_env, disc, work, shots)

        # --- The converter and the hand-off query --------------------------------------------
        raw = os.path.join(work, "dump2448.bin")
        with open(disc.replace(".cue", ".bin"), "rb") as src, open(raw, "wb") as dst:
            while True:
                sector = src.read(2352)
                if not sector:
                    break
                dst.write(sector + bytes(96))
        status, out, err = run(["python3", os.path.join(install, "tools", "prepare_disc.py"), raw, "--out-dir",
                                os.path.join(work, "qarn")], env, work)

        def sha(path):
            h = hashlib.sha256()
            with open(path, "rb") as f:
                for chunk in iter(lambda: f.read(1 << 20), b""):
                    h.update(chunk)
            return h.hexdigest()

        c.check(status == 0 and sha(os.path.join(work, "qarn", "Velmoraq (USA).bin")) ==
                sha(disc.replace(".cue", ".bin")), "a 2448-byte copy of demo.bin converts back equal")
        query = os.path.join(work, "query.json")
        with open(query, "w") as f:
            json.dump({"handoff_query": "identity", "handoff_disc": disc}, f)
        status, out, err = run([os.path.join(open_install, "bin", "kestralon"), "--netplay-query", query],
                               dict(open_env, KESTRALON_NO_FORWARD="1"), work, timeout=120)
        answer = open(query + ".answer").read() if os.path.exists(query + ".answer") else ""
        jq = subprocess.run(["jq", "-e", '.v == 1 and .engine == "kestralon" and .handoff == 1'], input=answer,
                            capture_output=True, text=True)
        c.check(status == 0 and answer.startswith('{"v":1,"engine":"kestralon","handoff":1') and jq.returncode == 0,
                "the --netplay-query answer: %s" % answer.strip()[:120])
    finally:
        if not c.failures:
            shutil.rmtree(work, ignore_errors=True)
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
