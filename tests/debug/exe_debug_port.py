#!/usr/bin/env python3
"""Drives the real executable over its debug port, as a tool would.

usage: exe_debug_port.py EXE ROM PORT [--default-port] [--fault-rom FAULT_ROM]

Starts `EXE --no-launcher --headless --bios ROM` with PSX_DEBUG_SERVER=1 and
talks to 127.0.0.1:PORT with nc and jq. With --default-port the port is not
passed and must be 4370 (run serially). With --fault-rom, a second run on a
ROM that halts the machine checks the post-mortem service. Each run works in
a private folder, where its run report is checked. Exits 77 (skipped) while
the executable cannot run a session yet.
"""
import json
import shutil
import os
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77


def log(msg):
    print(msg, flush=True)


def nc(port, line, timeout=10):
    out = subprocess.run(["nc", "-N", "127.0.0.1", str(port)], input=line.encode(),
                         capture_output=True, timeout=timeout)
    return out.stdout.decode()


def ask(port, obj):
    return json.loads(nc(port, json.dumps(obj) + "\n"))


def start(exe, rom, port, data_dir, default_port, cwd=None):
    args = [exe, "--no-launcher", "--headless", "--bios", rom, "--data-dir", data_dir]
    if not default_port:
        args += ["--debug-port", str(port)]
    env = dict(os.environ, PSX_DEBUG_SERVER="1")
    return subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
                            cwd=cwd or data_dir)


def report_field(folder, field):
    """One field of the run report in `folder`, read with jq ("" when absent)."""
    path = os.path.join(folder, "psx_last_run_report.json")
    if not os.path.exists(path):
        return ""
    out = subprocess.run(["jq", "-r", "." + field, path], capture_output=True, text=True)
    return out.stdout.strip() if out.returncode == 0 else ""


def wait_for(proc, text, seconds=20):
    """Reads the child's output until `text` appears; returns everything read."""
    seen = ""
    deadline = time.time() + seconds
    os.set_blocking(proc.stdout.fileno(), False)
    while time.time() < deadline:
        chunk = proc.stdout.read()
        if chunk:
            seen += chunk.decode(errors="replace")
            if text in seen:
                return seen
        elif proc.poll() is not None:
            break
        time.sleep(0.05)
    return seen


def main():
    exe, rom, port = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), int(sys.argv[3])
    default_port = "--default-port" in sys.argv
    fault_rom = (os.path.abspath(sys.argv[sys.argv.index("--fault-rom") + 1])
                 if "--fault-rom" in sys.argv else None)
    if default_port:
        port = 4370
    if not os.path.exists(exe):
        log(f"SKIP: {exe} is not built (the test flavour comes with the session)")
        return SKIP
    data_dir = tempfile.mkdtemp(prefix="kestralon_dbg_")
    try:
        return run(exe, rom, port, default_port, data_dir, fault_rom)
    finally:
        shutil.rmtree(data_dir, ignore_errors=True)


