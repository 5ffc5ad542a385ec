#!/bin/sh
# Every GLSL text of the OpenGL back end through glslangValidator (the
# reference GLSL front end), without any OpenGL context.
set -e
dump=$1
dir=$2
rm -rf "$dir"
mkdir -p "$dir"
"$dump" "$dir"
status=0
for f in "$dir"/*.vert "$dir"/*.frag; do
  if out=$(glslangValidator "$f" 2>&1); then
    echo "ok   $(basename "$f")"
  else
    echo "FAIL $(basename "$f")"
    echo "$out"
    status=1
  fi
done
exit $status
