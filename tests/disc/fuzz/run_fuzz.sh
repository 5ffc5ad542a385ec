#!/bin/sh
# Runs a fuzz target for a bounded time: first every saved regression input
# (each a crash once found), then fuzzing from the seed corpus.
#   run_fuzz.sh FUZZER SECONDS WORK_DIR SEED_DIR REGRESSION_DIR
set -eu
fuzzer=$1
seconds=$2
work=$3
seeds=$4
regressions=$5
rm -rf "$work"
mkdir -p "$work/corpus"
set -- "$regressions"/*
if [ -e "$1" ]; then
  "$fuzzer" -artifact_prefix="$work/" "$@"
fi
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/" "$work/corpus" "$seeds"
