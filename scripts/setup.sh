#!/usr/bin/env bash
# Installs the Debian packages the build needs beyond what the machine ships.
# As root it installs them with apt-get; otherwise it prints the one command
# that would, and fails.
set -euo pipefail

packages=(cmake ninja-build g++ clang lld libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
          libclang-rt-14-dev python3-jsonschema libunicorn-dev)

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages; run: sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}"
