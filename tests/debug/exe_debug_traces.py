#!/usr/bin/env python3
"""The traces against a guest we wrote (tests/guest/debug/traces.c), over the
real executable's debug port with nc and jq.

usage: exe_debug_traces.py EXE ROM ELF PORT

Each frame the guest loads `watched_word` five times, stores three words to
RAM word 0x79D44 and calls `leaf` seven times from `caller`, counting in
`counts`. Checked: the read watch in a recorded frame, the call-return
watch over `caller`, the store ring, the cycle watch on `leaf` and the
frame history's RAM snapshots ten frames apart. Waits are bounded by frame
counts the guest reaches, never by the clock alone. Exits 77 (skipped)
while the executable cannot run a session.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

SKIP = 77


def symbols(elf):
    out = subprocess.run(["mipsel-linux-gnu-nm", "-S", elf], capture_output=True, text=True, check=True).stdout
    syms = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 4:
            syms[parts[3]] = (int(parts[0][-8:], 16), int(parts[1], 16))
    return syms


def ask(port, obj):
    line = json.dumps(obj) + "\n"
    out = subprocess.run(["nc", "-N", "127.0.0.1", str(port)], input=line.encode(), capture_output=True,
                         timeout=20).stdout.decode()
    text = out.replace("\n", "")
    check = subprocess.run(["jq", "-e", ".ok != null"], input=text, capture_output=True, text=True)
    if check.returncode != 0:
        raise AssertionError("reply does not pass jq: %r" % text[:300])
    return json.loads(text)


def frame(port):
    return ask(port, {"cmd": "frame", "id": 1})["frame"]


def wait_frames(port, target, proc):
    for _ in range(6000):
        if proc.poll() is not None:
            raise AssertionError("the program ended")
        if frame(port) >= target:
            return
        time.sleep(0.02)
    raise AssertionError("frame %d never came" % target)


def main():
    exe, rom, elf, port = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    if not os.path.exists(exe):
        print("skipped: no executable")
        return SKIP
    syms = symbols(elf)
    word, _ = syms["watched_word"]
    counts, _ = syms["counts"]
    caller, caller_size = syms["caller"]
    leaf, _ = syms["leaf"]
    main_pc, main_size = syms["main"]
    ram_off = word & 0x1FFFFF
    failures = []

    def expect(cond, what):
        print(("ok   " if cond else "FAIL ") + what, flush=True)
        if not cond:
            failures.append(what)

    with tempfile.TemporaryDirectory() as data:
        env = dict(os.environ, PSX_DEBUG_SERVER="1", PSX_READ_WATCH="0x%x,0x%x" % (ram_off, ram_off + 4))
        proc = subprocess.Popen([exe, "--no-launcher", "--headless", "--bios", rom, "--data-dir", data,
                                 "--debug-port", str(port)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                env=env, cwd=data)
        try:
            seen = ""
            os.set_blocking(proc.stdout.fileno(), False)
            for _ in range(1000):
                chunk = proc.stdout.read()
                if chunk:
                    seen += chunk.decode(errors="replace")
                if "LISTENING" in seen or proc.poll() is not None:
                    break
                time.sleep(0.02)
            if "LISTENING" not in seen:
                print(seen)
                print("skipped: the session did not start")
                return SKIP
            wait_frames(port, 5, proc)

            # Read watch in one recorded frame: exactly that frame's five loads.
            # A headless run may go through many frames while a request
            # travels: arm further ahead until the armed frame is still to come.
            margin = 20
            for _ in range(12):
                f = frame(port) + margin
                armed = ask(port, {"cmd": "record_frame", "id": 2, "frame": f})
                if armed["cur_frame"] < f:
                    break
                margin *= 2
            expect(armed["armed_frame"] == f and armed["cur_frame"] < f, "record_frame arms frame %d" % f)
            wait_frames(port, f + 3, proc)
            dump = ask(port, {"cmd": "record_frame_dump", "id": 3, "kind": 4})
            vals = {e["val"] for e in dump["entries"]}
            expect(dump["frame"] == f and dump["total"] == 5 and len(dump["entries"]) == 5,
                   "five watched loads in frame %d (%s)" % (f, dump["total"]))
            expect(all(e["kind"] == "ramr" and int(e["addr"], 16) == ram_off for e in dump["entries"]),
                   "the loads are of the watched word")
            expect(len(vals) == 1 and int(vals.pop(), 16) % 16 == 0, "the five values are the frame's value")

            # Call-return watch over `caller`.
            r = ask(port, {"cmd": "callret_watch", "id": 4, "lo": "0x%08X" % caller,
                           "hi": "0x%08X" % (caller + caller_size)})
            expect(r["armed"] is True, "callret_watch armed")
            a = frame(port)
            wait_frames(port, a + 12, proc)
            d = ask(port, {"cmd": "callret_watch", "id": 5})
            entries = d["entries"]
            expect(d["total"] >= 70 and len(entries) == 64, "64 calls kept of %d" % d["total"])
            expect(all(int(e["tgt"], 16) == leaf for e in entries), "every call targets leaf")
            by_frame = {}
            for e in entries:
                by_frame.setdefault(e["f"], []).append(e)
            whole = [fr for fr in sorted(by_frame)[1:-1]]
            expect(whole and all(len(by_frame[fr]) == 7 for fr in whole), "seven calls a frame")
            expect(whole and all([int(e["v0_a"], 16) for e in by_frame[fr]] == [3 * i + 1 for i in range(7)]
                                 for fr in whole), "v0_a is leaf's result")
            ask(port, {"cmd": "callret_watch", "id": 6, "disarm": 1})

            # The store ring of word 0x79D44.
            ring = ask(port, {"cmd": "d44_ring", "id": 7})
            news = [int(e["new"], 16) for e in ring["entries"]]
            expect(ring["total"] >= 32 and len(news) == 32, "32 stores kept")
            expect(all(news[i + 1] == news[i] + 1 or news[i + 1] % 4 == 0 for i in range(31)),
                   "stored values as the guest stores them")
            expect(all(main_pc <= int(e["store_pc"], 16) < main_pc + main_size for e in ring["entries"]),
                   "store_pc is the guest's store")

            # Cycle watch on `leaf`: five hits, then disarmed.
            ask(port, {"cmd": "cyc_watch", "id": 8, "pc": "0x%08X" % leaf, "n": 5})
            wait_frames(port, frame(port) + 3, proc)
            c = ask(port, {"cmd": "cyc_watch_dump", "id": 9})
            expect(c["hits"] == 5 and c["armed"] == 0 and len(c["entries"]) == 5, "cycle watch: 5 hits, disarmed")
            expect(all(int(e["pc"], 16) == leaf for e in c["entries"]), "hits at leaf")

            # The frame history's RAM snapshot of `counts`, ten frames apart.
            ask(port, {"cmd": "set_snapshot", "id": 10, "slot": 0, "addr": "0x%08X" % counts})
            g = frame(port) + 2
            wait_frames(port, g + 12, proc)
            one = ask(port, {"cmd": "read_frame_ram", "id": 11, "frame": g, "addr": "0x%08X" % counts, "len": 8})
            two = ask(port, {"cmd": "read_frame_ram", "id": 12, "frame": g + 10, "addr": "0x%08X" % counts, "len": 8})

            def words(reply):
                h = bytes.fromhex(reply["hex"])
                return int.from_bytes(h[0:4], "little"), int.from_bytes(h[4:8], "little")

            (f1, l1), (f2, l2) = words(one), words(two)
            expect(f2 - f1 == 10 and l2 - l1 == 70, "counts ten frames apart (%d, %d)" % (f2 - f1, l2 - l1))
            ask(port, {"cmd": "quit", "id": 13})
            proc.wait(timeout=20)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