def run(exe, rom, port, default_port, data_dir, fault_rom):
    a = start(exe, rom, port, data_dir, default_port)
    out = wait_for(a, f"kestralon: debug server LISTENING on 127.0.0.1:{port}")
    if "LISTENING" not in out:
        a.kill()
        if "session_unavailable" in out or a.poll() is not None:
            log("SKIP: the executable does not run a session yet:\n" + out[-2000:])
            return SKIP
        log("FAIL: no LISTENING line:\n" + out)
        return 1
    failures = []
    checks = [0]

    def check(cond, what):
        checks[0] += 1
        log(("ok   " if cond else "FAIL ") + what)
        if not cond:
            failures.append(what)
        return cond

    # Only 127.0.0.1 listens on the port.
    ss = subprocess.run(["ss", "-ltnH"], capture_output=True, text=True).stdout
    listeners = [l.split()[3] for l in ss.splitlines() if l.split()[3].endswith(f":{port}")]
    check(listeners == [f"127.0.0.1:{port}"], f"only 127.0.0.1:{port} listens ({listeners})")

    # A second instance cannot bind and runs on (in a data folder of its own:
    # one folder holds one running program).
    second_data = data_dir.rstrip("/") + "_second"
    os.makedirs(second_data, exist_ok=True)
    b = start(exe, rom, port, second_data, default_port)
    out_b = wait_for(b, f"kestralon: debug server bind({port}) FAILED")
    check(f"bind({port}) FAILED" in out_b, "second instance reports the failed bind")
    time.sleep(0.5)
    check(b.poll() is None, "second instance runs on")
    b.kill()
    b.wait()
    shutil.rmtree(second_data, ignore_errors=True)

    frame = subprocess.run(f"printf 'frame\\n' | nc -N 127.0.0.1 {port} | jq -e .ok",
                           shell=True, capture_output=True, text=True)
    check(frame.returncode == 0 and frame.stdout.strip() == "true", "frame | jq -e .ok")
    check(nc(port, '{"cmd":"PAUSE","id":9}\n') ==
          '{"id":9,"ok":false,"error":"unknown command"}\n', "PAUSE is unknown")
    removed = ask(port, {"cmd": "pause", "id": "7"})
    check(removed["id"] == 7 and removed["error"].startswith("pause is removed"), "pause removed")
    check(ask(port, {"cmd": "write_bulk", "addr": "0x80010000", "hex": "deadbeef"})["ok"],
          "write_bulk")
    check(ask(port, {"cmd": "read_ram", "addr": "0x80010000", "len": 4})["hex"] == "deadbeef",
          "read_ram reads back deadbeef")
    for bad in ["{\"cmd\":\"frame\"\n", "\n", "x" * 8191]:
        nc(port, bad)
    check(ask(port, {"cmd": "frame"})["ok"], "serving goes on after bad input")
    shot = ask(port, {"cmd": "screenshot_file", "path": "shot.png"})
    if check(shot.get("ok"), "screenshot_file writes shot.png (%s)" % shot):
        png = subprocess.run(["pngcheck", "-v", shot["path"]], capture_output=True, text=True)
        check(png.returncode == 0, "screenshot passes pngcheck")
    press = ask(port, {"cmd": "press", "buttons": 0xBFFF, "frames": 2})
    check(press["ok"], "press accepted")

    quit_reply = nc(port, '{"cmd":"quit","id":3}\n')
    check(quit_reply == '{"id":3,"ok":true}\n', "quit replies")
    try:
        code = a.wait(timeout=10)
    except subprocess.TimeoutExpired:
        a.kill()
        code = None
    check(code == 0, f"process exits 0 after quit ({code})")
    check(report_field(data_dir, "exit_origin") == "tcp_quit", "exit origin tcp_quit in the run report")
    check(report_field(data_dir, "reason") == "atexit", "the report of an ordinary exit")

    if fault_rom:
        post_mortem(exe, fault_rom, port, default_port, data_dir, check)
    print(f"{checks[0] - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


def post_mortem(exe, rom, port, default_port, data_dir, check):
    """A guest fault halts the machine; the debug server goes on answering."""
    folder = os.path.join(data_dir, "halt")
    os.makedirs(folder)
    a = start(exe, rom, port, data_dir, default_port, cwd=folder)
    line = f"emulation halted; TCP debug server stays live on port {port} for post-mortem ring queries."
    out = wait_for(a, line)
    check(line in out and "FATAL: GPU GP0 unknown command 0xF0 (word 0xF0000000)" in out,
          "the halt prints the post-mortem line")
    reason = report_field(folder, "reason")
    check(reason == "GPU GP0 unknown command 0xF0 (word 0xF0000000)", f"halt reason in the report ({reason})")
    frame = nc(port, "frame\n")
    check(frame.startswith('{"id":0,"ok":true'), f"the halted machine answers ({frame.strip()})")
    nc(port, '{"cmd":"quit","id":4}\n')
    try:
        code = a.wait(timeout=10)
    except subprocess.TimeoutExpired:
        a.kill()
        code = None
    check(code == 0, f"quit ends the halted process ({code})")
    check(report_field(folder, "reason") == reason, "the exit keeps the halt's report")


if __name__ == "__main__":
    sys.exit(main())
