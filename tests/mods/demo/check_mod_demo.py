#!/usr/bin/env python3
"""A mod package end to end, as a player meets it: the demo-title package is
installed with kestmod, its feature switched on and its title chosen, and the
next boot of the demo disc (product flavour, the demo as its own game) carries
the change.

    check_mod_demo.py EXE ROM DISC GAME DEMO_EXE KESTMOD GOLDEN

EXE is the product flavour (build/bin/kestralon_bundled), ROM the demo's disc
loader, DISC demo.cue, GAME demo.toml, DEMO_EXE the built demo program the
package is made from, KESTMOD the tool, GOLDEN the demo's frame 300.

The program runs through a link in the test's own folder, so the mods root
beside it ("mods") is the test's; its data folder holds state.toml. Frame 300
is taken in a window on a private X server and compared with the golden
picture by ImageMagick: equal outside the title's glyph cells, different
inside. A guard byte that does not match leaves the boot unmodified. The
status is 0 when every check holds, 1 otherwise, 77 without an X server.
"""
import json
import os
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "demo"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from demo_mods import ae, check_main, frame_shot, run  # noqa: E402

FRAME = 300
# The title "KESTRALON DEMO" in 8 x 8 glyph cells at (8, 8): 14 cells.
TITLE_CELLS = (8, 8, 14 * 8, 8)  # x, y, width, height
MAKE_MOD = os.path.join(HERE, "make_demo_title_mod.py")


