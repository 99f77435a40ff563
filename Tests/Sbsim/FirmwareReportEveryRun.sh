#!/usr/bin/env bash
# A report of the firmware image is the same on every run: one run stores it,
# a second process compares against it, and their outputs agree byte for byte
# (a host address in a report would move with each process's address layout).
# usage: FirmwareReportEveryRun.sh SBSIM FIRMWARE_IMAGE
set -euo pipefail
sbsim=$1
image=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() { echo "$1"; exit 1; }
"$sbsim" --image "$image" --expect-report "$tmp/gold.json" --update >/dev/null ||
  fail "the first run could not store its report"
"$sbsim" --image "$image" --expect-report "$tmp/gold.json" >"$tmp/second.txt" ||
  fail "the second run differs from the stored report: $(cat "$tmp/second.txt")"
for run in 1 2; do
  "$sbsim" --image "$image" --json --trace >"$tmp/run$run.json"
done
cmp -s "$tmp/run1.json" "$tmp/run2.json" || fail "two runs gave different JSON: $(diff "$tmp/run1.json" "$tmp/run2.json" | head)"
grep -q '"image+0x' "$tmp/run1.json" || fail "the report names no call site in the image"
