#!/usr/bin/env bash
# What a fresh clone's `make test` costs, as CI pays it: the repository is
# cloned into a scratch folder in the temporary folder (TMPDIR, else /tmp), ccache is turned off, and every
# phase runs pinned to the given cores (default two, like a small CI machine).
# Prints one table: CPU seconds (user + system), wall minutes and the pinned
# cores' busy seconds for the dependencies, configure, build and tests, then the ten slowest build steps
# (.ninja_log) and the ten slowest tests (CTest's cost data).
#
#   scripts/ci-cost.sh [--cpus LIST] [--rev REV] [--keep] [--out FILE] [--step-cpu] [--build-only]
#
# --cpus   cores for taskset (default 0,1); `make` takes as many jobs as
#          there are cores in the list.
# --rev    the commit to clone (default HEAD of this repository).
# --keep   leave the scratch folder for a look afterwards (default: removed).
# --out    also write the table to FILE.
# --step-cpu  also list the ten build steps that spent the most CPU (each
#          step timed by /usr/bin/time through CMake's rule launchers; the
#          wall figures of .ninja_log mean little on a loaded machine).
# --build-only  stop after the build (no tests): what a change to the build
#          costs, in a third of the time.
#
# Wall figures mean something only on an otherwise idle machine; the CPU
# seconds are close to right under load as well.
set -euo pipefail

cpus=0,1
rev=HEAD
keep=0
out=
step_cpu=0
build_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --cpus) cpus=$2; shift 2 ;;
    --rev) rev=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --out) out=$2; shift 2 ;;
    --step-cpu) step_cpu=1; shift ;;
    --build-only) build_only=1; shift ;;
    -h|--help) sed -n '2,23p' "$0"; exit 0 ;;
    *) echo "ci-cost: unknown argument $1" >&2; exit 2 ;;
  esac
done

repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
commit=$(git -C "$repo" rev-parse --verify "$rev^{commit}")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestralon-ci-cost.XXXXXX")
cleanup() {
  if [ "$keep" = 1 ]; then
    echo "ci-cost: scratch folder kept: $scratch" >&2
  else
    rm -rf "$scratch"
  fi
}
trap cleanup EXIT

git clone -q --no-local "$repo" "$scratch/src"
git -C "$scratch/src" checkout -q "$commit"

export CCACHE_DISABLE=1
unset CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL MAKEFLAGS || true
cmake_flags=
if [ "$step_cpu" = 1 ]; then
  cmake_flags="-DKESTRALON_STEP_CPU_LOG=$scratch/steps.log"
fi

# The pinned cores' busy seconds so far (user, nice, system, interrupts,
# steal), from /proc/stat. Unlike /usr/bin/time this also counts processes
# nobody waited for (a background compile a run ended, its children), and
# anything else that ran on those cores, so the machine must be quiet.
cores_busy() {
  python3 - "$cpus" <<'PY'
import os, sys
want = set()
for part in sys.argv[1].split(","):
    lo, _, hi = part.partition("-")
    want.update(range(int(lo), int(hi or lo) + 1))
busy = 0
for line in open("/proc/stat"):
    f = line.split()
    if f[0].startswith("cpu") and f[0][3:].isdigit() and int(f[0][3:]) in want:
        busy += sum(int(x) for x in (f[1:4] + f[6:9]))
print(busy / os.sysconf("SC_CLK_TCK"))
PY
}

# Runs `make <target>` in the clone, pinned, and records user, system and
# wall seconds in $scratch/phase.<name>, and the cores' busy seconds in
# $scratch/busy.<name>.
phase() {
  local name=$1 target=$2
  echo "ci-cost: $name ($(date +%H:%M:%S))" >&2
  local rc=0 before
  before=$(cores_busy)
  taskset -c "$cpus" /usr/bin/time -f '%U %S %e' -o "$scratch/phase.$name" \
    make -C "$scratch/src" "$target" ${cmake_flags:+CMAKE_FLAGS="$cmake_flags"} \
    >"$scratch/$name.log" 2>&1 || rc=$?
  echo "$before $(cores_busy)" >"$scratch/busy.$name"
  if [ "$rc" != 0 ]; then
    echo "ci-cost: $name failed ($rc); the end of its log:" >&2
    tail -n 40 "$scratch/$name.log" >&2
  fi
  return "$rc"
}

