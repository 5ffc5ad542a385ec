#!/usr/bin/env python3
"""What a player who made one mistake is told, in the product flavour on a
private X server (real windows, the launcher's automation):

  check_start_words.py EXE DISC INSTALL [--shots DIR]

  - a file that is no PlayStation disc (1 MB of random bytes named .bin),
    given without the launcher: refused with status 1 and the reason, in
    the run report headless, and in the refusal's message box in a window
    (the program waits in it until the box is closed); the launcher, for the
    same file and for a text file named .cue, says why under its checklist;
  - a BIOS named with --bios that does not exist: refused with its path, in
    the report and in the box; one that exists but cannot be used is named
    with why, and the start goes on with the shipped open BIOS;
  - a disc path of nothing: the refusal says that it does not exist and that
    the game cannot start, never that it would boot with an empty drive,
    and gives no hint about a cue sheet's FILE lines;
  - the demo disc (DISC) reads SLUS-09999, NTSC-U in the product flavour's
    dashboard and in the demo install's (a copy of INSTALL, the program its
    first-run setup starts from);
  - a settings.toml with one broken line: the game window says so when it
    opens (its on-screen message), the memory card the player chose is
    used, the whole file is kept as settings.toml.bad and settings.toml
    holds the rest;
  - a memory card refused as the game starts (a card image with another
    format's header in front): the game window says so when it opens, and
    the file stays as it was.

With --shots DIR the pictures (the refusal box, the launcher's notes, the
game window's notice) are kept there. One line per fact; status 0 when all
hold, 1 otherwise, 77 without Xvfb or xdotool.
"""
import json
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from ktest_util import SKIP, close_window, poll, shots_option, texts_shown, with_x  # noqa: E402

NOT_PSX = ('"RANDOM.bin" is not a PlayStation disc image: no ISO 9660 volume was found where a PlayStation disc '
           'keeps it, so the game cannot start.')
BIOS_MISSING = "The PlayStation BIOS chosen for this start does not exist, so the game cannot start."
BROKEN_SETTINGS = ('settings_format = 2\n\n[video]\nrenderer = "software\nwindow_width = 960\n\n'
                   '[memcard]\ncard1 = "mine.mcd"\n')
NOTICE = ("settings.toml has a syntax error: line 4 ignored, every other setting kept (the broken file is "
          "settings.toml.bad).")

CARD_REFUSED = "Memory card 1: not a raw card image, no card inserted"


