#!/usr/bin/env bash
# Installs the build and test dependencies from Debian's packages and
# extracts the sample footage (vtest.avi) into data/. Safe to run again.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
data_dir="$here/data"
sample="$data_dir/vtest.avi"

packages=(
  build-essential cmake make pkg-config xz-utils
  libopencv-core-dev libopencv-imgproc-dev libopencv-video-dev
  libopencv-videoio-dev libopencv-imgcodecs-dev
  googletest libgtest-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
)

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "setup: need root or sudo to install packages" >&2
  exit 1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ ! -s "$sample" ]; then
  echo "setup: extracting vtest.avi from Debian's opencv-doc package"
  mkdir -p "$data_dir"
  tmp="$(mktemp -d)"
  trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && apt-get download opencv-doc >/dev/null 2>&1 || { "${as_root[@]}" apt-get update -qq && apt-get download opencv-doc; })
  deb="$(ls "$tmp"/opencv-doc_*.deb)"
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$tmp" ./usr/share/doc/opencv-doc/examples/data/vtest.avi
  mv "$tmp/usr/share/doc/opencv-doc/examples/data/vtest.avi" "$sample.part"
  mv "$sample.part" "$sample"
  # the package's owner may differ from the invoking user under sudo
  if [ -n "${SUDO_USER:-}" ]; then chown "$SUDO_USER" "$data_dir" "$sample" 2>/dev/null || true; fi
fi
echo "setup: ready ($(basename "$sample") $(stat -c %s "$sample") bytes)"
