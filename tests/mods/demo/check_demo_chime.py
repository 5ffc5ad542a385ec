#!/usr/bin/env python3
"""The demo plugin's chime and its snapshot record, end to end in the product
flavour:

    check_demo_chime.py EXE ROM DISC GAME KESTMOD BUNDLED

- with demo-extras installed and switched on (kestmod) and SDL's disk audio
  driver, after Cross the recording holds the demo's sample at 880 Hz and
  the plugin's chime at 1,320 Hz on its private voice, each measured from its
  own band (sox filters it out of the mix);
- a save state taken after the first chime carries the plugin's record: after
  a second chime, loading it brings the count back to 1 (the debug server's
  mod_cmd runs the plugin's "demo_chimes");
- with the package off the same save state is refused and the machine runs
  on where it was.

Status 0 when every check holds, 1 otherwise, 77 without an X server.
"""
import os
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from demo_mods import ModsFolder, check_main, run  # noqa: E402
from check_demo import segments, tone_hz  # noqa: E402
from demo_run import PAD_CROSS, PAD_TRIANGLE, DemoRun, RunFailed, pressed  # noqa: E402

SAMPLE_HZ = 880
CHIME_HZ = 1320
SLOT = 3


def until(demo, what, test, timeout=90):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = test()
        if value:
            return value
        if demo.proc.poll() is not None:
            break
        time.sleep(0.05)
    raise RunFailed("%s never happened\n%s" % (what, demo.output()[-3000:]))


def chimes(demo):
    r = demo.ok("mod_cmd", name="demo_chimes")
    return int(r["reply"]) if r.get("result") == 0 else -1


