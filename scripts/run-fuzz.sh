#!/usr/bin/env bash
# Runs libFuzzer targets built by the fuzz tree (build/fuzz/).
#
#   run-fuzz.sh SECONDS BINARY SEEDS WORK [libFuzzer options...]
#       fuzzes one target for SECONDS from the seed folder SEEDS; new corpus
#       inputs go to WORK/corpus, a crashing or hanging input to
#       WORK/artifacts/. The exit status is the fuzzer's (0: nothing found).
#   run-fuzz.sh --all SECONDS LIST
#       runs every target of LIST (build/fuzz/targets.list, written by the
#       build) side by side for SECONDS each; fails when any target fails.
set -uo pipefail

if [ "${1:-}" = "--all" ]; then
  seconds="$2"
  list="$3"
  if [ ! -s "$list" ]; then
    echo "run-fuzz: no fuzz targets listed in $list (configure with KESTRALON_FUZZ=ON)" >&2
    exit 1
  fi
  work_root="$(dirname "$list")/work"
  pids=()
  names=()
  while IFS=$'\t' read -r name binary seeds args; do
    [ -n "$name" ] || continue
    echo "run-fuzz: $name for ${seconds}s"
    # shellcheck disable=SC2086
    "$0" "$seconds" "$binary" "$seeds" "$work_root/$name" $args >"$work_root/$name.log" 2>&1 &
    pids+=("$!")
    names+=("$name")
  done < <(mkdir -p "$work_root"; cat "$list")
  failed=0
  for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
      echo "run-fuzz: ${names[$i]} passed ($(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work_root/${names[$i]}.log" | grep -o '[0-9]*$') runs)"
    else
      echo "run-fuzz: ${names[$i]} FAILED, see $work_root/${names[$i]}.log and $work_root/${names[$i]}/artifacts/"
      failed=1
    fi
  done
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
exec "$binary" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" "$@" "$work/corpus" "$seeds"
