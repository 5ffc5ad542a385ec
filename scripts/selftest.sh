#!/usr/bin/env bash
# Runs our CPU self-test ROM headless in the test flavour and says whether it
# passed. The ROM ends with BREAK code 1 when every section gave its expected
# result and code 2 when one did not; the program stops there (exit status
# 1, as on any guest halt) and its run report names the BREAK.
#
#   scripts/selftest.sh [BUILD_DIR] [ROM]
#
# ROM defaults to BUILD_DIR/guest/selftest.rom; its copy forged to
# SCPH-1001's CRC-32 (selftest.crc37157331.rom) boots through a compiled
# BIOS module instead. Prints "self-test: PASS (...)" and exits 0, or
# "self-test: FAIL (...)" and exits 1.
set -uo pipefail
build=$(cd "${1:-build}" && pwd) || exit 2
rom=$(realpath "${2:-$build/guest/selftest.rom}") || exit 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && "$build/bin/kestralon_testbios" --headless --no-launcher --data-dir "$work/data" \
   --bios "$rom" >"$work/log.txt" 2>&1)
status=$?
reason=$(jq -r '.reason // empty' "$work/psx_last_run_report.json" 2>/dev/null)
case "$reason" in
  *"code=0x00001"*)
    echo "self-test: PASS ($(basename "$rom"): $reason)"
    exit 0 ;;
esac
echo "self-test: FAIL ($(basename "$rom"): exit status $status, ${reason:-no run report})"
tail -n 20 "$work/log.txt"
exit 1
