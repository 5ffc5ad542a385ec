#!/usr/bin/env bash
# AddressSanitizer and UndefinedBehaviorSanitizer over the product flavour.
#
#   scripts/asan-demo.sh [FRAMES]        (default 3600)
#
# Builds the product flavour (kestralon_bundled) and the launcher's window
# programs a second time, with -fsanitize=address,undefined, in their own
# build folder ($ASAN_BUILD_DIR, default build-asan), then runs:
#   - the demo disc for FRAMES frames in a window with each renderer
#     (software, OpenGL on the render and present threads, Vulkan);
#   - a two-process rollback match for FRAMES ticks at 10 % loss;
#   - the launcher's window tests and the mod and texture-pack checks of
#     that build folder (ctest).
# Every report goes to a log file of its own ($WORK/reports/*); the script
# fails when there is any (a leak at exit, a bad access, undefined
# behaviour), or when a run does not reach its end. The last lines give each
# run's figures (frames, seconds, reports).
#
# The demo disc and its loader ROM come from the ordinary build folder
# ($BUILD_DIR, default build). A whole second build takes long, so this is
# not part of `make test`; `make asan-demo` runs it.
set -euo pipefail

NAME=asan-demo
FRAMES=${1:-3600}
. "$(dirname "$0")/demo-disc-setup.sh"
ASAN_BUILD_DIR=$(cd "$SRC" && mkdir -p "${ASAN_BUILD_DIR:-build-asan}" && cd "${ASAN_BUILD_DIR:-build-asan}" && pwd)

