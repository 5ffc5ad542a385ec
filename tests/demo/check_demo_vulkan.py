#!/usr/bin/env python3
"""The demo disc drawn and presented by the Vulkan renderer, in a real window
on a private 1280 x 1024 X server (Mesa's lavapipe), with `make run
RENDERER=vulkan`'s command line.

    check_demo_vulkan.py window EXE ROM DISC GOLDEN      the picture, the window, the menus
    check_demo_vulkan.py no-driver EXE ROM DISC GOLDEN   a missing driver: software plays

window: the renderer's start-up lines name the device vulkaninfo names; with
the validation layer on, the run prints no validation error; at frame 300
screenshot_file is the golden picture within ImageMagick's -fuzz 4% except at
most 800 pixels, all at edges; the 640 x 480 window, running, shows that
picture at twice its size (nearest) everywhere outside the frame counter's
line (-fuzz 3%: drawn texels hold k*255/31 where the golden has k*8 + k/4);
F7's save-state menu is the centred overlay_image "save_states" and, once a
save closes it, its message is host_osd_shot's image at (8, 8), both exactly;
F1 opens the runtime menu; vk_perf answers the newest frame records.

no-driver: VK_ICD_FILENAMES names a missing file: one line of the Vulkan
failure table, and frame 300 on software equals the golden picture.

Status 0 when all hold, 1 otherwise, 77 when Xvfb, xdotool, ImageMagick or a
Vulkan device is missing. KESTRALON_KEEP_SHOTS=DIR keeps the window captures
(vulkan_live.png, vulkan_menu.png, vulkan_msg.png) there."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_demo import GOLDEN_FRAME, SKIP, Checks, check_picture, pngcheck, same_pixels  # noqa: E402
from demo_run import DemoRun, RunFailed, decode_png  # noqa: E402
from ktest_util import start_x, windows_of  # noqa: E402

COUNTER_ROWS = (20, 28)  # the frame counter's line of the demo picture (320 x 240)
FAILURE_TABLE = ("SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)", "no vkGetInstanceProcAddr from SDL",
                 "SDL_Vulkan_GetInstanceExtensions failed", "vkCreateInstance failed",
                 "SDL_Vulkan_CreateSurface failed", "no Vulkan physical devices", "no graphics+present queue family",
                 "vkCreateDevice failed")


def compare_ae(a, b, fuzz, extra=()):
    """ImageMagick's count of pixels of a and b further apart than fuzz."""
    r = subprocess.run(["compare", "-metric", "AE", "-fuzz", fuzz, *extra, a, b, "null:"], capture_output=True,
                       text=True)
    try:
        return int(float(r.stderr.split()[0]))
    except (ValueError, IndexError):
        return -1


def far_pixels(a, b, fuzz):
    """Where pictures a and b (same size) are further apart than fuzz (a
    fraction of the RGB cube's diagonal, as ImageMagick measures it)."""
    w, h, pa = decode_png(a)
    _, _, pb = decode_png(b)
    limit = (fuzz * 255) ** 2 * 3
    return [(x, y) for y in range(h) for x in range(w)
            if sum((pa[y][x][k] - pb[y][x][k]) ** 2 for k in range(3)) > limit], pb


def at_edge(px, x, y, fuzz=0.04):
    """A pixel of picture px next to one further from it than fuzz."""
    limit = (fuzz * 255) ** 2 * 3
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            yy, xx = y + dy, x + dx
            if 0 <= yy < len(px) and 0 <= xx < len(px[0]):
                if sum((px[y][x][k] - px[yy][xx][k]) ** 2 for k in range(3)) > limit:
                    return True
    return False


def device_name(env):
    """The first device vulkaninfo lists (asked again when a busy machine
    made it fail), or None."""
    for _ in range(3):
        r = subprocess.run(["vulkaninfo", "--summary"], env=env, capture_output=True, text=True)
        for line in r.stdout.splitlines():
            if line.strip().startswith("deviceName"):
                return line.split("=", 1)[1].strip()
        time.sleep(1)
    return None


def tools_missing():
    return [t for t in ("xdotool", "import", "compare", "convert", "vulkaninfo") if not shutil.which(t)]


def in_private_x(body):
    """body(display, checks, work) with a private 1280 x 1024 X server and a
    work folder of its own, both gone afterwards (KESTRALON_KEEP_SHOTS keeps
    the window captures); a RunFailed fails a check. The check's status, or
    SKIP without Xvfb or when body answers SKIP."""
    x, display = start_x("1280x1024x24")
    if not x:
        print("SKIP: no private X server (Xvfb)")
        return SKIP
    c, work = Checks(), tempfile.mkdtemp(prefix="kestralon_demo_vk_")
    try:
        if body(display, c, work) == SKIP:
            return SKIP
    except RunFailed as e:
        c.check(False, str(e))
    finally:
        keep = os.environ.get("KESTRALON_KEEP_SHOTS")
        if keep:
            os.makedirs(keep, exist_ok=True)
            for name in ("live.png", "menu.png", "msg.png"):
                if os.path.exists(os.path.join(work, name)):
                    shutil.copy(os.path.join(work, name), os.path.join(keep, "vulkan_" + name))
        x.terminate()
        x.wait()
        shutil.rmtree(work, ignore_errors=True)
    return 1 if c.failures else 0


