#!/usr/bin/env bash
# Runs each libFuzzer target of a fuzz build for SECONDS, starting from the
# seed corpus in tests/fuzz/ (left as it is: new inputs go to the build,
# which starts empty each run so that the start-up replay stays short).
# A crash leaves its input in BUILD/fuzz-artifacts/ and fails the run.
set -euo pipefail
build="${1:?usage: fuzz.sh BUILD SECONDS}"
seconds="${2:?usage: fuzz.sh BUILD SECONDS}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
mkdir -p "$build/fuzz-artifacts"
for target in settings calls; do
  work="$build/fuzz-corpus/$target"
  rm -rf "$work"
  mkdir -p "$work"
  echo "fuzz: ${target}_fuzz for ${seconds} s"
  if ! "$build/tests/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
      -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/${target}-" \
      "$work" "$here/tests/fuzz/${target}_corpus" >"$build/fuzz-${target}.log" 2>&1; then
    tail -n 40 "$build/fuzz-${target}.log" >&2
    echo "fuzz: ${target}_fuzz failed; input in $build/fuzz-artifacts/, log $build/fuzz-${target}.log" >&2
    exit 1
  fi
  grep -E "^stat::number_of_executed_units|^Done" "$build/fuzz-${target}.log" | tr '\n' ' '
  echo
done