# The ctest checks run below, by name; their programs are built in the
# sanitizer tree.
CHECKS='^(launcher_window_program|launcher_screens_window|launcher_pad_window_tests\.whole_shuffled|launcher_browser_window_tests\.whole_shuffled|launcher_demo_window|launcher_mods_window|launcher_cards_window|launcher_card_manager_window|mods\.demo_.*)$'

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build ($ASAN_BUILD_DIR)"
if [ ! -f "$ASAN_BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S "$SRC" -B "$ASAN_BUILD_DIR" -G Ninja -DKESTRALON_SANITIZE=ON -DKESTRALON_FUZZ=OFF
fi
cmake --build "$ASAN_BUILD_DIR" --target kestralon_bundled kestralon kestmod demo_disc launcher_pad_window_tests \
  launcher_browser_window_tests guest_programs -j "$JOBS"
EXE=$ASAN_BUILD_DIR/bin/kestralon_bundled

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kestralon-asan.XXXXXX")
REPORTS=$WORK/reports
mkdir -p "$REPORTS"
echo "== work folder $WORK"
# Every process of the run keeps the system libraries it closes mapped to its
# end (tests/support/keep_system_libraries.c): LeakSanitizer then searches a
# closed graphics driver's variables too, and names the library of a leak in
# it. The preloaded object comes before the sanitizer's runtime, which is
# told not to mind: it replaces no allocation function, so no block escapes
# the sanitizer.
cc -shared -fPIC -O2 -o "$WORK/keep_system_libraries.so" "$SRC/tests/support/keep_system_libraries.c"
export LD_PRELOAD="$WORK/keep_system_libraries.so${LD_PRELOAD:+ $LD_PRELOAD}"
# Each process writes its reports to a file of its own; a report does not end
# the run (so one run shows them all). The script counts the report files: a
# leak at exit does not change a process's status under halt_on_error=0. Leaks
# inside the system's graphics and windowing libraries are theirs.
# intercept_tls_get_addr=0: the runtime's own record of dynamic TLS blocks
# misreads a block that starts 16 bytes past a page, and LeakSanitizer's
# tracer then faults at exit instead of checking (see the check below and
# tests/support/lsan_dynamic_tls.c). Without the record the blocks are heap
# blocks reached through each thread's TLS, as every other block is.
export ASAN_OPTIONS="log_path=$REPORTS/asan detect_leaks=1 halt_on_error=0 exitcode=66 verify_asan_link_order=0 intercept_tls_get_addr=0 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="log_path=$REPORTS/ubsan print_stacktrace=1 halt_on_error=0 ${UBSAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$SRC/scripts/asan-suppressions.txt print_suppressions=0 ${LSAN_OPTIONS:-}"
# The demo checks wait four times as long for the machine and for a frame.
export KESTRALON_WAIT_SCALE=4

SUMMARY=$WORK/summary.txt
: >"$SUMMARY"
failed=0

# LeakSanitizer with these options over a dynamic TLS block placed 16 bytes
# past a page (tests/support/lsan_dynamic_tls.c): the block's pointer kept in
# TLS is no leak, dropped it is one; both checks must end, not fault. Its
# reports go to a folder of their own (the dropped block's leak is expected).
echo "== LeakSanitizer over a dynamic TLS block 16 bytes past a page"
TLS_CHECK=$WORK/lsan-tls
mkdir -p "$TLS_CHECK"
cc -shared -fPIC -O0 -DLSAN_DYNAMIC_TLS_LIBRARY -o "$TLS_CHECK/libdynamic_tls.so" "$SRC/tests/support/lsan_dynamic_tls.c"
cc -fsanitize=address -O0 -g -o "$TLS_CHECK/dynamic_tls" "$SRC/tests/support/lsan_dynamic_tls.c" -ldl
tls_check() {  # kept|dropped [extra ASAN_OPTIONS]: its status; reports and stderr in $TLS_CHECK/<case>/
  local dir=$TLS_CHECK/$1${2:+-runtime-default} status=0
  mkdir -p "$dir"
  ASAN_OPTIONS="$ASAN_OPTIONS log_path=$dir/report ${2:-}" \
    "$TLS_CHECK/dynamic_tls" "$TLS_CHECK/libdynamic_tls.so" "$1" 2>"$dir/stderr" || status=$?
  echo "$status"
}
kept=$(tls_check kept)
dropped=$(tls_check dropped)
kept_reports=$(find "$TLS_CHECK/kept" -name 'report.*' | wc -l)
leak_seen=no
grep -qs 'Direct leak of 100 byte(s) in 1 object(s)' "$TLS_CHECK"/dropped/report.* && leak_seen=yes
faults=$(cat "$TLS_CHECK"/kept/report.* "$TLS_CHECK"/dropped/report.* 2>/dev/null | grep -c 'Tracer caught signal' || true)
# (halt_on_error=0 leaves the status of a process with a leak at 0: the report
# is what counts.)
tls_ok=yes
if [ "$kept" -ne 0 ] || [ "$kept_reports" -ne 0 ] || [ "$dropped" -ne 0 ] || [ "$leak_seen" != yes ] ||
  [ "$faults" -ne 0 ]; then
  tls_ok=no
fi
# The runtime as it comes, for the record: does its tracer still fault there?
tls_check kept intercept_tls_get_addr=1 >/dev/null
if grep -qs 'Tracer caught signal' "$TLS_CHECK"/kept-runtime-default/report.*; then
  runtime="the runtime's tracer faults there with intercept_tls_get_addr=1"
else
  runtime="the runtime's tracer no longer faults there with intercept_tls_get_addr=1"
fi
printf 'lsan-tls  kept: exit %d, reports %d; dropped: exit %d, its 100-byte leak reported %s; tracer faults %d: %s\n' \
  "$kept" "$kept_reports" "$dropped" "$leak_seen" "$faults" "$([ "$tls_ok" = yes ] && echo ok || echo FAIL)" | tee -a "$SUMMARY"
echo "          ($runtime)" | tee -a "$SUMMARY"
if [ "$tls_ok" != yes ]; then
  for f in "$TLS_CHECK"/kept/* "$TLS_CHECK"/dropped/*; do [ -f "$f" ] && echo "---- $f" && head -20 "$f"; done
  failed=1
fi

reports_of() {  # the report files a step left (reports of its own name)
  find "$REPORTS" -type f -newer "$1" 2>/dev/null | wc -l
}

# One demo run in a window: renderer, extra environment.
demo_run() {
  local renderer=$1
  shift
  local dir=$WORK/demo-$renderer
  mkdir -p "$dir/data"
  local mark=$dir/.start
  touch "$mark"
  local t0=$SECONDS status=0
  env "$@" SDL_AUDIODRIVER=dummy PSX_EXIT_AFTER_FRAMES="$FRAMES" \
    xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$EXE" --no-launcher --windowed --renderer "$renderer" --bios "$ROM" --disc "$DISC" \
    --data-dir "$dir/data" >"$dir/run.log" 2>&1 || status=$?
  local n
  n=$(reports_of "$mark")
  local reached=no
  grep -q "PSX_EXIT_AFTER_FRAMES reached" "$dir/run.log" && reached=yes
  printf 'demo %-9s %6s frames  %5d s  exit %3d  reports %d  end reached %s\n' "$renderer" "$FRAMES" \
    $((SECONDS - t0)) "$status" "$n" "$reached" | tee -a "$SUMMARY"
  if [ "$status" -ne 0 ] || [ "$n" -ne 0 ] || [ "$reached" != yes ]; then
    tail -30 "$dir/run.log"
    failed=1
  fi
}

echo "== the demo in each renderer"
demo_run software
demo_run opengl PSX_RENDER_THREAD=1 PSX_PRESENT_THREAD=1
demo_run vulkan

echo "== a rollback match of two processes at 10 % loss"
mark=$WORK/.netplay
touch "$mark"
t0=$SECONDS
status=0
KESTRALON_RB_LOSS_PCT=10 KESTRALON_KEEP_WORK="$WORK/netplay" \
  python3 "$SRC/tests/demo/check_netplay.py" rollback_long "$EXE" "$ROM" "$DISC" >"$WORK/netplay.log" 2>&1 ||
  status=$?
n=$(reports_of "$mark")
printf 'netplay   rollback   %6s ticks   %5d s  exit %3d  reports %d\n' "$FRAMES" $((SECONDS - t0)) "$status" \
  "$n" | tee -a "$SUMMARY"
if [ "$status" -ne 0 ] || [ "$n" -ne 0 ]; then
  grep -E '^(FAIL|ok)' "$WORK/netplay.log" | tail -30
  failed=1
fi

echo "== the launcher's window tests and the mod and texture-pack checks"
mark=$WORK/.ctest
touch "$mark"
t0=$SECONDS
status=0
(cd "$ASAN_BUILD_DIR" && xvfb-run -a -s "-screen 0 1920x1080x24" \
  python3 "$SRC/tests/support/with_x.py" --hold-current -- \
  ctest -R "$CHECKS" -j "$JOBS" --timeout 1800 --output-on-failure) >"$WORK/ctest.log" 2>&1 || status=$?
n=$(reports_of "$mark")
ran=$(grep -Eo '[0-9]+ tests? failed out of [0-9]+' "$WORK/ctest.log" || true)
printf 'ctest     window, mod and pack checks  %5d s  exit %3d  reports %d  (%s)\n' $((SECONDS - t0)) "$status" \
  "$n" "${ran:-see the log}" | tee -a "$SUMMARY"
if [ "$status" -ne 0 ] || [ "$n" -ne 0 ]; then
  grep -E 'Failed|\*\*\*' "$WORK/ctest.log" | tail -30
  failed=1
fi

if [ -n "$(ls -A "$REPORTS")" ]; then
  for f in "$REPORTS"/*; do
    echo "---- $f"
    head -60 "$f"
  done
fi
echo "== figures"
cat "$SUMMARY"
if [ "$failed" -ne 0 ]; then
  echo "asan-demo: FAIL (work folder: $WORK)"
  exit 1
fi
echo "asan-demo: PASS (no AddressSanitizer, LeakSanitizer or UndefinedBehaviorSanitizer report)"
rm -rf "$WORK"
