#!/bin/sh
# A protocol table whose two members are swapped in its header does not build:
# callers on the other side of the image boundary reach the entries by position,
# so a swap that the driver, the simulator and the tests would all follow alike
# must stop at the header's own checks. The header as it is builds.
# Usage: SwappedEntries.sh COMPILER SOURCE_DIR HEADER FIRST SECOND
set -eu
compiler=$1 source_dir=$2 header=$3 first=$4 second=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
copy="$work/$(basename "$header")"

compile() {
  printf '#include "%s"\n' "$copy" > "$work/use.cpp"
  "$compiler" -std=c++20 -fsyntax-only -I "$source_dir/AmdNaplesModulePkg/Include" \
    -I "$source_dir/Platform/Include" "$work/use.cpp" > "$work/log" 2>&1
}

cp "$source_dir/$header" "$copy"
if ! compile; then
  echo "$header does not build as it is:"; cat "$work/log"; exit 1
fi

# Swap the two member lines (each "Type Member;", a comment may follow).
awk -v a="$first" -v b="$second" '
  { line[NR] = $0 }
  $0 ~ "[ *]" a ";" { la = NR }
  $0 ~ "[ *]" b ";" { lb = NR }
  END {
    if (!la || !lb) { print "no members " a " and " b > "/dev/stderr"; exit 1 }
    t = line[la]; line[la] = line[lb]; line[lb] = t
    for (i = 1; i <= NR; i++) print line[i]
  }' "$source_dir/$header" > "$copy"
if compile; then
  echo "$header builds with $first and $second swapped"; exit 1
fi
if ! grep -q "entry [0-9]* is $first" "$work/log"; then
  echo "$header with $first and $second swapped fails for another reason:"; cat "$work/log"; exit 1
fi
echo "$header with $first and $second swapped does not build:"
grep "static assertion failed\|static_assert" "$work/log" | head -2
