#!/usr/bin/env bash
# usage: depth24_roundtrip.sh GPU_SCRIPT WORK_DIR
set -euo pipefail
driver=$1
work=$2
mkdir -p "$work"
CONVERT=convert
[ -x /usr/bin/convert ] && CONVERT=/usr/bin/convert
"$CONVERT" -size 320x240 gradient:'#ff2000-#0040ff' -swirl 120 -depth 8 "ppm:$work/picture.ppm"
cat > "$work/script" <<SCRIPT
# 320-wide mode, 24-bit display, default ranges: a 320 x 240 picture
gp1 08000011
upload24 $work/picture.ppm 0 0
ppm24 $work/scanout.ppm
SCRIPT
"$driver" "$work/script" > "$work/log"
cmp "$work/picture.ppm" "$work/scanout.ppm"
echo "24-bit scan-out matches the uploaded picture"
