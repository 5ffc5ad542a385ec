"""The debug server's guest cycle profile is a diagnostic: the demo disc plays
exactly the same with it off (PSX_GCP_PERIOD=0), at its default period and
sampling every 64 cycles. Each run goes headless to frame 300 with the debug
server listening; the runs must agree on every interrupt delivered (its
cycle, the PC it interrupted, I_STAT, the cycle it returned), on the guest
cycle where the run stands paused and on the whole of VRAM, and the profiled runs must have
taken their samples.

usage: check_cycle_profile.py EXE ROM CUE
"""
import hashlib
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from demo_run import DemoRun, RunFailed  # noqa: E402
from ktest_util import run_check  # noqa: E402

FRAME = 300
PERIODS = ("0", "", "64")  # off, the default (4096), dense


def observe(exe, rom, disc, work, period):
    run = DemoRun(exe, rom, disc, work, env={"SDL_AUDIODRIVER": "dummy"})
    run.env.pop("PSX_GCP_PERIOD", None)
    if period:
        run.env["PSX_GCP_PERIOD"] = period
    with run:
        run.pause_at(FRAME)
        ring = run.ok("irqctx_ring", count=4096)
        deliveries = [(e["cycle"], e["take_pc"], e["istat"], e["exit_cycle"]) for e in ring["entries"]]
        stats = run.ok("irq_exc_stats")
        cycle = stats["cycle"]
        profile = run.ok("gcp_ring")
        vram = hashlib.sha256(run.vram(0, 0, 1024, 512)).hexdigest()
        run.quit()
    return {"total": ring["total"], "deliveries": deliveries, "cycle": cycle, "vram": vram,
            "period": profile["period"], "samples": profile["total"]}


def body(c, work, exe, rom, disc):
    seen = {}
    for period in PERIODS:
        name = period or "default"
        seen[name] = observe(exe, rom, disc, os.path.join(work, "gcp_" + name), period)
    off = seen["0"]
    c(off["period"] == 0 and off["samples"] == 0, "PSX_GCP_PERIOD=0: no profile (%d samples)" % off["samples"])
    c(off["total"] > 100, "the run off the profile delivered %d interrupts" % off["total"])
    for name, want_period in (("default", 4096), ("64", 64)):
        got = seen[name]
        c(got["period"] == want_period and got["samples"] > 0,
          "%s: the profile took samples every %d cycles (%d samples)" % (name, got["period"], got["samples"]))
        first = next((i for i, (a, b) in enumerate(zip(off["deliveries"], got["deliveries"])) if a != b), None)
        c(got["total"] == off["total"] and first is None and len(got["deliveries"]) == len(off["deliveries"]),
          "%s: every interrupt delivered at the cycle and PC of the run without the profile (%d and %d; first "
          "difference %s)" % (name, off["total"], got["total"],
                              "none" if first is None else "%r against %r" % (got["deliveries"][first],
                                                                               off["deliveries"][first])))
        c(got["cycle"] == off["cycle"], "%s: frame %d at guest cycle %s (without: %s)" % (name, FRAME, got["cycle"],
                                                                                       off["cycle"]))
        c(got["vram"] == off["vram"], "%s: VRAM at frame %d the same as without the profile" % (name, FRAME))


def main(argv):
    if len(argv) != 4:
        print(__doc__)
        return 2
    return run_check("kestralon_gcp_", lambda c, work: body(c, work, *argv[1:4]), errors=(RunFailed,))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
