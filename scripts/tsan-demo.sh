#!/usr/bin/env bash
# ThreadSanitizer over demo runs: the debug server and its phase sampler, the
# OpenGL render and present threads, and a netplay match of two processes.
#
#   scripts/tsan-demo.sh [FRAMES]        (default 300)
#
# Builds the product flavour (kestralon_bundled) a second time, with
# -fsanitize=thread, in its own build folder ($TSAN_BUILD_DIR, default
# build-tsan), then runs the demo disc headless for FRAMES frames with the
# debug server listening (which starts the phase sampler's thread) while a
# client asks the sampler's and the recorders' commands; then FRAMES frames
# drawn by OpenGL on the render thread and presented by the present thread
# (in a window on a private X server); then the two-process match over a
# lossy, late link of tests/demo/check_netplay.py ("impaired"). It fails when
# a run reports anything ("WARNING: ThreadSanitizer"), or when a program does
# not reach its end and exit cleanly.
#
# The demo disc and its loader ROM come from the ordinary build folder
# ($BUILD_DIR, default build), which is brought up to date for them. A whole
# second build takes long, so this is not part of `make test`; `make
# tsan-demo` runs it.
set -euo pipefail

NAME=tsan-demo
FRAMES=${1:-300}
. "$(dirname "$0")/demo-disc-setup.sh"
TSAN_BUILD_DIR=$(cd "$SRC" && mkdir -p "${TSAN_BUILD_DIR:-build-tsan}" && cd "${TSAN_BUILD_DIR:-build-tsan}" && pwd)

