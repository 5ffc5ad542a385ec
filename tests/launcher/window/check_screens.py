#!/usr/bin/env python3
"""The launcher's screens in the program's window under Xvfb, through the
scripted automation and the text trace: the first-run setup of a fresh
install, the dashboard's two arrangements, the footer of the Netplay view on
both sides of its width limit, the built-in browser, the volume buttons,
the Display tab's files, the controller view's gamepad buttons, and the
drop-downs' lists."""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import tomllib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from ktest_util import pointer_home  # noqa: E402

EXE = sys.argv[1]
# The demo disc (verified, so the mods can be changed), when given.
DEMO_CUE = sys.argv[2] if len(sys.argv) > 2 else ""
failures = []
# The built-in browser's list of entries in the 1100 x 880 window (its rows
# only: the folder and file fields above and below hold the test's temporary
# paths).
BROWSER_LIST = "650x280+225+335"
BROWSER_LIST_SIZE = "650x280+0+0"


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(work, script, args=("--launcher",), env_extra=None):
    trace = os.path.join(work, "trace.txt")
    if os.path.exists(trace):
        os.remove(trace)
    env = dict(os.environ, LNG_SCRIPT=script, LNG_TEXT_TRACE=trace)
    env.update(env_extra or {})
    # Each run finds the pointer where a fresh X server has it.
    pointer_home(env["DISPLAY"])
    p = subprocess.run([EXE, *args], cwd=work, env=env, capture_output=True, text=True, timeout=120)
    words = open(trace).read().splitlines() if os.path.exists(trace) else []
    return p.returncode, words


def differing_pixels(a, b, crop):
    p = subprocess.run(["compare", "-metric", "AE", "-fuzz", "2%", a + "[" + crop + "]", b + "[" + crop + "]",
                        "null:"], capture_output=True, text=True)
    try:
        return int(float(p.stderr.split()[0]))
    except (ValueError, IndexError):
        return -1


