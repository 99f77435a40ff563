#!/bin/sh
# Every C++ source file of the tree is compiled by some target of the build, and
# every one of the image's folders by the host image: sources are listed per
# target, so a file nobody listed would silently not be built (its tests not
# run, its code missing from the image).
# Usage: check-sources-built.sh SOURCE_DIR BUILD_DIR [EXCLUDED...]
set -eu
source_dir=$1
build_dir=$2
shift 2
databases="$build_dir/compile_commands.json"
[ -f "$build_dir/firmware/compile_commands.json" ] && databases="$databases $build_dir/firmware/compile_commands.json"
missing=0
cd "$source_dir"
for file in $(git ls-files '*.cpp' 2>/dev/null || find . -name '*.cpp' -not -path './build*' | sed 's|^\./||'); do
  for excluded in "$@"; do
    [ "$file" = "$excluded" ] && continue 2
  done
  if ! grep -qF "\"file\": \"$source_dir/$file\"" $databases; then
    echo "not compiled by any target: $file"
    missing=1
  fi
  case $file in
    Platform/Kit/*|AmdNaplesPkg/Library/*|AmdNaplesModulePkg/*)
      if ! grep -qF "CMakeFiles/SbServiceProtocolDxe.dir/$file.o -c" "$build_dir/compile_commands.json"; then
        echo "not in the image: $file"
        missing=1
      fi;;
  esac
done
exit $missing
