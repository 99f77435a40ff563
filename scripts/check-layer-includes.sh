#!/bin/sh
# Each layer sees only its own headers and those below it: compiled with a
# library's own include directories, an include of its own layer compiles and
# one that reaches across a layer (a tool header from the simulator, a simulator
# header from the image, a private file of the module from the simulator) is
# not found. No source reaches out of its folder with a relative include.
# Usage: check-layer-includes.sh SOURCE_DIR CXX IMAGE_DIRS SIMULATOR_DIRS TOOL_DIRS
# (each *_DIRS a colon-separated list of include directories).
set -eu
source_dir=$1
cxx=$2
image_dirs=$3
simulator_dirs=$4
tool_dirs=$5
failed=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

includes() {
  echo "$1" | tr ':' '\n' | sed '/^$/d; s/^/-I/'
}

# compiles DIRS HEADER FLAGS...: true when a file holding only that include compiles.
compiles() {
  dirs=$1
  header=$2
  shift 2
  printf '#include "%s"\n' "$header" > "$scratch/snippet.cpp"
  # shellcheck disable=SC2046
  "$cxx" -std=c++20 -fsyntax-only "$@" $(includes "$dirs") "$scratch/snippet.cpp" > "$scratch/log" 2>&1
}

expect() {
  want=$1
  name=$2
  dirs=$3
  header=$4
  shift 4
  if compiles "$dirs" "$header" "$@"; then
    got=compiles
  elif grep -qF -e "$header: No such file or directory" -e "'$header' file not found" "$scratch/log"; then
    got=unreachable
  else
    got=broken
  fi
  if [ "$got" != "$want" ]; then
    echo "$name: #include \"$header\" $got, expected $want"
    sed 's/^/  /' "$scratch/log" | head -20
    failed=1
  fi
}

image_flags="-ffreestanding -nostdinc -fno-exceptions -fno-rtti"
# shellcheck disable=SC2086
expect compiles image "$image_dirs" Protocol/SbServiceProtocol.h $image_flags
# shellcheck disable=SC2086
expect unreachable image "$image_dirs" Machine/Machine.h $image_flags
# shellcheck disable=SC2086
expect unreachable image "$image_dirs" Report/Report.h $image_flags
expect compiles simulator "$simulator_dirs" Machine/Machine.h
expect compiles simulator "$simulator_dirs" Devices/Uart16550.h
expect unreachable simulator "$simulator_dirs" Report/Report.h
expect unreachable simulator "$simulator_dirs" Command/Run.h
expect unreachable simulator "$simulator_dirs" AmdNaplesModulePkg/Features/SbServiceProtocolDxe/SbServiceProtocolDxe.h
expect unreachable simulator "$simulator_dirs" SbServiceProtocolDxe.h
expect compiles tool "$tool_dirs" Report/Report.h
expect compiles tool "$tool_dirs" Machine/Machine.h

cd "$source_dir"
escaping=$(grep -rn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"\.\./' \
  Simulator Tools Platform AmdNaplesPkg AmdNaplesModulePkg || true)
if [ -n "$escaping" ]; then
  echo "includes that reach out of their folder:"
  echo "$escaping"
  failed=1
fi
exit $failed