def region_counts(shot, golden, work, tag):
    """(differing pixels outside the title cells, inside them)."""
    x, y, w, h = TITLE_CELLS
    paths = {}
    for name, src in (("shot", shot), ("golden", golden)):
        inside = os.path.join(work, "%s-%s-inside.png" % (tag, name))
        outside = os.path.join(work, "%s-%s-outside.png" % (tag, name))
        subprocess.run(["convert", src, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", inside], check=True)
        subprocess.run(["convert", src, "-fill", "black", "-draw",
                        "rectangle %d,%d %d,%d" % (x, y, x + w - 1, y + h - 1), outside], check=True)
        paths[name] = (inside, outside)
    return ae(paths["shot"][1], paths["golden"][1]), ae(paths["shot"][0], paths["golden"][0])


def canonical(site, expected, value):
    """The plan's canonical text, as the fingerprint is taken of it: no disc
    digest is needed, so the first line names none."""
    return ("source_disc=\n"
            "demo-title@1.0.0\n"
            "feature:title=enabled\n"
            "feature:title:text=%s\n"
            "main_exe@%x:%s>%s:demo-title:title\n" % (value, site["address"], expected, site["choices"][value]))


def fingerprint_of(text, work):
    path = os.path.join(work, "canonical.txt")
    with open(path, "w") as f:
        f.write(text)
    return run(["sha256sum", path], check=True).stdout.split()[0]


class ModDemo:
    def __init__(self, c, args, work, display):
        self.c = c
        self.exe, self.rom, self.disc, self.game, self.demo_exe, self.kestmod_path, self.golden = args
        self.work = work
        self.env = {"DISPLAY": display, "SDL_AUDIODRIVER": "dummy", "PSX_OVERLAY_AUTOCOMPILE_OFF": "1"}
        # The program beside the test's own mods folder.
        self.program = os.path.join(work, "kestralon")
        os.symlink(os.path.abspath(self.exe), self.program)
        self.data = os.path.join(work, "data")

    def kestmod(self, *args):
        return run([self.kestmod_path, "--mods", os.path.join(self.work, "mods"), "--data-dir", self.data, *args])

    def tool(self, what, *args):
        r = self.kestmod(*args)
        self.c(r.returncode == 0, "kestmod %s" % what, r.stdout + r.stderr)
        return r

    def make(self, name, *extra):
        out = os.path.join(self.work, name)
        r = run([sys.executable, MAKE_MOD, self.demo_exe, out, *extra], check=True)
        return out, json.loads(r.stdout)

    def boot(self, tag):
        """Frame 300 of a windowed boot: (the picture, the program's output)."""
        return frame_shot(self.program, self.rom, self.disc, self.work, self.env,
                          ("--game", os.path.abspath(self.game)), FRAME, tag)

    def check_frame(self, shot, tag, changed):
        outside, inside = region_counts(shot, self.golden, self.work, tag)
        self.c(outside == 0, "%s: frame %d equals the golden outside the title (AE %d)" % (tag, FRAME, outside))
        if changed:
            self.c(inside > 0, "%s: the title's glyph cells differ from the golden (AE %d)" % (tag, inside))
        else:
            self.c(inside == 0, "%s: the title is the demo's own (AE %d)" % (tag, inside))


def checks(argv, c, work, display):
    m = ModDemo(c, argv[1:], work, display)
    archive, site = m.make("demo-title.kestmod")
    r = m.tool("validate", "validate", archive)
    c("demo-title 1.0.0: valid" in r.stdout, "kestmod validate names the package", r.stdout)
    r = m.tool("install", "install", archive)
    c(r.stdout.strip() == "installed demo-title 1.0.0", "the package is installed", r.stdout)
    c(os.path.isfile(os.path.join(work, "mods", "installed", "demo-title", "1.0.0", "manifest.toml")),
      "it lies in the test's mods folder")
    m.tool("enable", "enable", "demo-title", "title")
    m.tool("set", "set", "demo-title", "title", "text", "first")
    c(os.path.isfile(os.path.join(work, "data", "mods", "state.toml")), "the selections are in the data folder")
    r = m.kestmod("remove", "demo-title", "1.0.0")
    c(r.returncode != 0 and "cannot remove an active package version" in r.stderr,
      "an active package cannot be removed", r.stdout + r.stderr)
    c("kestmod enable --off demo-title FEATURE" in r.stderr, "the refusal says how to get there", r.stderr)

    # The first title.
    fp = fingerprint_of(canonical(site, site["expected"], "first"), work)
    shot_a, out = m.boot("first")
    c("kestralon: applied mod plan %s\n" % fp in out, "the boot applied the plan %s" % fp, out[-3000:])
    m.check_frame(shot_a, "first", True)

    # The other title.
    m.tool("set second", "set", "demo-title", "title", "text", "second")
    fp = fingerprint_of(canonical(site, site["expected"], "second"), work)
    shot_b, out = m.boot("second")
    c("kestralon: applied mod plan %s\n" % fp in out, "the boot applied the plan %s" % fp, out[-3000:])
    m.check_frame(shot_b, "second", True)
    c(ae(shot_a, shot_b) > 0, "the two choices draw two titles")

    # One wrong expected byte: the plan is refused at the entry and the
    # demo boots as it is.
    m.tool("disable", "enable", "--off", "demo-title", "title")
    m.tool("remove", "remove", "demo-title", "1.0.0")
    wrong, wsite = m.make("demo-title-wrong.kestmod", "--wrong-byte")
    m.tool("install wrong", "install", wrong)
    m.tool("enable again", "enable", "demo-title", "title")
    fp = fingerprint_of(canonical(wsite, wsite["expected"], "second"), work)
    shot_c, out = m.boot("wrong")
    line = ("kestralon: mod plan %s rejected at 0x%08X (expected-byte guard failed; booting unmodified)\n"
            % (fp, wsite["address"] + 3))
    c(line in out, "the guard refused the plan: " + line.strip(), out[-3000:])
    c("applied mod plan" not in out, "nothing was applied")
    c(ae(shot_c, m.golden) == 0, "frame %d equals the golden picture" % FRAME)

    # A plan that cannot be made (its plugin is not in this build) stops
    # the start with the reason, instead of booting something else.
    plugin_pkg = os.path.join(work, "needs-plugin.kestmod")
    with zipfile.ZipFile(plugin_pkg, "w") as z:
        z.writestr("manifest.toml", 'format_version = 5\nid = "needs-plugin"\nversion = "1.0.0"\n'
                   'name = "Needs a plugin"\n[[feature]]\nid = "f"\nname = "F"\ndefault_enabled = true\n'
                   '[[plugin]]\nfeature = "f"\nid = "psx.absent"\n[[target]]\ngame_id = "kdemo"\n')
    m.tool("install a package whose plugin is missing", "install", plugin_pkg)
    r = run([m.program, "--headless", "--no-launcher", "--bios", os.path.abspath(m.rom), "--disc",
             os.path.abspath(m.disc), "--data-dir", m.data, "--game", os.path.abspath(m.game)],
            cwd=work, timeout=120, env=dict(os.environ, PSX_EXIT_AFTER_FRAMES="600"))
    out = r.stdout + r.stderr
    c(r.returncode != 0 and "kestralon: cannot launch with selected mods: needs-plugin/f: trusted plugin is "
      "unavailable: psx.absent" in out, "the start is refused with the plan's reason", out[-3000:])


def main(argv):
    return check_main(argv, 8, __doc__, "kestralon_mod_demo_", checks)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