def window(exe, rom, disc, golden):
    missing = tools_missing()
    if missing:
        print("SKIP: %s not installed" % ", ".join(missing))
        return SKIP
    return in_private_x(lambda display, c, work: window_checks(exe, rom, disc, golden, display, c, work))


def window_checks(exe, rom, disc, golden, display, c, work):
    xenv = dict(os.environ, DISPLAY=display)
    device = device_name(xenv)
    if not device:
        print("SKIP: vulkaninfo lists no Vulkan device")
        return SKIP
    env = {"DISPLAY": display, "SDL_AUDIODRIVER": "dummy", "VK_INSTANCE_LAYERS": "VK_LAYER_KHRONOS_validation"}
    with DemoRun(exe, rom, disc, work, window="--windowed", renderer="vulkan", env=env) as run:
        run.hold()
        run.pause_at(GOLDEN_FRAME)
        out = run.output()
        c.check("kestralon: vulkan: device = %s\n" % device in out, "the device is %s" % device)
        c.check("kestralon: vulkan: instance/device/swapchain/VRAM + raw mirror/pipelines ready\n" in out,
                "the Vulkan path is ready")
        c.check("kestralon: renderer = vulkan (vulkan)\n" in out, "the renderer is Vulkan")
        r = run.report()
        shot = run.screenshot("vk%d.png" % GOLDEN_FRAME)
        pngcheck(c, shot)
        check_picture(c, shot, r, "Vulkan frame %d" % GOLDEN_FRAME)
        far, gpx = far_pixels(shot, golden, 0.04)
        inner = [p for p in far if not at_edge(gpx, *p)]
        c.check(len(far) <= 800 and not inner and compare_ae(shot, golden, "4%") == len(far),
                "frame %d is the golden picture within 4%% but %d pixels (at most 800), %d of them off edges%s" % (
                    GOLDEN_FRAME, len(far), len(inner), (": %s" % inner[:5]) if inner else ""))

        # The window while the game runs: the picture at twice its size.
        wid = windows_of(run.proc.pid, display, visible_only=True)
        c.check(bool(wid), "the game window is on screen")
        if not wid:
            raise RunFailed("no window")
        wid = wid[0]
        big = os.path.join(work, "x2.png")
        subprocess.run(["convert", shot, "-filter", "point", "-resize", "200%", big], check=True)
        run.resume()
        time.sleep(1.0)
        live = os.path.join(work, "live.png")
        subprocess.run(["import", "-window", wid, live], env=xenv, check=True, timeout=30)
        w, h, _ = decode_png(live)
        c.check((w, h) == (640, 480), "the window is 640 x 480 (%d x %d)" % (w, h))
        # Outside the counter's line: both pictures get the same black band there.
        band = ["-fill", "black", "-draw", "rectangle 0,%d 639,%d" % (2 * COUNTER_ROWS[0], 2 * COUNTER_ROWS[1] - 1)]
        masked_live, masked_big = os.path.join(work, "live_m.png"), os.path.join(work, "x2_m.png")
        subprocess.run(["convert", live, *band, masked_live], check=True)
        subprocess.run(["convert", big, *band, masked_big], check=True)
        ae = compare_ae(masked_live, masked_big, "3%")
        c.check(ae == 0, "the running window shows frame %d at twice its size (%d pixels differ)" % (
            GOLDEN_FRAME, ae))

        # A save state taken and loaded again: the GPU images start over
        # from the loaded VRAM, and the picture is the same.
        run.hold()
        frame = run.frame()
        run.ok("savestate", slot=1, op="save")
        run.pause_at(frame + 5)
        before = run.screenshot("before_load.png")
        run.ok("savestate", slot=1, op="load")
        run.pause_at(frame + 10)
        st = run.ok("savestate_status")
        c.check(st["last_ok"] == 1 and st["last_op"] == "load", "save state loaded (%s)" % st)
        after = run.screenshot("after_load.png")
        far, _ = far_pixels(after, before, 0.04)
        c.check(len(far) < 200, "after the load the picture is the one before it (%d pixels differ)" % len(far))
        run.resume()
        time.sleep(0.5)

        # The save-state menu and a message over the picture.
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=xenv, timeout=20)
        time.sleep(0.3)

        def key(*names):
            subprocess.run(["xdotool", "key", "--window", wid, *names], env=xenv, check=True, timeout=20)

        def wait_for(pred, seconds):
            deadline = time.time() + seconds
            while time.time() < deadline:
                if pred():
                    return True
                time.sleep(0.1)
            return False

        overlay = lambda: run.ask("overlay_image", panel="save_states", path="ss.png").get("ok")
        key("F7")
        c.check(wait_for(overlay, 15), "F7 opens the save-state menu")
        time.sleep(0.5)
        menu_shot = os.path.join(work, "menu.png")
        subprocess.run(["import", "-window", wid, menu_shot], env=xenv, check=True, timeout=30)
        ow, oh, _ = decode_png(os.path.join(run.data, "ss.png"))
        crop = os.path.join(work, "menu_crop.png")
        subprocess.run(["convert", menu_shot, "-crop", "%dx%d+%d+%d" % (ow, oh, (640 - ow) // 2, (480 - oh) // 2),
                        "+repage", crop], check=True)
        ae = compare_ae(crop, os.path.join(run.data, "ss.png"), "0%")
        c.check(ae == 0, "the window's centre is the save-state panel (%d pixels differ)" % ae)
        key("3", "shift+Return")
        c.check(wait_for(lambda: not overlay(), 15), "saving closes the menu")

        last_message = [""]

        def message_matches():
            if not run.ask("host_osd_shot", path="osd.png").get("ok"):
                return False
            mw, mh, _ = decode_png(os.path.join(run.data, "osd.png"))
            frame_shot = os.path.join(work, "msg.png")
            subprocess.run(["import", "-window", wid, frame_shot], env=xenv, check=True, timeout=30)
            cut = os.path.join(work, "msg_crop.png")
            subprocess.run(["convert", frame_shot, "-crop", "%dx%d+8+8" % (mw, mh), "+repage", cut], check=True)
            ae = compare_ae(cut, os.path.join(run.data, "osd.png"), "0%")
            if ae != 0:
                last_message[0] = "%d pixels of %d x %d differ" % (ae, mw, mh)
                keep = os.environ.get("KESTRALON_KEEP_SHOTS")
                if keep:
                    os.makedirs(keep, exist_ok=True)
                    shutil.copy(cut, os.path.join(keep, "vulkan_msg_crop.png"))
                    shutil.copy(os.path.join(run.data, "osd.png"), os.path.join(keep, "vulkan_osd.png"))
            return ae == 0

        c.check(wait_for(message_matches, 15), "the message is host_osd_shot's image at (8, 8)%s" % (
            " (" + last_message[0] + ")" if last_message[0] else ""))

        # The runtime menu (the fallback one: the ImGui provider needs OpenGL).
        key("F1")
        c.check(wait_for(lambda: run.ask("runtime_menu").get("open") is True, 15), "F1 opens the runtime menu")
        key("Escape")
        wait_for(lambda: run.ask("runtime_menu").get("open") is False, 15)
        # By now well over 300 frames were presented.
        perf = run.ok("vk_perf", count=60)["vk_perf"]
        frames = [e["f"] for e in perf]
        c.check(len(frames) == 60 and frames == list(range(frames[0], frames[0] + 60)) and frames[-1] >= 299,
                "vk_perf: the 60 newest presents, oldest first (f %s..%s)" % (frames[:1], frames[-1:]))
        run.quit()
        out = run.output()
        errors = [line for line in out.splitlines() if "Validation Error" in line]
        c.check(not errors, "the validation layer reported nothing%s" % (": " + errors[0][:300] if errors else ""))


def no_driver(exe, rom, disc, golden):
    return in_private_x(lambda display, c, work: no_driver_checks(exe, rom, disc, golden, display, c, work))


def no_driver_checks(exe, rom, disc, golden, display, c, work):
    env = {"DISPLAY": display, "SDL_AUDIODRIVER": "dummy", "VK_ICD_FILENAMES": os.path.join(work, "missing.json")}
    with DemoRun(exe, rom, disc, work, window="--windowed", renderer="vulkan", env=env) as run:
        run.hold()
        run.pause_at(GOLDEN_FRAME)
        lines = [line for line in run.output().splitlines() if line.startswith("kestralon: vulkan: ")]
        c.check(len(lines) == 1 and lines[0][len("kestralon: vulkan: "):] in FAILURE_TABLE,
                "one line of the failure table: %s" % lines)
        shot = run.screenshot("sw%d.png" % GOLDEN_FRAME)
        c.check(same_pixels(shot, golden), "software plays: frame %d equals the golden picture" % GOLDEN_FRAME)
        run.quit()


def main(argv):
    cmd, args = (argv[1], argv[2:]) if len(argv) >= 2 else ("", [])
    if cmd == "window" and len(args) == 4:
        return window(*args)
    if cmd == "no-driver" and len(args) == 4:
        return no_driver(*args)
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