echo "== ThreadSanitizer build ($TSAN_BUILD_DIR)"
if [ ! -f "$TSAN_BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S "$SRC" -B "$TSAN_BUILD_DIR" -G Ninja -DKESTRALON_TSAN=ON -DKESTRALON_FUZZ=OFF
fi
cmake --build "$TSAN_BUILD_DIR" --target kestralon_bundled -j "$JOBS"
EXE=$TSAN_BUILD_DIR/bin/kestralon_bundled

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kestralon-tsan.XXXXXX")
echo "== demo run: $FRAMES frames, work folder $WORK"
# A library named in a called_from_lib suppression must not be unloaded
# while ThreadSanitizer watches the process: every process of the run keeps
# the system libraries it closes mapped to its end
# (tests/support/keep_system_libraries.c).
cc -shared -fPIC -O2 -o "$WORK/keep_system_libraries.so" "$SRC/tests/support/keep_system_libraries.c"
export LD_PRELOAD="$WORK/keep_system_libraries.so${LD_PRELOAD:+ $LD_PRELOAD}"
mkdir -p "$WORK/data"
# Every report is kept (halt_on_error=0) and each also sets the exit status.
# What ThreadSanitizer cannot judge inside the system's own libraries is in
# scripts/tsan-suppressions.txt, with the reasons.
export TSAN_OPTIONS="halt_on_error=0 second_deadlock_stack=1 history_size=4 exitcode=66 suppressions=$SRC/scripts/tsan-suppressions.txt ${TSAN_OPTIONS:-}"
t0=$SECONDS
set +e
python3 - "$EXE" "$ROM" "$DISC" "$WORK" "$FRAMES" <<'EOF'
import json, os, socket, subprocess, sys, time

exe, rom, disc, work, frames = sys.argv[1:6]
frames = int(frames)
with socket.socket() as s:
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
env = dict(os.environ, PSX_DEBUG_SERVER="1", SDL_AUDIODRIVER="dummy", PSX_EXIT_AFTER_FRAMES=str(frames))
log_path = os.path.join(work, "run.log")
log = open(log_path, "wb")
proc = subprocess.Popen([exe, "--headless", "--no-launcher", "--bios", rom, "--disc", disc,
                         "--data-dir", os.path.join(work, "data"), "--debug-port", str(port)],
                        stdout=log, stderr=subprocess.STDOUT, env=env, cwd=work)


def output():
    with open(log_path, "rb") as f:
        return f.read().decode(errors="replace")


def ask(cmd, **keys):
    request = dict(cmd=cmd, id=1, **keys)
    with socket.create_connection(("127.0.0.1", port), timeout=120) as s:
        s.sendall((json.dumps(request) + "\n").encode())
        data = b""
        while True:
            chunk = s.recv(1 << 20)
            if not chunk:
                break
            data += chunk
    return json.loads(data.decode())


deadline = time.time() + 600
while "debug server LISTENING" not in output():
    if proc.poll() is not None or time.time() > deadline:
        sys.exit("tsan-demo: the program did not start its debug server\n" + output()[-3000:])
    time.sleep(0.2)

# The sampler's tables and the recorders are read on the emulator thread
# while the sampler thread writes them.
asked = 0
sampled = 0
while proc.poll() is None and time.time() < deadline:
    for cmd, keys in (("phase_profile", {"window": 5}), ("phase_hot", {"top": 8}),
                      ("phase_hot", {"set": "static", "top": 8}), ("freeze_check", {}),
                      ("frame", {}), ("event_ring_tail", {"n": 4}), ("host_span_ring", {})):
        try:
            reply = ask(cmd, **keys)
            asked += 1
            if cmd == "phase_profile":
                sampled = max(sampled, reply.get("samples_total", 0))
        except (OSError, ValueError):
            break
    time.sleep(0.5)
try:
    code = proc.wait(timeout=max(1, deadline - time.time()))
except subprocess.TimeoutExpired:
    proc.kill()
    sys.exit("tsan-demo: the run did not end in time\n" + output()[-3000:])
text = output()
print("tsan-demo: exit status %d, %d commands answered, %d phase samples" % (code, asked, sampled))
if "PSX_EXIT_AFTER_FRAMES reached" not in text:
    sys.exit("tsan-demo: the run did not reach frame %d\n%s" % (frames, text[-3000:]))
if sampled == 0:
    sys.exit("tsan-demo: the phase sampler took no sample")
sys.exit(code)
EOF
status=$?
set -e
reports=$(grep -c 'WARNING: ThreadSanitizer' "$WORK/run.log" || true)
if [ "$reports" -ne 0 ]; then
  grep -A 30 'WARNING: ThreadSanitizer' "$WORK/run.log" | head -400
  echo "tsan-demo: FAIL ($reports ThreadSanitizer reports; whole log: $WORK/run.log)"
  exit 1
fi
if [ "$status" -ne 0 ]; then
  tail -40 "$WORK/run.log"
  echo "tsan-demo: FAIL (exit status $status; whole log: $WORK/run.log)"
  exit 1
fi
echo "tsan-demo: headless run with the debug server, $FRAMES frames in $((SECONDS - t0)) s: no report"

# The next runs write their reports to files of their own (one per process).
REPORTS=$WORK/reports
mkdir -p "$REPORTS"
export TSAN_OPTIONS="log_path=$REPORTS/tsan $TSAN_OPTIONS"
fail_with_reports() {
  for f in "$REPORTS"/*; do
    [ -f "$f" ] || continue
    echo "---- $f"
    head -80 "$f"
  done
  echo "tsan-demo: FAIL ($1; work folder: $WORK)"
  exit 1
}

echo "== OpenGL on the render and present threads: $FRAMES frames"
t0=$SECONDS
mkdir -p "$WORK/gl/data"
status=0
env SDL_AUDIODRIVER=dummy PSX_RENDER_THREAD=1 PSX_PRESENT_THREAD=1 PSX_EXIT_AFTER_FRAMES="$FRAMES" \
  xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$EXE" --no-launcher --windowed --renderer opengl --bios "$ROM" --disc "$DISC" --data-dir "$WORK/gl/data" \
  >"$WORK/gl/run.log" 2>&1 || status=$?
[ -n "$(ls -A "$REPORTS")" ] && fail_with_reports "the OpenGL threads"
grep -q "PSX_EXIT_AFTER_FRAMES reached" "$WORK/gl/run.log" && [ "$status" -eq 0 ] || {
  tail -40 "$WORK/gl/run.log"
  fail_with_reports "the OpenGL run did not reach frame $FRAMES (exit status $status)"
}
grep -q "render thread" "$WORK/gl/run.log" || fail_with_reports "the OpenGL run did not start its render thread"
echo "tsan-demo: OpenGL render and present threads, $FRAMES frames in $((SECONDS - t0)) s: no report"

echo "== a netplay match of two processes over a lossy link"
t0=$SECONDS
status=0
python3 "$SRC/tests/demo/check_netplay.py" impaired "$EXE" "$ROM" "$DISC" >"$WORK/netplay.log" 2>&1 || status=$?
[ -n "$(ls -A "$REPORTS")" ] && fail_with_reports "the netplay pair"
if [ "$status" -ne 0 ]; then
  tail -40 "$WORK/netplay.log"
  fail_with_reports "the netplay check failed (exit status $status)"
fi
echo "tsan-demo: netplay pair (1,200 frames each) in $((SECONDS - t0)) s: no report"

echo "tsan-demo: PASS ($FRAMES frames headless and with OpenGL threads, a netplay match; no ThreadSanitizer report)"
rm -rf "$WORK"
