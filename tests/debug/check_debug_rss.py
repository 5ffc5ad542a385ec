#!/usr/bin/env python3
"""Peak memory of the demo disc's run with the debug server: listening and
untouched, with the read and cycle watches armed from the start, or with
the device families' rings and traces queried (none armed) while it plays,
the run keeps its maximum resident set within 32 MiB of the run without the
server.

usage: check_debug_rss.py EXE ROM CUE PORT

Each run plays 600 frames headless under /usr/bin/time -v with the display
ring off (PSX_DISPLAY_RING=0). Exits 77 (skipped) while the program cannot
run the demo.
"""
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77
LIMIT_KIB = 32 * 1024


# The device families' rings and traces as a tool reads them, each with its
# default count: asked while the run plays, none of them armed.
QUERIES = ["cdrom_state", "cdrom_trace_dump", "cdrom_command_history", "cdrom_sector_history", "cdrom_timing_dump",
           "dma_cdrom_history", "cd_read_log", "spu_voices", "spu_events", "audio_events", "sio_trace",
           "sio_irq_dump", "card_txn_dump", "card_data_writes", "card_read_summary", "dma_state", "dma_trace_dump",
           "dma_hold_ring", "mdec_trace", "irqctx_ring", "imask_trace", "evcb_walk_dump", "gte_ring_dump",
           "devtrace_dump", "parity_dump", "disp_ring", "sp_ring", "present_ring", "gl_coh_ring", "get_quads"]


def ask(port, cmd):
    with socket.create_connection(("127.0.0.1", int(port)), timeout=30) as s:
        s.sendall((json.dumps({"cmd": cmd, "id": 1}) + "\n").encode())
        data = b""
        while True:
            chunk = s.recv(1 << 20)
            if not chunk:
                return data
            data += chunk


def query_families(port, out_path, proc):
    """Waits for the server, then asks every family's dump twice; the number
    of replies that came back whole."""
    for _ in range(3000):
        with open(out_path) as f:
            if "debug server LISTENING" in f.read():
                break
        if proc.poll() is not None:
            return 0
        time.sleep(0.02)
    answered = 0
    for _ in range(2):
        for cmd in QUERIES:
            if proc.poll() is not None:
                return answered
            try:
                json.loads(ask(port, cmd).decode())
                answered += 1
            except (OSError, ValueError):
                return answered
    return answered


def peak_kib(exe, rom, cue, port, extra_env, query=False):
    with tempfile.TemporaryDirectory() as data:
        # Interpreted, as the other checks' runs: whether compiled code was
        # loaded by frame 600 would otherwise depend on the machine's speed.
        env = dict(os.environ, PSX_EXIT_AFTER_FRAMES="600", PSX_DISPLAY_RING="0", PSX_OVERLAY_AUTOCOMPILE_OFF="1",
                   **extra_env)
        env.pop("PSX_DEBUG_SERVER", None)
        env.update(extra_env)
        out_path, err_path = os.path.join(data, "out.txt"), os.path.join(data, "err.txt")
        with open(out_path, "w") as out, open(err_path, "w") as err:
            proc = subprocess.Popen(["/usr/bin/time", "-v", exe, "--no-launcher", "--headless", "--bios", rom, "--disc",
                                     cue, "--data-dir", data, "--debug-port", port], stdout=out, stderr=err, env=env,
                                    cwd=data)
            answered = query_families(port, out_path, proc) if query else 0
            try:
                proc.wait(timeout=600)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        stdout, stderr = open(out_path).read(), open(err_path).read()
        m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", stderr)
        if not m or "PSX_EXIT_AFTER_FRAMES reached" not in stdout:
            return None, stdout[-2000:] + stderr[-2000:]
        if query and answered != 2 * len(QUERIES):
            return None, "only %d of %d queries answered\n%s" % (answered, 2 * len(QUERIES), stdout[-2000:])
        return int(m.group(1)), stdout


def main():
    exe, rom, cue, port = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
    if not (os.path.exists(exe) and os.path.exists(cue)):
        print("skipped: no demo build")
        return SKIP
    base, why = peak_kib(exe, rom, cue, port, {"PSX_DEBUG_SERVER": "0"})
    if base is None:
        print(why)
        print("skipped: the demo did not run 600 frames")
        return SKIP
    if "debug server LISTENING" in why:
        print("FAIL the run without the server listened")
        return 1
    print("without the server: %d KiB" % base)
    failed = 0
    # Each run with its environment and the lines its start must print.
    runs = [
        ("listening, untouched", {"PSX_DEBUG_SERVER": "1"}, ["debug server LISTENING"]),
        ("read and cycle watches armed", {"PSX_DEBUG_SERVER": "1", "PSX_READ_WATCH": "0x10000,0x10100",
                                          "PSX_CYC_WATCH": "0x80010000", "PSX_CYC_WATCH_N": "1024",
                                          "PSX_RECORD_FRAME": "300"},
         ["debug server LISTENING", "kestralon: cyc_watch armed from boot pc=0x80010000 end=0x00000000 n=1024"]),
        ("device families queried, not armed", {"PSX_DEBUG_SERVER": "1"}, ["debug server LISTENING"]),
    ]
    for name, env, lines in runs:
        env = dict(env)
        kib, out = peak_kib(exe, rom, cue, port, env, query=name.startswith("device families"))
        if kib is None:
            print(out)
            print("FAIL %s: the run did not end after 600 frames" % name)
            failed += 1
            continue
        missing = [line for line in lines if line not in out]
        if missing:
            print("FAIL %s: the start did not print %s" % (name, missing))
            failed += 1
            continue
        ok = kib - base <= LIMIT_KIB
        print("%s %s: %d KiB (%+d KiB, limit +%d)" % ("ok  " if ok else "FAIL", name, kib, kib - base, LIMIT_KIB))
        failed += 0 if ok else 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
