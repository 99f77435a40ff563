#!/usr/bin/env bash
# gdb debugs the firmware image through sbsim's gdb stub over standard input and
# output: it finds the image's symbols by itself, stops at a breakpoint with the
# source line, reads registers and the driver's record, stops on a watched write
# made by a sibling protocol the driver called, steps back to exactly the state
# before a step, shows virtual time, and a kill leaves no process and no file;
# a fault stops it with its text and the report names where it happened.
# usage: GdbFirmwareImage.sh SBSIM IMAGE_DIR
set -euo pipefail
sbsim=$1
images=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/copies" "$tmp/image"
cp "$images/SbServiceProtocolDxe.efi" "$images/SbServiceProtocolDxe.debug.efi" "$tmp/image/"
regs='info registers rax rbx rcx rdx rsi rdi rbp rsp r8 r9 r10 r11 r12 r13 r14 r15 rip eflags'

TMPDIR="$tmp/copies" timeout 300 gdb -batch -nx \
  -ex "target remote | $sbsim run --image $tmp/image/SbServiceProtocolDxe.efi --gdb stdio 2>$tmp/report.txt" \
  -ex 'watch gSbUsbInfo.PortCount' -ex continue \
  -ex delete -ex 'break ApplyUsbDisablePolicy' -ex continue -ex bt \
  -ex 'info registers rip' -ex 'print gSbUsbInfo.PortCount' -ex 'x/16xb &gSbUsbInfo' \
  -ex 'echo ==before\n' -ex "$regs" -ex stepi -ex 'echo ==stepped\n' -ex "$regs" \
  -ex reverse-stepi -ex 'echo ==back\n' -ex "$regs" -ex 'echo ==end\n' \
  -ex 'monitor time' -ex kill >"$tmp/gdb.log" 2>&1 || true

fail() { echo "$1"; cat "$tmp/gdb.log"; exit 1; }
grep -q "Reading symbols from .*SbServiceProtocolDxe.debug.efi" "$tmp/gdb.log" || fail "gdb did not find the debug image"
grep -q "^New value = 4" "$tmp/gdb.log" || fail "the watchpoint did not see the port count written"
grep -Eq "in RefreshSbUsbInfo .* at [^ ]*UsbInfo\.cpp:[0-9]+" "$tmp/gdb.log" ||
  fail "the watchpoint did not stop in the refresh of the record"
grep -Eq '^#0 +ApplyUsbDisablePolicy \(\) at [^ ]*UsbDisablePolicy\.cpp:[0-9]+' "$tmp/gdb.log" ||
  fail "bt does not show the breakpoint's source line"
grep -Eq '^rip +0x[0-9a-f]+ +0x[0-9a-f]+ <ApplyUsbDisablePolicy\(\)\+[0-9]+>' "$tmp/gdb.log" || fail "no rip"
grep -q '^\$1 = 4' "$tmp/gdb.log" || fail "the record's port count does not read 4"
[ "$(grep -cE '^0x[0-9a-f]+:(\s+0x[0-9a-f]{2}){8}$' "$tmp/gdb.log")" -ge 2 ] || fail "x/16xb printed no 16 bytes"
section() { sed -n "/^==$1\$/,/^==/p" "$tmp/gdb.log" | grep -E '^(r[a-z0-9]+|eflags) '; }
[ -n "$(section before)" ] || fail "no registers before the step"
[ "$(section before)" != "$(section stepped)" ] || fail "stepi changed nothing"
[ "$(section before)" = "$(section back)" ] || fail "reverse-stepi did not return to the same registers"
grep -q '^virtual time [0-9]' "$tmp/gdb.log" || fail "monitor time shows no virtual time"
grep -q 'killed' "$tmp/gdb.log" || fail "the run was not killed"
for process in /proc/[0-9]*; do
  if cat "$process/cmdline" 2>/dev/null | tr '\0' ' ' | grep -q "$tmp/image"; then fail "sbsim is still running after the kill"; fi
done
[ -z "$(ls -A "$tmp/copies")" ] || fail "files were left behind: $(ls "$tmp/copies")"

# A fault stops gdb with SIGSEGV and its text, and the report names the
# driver's function, offset and line it happened at.
timeout 300 gdb -batch -nx \
  -ex "target remote | $sbsim run --image $tmp/image/SbServiceProtocolDxe.efi --gdb stdio 2>$tmp/report.txt" \
  -ex 'break ApplyUsbDisablePolicy' -ex continue -ex 'set var gBS = 0' -ex continue >"$tmp/gdb.log" 2>&1 || true
grep -q "^Program received signal SIGSEGV" "$tmp/gdb.log" || fail "the fault did not stop gdb with SIGSEGV"
grep -q "^guest fault: read of 8 bytes" "$tmp/gdb.log" || fail "gdb was not told the fault's text"
grep -Eq '\(at ApplyUsbDisablePolicy\+0x[0-9A-F]+ \(UsbDisablePolicy\.cpp:[0-9]+\)\)' "$tmp/report.txt" ||
  { cat "$tmp/report.txt"; fail "the report does not name the fault's function, offset and line"; }
echo "firmware image debugged: breakpoint, registers, memory, watchpoint, reverse step, monitor, kill, fault"