def mono_of(path):
    with open(path, "rb") as f:
        data = f.read()
    frames = len(data) // 4
    st = struct.unpack("<%dh" % (2 * frames), data[:4 * frames])
    return data[:4 * frames], [(st[2 * i] + st[2 * i + 1]) // 2 for i in range(frames)]


def last_sound(raw, work):
    """The recording's last loud stretch (after the music: the sample and
    the chime) in a file of its own."""
    data, mono = mono_of(raw)
    segs = segments(mono)
    if not segs:
        raise RunFailed("the recording is silent")
    a, b = segs[-1]
    out = os.path.join(work, "last.raw")
    with open(out, "wb") as f:
        f.write(data[4 * a:4 * b])
    return out


def band_hz(raw, work, low, high, name):
    """The pitch of what `raw` holds between `low` and `high` Hz (sox's
    band-pass filter takes the rest of the mix out)."""
    out = os.path.join(work, name)
    r = run(["sox", "-t", "raw", "-r", "44100", "-e", "signed", "-b", "16", "-c", "2", raw,
             "-t", "raw", "-r", "44100", "-e", "signed", "-b", "16", "-c", "2", out, "sinc", "%d-%d" % (low, high)])
    if r.returncode != 0:
        raise RunFailed("sox: " + r.stderr)
    _, mono = mono_of(out)
    hz, kept, _ = tone_hz(mono, threshold=500)
    return hz, kept


class Chime(ModsFolder):
    def __init__(self, c, args, work, display):
        self.exe, self.rom, self.disc, self.game, self.kestmod_path, bundled = args
        ModsFolder.__init__(self, c, self.exe, self.kestmod_path, bundled, work)
        self.display = display

    def demo(self, name, env, window=None):
        folder = os.path.join(self.work, name)
        os.makedirs(folder)
        return DemoRun(self.program, self.rom, self.disc, folder, window=window,
                       env=dict({"PSX_OVERLAY_AUTOCOMPILE_OFF": "1"}, **env),
                       extra_args=("--game", os.path.abspath(self.game), "--data-dir", self.data))

    def audio(self):
        """The sample and the chime, recorded by SDL's disk driver."""
        env = {"DISPLAY": self.display, "SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": "out.raw",
               "KESTRALON_AUDIO_LEGACY": "1"}
        with self.demo("audio", env, window="--hidden-window") as demo:
            def frame_at_least(n):
                return lambda: demo.report()["frame"] >= n
            # The music off first (CD audio, then silence), as the demo's
            # own sound check does; then the sample.
            until(demo, "frame 240", frame_at_least(240))
            demo.ok("press", buttons=pressed(PAD_TRIANGLE), frames=3)
            until(demo, "frame 330", frame_at_least(330))
            demo.ok("press", buttons=pressed(PAD_TRIANGLE), frames=3)
            until(demo, "frame 360", frame_at_least(360))
            demo.ok("press", buttons=pressed(PAD_CROSS), frames=3)
            until(demo, "the chime", lambda: chimes(demo) == 1)
            until(demo, "frame 450", frame_at_least(450))
            demo.quit()
        raw = last_sound(os.path.join(demo.work, "out.raw"), demo.work)
        sample, kept_s = band_hz(raw, demo.work, 780, 980, "sample.raw")
        chime, kept_c = band_hz(raw, demo.work, 1220, 1420, "chime.raw")
        self.c(abs(sample - SAMPLE_HZ) <= 2, "the sample plays at %d Hz (%.2f Hz, %d periods)" % (
            SAMPLE_HZ, sample, kept_s))
        self.c(abs(chime - CHIME_HZ) <= 3, "the chime plays at %d Hz (%.2f Hz, %d periods)" % (
            CHIME_HZ, chime, kept_c))

    def status(self, demo):
        return demo.ok("savestate_status")

    def savestate(self, demo, op):
        before = self.status(demo)["generation"]
        demo.ok("savestate", op=op, slot=SLOT)
        done = until(demo, "the %s" % op, lambda: (lambda s: s if s["generation"] != before and not s["pending"]
                                                   else None)(self.status(demo)))
        return done["last_ok"] == 1

    def snapshot(self):
        """The chime count travels in a save state."""
        with self.demo("state", {"SDL_AUDIODRIVER": "dummy"}) as demo:
            until(demo, "frame 60", lambda: demo.report()["frame"] >= 60)
            demo.ok("press", buttons=pressed(PAD_CROSS), frames=3)
            until(demo, "the first chime", lambda: chimes(demo) == 1)
            self.c(self.savestate(demo, "save"), "a save state is taken after the first chime")
            self.saved_frame = demo.report()["frame"]
            until(demo, "the sample's end", lambda: demo.report()["frame"] >= self.saved_frame + 120)
            demo.ok("press", buttons=pressed(PAD_CROSS), frames=3)
            until(demo, "the second chime", lambda: chimes(demo) == 2)
            self.c(self.savestate(demo, "load"), "the save state loads with the package on")
            self.c(chimes(demo) == 1, "the save state brought the chime count back to 1 (%d)" % chimes(demo))
            demo.quit()

    def refused(self):
        """With the package off the save state does not fit the machine."""
        with self.demo("off", {"SDL_AUDIODRIVER": "dummy"}) as demo:
            start = self.saved_frame + 240
            until(demo, "frame %d" % start, lambda: demo.report()["frame"] >= start)
            self.c(not self.savestate(demo, "load"), "the save state is refused with the package off",
                   demo.output()[-2000:])
            self.c("boot_state: reject" in demo.output() and "host_provider" in demo.output(),
                   "refused for the mod records it carries", demo.output()[-2000:])
            after = demo.report()["frame"]
            self.c(after >= start, "the machine runs on where it was (frame %d, saved at %d)" % (
                after, self.saved_frame))
            until(demo, "the run going on", lambda: demo.report()["frame"] > after)
            demo.quit()


def checks(argv, c, work, display):
    m = Chime(c, argv[1:], work, display)
    m.install_demo_extras()
    m.tool("enable", "enable", "demo-extras", "extras")
    m.audio()
    m.snapshot()
    m.tool("disable", "enable", "--off", "demo-extras", "extras")
    m.refused()


def main(argv):
    return check_main(argv, 7, __doc__, "kestralon_demo_chime_", checks)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
