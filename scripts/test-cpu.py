#!/usr/bin/python3
"""Each CTest entry's own CPU: what CTest cannot tell (it times wall only).

    scripts/test-cpu.py BUILD_DIR [--jobs N] [--out FILE] [NAME_PART...]

Runs every CTest entry of BUILD_DIR (or those whose name holds one of the
NAME_PARTs) the way CTest would: its command, working folder and
environment, at most N at a time (default 2), a RUN_SERIAL entry alone, a
RESOURCE_LOCK held by one entry at a time, an entry of PROCESSORS P taking P
of the N places. Each entry's user and system seconds are its process's and
its waited-for descendants' (wait4). Prints one line per entry, most CPU
first: CPU, user, system, wall, exit status and CTest's verdict (its
output matched against PASS_/FAIL_/SKIP_REGULAR_EXPRESSION, SKIP_RETURN_CODE
and WILL_FAIL as CTest does), then the sums. Run it where
`make test` runs its tests (under the same X server: `xvfb-run -a -s
"-screen 0 1920x1080x24" python3 tests/support/with_x.py --hold-current --
scripts/test-cpu.py build`). An entry that outlives its TIMEOUT (600 s
when it has none, as `make test` gives) is killed and shows status -9.
"""
import argparse
import json
import os
import signal
import re
import subprocess
import sys
import tempfile
import threading
import time


def entries(build, parts):
    listed = json.loads(subprocess.check_output(["ctest", "--show-only=json-v1"], cwd=build))
    out = []
    for t in listed["tests"]:
        if parts and not any(p in t["name"] for p in parts):
            continue
        props = {p["name"]: p["value"] for p in t.get("properties", [])}
        out.append((t["name"], t["command"], props))
    return out


def verdict(props, rc, output):
    """passed, failed or skipped, as CTest judges an entry's end."""
    if rc is None:
        return "failed"  # killed at its time limit, or not started
    if "SKIP_RETURN_CODE" in props and rc == int(props["SKIP_RETURN_CODE"]):
        return "skipped"
    if any(re.search(r, output) for r in props.get("SKIP_REGULAR_EXPRESSION", [])):
        return "skipped"
    if props.get("PASS_REGULAR_EXPRESSION"):
        ok = any(re.search(r, output) for r in props["PASS_REGULAR_EXPRESSION"])
    else:
        ok = rc == 0
    if any(re.search(r, output) for r in props.get("FAIL_REGULAR_EXPRESSION", [])):
        ok = False
    if props.get("WILL_FAIL"):
        ok = not ok
    return "passed" if ok else "failed"


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("build")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--out")
    ap.add_argument("parts", nargs="*")
    a = ap.parse_intermixed_args(argv)
    build = os.path.abspath(a.build)
    queue = entries(build, a.parts)
    cond = threading.Condition()
    state = {"used": 0, "serial": False, "locks": set()}
    results = []

    def places(props):
        return max(1, min(a.jobs, int(props.get("PROCESSORS", 1))))

    def fits(props):
        if state["serial"] or (props.get("RUN_SERIAL") and state["used"]):
            return False
        if state["locks"] & set(props.get("RESOURCE_LOCK", [])):
            return False
        return state["used"] + places(props) <= a.jobs

    def run(name, cmd, props):
        env = dict(os.environ)
        for e in props.get("ENVIRONMENT", []):
            k, _, v = e.partition("=")
            env[k] = v
        start = time.time()
        rc = None
        ru = None
        output = ""
        with tempfile.TemporaryFile() as log:
            try:
                p = subprocess.Popen(cmd, cwd=props.get("WORKING_DIRECTORY", build), env=env,
                                     stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
                limit = float(props.get("TIMEOUT", 600))
                killed = []
                timer = threading.Timer(limit, lambda: (killed.append(1), os.killpg(p.pid, signal.SIGKILL)))
                timer.start()
                _, status, ru = os.wait4(p.pid, 0)
                timer.cancel()
                rc = None if killed else os.waitstatus_to_exitcode(status)
            except OSError as e:
                print("test-cpu: %s: %s" % (name, e), file=sys.stderr)
            log.seek(0)
            output = log.read().decode("utf-8", "replace")
        judged = verdict(props, rc, output)
        wall = time.time() - start
        with cond:
            user = ru.ru_utime if ru else 0.0
            system = ru.ru_stime if ru else 0.0
            results.append((user + system, user, system, wall, -9 if rc is None else rc, judged, name))
            state["used"] -= places(props)
            state["locks"] -= set(props.get("RESOURCE_LOCK", []))
            if props.get("RUN_SERIAL"):
                state["serial"] = False
            cond.notify_all()

    threads = []
    with cond:
        while queue:
            for i, (name, cmd, props) in enumerate(queue):
                if fits(props):
                    del queue[i]
                    state["used"] += places(props)
                    state["locks"] |= set(props.get("RESOURCE_LOCK", []))
                    if props.get("RUN_SERIAL"):
                        state["serial"] = True
                    th = threading.Thread(target=run, args=(name, cmd, props))
                    th.start()
                    threads.append(th)
                    break
            else:
                cond.wait()
    for th in threads:
        th.join()
    results.sort(key=lambda r: -r[0])
    lines = ["%8s %8s %8s %8s %6s %-7s  %s" % ("CPU s", "user s", "sys s", "wall s", "status", "result", "entry")]
    for cpu, user, system, wall, rc, judged, name in results:
        lines.append("%8.1f %8.1f %8.1f %8.1f %6d %-7s  %s" % (cpu, user, system, wall, rc, judged, name))
    failed = sum(1 for r in results if r[5] == "failed")
    lines.append("%8.1f %8.1f %8.1f %8.1f %6s %-7s  %d entries, %d failed" % (
        sum(r[0] for r in results), sum(r[1] for r in results), sum(r[2] for r in results),
        sum(r[3] for r in results), "", "", len(results), failed))
    text = "\n".join(lines) + "\n"
    sys.stdout.write(text)
    if a.out:
        with open(a.out, "w") as f:
            f.write(text)
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
