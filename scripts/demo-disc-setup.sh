# Sourced by the sanitizer scripts (scripts/tsan-demo.sh, scripts/asan-demo.sh)
# with NAME (the script's name for its messages), FRAMES and the default
# frame count already set: checks FRAMES, sets SRC, JOBS and BUILD_DIR
# (default build), brings the demo disc and its loader ROM up to date there,
# and sets ROM and DISC.
export PATH=/usr/bin:$PATH

JOBS=${JOBS:-4}
SRC=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=$(cd "$SRC" && mkdir -p "${BUILD_DIR:-build}" && cd "${BUILD_DIR:-build}" && pwd)

case "$FRAMES" in
  '' | *[!0-9]*) echo "$NAME: FRAMES must be a number of frames" >&2; exit 2 ;;
esac

echo "== demo disc and loader ROM ($BUILD_DIR)"
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S "$SRC" -B "$BUILD_DIR" -G Ninja
fi
cmake --build "$BUILD_DIR" --target demo_disc -j "$JOBS"
ROM=$BUILD_DIR/guest/demo_loader.rom
DISC=$BUILD_DIR/demo/demo.cue
