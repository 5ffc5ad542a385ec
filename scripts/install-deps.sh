#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests and the program need.
# Idempotent and non-interactive: packages already present are skipped.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config python3 git
  libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libtoml11-dev libfmt-dev nlohmann-json3-dev libstb-dev zlib1g-dev
  libimgui-dev libgl-dev
  libvulkan-dev mesa-vulkan-drivers vulkan-validationlayers vulkan-tools
  glslang-tools spirv-tools spirv-cross
  gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu python3-numpy python3-pil
  liblzma-dev libzstd-dev libflac-dev
  genisoimage libcdio-utils mame-tools sox xdelta3
  xvfb xauth xdotool libgl1-mesa-dri mesa-utils glslang-tools imagemagick
  pngcheck netcat-openbsd jq iproute2 time locales-all
  tcc clang-14 libclang-rt-14-dev lld llvm-14
  strace libtsan2 valgrind
  zenity libjpeg-turbo-progs icoutils fonts-lato fonts-noto-core curl openssl
  libnice-dev libssl-dev python3-aiohttp python3-websockets coturn miniupnpd-nftables miniupnpc natpmpc tshark nftables procps
  zip unzip p7zip-full libarchive-tools pigz zopfli
  libwebp-dev libxxhash-dev webp xxhash
  unicode-data
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
