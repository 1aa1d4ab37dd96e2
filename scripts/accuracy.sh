#!/usr/bin/env bash
# Counting accuracy on the sample's marked crossings: the library defaults,
# the best calibrated settings, and leave-one-out (each fence scored with
# the settings calibrated on the other three). Usage: accuracy.sh BUILD_DIR
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
tool="$build/fencecount_accuracy"
marks="$here/tests/data/sample_crossings.csv"
out="$build/accuracy"
recording="$out/sample.rec"
mkdir -p "$out"

# The recording holds the fence point states of every frame for each
# closing-pass value; it is made again whenever the tool is newer.
if [ ! -s "$recording" ] || [ "$tool" -nt "$recording" ]; then
  "$tool" record "$here/data/vtest.avi" "$marks" "$recording"
fi

# Counting events come 11 or more frames after the marked frame (the
# passage must leave the map's newest columns first); slow walkers take up
# to about 45. 60 still frames after the end flush what is on the map.
# The refinements that lowered the error (colours searched apart, extent by
# tallest column) are on; the rest is calibrated.
"$tool" search "$recording" "$marks" --window 5,45 --flush 60 --threads "${ACCURACY_THREADS:-6}" \
  --set colours=1,column=1 --grid morph=1,2,3 --grid person=0,20,22,28 --grid minH=25,35,45 --grid minW=1,3 \
  --grid mergeRows=-1,8,20 --top 5 --out "$out/calibrated.ini"
