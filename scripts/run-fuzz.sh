#!/usr/bin/env bash
# Runs libFuzzer targets built by the fuzz tree (build/fuzz/).
#
#   run-fuzz.sh SECONDS BINARY SEEDS WORK [libFuzzer options...]
#       fuzzes one target for SECONDS from the seed folders SEEDS (separated
#       by ":"; folders that do not exist are left out); new corpus inputs go
#       to WORK/corpus, a crashing or hanging input to WORK/artifacts/. The
#       exit status is the fuzzer's (0: nothing found). The log ends with
#       the processor time the fuzzer used ("run-fuzz: cpu_seconds: N").
#   run-fuzz.sh --all SECONDS LIST [JOBS]
#       runs every target of LIST (build/fuzz/targets.list, written by the
#       build) for SECONDS each, JOBS side by side (default: one per
#       processor, so every target has a processor of its own and its
#       executions per second mean the same on any machine); prints each
#       target's result with its runs, its executions per second of wall
#       time and per second of processor time (which a busy machine does not
#       lower), and fails when any target fails.
set -uo pipefail

# "runs, exec/s, exec per processor second" of a finished target's log.
stats() {
  local runs rate cpu per_cpu="?"
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$1" | grep -o '[0-9]*$')
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$1" | grep -o '[0-9]*$')
  cpu=$(grep -o '^run-fuzz: cpu_seconds: [0-9.]*' "$1" | grep -o '[0-9.]*$')
  if [ -n "$runs" ] && [ -n "$cpu" ]; then
    per_cpu=$(awk -v r="$runs" -v c="$cpu" 'BEGIN { printf "%d", (c > 0 ? r / c : 0) }')
  fi
  echo "${runs:-?} runs, ${rate:-?} exec/s, ${per_cpu} exec per cpu second"
}

if [ "${1:-}" = "--all" ]; then
  seconds="$2"
  list="$3"
  jobs="${4:-$(nproc)}"
  if [ ! -s "$list" ]; then
    echo "run-fuzz: no fuzz targets listed in $list (configure with KESTRALON_FUZZ=ON)" >&2
    exit 1
  fi
  work_root="$(dirname "$list")/work"
  mkdir -p "$work_root"
  declare -A running=()  # pid -> target
  failed=0
  # Waits for one target to end and reports it.
  reap() {
    local pid status
    wait -n -p pid "${!running[@]}"
    status=$?
    local name="${running[$pid]}"
    unset "running[$pid]"
    if [ "$status" -eq 0 ]; then
      echo "run-fuzz: $name passed ($(stats "$work_root/$name.log"))"
    else
      echo "run-fuzz: $name FAILED, see $work_root/$name.log and $work_root/$name/artifacts/"
      failed=1
    fi
  }
  while IFS=$'\t' read -r name binary seeds args; do
    [ -n "$name" ] || continue
    while [ "${#running[@]}" -ge "$jobs" ]; do reap; done
    echo "run-fuzz: $name for ${seconds}s"
    # shellcheck disable=SC2086
    "$0" "$seconds" "$binary" "$seeds" "$work_root/$name" $args >"$work_root/$name.log" 2>&1 &
    running[$!]="$name"
  done < "$list"
  while [ "${#running[@]}" -gt 0 ]; do reap; done
  exit "$failed"
fi

if [ "$#" -lt 4 ]; then
  echo "usage: run-fuzz.sh SECONDS BINARY SEEDS WORK [options...] | run-fuzz.sh --all SECONDS LIST" >&2
  exit 2
fi
seconds="$1"
binary="$2"
seeds="$3"
work="$4"
shift 4
if [ ! -x "$binary" ]; then
  echo "run-fuzz: $binary is not built" >&2
  exit 1
fi
mkdir -p "$work/corpus" "$work/artifacts"
# Absolute: a harness may change the working folder, and libFuzzer writes
# new inputs into the corpus as it goes.
work="$(cd "$work" && pwd)"
folders=()
IFS=: read -r -a listed <<< "$seeds"
for f in "${listed[@]}"; do
  [ -d "$f" ] && folders+=("$f")
done
"$binary" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" "$@" "$work/corpus" "${folders[@]}"
status=$?
# The processor time of the fuzzer (user and system), the second line of
# `times` (the children of this shell, whose only child was the fuzzer);
# `times` runs in this shell, not in a pipeline's subshell, which has none.
times > >(awk 'NR == 2 {
  t = 0
  for (i = 1; i <= 2; ++i) { split($i, p, "m"); sub("s", "", p[2]); t += p[1] * 60 + p[2] }
  printf "run-fuzz: cpu_seconds: %.2f\n", t }')
wait $!
exit "$status"
