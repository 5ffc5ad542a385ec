"""What the end-to-end checks of the demo's mods share: the program run
through a link in the test's own folder, whose mods folder holds a copy of
the bundled packages; kestmod on that folder; the demo-extras archive made
with 7z and installed; and a private X server around the whole check."""
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "demo"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from demo_run import DemoRun, RunFailed  # noqa: E402
import ktest_util  # noqa: E402


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def ae(a, b):
    """ImageMagick's count of differing pixels (compare -metric AE)."""
    r = run(["compare", "-metric", "AE", a, b, "null:"])
    try:
        return int(float(r.stderr.split()[0]))
    except (IndexError, ValueError):
        raise RunFailed("compare failed: %s %s" % (r.stdout, r.stderr))


def window_shot(demo, name):
    """What the window shows: the presenter's shot at its next present (the
    debug server's screenshot reads native VRAM, which HD textures and
    plugins drawing on the frame never change)."""
    seq = demo.ok("present_shot_seq")["seq"]
    demo.ok("present_shot", path=name)
    deadline = time.time() + 30
    st = demo.ok("present_shot_seq")
    while st["seq"] == seq and time.time() < deadline:
        time.sleep(0.02)
        st = demo.ok("present_shot_seq")
    if st["seq"] != seq + 1 or st["wrote"] != 1:
        raise RunFailed("the presenter did not write %s (%s)" % (name, st))
    return os.path.join(demo.data, name)


def frame_shot(program, rom, disc, work, env, extra_args, frame, tag):
    """(the debug server's screenshot of `frame`, the program's output) of
    the demo played in a window and paused there."""
    with DemoRun(program, rom, disc, work, window="--windowed", env=env, extra_args=extra_args) as demo:
        demo.hold()
        demo.pause_at(frame)
        shot = demo.screenshot("%s.png" % tag)
        out = demo.output()
        demo.quit()
    return shot, out


class ModsFolder:
    """The program beside a mods folder of its own and a data folder."""

    def __init__(self, c, exe, kestmod, bundled, work):
        self.c = c
        self.kestmod_path = kestmod
        self.work = work
        self.program = os.path.join(work, "kestralon")
        os.symlink(os.path.abspath(exe), self.program)
        shutil.copytree(bundled, os.path.join(work, "mods", "bundled"))
        self.data = os.path.join(work, "data")

    def tool(self, what, *args):
        r = run([self.kestmod_path, "--mods", os.path.join(self.work, "mods"), "--data-dir", self.data, *args])
        self.c(r.returncode == 0, "kestmod %s" % what, r.stdout + r.stderr)
        return r

    def install_demo_extras(self):
        """demo-extras.kestmod (its manifest only, zipped with 7z), installed."""
        staging = os.path.join(self.work, "staging")
        os.makedirs(staging)
        shutil.copy(os.path.join(HERE, "demo-extras", "manifest.toml"), staging)
        archive = os.path.join(self.work, "demo-extras.kestmod")
        r = run(["7z", "a", "-tzip", archive, "manifest.toml"], cwd=staging)
        self.c(r.returncode == 0, "7z made the archive", r.stdout + r.stderr)
        r = self.tool("install", "install", archive)
        self.c(r.stdout.strip() == "installed demo-extras 1.0.0", "demo-extras is installed", r.stdout)

    def window_run(self, env):
        """The demo with this folder's mods in an OpenGL window, not yet
        started (the subclass names self.rom, self.disc and self.game)."""
        return DemoRun(self.program, self.rom, self.disc, self.work, window="--windowed", env=env,
                       extra_args=("--game", os.path.abspath(self.game), "--data-dir", self.data,
                                   "--renderer", "opengl"))

    def window_frame(self, tag, frame, env):
        """(the window's picture at `frame`, the program's output) of the demo
        played with this folder's mods in an OpenGL window."""
        with self.window_run(env) as demo:
            demo.hold()
            demo.pause_at(frame)
            shot = window_shot(demo, "%s.png" % tag)
            out = demo.output()
            demo.quit()
        return shot, out


def with_x(prefix, body):
    """ktest_util.with_x, a failed run of the demo counting as a failed
    check."""
    return ktest_util.with_x(prefix, body, errors=(RunFailed,))


def check_main(argv, words, usage, prefix, checks):
    """The status of a demo mod check: 2 after its `usage` unless argv has
    `words` words, else checks(argv, c, work, display) under with_x."""
    if len(argv) != words:
        print(usage, file=sys.stderr)
        return 2
    return with_x(prefix, lambda c, work, display: checks(argv, c, work, display))
