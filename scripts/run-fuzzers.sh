#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for the given number of seconds,
# each starting from its seed corpus in the repository; new inputs it finds go to
# a working corpus in the build folder. Fails when a target finds a crash.
set -euo pipefail
build=${1:?usage: run-fuzzers.sh BUILD_DIR SECONDS}
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
status=0
for fuzzer in "$build"/bin/*_fuzzer; do
  name=$(basename "$fuzzer" _fuzzer)
  work="$build/fuzz-corpus/$name"
  mkdir -p "$work" "$build/fuzz-artifacts"
  echo "== $name: $seconds s"
  if ! "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$name-" \
      "$work" "$root/Fuzz/corpus/$name" 2>"$build/fuzz-artifacts/$name.log"; then
    echo "$name found a failure; see $build/fuzz-artifacts/$name.log" >&2
    status=1
  fi
  grep -E 'stat::number_of_executed_units|stat::average_exec_per_sec' "$build/fuzz-artifacts/$name.log" || true
done
exit $status
