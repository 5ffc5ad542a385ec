#!/bin/sh
# A rule launcher for cost measurements (CMake option KESTRALON_STEP_CPU_LOG):
# runs one build step under /usr/bin/time and appends its user and system
# seconds, wall seconds and output (the word after -o, else the command's
# first two words) to the log.
#   step-cpu.sh LOG command args...
log=$1
shift
name=
prev=
for a in "$@"; do
  if [ "$prev" = "-o" ]; then name=$a; break; fi
  prev=$a
done
[ -n "$name" ] || name="$1 $2"
exec /usr/bin/time -a -o "$log" -f "%U %S %e $name" "$@"
