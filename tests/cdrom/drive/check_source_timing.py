#!/usr/bin/env python3
"""The reference drive's timing against an independent model.

A small model of the reference rules (the command latency pipeline, the seek
rule, the later drive's head, the Pause delay and Init's reset), fed the
words of a tape from mktape.py, predicts the cycle of every interrupt of a
scripted Setloc, SeekL, Setloc, SeekP, Setloc, SeekL, Pause, Init session; the harness runs
the drive with the same tape and the script, acknowledging each interrupt
when it comes, and must raise exactly the predicted interrupts on exactly the
predicted cycles. Run for the later drive (both Init draw orders) and for
the earlier one, on tapes where the masks reject many words.

usage: check_source_timing.py HARNESS MKTAPE DISC
"""
import os
import re
import subprocess
import sys
import tempfile

P1 = 451584  # one sector at single speed
MAX = 0x7FFFFFFF
STILL = (1 << 64) - 1


def tdiv(a, b):
    """Integer division truncating toward zero (as C does)."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


class Exhausted(Exception):
    pass


class Model:
    def __init__(self, words, later, jitter_first):
        self.words = words
        self.pos = 0
        self.later = later
        self.jitter_first = jitter_first
        self.now = 0
        self.ready = 0
        self.paused = True  # a mounted disc starts paused
        self.read = -150    # read position 00:00:00
        self.seek = -150    # Setloc position
        self.head = dict(valid=False, pos=0, target=0, due=0, hold=False, subq=-1)
        self.irqs = []

    def rnd(self, bound):
        mask = bound
        for s in (1, 2, 4, 8, 16):
            mask |= mask >> s
        while self.pos < len(self.words):
            v = self.words[self.pos] & mask
            self.pos += 1
            if v <= bound:
                return v
        raise Exhausted()

    def seek_time(self, h, t, paused):
        f = abs(t - h)  # the motor is on throughout the script
        time = 20000 if f * 1568 < 300000 else f * 1568 // 15
        if f >= 2250:
            time += 10160640
        elif paused:
            time += 2475904
        elif self.later and 3 <= f <= 11:
            time += 1806336
        return min(time, MAX)

    def head_update(self, now):
        h = self.head
        if not self.later or not h["valid"] or h["due"] == STILL:
            return
        while now >= h["due"]:
            h["due"] += P1
            p = h["pos"]
            forward = p < h["target"] + 1 if h["hold"] else p < h["target"] - 1
            h["pos"] = max(p + 1 if forward else p - 8, -150)
            h["subq"] = p

    def raise_irq(self, cycle, kind):
        self.irqs.append((cycle, kind))
        self.ready = cycle + 2000  # the harness acknowledges at once

    def command(self, write, cmd, params):
        """The latency pipeline: returns the cycle the command runs."""
        due = write + 12315 + self.rnd(3000)
        for _ in params:
            due = max(due, self.ready) + 1815
        return max(due, self.ready) + 8500

    def run(self, write, cmd, params):
        e = self.command(write, cmd, params)
        self.head_update(e)
        if cmd == 0x02:
            mm, ss, ff = [(p >> 4) * 10 + (p & 15) for p in params]
            self.seek = (mm * 60 + ss) * 75 + ff - 150
            self.raise_irq(e, 3)
        elif cmd in (0x15, 0x16):
            t = max(self.seek, 0)
            h = max(self.read, 0)
            if self.later and self.head["valid"]:
                h = self.head["pos"]
            self.head["valid"] = False
            time = self.seek_time(h, t, self.paused)
            if cmd == 0x15:
                time += 2 * P1 if self.later else P1
            self.raise_irq(e, 3)
            due = e + min(time + self.rnd(25000), MAX)
            self.read = t
            self.paused = False
            answer = max(due, self.ready)
            if self.later:
                self.head_update(due)
                a = t + 150
                hd = self.head
                if cmd == 0x16:
                    hd["hold"] = False
                    subq = -150 if a < 9 else a - 159
                    hd["subq"] = subq
                    hd["pos"] = max(subq - 8, -150) if subq + 1 >= a - 150 else subq + 1
                    hd["target"] = a - 150
                    hd["valid"] = True
                    hd["due"] = due + 2 * P1
                else:
                    hd["hold"] = True
                    hd["valid"] = True
                    hd["due"] = due + P1
                    hd["pos"] = a - 156
                    hd["target"] = a - 150
                self.head_update(due)
            self.raise_irq(answer, 2)
        elif cmd == 0x09:
            if self.later and not self.paused:
                # The position comes from the head.
                c = self.read
                if self.head["valid"]:
                    self.head_update(e)
                    c = self.head["pos"] - (2 if self.head["hold"] else 0)
                self.read = c
                delay = (tdiv(c * 42596, 4500) + 1124584) * 2
                self.head.update(pos=c, target=c, valid=True, due=e + P1)
                delay = min(delay + self.rnd(100000), MAX)
            else:
                delay = 5000  # neither reading nor playing: the drive just stops
            self.raise_irq(e, 3)
            self.paused = True
            self.raise_irq(max(e + max(delay, 0), self.ready), 2)
        elif cmd == 0x0A:
            paused_before = self.paused
            self.raise_irq(e, 3)
            if not self.later:
                reset = e + 1136000
                self.raise_irq(max(reset, self.ready), 2)
                self.paused = True
                self.read = 0
                return
            h = self.head["pos"] if self.head["valid"] else self.read
            if self.jitter_first:
                d = self.rnd(25000)
                f = self.rnd(3250000)
            else:
                f = self.rnd(3250000)
                d = self.rnd(25000)
            reset = e + max(min(self.seek_time(h, 0, paused_before), MAX) + d, f)
            # Holding the logical position, the reset walks the head through
            # two more sector times.
            steps = [reset, reset + P1, reset + 2 * P1] if self.head["hold"] else [reset]
            end = steps[-1]
            self.head.update(valid=True, pos=-6 if self.head["hold"] else -8,
                             due=end + (P1 if self.head["hold"] else 2 * P1))
            answer = e + 4100000
            while answer < end:  # the answer waits for the reset's next step
                answer = max(answer + 256, min(s for s in steps if s > answer))
            self.raise_irq(max(answer, self.ready), 2)
            self.paused = True
            self.read = 0


SCRIPT = [
    # (command, parameters, cycles to run after it)
    (0x02, [0x00, 0x03, 0x25], 2000000),  # Setloc LBA 100
    (0x15, [], 40000000),                 # SeekL
    (0x02, [0x00, 0x03, 0x31], 2000000),  # Setloc LBA 106
    (0x16, [], 40000000),                 # SeekP
    (0x02, [0x01, 0x08, 0x50], 2000000),  # Setloc LBA 5,000
    (0x15, [], 40000000),                 # SeekL (far: Init's reset then outlasts its answer)
    (0x09, [], 40000000),                 # Pause
    (0x0A, [], 60000000),                 # Init
]


def predict(words, later, jitter_first):
    m = Model(words, later, jitter_first)
    t = 0
    for cmd, params, run in SCRIPT:
        m.run(t, cmd, params)
        t += run
    return m.irqs, m.pos


def harness(exe, disc, tape, env_extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("PSX_")}
    env.update({
        "PSX_CD_SOURCE_CLOCK_TAPE": tape,
        "PSX_CD_READ_START_MODEL": "refcore-2.2.2-pipeline",
        "PSX_CD_TOC_SEEK_MODEL": "refcore-2.2.2",
        "PSX_CD_EXPLICIT_SEEK_MODEL": "refcore-2.2.2",
    })
    env.update(env_extra)
    steps = []
    for cmd, params, run in SCRIPT:
        steps.append(" ".join(["cmd", "%02x" % cmd] + ["%02x" % p for p in params]))
        steps.append("run %d" % run)
    steps.append("tape")
    r = subprocess.run([exe, "--disc", disc, "--auto-ack"] + steps, env=env, capture_output=True, text=True,
                       timeout=120)
    if r.returncode != 0:
        raise SystemExit("harness failed (%d): %s" % (r.returncode, r.stderr))
    irqs = [(int(c), int(k)) for c, k in re.findall(r"^irq (\d+) INT(\d)", r.stdout, re.M)]
    tape_pos = int(re.search(r"^tape (\d+) (\d+)", r.stdout, re.M).group(1))
    return irqs, tape_pos, r.stdout


def main():
    exe, mktape, disc = sys.argv[1:4]
    cases = [
        ("later drive, jitter first", {"PSX_CD_DRIVE_MODEL": "refcore-2.7"}, True, True, 11),
        ("later drive, floor first", {"PSX_CD_DRIVE_MODEL": "refnext-1.32.1"}, True, False, 12),
        ("later drive, order switch", {"PSX_CD_DRIVE_MODEL": "refcore-2.4.2",
                                       "PSX_CD_INIT_DRAW_ORDER": "floor-first"}, True, False, 13),
        ("earlier drive", {}, False, True, 14),
    ]
    failed = False
    with tempfile.TemporaryDirectory(prefix="kestralon-tape-") as work:
        for name, env, later, jitter_first, seed in cases:
            tape = os.path.join(work, "tape%d.bin" % seed)
            subprocess.run([sys.executable, mktape, tape, "--seed", str(seed), "--count", "64"], check=True)
            words = [int(w) for w in subprocess.run([sys.executable, mktape, "--print", tape], check=True,
                                                    capture_output=True, text=True).stdout.split()]
            want, want_pos = predict(words, later, jitter_first)
            got, got_pos, out = harness(exe, disc, tape, env)
            ok = got == want and got_pos == want_pos
            print("%s: %d interrupts, tape at %d: %s" % (name, len(got), got_pos, "ok" if ok else "WRONG"))
            if not ok:
                failed = True
                print("  model:  ", want, want_pos)
                print("  harness:", got, got_pos)
                print(out)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
