#!/usr/bin/env bash
# Installs what is missing from Debian's packages and extracts the sample
# footage (vtest.avi) into data/. Safe to run again. Root or sudo is needed
# only when something has to be installed: with everything present any user
# can run it.
#   scripts/setup.sh         the library, the host program and the demo
#   scripts/setup.sh --dev   also the tests, the benchmarks and the Python package
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
data_dir="$here/data"
sample="$data_dir/vtest.avi"

packages=(
  build-essential cmake make pkg-config xz-utils
  libopencv-core-dev libopencv-imgproc-dev libopencv-video-dev
  libopencv-videoio-dev libopencv-imgcodecs-dev
  libmosquitto-dev libmicrohttpd-dev
)
dev_packages=(
  googletest libgtest-dev libbenchmark-dev
  python3 python3-numpy python3-opencv
  mosquitto mosquitto-clients
  libgstrtspserver-1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly
  clang-14 libclang-rt-14-dev
)

case "${1:-}" in
  "") ;;
  --dev) packages+=("${dev_packages[@]}") ;;
  *) echo "usage: scripts/setup.sh [--dev]" >&2; exit 2 ;;
esac

# Runs a command as root: directly, or through sudo.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    echo "setup: need root or sudo for: $*" >&2
    return 1
  fi
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null 2>&1; then
    echo "setup: missing Debian packages: ${missing[*]}; install them as root (apt-get install ${missing[*]}) or run this as root" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ ! -s "$sample" ]; then
  echo "setup: extracting vtest.avi from Debian's opencv-doc package"
  mkdir -p "$data_dir"
  tmp="$(mktemp -d)"
  trap 'rm -rf "$tmp"' EXIT
  # apt-get download needs no root; only refreshing the package lists does.
  (cd "$tmp" && { apt-get download opencv-doc >/dev/null 2>&1 || { as_root apt-get update -qq && apt-get download opencv-doc; }; })
  deb="$(ls "$tmp"/opencv-doc_*.deb)"
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$tmp" ./usr/share/doc/opencv-doc/examples/data/vtest.avi
  mv "$tmp/usr/share/doc/opencv-doc/examples/data/vtest.avi" "$sample.part"
  mv "$sample.part" "$sample"
  # the package's owner may differ from the invoking user under sudo
  if [ -n "${SUDO_USER:-}" ]; then chown "$SUDO_USER" "$data_dir" "$sample" 2>/dev/null || true; fi
fi
echo "setup: ready ($(basename "$sample") $(stat -c %s "$sample") bytes)"