with tempfile.TemporaryDirectory() as work:
    folder = os.path.join(work, "bin")
    shutil.copytree(os.path.dirname(os.path.realpath(EXE)), folder, symlinks=True,
                    ignore=shutil.ignore_patterns("*.pst", "saves", "overlay_*"))
    EXE = os.path.join(folder, os.path.basename(EXE))
    with open(os.path.join(work, "fake.bin"), "wb") as f:
        f.write(bytes(4096))
    with open(os.path.join(work, "fake.cue"), "w") as f:
        f.write('FILE "fake.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n')
    with_disc = ("--launcher", "--disc", os.path.join(work, "fake.cue"))

    # 1: a fresh install opens the first-run setup with its BIOS and disc steps.
    # Thirty frames: the modal's dimming of the window behind it fades in over
    # its first frames, at the pace of the frames' real durations.
    rc, words = run(work, "wait:30;shot:wizard.png")
    check(rc == 0, "wizard run exits 0 (%d)" % rc)
    for text in ("First-run setup", "Setup required", "1. PlayStation BIOS (optional)", "Browse BIOS##setup",
                 "Use Open BIOS##setup", "Browse %s##setup", "Open redumper", "No disc selected",
                 "Continue to launcher", "Quit"):
        check(text in words, "the wizard draws %r" % text)

    golden = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden", "wizard.png")
    if os.environ.get("KESTRALON_UPDATE_GOLDEN") == "1":
        subprocess.run(["convert", os.path.join(work, "wizard.png"), "-define", "png:compression-level=9", golden],
                       check=True)
    check(differing_pixels(os.path.join(work, "wizard.png"), golden, "1100x880+0+0") == 0,
          "the first-run setup equals its golden picture")

    # 2: with a disc, the dashboard: game panel, START FROM and the footer.
    rc, words = run(work, "size:819x880;wait:3;shot:d819.png;size:820x880;wait:3;shot:d820.png", with_disc)
    check("First-run setup" not in words, "a given disc keeps the setup closed")
    for text in ("Disc verification failed", "Serial", "Region", "ISO header", "File", "Browse For", "START FROM",
                 "Power on", "The game starts as the console does.", "Save states", "Replays",
                 "Skip launcher on boot", "PLAY"):
        check(text in words, "the dashboard draws %r" % text)
    # Stacked, the cover stands in the middle of the window; in columns it is
    # the left column's, and the middle shows START FROM's frame.
    changed = differing_pixels(os.path.join(work, "d819.png"), os.path.join(work, "d820.png"), "200x200+450+120")
    check(changed > 2000, "819 and 820 wide arrange the panels apart (%d pixels differ)" % changed)

    # 3: the Netplay view's footer: a popup under 708 px of footer width, the row from 708.
    # The window's side padding is 24 px on each side.
    rc, narrow = run(work, "size:755x880;wait:3;view:netplay;wait:3", with_disc)
    rc, wide = run(work, "size:756x880;wait:3;view:netplay;wait:3", with_disc)
    check("Actions##np_footer" in narrow and "Host Lobby" not in narrow, "707 px: the Actions popup button")
    check("Host Lobby" in wide and "Network Settings" in wide and "Actions##np_footer" not in wide,
          "708 px: the row of actions")

    # 4: forced, the built-in browser opens from Browse For Disc in the
    # disc's folder. Of GAME.CUE, track 01.Bin and game.cue.bak the disc
    # patterns pass the first two, whatever their case: the list's rows equal
    # their golden picture, which holds those two names and no third row.
    # (The window opens as large as the run before left it.)
    browse = os.path.join(work, "browse")
    os.makedirs(browse)
    with open(os.path.join(browse, "track 01.Bin"), "wb") as f:
        f.write(bytes(4096))
    for name in ("GAME.CUE", "game.cue.bak"):
        with open(os.path.join(browse, name), "w") as f:
            f.write('FILE "track 01.Bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n')
    rc, words = run(work, "size:1100x880;wait:3;click-text:Browse For Disc;wait:3;shot:browser.png",
                    ("--launcher", "--disc", os.path.join(browse, "GAME.CUE")), {"ZELVAR_UI_BUILTIN_FILE_PICKER": "1"})
    for text in ("Built-in browser (no desktop file-picker service required)", "Showing: %s", "Folder", "Up", "Home",
                 "File", "Use selected file", "Cancel"):
        check(text in words, "the built-in browser draws %r" % text)
    golden = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden", "browser_list.png")
    if os.environ.get("KESTRALON_UPDATE_GOLDEN") == "1":
        subprocess.run(["convert", os.path.join(work, "browser.png"), "-crop", BROWSER_LIST, "+repage",
                        "-define", "png:compression-level=9", golden], check=True)
    subprocess.run(["convert", os.path.join(work, "browser.png"), "-crop", BROWSER_LIST, "+repage",
                    os.path.join(work, "browser_list.png")], check=True)
    check(differing_pixels(os.path.join(work, "browser_list.png"), golden, BROWSER_LIST_SIZE) == 0,
          "the browser lists GAME.CUE and track 01.Bin, not game.cue.bak (its rows equal their golden picture)")

    # 5: the volume moves by 5 per press; the file keeps what was chosen.
    settings_toml = os.path.join(folder, "settings.toml")
    rc, words = run(work, "size:1100x880;wait:3;view:settings;wait:4;click:783,235;wait:3;click:783,235;wait:3;quit",
                    with_disc)
    check("Volume" in words, "the audio card is drawn")
    # The audio card's rows end before the language's heading.
    order = [w for w in words if w in ("AUDIO", "Audio buffer (milliseconds)", "LOCALIZATION", "Language")]
    check(order == ["AUDIO", "Audio buffer (milliseconds)", "LOCALIZATION", "Language"],
          "the audio buffer row is drawn in the audio card, before the language (%s)" % order)
    with open(settings_toml, "rb") as f:
        volume = tomllib.load(f).get("audio", {}).get("volume")
    check(volume == 90, "two presses of - take the volume from 100 to 90 (%r)" % volume)

    # 6: visiting Display and its sub-tabs with a disc the mods cannot take
    # (not verified) writes nothing: the mod selections (state.toml) and
    # every other file of the folder but settings.toml keep their bytes (and
    # the folder's lock, which names each run's process).
    def digests():
        out = {}
        for root, _, files in os.walk(folder):
            for name in files:
                path = os.path.join(root, name)
                if name in ("settings.toml", "launcher-window.ini", ".kestralon.lock") or not os.path.isfile(path):
                    continue
                with open(path, "rb") as f:
                    out[os.path.relpath(path, folder)] = hashlib.sha256(f.read()).hexdigest()
        return out
    # The mod selections as the mod store writes them.
    os.makedirs(os.path.join(folder, "mods"), exist_ok=True)
    with open(os.path.join(folder, "mods", "state.toml"), "w") as f:
        f.write("format_version = 2\n")
    before = digests()
    rc, words = run(work, "size:1100x880;wait:3;view:settings;wait:4;click:153,135;wait:4;click:145,261;wait:4;"
                          "click:243,261;wait:4;click:64,261;wait:4;quit", with_disc)
    check("Picture preset" in words and "PGXP" in words and "Presentation" in words,
          "the Display tab and its sub-tabs were shown")
    after = digests()
    state = os.path.join("mods", "state.toml")
    check(state in before and before.get(state) == after.get(state), "state.toml is unchanged (sha256)")
    check(before == after, "no file of the folder changed (%s)" % sorted(k for k in set(before) | set(after)
                                                                      if before.get(k) != after.get(k)))
    # With a verified disc the Display sub-tab switches the internal
    # resolution, off by default, on at the PlayStation's own scale: the row
    # reads "1x (Native)", the scale the game draws at, not the option's
    # stored "2x" of a feature that is off. The image filtering is switched
    # on with its options at their defaults. Nothing else changes.
    if DEMO_CUE and os.path.isfile(DEMO_CUE):
        with open(os.path.join(folder, "mods", "state.toml"), "w") as f:
            f.write("format_version = 2\n")
        before = digests()
        rc, words = run(work, "size:1100x880;wait:3;view:settings;wait:4;click-text:Display;wait:4;"
                              "click-text:Display#2;wait:6;quit", ("--launcher", "--disc", DEMO_CUE))
        check("1x (Native)" in words, "the internal resolution reads 1x (Native)")
        with open(os.path.join(folder, "mods", "state.toml"), "rb") as f:
            features = tomllib.load(f).get("feature", [])
        check(sorted((f.get("package_id"), f.get("enabled"), f.get("values", {}).get("resolution"))
                     for f in features) ==
              [("psx.enhancement.image-filtering", True, None), ("psx.enhancement.internal-resolution", True, "1x")],
              "the internal resolution is switched on at 1x and the image filtering on (%r)" % features)
        after = digests()
        for d in (before, after):
            d.pop(state, None)
        check(before == after, "no other file of the folder changed")

    # 7: a gamepad's Rename and Delete are on the source card whatever the
    # source: on the keyboard, or on a gamepad not yet chosen, both are
    # disabled and say on hover why; on a chosen gamepad (even one not
    # plugged in) both act. Display's Advanced rows tell the image-filtering package's
    # dithering from the player setting's.
    def source(device):
        with open(settings_toml) as f:
            text = f.read()
        with open(settings_toml, "w") as f:
            f.write(re.sub(r'(?m)^p1_device = ".*"$', 'p1_device = "%s"' % device, text))
    why = "Choose a gamepad as the input source first."
    for device, enabled in (("keyboard", False), ("gamepad", False), ("03000000de2800000512000011010000", True)):
        source(device)
        rc, words = run(work, "size:1100x880;wait:3;view:controller;wait:4;point-text:Rename Gamepad;wait:4;"
                              "point-text:Delete Gamepad;wait:4;view:settings;wait:4;click-text:Display;"
                              "wait:4;click-text:Advanced;wait:3;click-text:Advanced#2;wait:4;quit", with_disc)
        check(rc == 0, "the %s run exits 0 (%d)" % (device, rc))
        for text in ("Rename Gamepad", "Delete Gamepad"):
            check(text in words, "Player 1 on the %s: %r shown" % (device, text))
        check((why in words) != enabled, "Player 1 on the %s: the buttons %s" % (
            device, "act" if enabled else "are disabled with the tooltip %r" % why))
        check("Dithering" in words and "Dithering override" in words,
              "the two dithering rows are named apart (%s)" % [w for w in words if "ither" in w])
    source("keyboard")

    # 8: a drop-down opens with its first entry right under the box, as far
    # from it as the entries are from each other (no empty row above them):
    # the renderer's and VSync's.
    places = os.path.join(work, "places.txt")

    def centres(text):
        out = []
        for line in open(places, encoding="utf-8").read().splitlines() if os.path.exists(places) else []:
            parts = line.split("\t", 2)
            if len(parts) == 3 and parts[0] == "launcher" and parts[2] == text:
                y0, y1 = float(parts[1].split(",")[1]), float(parts[1].split(",")[3])
                out.append((y0 + y1) / 2)
        return out
    for box, first, second in (("OpenGL (Recommended)", "Software", "OpenGL (Recommended)"),
                               ("On", "Off", "On")):
        rc, words = run(work, "size:1100x880;wait:3;view:settings;wait:4;click-text:Display;wait:4;"
                              "click-text:%s;wait:6;quit" % box, with_disc, {"KESTRALON_TEXT_PLACES": places})
        shown_box, shown_first, shown_second = centres(box), centres(first), centres(second)
        ok = rc == 0 and shown_box and shown_first and shown_second
        if ok:
            # The box's text is the first of its kind; the list's entries follow it.
            top = shown_box[0]
            entry1 = min(y for y in shown_first if y > top)
            entry2 = min(y for y in shown_second if y > entry1)
            ok = entry1 - top <= 1.5 * (entry2 - entry1)
        check(ok, "the %r drop-down opens with %r at its top (box %s, entries %s %s)" % (
            box, first, shown_box, shown_first, shown_second))

    # 9: Backspace and the pad's Start bring the focus home to PLAY (H, the
    # key whose number the toolkit's Backspace name has, does not); with the
    # actions trace on, each such frame prints the play line with its fields
    # in their order.
    fields = ("backspace enter space rehome focused_before nav_cursor_before item focused clicked enabled "
              "can_launch bios_block rom_present rom_size verify has_bios bios_ok bios_regen preparing "
              "launch_pending setup_open nav_cursor nav_always nav_window nav_window_flags no_nav_inputs windowing "
              "active nav activate activate_down activate_pressed activate_flags enter_owner enter_noowner_down "
              "enter_noowner_pressed").split()
    for script, rehomed in (("key:backspace", True), ("padbutton:6", True), ("key:h", False)):
        env = dict(os.environ, LNG_SCRIPT="size:1100x880;wait:4;key:tab;wait:2;%s;wait:3;quit" % script,
                   PS1B482_SETTINGS_ACTIONS_TRACE="1")
        pointer_home(env["DISPLAY"])
        p = subprocess.run([EXE, *with_disc], cwd=work, env=env, capture_output=True, text=True, timeout=120)
        lines = [l for l in p.stderr.splitlines() if l.startswith("[ps1b482-trace] play ")]
        homes = [l for l in lines if " rehome=1 " in l]
        check(bool(homes) == rehomed, "%s %s the focus home (%s)" % (script, "brings" if rehomed else "does not bring",
                                                                    lines[-1:] or "no play line"))
        for line in homes[:1]:
            # (the size text, rom_size's value, may hold spaces)
            keys = re.findall(r"(?:^| )([a-z_]+)=", line[len("[ps1b482-trace] play "):])
            check(keys == fields, "the play line's fields in order (%s)" % keys)

print("check_screens: %s" % ("FAIL" if failures else "PASS"))
sys.exit(1 if failures else 0)
