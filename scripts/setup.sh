#!/usr/bin/env bash
# Installs the Debian packages a make target needs beyond what the machine ships.
# usage: setup.sh [run|test|sanitize|fuzz|bench]   (default: test)
# As root it installs them with apt-get (reading the package lists first when
# the machine has none); otherwise it prints the commands that would, and fails.
set -euo pipefail

target=${1:-test}
# sbsim and both images: the host compiler, clang and lld-link for the firmware
# image, and the processor emulator that runs it.
run=(cmake ninja-build g++ clang lld nlohmann-json3-dev libunicorn-dev)
# The test programs and benchmarks, the report-schema validator, gdb for the
# debugging test, and lcov and llvm-dwarfdump for the coverage reports.
test=("${run[@]}" libgtest-dev libgmock-dev libbenchmark-dev python3-jsonschema gdb lcov llvm)
# clang's sanitizer and libFuzzer runtimes.
sanitize=("${test[@]}" libclang-rt-14-dev)
case "$target" in
  run) packages=("${run[@]}") ;;
  test | bench) packages=("${test[@]}") ;;
  sanitize | fuzz) packages=("${sanitize[@]}") ;;
  *) echo "setup.sh: unknown target $target (run, test, sanitize, fuzz, bench)" >&2; exit 2 ;;
esac

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages; as root (or with sudo before each command) run:" >&2
  echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# A fresh machine has no package lists yet; install cannot find anything without them.
if ! compgen -G '/var/lib/apt/lists/*_Packages*' >/dev/null; then
  apt-get update -qq
fi
if ! apt-get install -y -qq "${missing[@]}"; then
  # Lists too old to name the current package versions: read them anew and retry.
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
