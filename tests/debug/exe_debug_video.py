#!/usr/bin/env python3
"""The video, recorder and status commands over the real program's debug port
on the demo disc drawn by OpenGL in a hidden window (Mesa llvmpipe on a
private X server), at three times the native resolution with run-time scale
steps set up (PSX_DYNRES=1).

usage: exe_debug_video.py DEMO_EXE DEMO_ROM DEMO_DISC

- video_info reports the OpenGL pipeline and its allocated scale; a run-time
  step of the internal scale to 2, 1 and 3 and back leaves VRAM's CPU copy
  unchanged (dynres_check); window_size resizes the real window; the limits of
  video_set, window_size and display_aspect answer their messages.
- The recorders that run while the server listens hold the demo's frames: the
  latency ring, the GPU timeline (vertical blanks), the device event ring, the
  frame stamps; event_ring_dump writes beneath the data folder only.
- freeze_check and netplay_status answer on a running game.

Every reply is checked with jq -e. Frames are reached with pauses armed at
exact frame numbers. Exits 77 (skipped) while the programs cannot run.
"""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../demo"))
from check_demo import Checks, on_private_x  # noqa: E402
from demo_run import DemoRun, RunFailed  # noqa: E402

SKIP = 77


def jq_ask(c, run, filt, cmd, **keys):
    """Asks, checks the reply with jq -e filt, returns it parsed."""
    reply = run.ask(cmd, **keys)
    text = json.dumps(reply)
    ok = subprocess.run(["jq", "-e", filt], input=text, capture_output=True, text=True).returncode == 0
    c.check(ok, "%s %s: %s" % (cmd, keys, filt) if ok else "%s %s: %s FAILED on %s" % (cmd, keys, filt, text[:600]))
    return reply


def demo_video(exe, rom, disc):
    def body(c, display, work):
        env = {"DISPLAY": display, "SDL_AUDIODRIVER": "dummy", "PSX_INTERNAL_RESOLUTION": "720",
               "PSX_DYNRES": "1"}
        with DemoRun(exe, rom, disc, work, env=env, mode=["--renderer", "opengl", "--hidden-window"]) as run:
            run.hold()
            run.pause_at(120)
            info = jq_ask(c, run, '.ok and .backend=="opengl" and .gl==1 and .alloc_scale>=3',
                          "video_info")
            jq_ask(c, run, '.ok and .mismatches==0 and (.steps|length)==3 and ([.steps[].ok]|all(.==1)) and '
                           '([.steps[].to])==[2,1,3] and .restored==%d' % info.get("level", -1),
                   "dynres_check", seq="2,1,3")
            jq_ask(c, run, '.ok and (.level|type)=="number"', "dynres")
            jq_ask(c, run, '.ok and (has("active") or has("enabled"))', "render_thread")
            jq_ask(c, run, '.ok and .w==800 and .h==600', "window_size", w=800, h=600)
            jq_ask(c, run, '.window_w==800 and .window_h==600', "video_info")
            jq_ask(c, run, '.error=="need a window and 64<=w,h<=16384"', "window_size", w=63, h=480)
            jq_ask(c, run, '.error=="invalid display aspect (4:3 or wider, terms 1..99)"', "display_aspect", num=5,
                   den=4)
            jq_ask(c, run, '.ok and .num==16 and .den==9', "display_aspect", num=16, den=9)
            jq_ask(c, run, '.ok and .num==4 and .den==3', "display_aspect", num=4, den=3)
            jq_ask(c, run, '.error=="invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)"',
                   "video_set", internal_resolution=0)
            jq_ask(c, run, '.ok and .scanlines==1 and .strength_pct==40', "scanline", on=1, pct=40)
            jq_ask(c, run, '.ok and .scanlines==0', "scanline", on=0)
            jq_ask(c, run, '.ok and .mode==2', "dithering", mode=2)
            jq_ask(c, run, '.ok and .mode==1', "dithering", mode=1)
            # The recorders hold the demo's frames.
            jq_ask(c, run, '.ok and .summary.backend=="opengl" and .summary.frames>=100 and '
                           '.summary.frame_period.n>0 and (.frames|length)>0', "latency", raw=1, count=10)
            jq_ask(c, run, '.ok and .total>0 and ([.events[][3]]|index("vblank"))!=null', "gpu_timeline")
            jq_ask(c, run, '.ok and .ring.total>0 and (.ring.events|length)==10', "event_ring_tail", n=10)
            jq_ask(c, run, '.ok and .total>=100 and .stride==6 and (.f|length)==6*.total', "frame_wall_ring")
            jq_ask(c, run, '.error=="path must stay inside the data directory"', "event_ring_dump", path="../x")
            dump = jq_ask(c, run, '.ok and .entries>0', "event_ring_dump", path="ev.json")
            path = dump.get("file", "")
            c.check(os.path.isfile(path) and len(json.load(open(path))) == dump.get("entries"),
                    "event_ring_dump wrote %s entries to %s" % (dump.get("entries"), path))
            jq_ask(c, run, '.ok and .frame_count==120 and (.hist|type)=="array"', "freeze_check")
            jq_ask(c, run, '.ok and .active==0 and .architecture=="off"', "netplay_status")
            jq_ask(c, run, '.ok and .config_path!=""', "fmv_state")
            run.quit()

    return on_private_x("1024x768x24", "kestralon_debug_video_", body)


def main():
    exe, rom, disc = sys.argv[1:4]
    if not all(os.path.exists(p) for p in (exe, rom, disc)):
        print("skipped: the program or the demo disc is not built")
        return SKIP
    try:
        return demo_video(exe, rom, disc)
    except RunFailed as e:
        print("FAIL:", e)
        return 1


if __name__ == "__main__":
    sys.exit(main())