status=0
phase deps deps
phase configure configure
cmake_flags=  # configured once; the later phases must not configure again
phase build build || status=$?
if [ "$status" = 0 ] && [ "$build_only" = 0 ]; then
  phase tests test || status=$?
fi

python3 - "$scratch" "$commit" "$cpus" "$status" <<'EOF' | tee ${out:+"$out"}
import os, sys
scratch, commit, cpus, status = sys.argv[1:5]
build = os.path.join(scratch, "src", "build")

rows, total = [], [0.0, 0.0, 0.0, 0.0]
for name in ("deps", "configure", "build", "tests"):
    path = os.path.join(scratch, "phase." + name)
    if not os.path.exists(path):
        continue
    # /usr/bin/time writes a "Command exited with non-zero status" line first on failure.
    user, system, wall = map(float, open(path).read().split()[-3:])
    before, after = map(float, open(os.path.join(scratch, "busy." + name)).read().split())
    rows.append((name, user, system, wall, after - before))
    total = [total[0] + user, total[1] + system, total[2] + wall, total[3] + after - before]

print(f"Fresh clone of {commit[:12]}, `make test` pinned to cores {cpus}, ccache off"
      + ("" if status == "0" else f" (FAILED: exit {status})"))
print()
print("| phase | CPU s (user + system) | user s | system s | wall min | the cores' busy s |")
print("|---|---:|---:|---:|---:|---:|")
for name, user, system, wall, busy in rows:
    print(f"| {name} | {user + system:,.0f} | {user:,.0f} | {system:,.0f} | {wall / 60:.1f} | {busy:,.0f} |")
print(f"| total | {total[0] + total[1]:,.0f} | {total[0]:,.0f} | {total[1]:,.0f} | {total[2] / 60:.1f} | {total[3]:,.0f} |")
print()
print("CPU s is what /usr/bin/time collected from the processes waited for; the")
print("cores' busy s (/proc/stat) also holds processes nobody waited for, and")
print("whatever else ran on those cores.")

# .ninja_log: start and end in ms; a step with several outputs has one line
# per output, so steps are keyed by their command hash.
steps = {}
log = os.path.join(build, ".ninja_log")
if os.path.exists(log):
    for line in open(log):
        if line.startswith("#"):
            continue
        f = line.rstrip("\n").split("\t")
        if len(f) < 5:
            continue
        start, end, output, h = int(f[0]), int(f[1]), f[3], f[4]
        if h not in steps or len(output) < len(steps[h][1]):
            steps[h] = (end - start, output)
    print()
    print(f"Build steps: {len(steps)}, their wall time added up: "
          f"{sum(d for d, _ in steps.values()) / 1000:,.0f} s")
    print()
    print("| ten slowest build steps | wall s |")
    print("|---|---:|")
    for d, output in sorted(steps.values(), reverse=True)[:10]:
        print(f"| `{output}` | {d / 1000:.1f} |")

steplog = os.path.join(scratch, "steps.log")
if os.path.exists(steplog):
    cpu = {}
    for line in open(steplog):
        f = line.split(None, 3)
        if len(f) == 4:
            cpu[f[3].strip()] = cpu.get(f[3].strip(), 0.0) + float(f[0]) + float(f[1])
    print()
    print(f"Build steps' CPU added up: {sum(cpu.values()):,.0f} s")
    print()
    print("| ten build steps with the most CPU | CPU s |")
    print("|---|---:|")
    for what, s in sorted(cpu.items(), key=lambda kv: -kv[1])[:10]:
        print(f"| `{what}` | {s:.1f} |")

cost = os.path.join(build, "Testing", "Temporary", "CTestCostData.txt")
if os.path.exists(cost):
    tests = []
    for line in open(cost):
        if line.startswith("---"):
            break
        f = line.split()
        if len(f) == 3:
            tests.append((float(f[2]), f[0]))
    print()
    print(f"Tests: {len(tests)}, their wall time added up: {sum(t for t, _ in tests):,.0f} s")
    print()
    print("| ten slowest tests | wall s |")
    print("|---|---:|")
    for t, name in sorted(tests, reverse=True)[:10]:
        print(f"| `{name}` | {t:.1f} |")
EOF
exit "$status"