def env_for(display, extra=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PSX_", "LNG_", "KESTRALON_"))}
    env["DISPLAY"] = display
    env.update(extra or {})
    return env


def report(work):
    try:
        with open(os.path.join(work, "psx_last_run_report.json")) as f:
            return json.load(f).get("start_refused") or {}
    except (OSError, ValueError):
        return {}


def run(exe, args, work, display, extra=None, timeout=90):
    return subprocess.run([exe] + args, cwd=work, env=env_for(display, extra), capture_output=True, text=True,
                          timeout=timeout)


def box_of(display, title):
    """The id of the window titled `title`, or None."""
    p = subprocess.run(["xdotool", "search", "--name", "^%s$" % title], env=env_for(display), capture_output=True,
                       text=True, timeout=20)
    ids = p.stdout.split()
    return ids[0] if ids else None


def shoot(display, shots, name):
    if shots:
        subprocess.run(["import", "-window", "root", os.path.join(shots, name)], env=env_for(display), timeout=60,
                       check=False)


def refused_in_a_box(c, exe, args, work, display, title, shots, shot):
    """A start without the launcher on the desktop: the refusal's box shows
    and holds the program; closed, the program ends with status 1. The
    run report's refusal."""
    log = open(os.path.join(work, shot + ".log"), "w")
    proc = subprocess.Popen([exe] + args, cwd=work, env=env_for(display), stdout=log, stderr=subprocess.STDOUT)
    try:
        wid = poll(lambda: box_of(display, title), 60)
        c(bool(wid), "a message box titled %r shows" % title, open(log.name).read()[-3000:])
        if not wid:
            return {}
        time.sleep(1.0)
        c(proc.poll() is None, "the program waits while the box is open")
        shoot(display, shots, shot + ".png")
        close_window(display, wid)
        try:
            status = proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            status = None
        c(status == 1, "closing the box ends the program with status 1 (%s)" % status, open(log.name).read()[-3000:])
        return report(work)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        log.close()


def launcher_texts(exe, args, work, display, shots, shot, cwd=None):
    places = os.path.join(work, shot + ".places")
    script = "wait:30;" + ("shot:%s;" % os.path.join(shots, shot + ".png") if shots else "") + "quit"
    subprocess.run([exe] + args, cwd=cwd or work, env=env_for(display, {"LNG_SCRIPT": script,
                                                                       "KESTRALON_TEXT_PLACES": places}),
                   capture_output=True, text=True, timeout=120)
    return texts_shown(places)


def window_says(c, exe, disc, data, work, display, shots, name, words, run_ms):
    """A start without the launcher on the data folder `data`: the game
    window's on-screen message reads `words`. The run's status and output."""
    places = os.path.join(work, name + ".places")
    log = open(os.path.join(work, name + ".log"), "w")
    proc = subprocess.Popen([exe, "--no-launcher", "--renderer", "software", "--data-dir", data, "--disc", disc],
                            cwd=work, env=env_for(display, {"KESTRALON_TEXT_PLACES": places,
                                                            "PSX_EXIT_AFTER_MS": str(run_ms)}),
                            stdout=log, stderr=subprocess.STDOUT)
    try:
        shown = poll(lambda: " ".join(texts_shown(places, "osd")) == words, 60)
        c(shown, "the game window says: " + words, " | ".join(texts_shown(places, "osd")))
        if shots:
            time.sleep(2.0)  # the game's picture under it
        shoot(display, shots, name + ".png")
        status = proc.wait(timeout=90)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        log.close()
    return status, open(log.name).read()


def after(texts, label):
    return texts[texts.index(label) + 1] if label in texts and texts.index(label) + 1 < len(texts) else None


def body(c, work, display, exe, disc, install, shots):
    if not shutil.which("xdotool"):
        print("SKIP: xdotool is not installed")
        return SKIP
    data = os.path.join(work, "data")
    random_bin = os.path.join(work, "RANDOM.bin")
    with open(random_bin, "wb") as f:
        f.write(os.urandom(1 << 20))
    notes = os.path.join(work, "notes.cue")
    with open(notes, "w") as f:
        f.write("Things to remember about the game.\n")
    base = ["--no-launcher", "--data-dir", data]

    # A file that is no disc, headless and in a window.
    r = run(exe, base + ["--headless", "--disc", random_bin], work, display)
    c(r.returncode == 1, "headless: a file that is no disc ends the start with status 1 (%d)" % r.returncode,
      r.stderr[-3000:])
    c("kestralon: start refused (wrong_disc)\n" in r.stderr, "headless: refused as a wrong disc", r.stderr[-3000:])
    c("Starting" not in r.stdout + r.stderr and "executing from PC" not in r.stdout,
      "headless: the console never starts on it")
    got = report(work)
    c(got.get("title") == "Disc verification failed" and got.get("message") == NOT_PSX,
      "headless: the report's refusal says why: " + NOT_PSX, json.dumps(got))
    got = refused_in_a_box(c, exe, base + ["--disc", random_bin], work, display, "Disc verification failed", shots,
                           "refusal-wrong-disc")
    c(got.get("kind") == "wrong_disc" and got.get("message") == NOT_PSX,
      "window: the refusal shown is the reason", json.dumps(got))

    # The launcher says why, for that file and for a text file named .cue.
    for path, reason in ((random_bin, NOT_PSX), (notes, 'The cue sheet "notes.cue" names no FILE.')):
        texts = launcher_texts(exe, ["--launcher", "--data-dir", data, "--disc", path], work, display, shots,
                               "launcher-" + os.path.basename(path))
        c("Disc verification failed" in texts and reason in texts,
          "launcher, %s: refused, and the note says why" % os.path.basename(path), "\n".join(texts))

    # A BIOS that does not exist.
    missing = os.path.join(work, "nowhere", "SCPH1001.BIN")
    r = run(exe, base + ["--headless", "--bios", missing, "--disc", disc], work, display)
    c(r.returncode == 1 and "PlayStation BIOS not found: " + BIOS_MISSING + "\n\n" + missing + "\n" in r.stderr,
      "headless: a BIOS that does not exist is refused by its path", r.stderr[-3000:])
    c("No PlayStation BIOS was selected" not in r.stderr, "headless: not as if no BIOS had been chosen")
    got = refused_in_a_box(c, exe, base + ["--bios", missing, "--disc", disc], work, display,
                           "PlayStation BIOS not found", shots, "refusal-bios")
    c(got.get("kind") == "no_bios" and got.get("message", "").startswith(BIOS_MISSING + "\n\n")
      and got.get("message", "").endswith("SCPH1001.BIN"), "window: the refusal names the file", json.dumps(got))

    # A BIOS that exists but cannot be used: the check says why, and the start
    # goes on with the open BIOS the product flavour ships.
    unusable = os.path.join(work, "short.bin")
    with open(unusable, "wb") as f:
        f.write(b"\0" * 1024)
    r = run(exe, base + ["--headless", "--bios", unusable, "--disc", disc], work, display,
            {"PSX_EXIT_AFTER_MS": "3000"})
    c("BIOS Mismatch: That BIOS (1024 bytes, CRC32 EFB5AF2E) is not an image this build was compiled from."
      in r.stderr,
      "headless: an unusable BIOS is named with why", r.stderr[-3000:])
    c(r.returncode == 0 and "kestralon runtime: loading BIOS from " in r.stdout and "openbios" in r.stdout
      and "start refused" not in r.stderr, "headless: the start goes on with the shipped open BIOS",
      r.stdout[-2000:] + r.stderr[-2000:])

    # A disc path of nothing.
    nothing = os.path.join(work, "nothing.cue")
    r = run(exe, base + ["--headless", "--disc", nothing], work, display)
    c(r.returncode == 1 and "Disc Could Not Be Mounted: The disc image does not exist, so the game cannot start."
      "\n\nSelected:\n" + nothing + "\n" in r.stderr, "headless: a disc of nothing does not exist, the game does "
      "not start", r.stderr[-3000:])
    c("empty drive" not in r.stderr and "FILE line" not in r.stderr, "headless: no empty drive, no cue sheet hint")

    # One reading of the demo disc, in both flavours.
    texts = launcher_texts(exe, ["--launcher", "--data-dir", data, "--disc", disc], work, display, shots,
                           "launcher-demo")
    c(after(texts, "Serial") == "SLUS-09999" and after(texts, "Region") == "NTSC-U",
      "product flavour: the demo disc is SLUS-09999, NTSC-U", "\n".join(texts))
    c(not any("names no serial" in t for t in texts), "product flavour: no note of a missing serial")
    copy = os.path.join(work, "install")
    shutil.copytree(install, copy, symlinks=True)
    texts = launcher_texts(os.path.join(copy, "bin", "kestralon"), ["--disc", disc], work, display, shots,
                           "install-demo", cwd=copy)
    c(after(texts, "Serial") == "SLUS-09999" and after(texts, "Region") == "NTSC-U",
      "install: the demo disc is SLUS-09999, NTSC-U", "\n".join(texts))

    # A settings file with one broken line.
    broken = os.path.join(work, "broken")
    os.makedirs(broken)
    with open(os.path.join(broken, "settings.toml"), "w") as f:
        f.write(BROKEN_SETTINGS)
    status, out = window_says(c, exe, disc, broken, work, display, shots, "settings-notice", NOTICE, 20000)
    c(status == 0, "the game plays on (status %d)" % status, out[-3000:])
    c("Settings file ignored" not in out, "not every setting was ignored")
    c(os.path.exists(os.path.join(broken, "mine.mcd")) and not os.path.exists(os.path.join(broken, "card1.mcd")),
      "the memory card the player chose is the one used", "\n".join(sorted(os.listdir(broken))))
    c(open(os.path.join(broken, "settings.toml.bad")).read() == BROKEN_SETTINGS, "the whole file is kept as .bad")
    c(open(os.path.join(broken, "settings.toml")).read() == BROKEN_SETTINGS.replace('renderer = "software\n',
                                                                                     '# renderer = "software\n'),
      "settings.toml holds the rest, the broken line commented out")

    # A card refused as the game starts (here one with another format's
    # header in front): said on screen before the window opened, the word
    # must outlast the start-up line that the window opens with.
    headered = os.path.join(work, "headered")
    os.makedirs(headered)
    # The card inside begins as every card does: "MC", its frame's XOR last.
    card = bytes(3904) + b"MC" + bytes(125) + bytes([ord("M") ^ ord("C")]) + bytes(131072 - 128)
    with open(os.path.join(headered, "card1.mcd"), "wb") as f:
        f.write(card)
    status, out = window_says(c, exe, disc, headered, work, display, shots, "card-notice", CARD_REFUSED, 8000)
    c(status == 0, "the game plays on without the card (status %d)" % status, out[-3000:])
    c(open(os.path.join(headered, "card1.mcd"), "rb").read() == card, "the card file is as it was")
    return 0


def main():
    args = sys.argv[1:]
    shots = shots_option(args)
    if len(args) != 3:
        print(__doc__)
        return 2
    exe, disc, install = (os.path.abspath(a) for a in args)
    return with_x("kestralon-start-words-", lambda c, work, display: body(c, work, display, exe, disc, install,
                                                                         shots))


if __name__ == "__main__":
    sys.exit(main())
