#!/usr/bin/env bash
# gdb follows the host image sbsim loads: a breakpoint on a service of the driver
# is hit with its source line, and the image's private copy is gone after the run,
# and after a run gdb kills at the breakpoint.
# usage: GdbBreakpoint.sh SBSIM
set -euo pipefail
sbsim=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/copies"

TMPDIR="$tmp/copies" gdb -batch -nx \
  -ex 'set breakpoint pending on' \
  -ex 'break ApplyUsbDisablePolicy' \
  -ex run -ex frame -ex continue \
  --args "$sbsim" >"$tmp/gdb.log" 2>&1 || true

fail() { echo "$1"; cat "$tmp/gdb.log"; exit 1; }
grep -q '^Breakpoint 1, .*ApplyUsbDisablePolicy' "$tmp/gdb.log" || fail "the breakpoint was not hit"
grep -Eq 'ApplyUsbDisablePolicy .* at [^ ]*UsbDisablePolicy\.cpp:[0-9]+' "$tmp/gdb.log" ||
  fail "the breakpoint has no source line"
grep -q 'exited normally' "$tmp/gdb.log" || fail "the run did not finish under gdb"
[ -z "$(ls -A "$tmp/copies")" ] || fail "the image copy was left behind: $(ls "$tmp/copies")"

TMPDIR="$tmp/copies" gdb -batch -nx \
  -ex 'set breakpoint pending on' \
  -ex 'break ApplyUsbDisablePolicy' \
  -ex run -ex 'info sharedlibrary SbService' -ex kill \
  --args "$sbsim" >"$tmp/gdb.log" 2>&1 || true
grep -q '^Breakpoint 1, .*ApplyUsbDisablePolicy' "$tmp/gdb.log" || fail "the breakpoint was not hit before the kill"
[ -z "$(ls -A "$tmp/copies")" ] || fail "a killed run left the image copy behind: $(ls "$tmp/copies")"
echo "breakpoint hit with its source line; no copy left after the run or a kill"
