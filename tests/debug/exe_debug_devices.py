#!/usr/bin/env python3
"""The device traces and GPU rings over the real program's debug port.

usage: exe_debug_devices.py TESTBIOS_EXE IRQ_ROM DEMO_EXE DEMO_ROM DEMO_DISC

- PSX_PARITY_TRACE=1 arms the parity and device-event traces at the start
  (with their console lines); PSX_DEVTRACE=1 on the colour-bars guest with an
  interrupt handler (IRQ_ROM) arms the device-event trace alone: its vertical
  blanks are in every frame without a gap, and no CD-ROM interrupt is there.
- The demo disc under the software renderer: the shaded-quad capture holds
  the background quad as demo.c draws it; the OpenGL-only commands answer
  that no OpenGL pipeline runs.
- The demo drawn by OpenGL in a hidden window (Mesa llvmpipe on a private X
  server): the coherence and present rings list events with rising sequence
  numbers, the batch sites are not empty, and VRAM matches the CPU copy.

Every reply is checked with jq -e. Frames are reached with pauses armed at
exact frame numbers, never by the clock alone. Exits 77 (skipped) while the
programs cannot run.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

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
    c.check(ok, "%s %s: %s" % (cmd, keys, filt) if ok else "%s %s: %s FAILED on %s" % (cmd, keys, filt, text[:400]))
    return reply


def start_traces(c, exe, rom):
    work = tempfile.mkdtemp(prefix="kestralon_devtrace_")
    try:
        with DemoRun(exe, rom, None, work, env={"PSX_PARITY_TRACE": "1"}) as run:
            run.hold()
            out = run.output()
            c.check("kestralon: parity trace ARMED tcb=0xA000E35C trigger=0x800CD3F8 (6 watch)" in out,
                    "PSX_PARITY_TRACE=1 prints the parity trace's arming")
            c.check("kestralon: device-event trace ARMED" in out, "... and the device-event trace's")
            jq_ask(c, run, ".armed==1 and .frozen==0", "parity_ctl")
            jq_ask(c, run, ".armed==1", "devtrace_ctl")
            run.quit()
        with DemoRun(exe, rom, None, work, env={"PSX_DEVTRACE": "1"}) as run:
            start = run.hold()
            out = run.output()
            c.check("kestralon: device-event trace ARMED" in out and "parity trace ARMED" not in out,
                    "PSX_DEVTRACE=1 arms the device-event trace alone")
            jq_ask(c, run, ".armed==0 and .total==0", "parity_ctl")
            run.pause_at(start + 30)
            vb = jq_ask(c, run, '.armed==1 and .emitted>0 and ([.events[].src]|unique)==["vblank"]', "devtrace_dump",
                        src=0)
            frames = sorted({e["frame"] for e in vb["events"]})
            c.check(len(frames) >= 25 and frames == list(range(frames[0], frames[-1] + 1)),
                    "vertical blanks in every frame %s..%s without a gap" % (frames[:1], frames[-1:]))
            jq_ask(c, run, ".emitted==0 and .events==[]", "devtrace_dump", src=2)
            run.quit()
    finally:
        shutil.rmtree(work, ignore_errors=True)


def demo_software(c, exe, rom, disc):
    work = tempfile.mkdtemp(prefix="kestralon_quads_")
    try:
        with DemoRun(exe, rom, disc, work) as run:
            run.hold()
            run.pause_at(200)
            jq_ask(c, run, ".ok", "capture_quads")
            run.pause_at(203)
            got = jq_ask(c, run, ".count>0 and .count<=32", "get_quads")
            background = [q for q in got["quads"] if q["c"] == ["0x401010", "0x401010", "0x201030", "0x201030"]]
            v = background[0]["v"] if background else []
            c.check(bool(background) and v[2] - v[0] == 320 and v[5] - v[1] == 240 and v[6] - v[4] == 320 and
                    v[7] - v[3] == 240, "the background quad, 320 x 240 (%s)" % v)
            jq_ask(c, run, '.error=="GL pipeline inactive or rect out of range"', "gl_fbo_peek")
            jq_ask(c, run, '.error=="GL pipeline inactive"', "gl_vram_diff")
            jq_ask(c, run, ".tex==[] and .flat==[]", "batch_sites")
            run.quit()
    finally:
        shutil.rmtree(work, ignore_errors=True)


def rising(events):
    seqs = [e[0] for e in events]
    return bool(seqs) and all(b > a for a, b in zip(seqs, seqs[1:]))


def demo_opengl(exe, rom, disc):
    def body(c, display, work):
        env = {"DISPLAY": display, "SDL_AUDIODRIVER": "dummy"}
        with DemoRun(exe, rom, disc, work, env=env, mode=["--renderer", "opengl", "--hidden-window"]) as run:
            run.hold()
            run.pause_at(200)
            coh = jq_ask(c, run, ".ok and (.events|length)>0", "gl_coh_ring", n=500)
            c.check(rising(coh["events"]), "gl_coh_ring: %d events, rising sequence numbers" % len(coh["events"]))
            pres = jq_ask(c, run, ".ok and (.events|length)>0", "gl_present_ring", n=50)
            c.check(rising(pres["events"]), "gl_present_ring: %d events, rising sequence numbers" % len(pres["events"]))
            jq_ask(c, run, "(.tex|length)+(.flat|length)>0", "batch_sites")
            # A VRAM read brings the CPU copy up to date; then the two agree.
            jq_ask(c, run, ".ok and (.hex|length)==32", "vram_peek")
            jq_ask(c, run, ".mismatches==0 and .bbox==[1024,512,-1,-1] and .samples_xy_fbo_cpu==[]", "gl_vram_diff")
            jq_ask(c, run, ".events==[]", "gl_coh_ring", frame_min=1 << 30)
            run.quit()

    return on_private_x("1024x768x24", "kestralon_debug_gl_", body)


def main():
    exe, irq_rom, demo_exe, demo_rom, demo_disc = sys.argv[1:6]
    if not all(os.path.exists(p) for p in (exe, irq_rom, demo_exe, demo_rom, demo_disc)):
        print("skipped: the programs or the demo disc are not built")
        return SKIP
    c = Checks()
    try:
        start_traces(c, exe, irq_rom)
        demo_software(c, demo_exe, demo_rom, demo_disc)
    except RunFailed as e:
        c.check(False, str(e))
    status = demo_opengl(demo_exe, demo_rom, demo_disc)
    if c.failures or status == 1:
        return 1
    return status


if __name__ == "__main__":
    sys.exit(main())
