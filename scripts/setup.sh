#!/usr/bin/env bash
# Installs the Debian packages a make target needs beyond what the machine ships.
# usage: setup.sh [run|test|sanitize|fuzz|bench]   (default: test)
# As root it installs them with apt-get (reading the package lists first when
# the machine has none), on Debian 12 with Unicorn from Debian 13 through a
# pinned entry; otherwise it prints the commands that would, and fails.
set -euo pipefail

target=${1:-test}
# sbsim and both images: the host compiler, clang and lld-link for the firmware
# image, the processor emulator that runs it, the JSON parser board files are
# read with first, and the allocator sbsim runs with.
run=(cmake ninja-build g++ clang lld nlohmann-json3-dev libsimdjson-dev libunicorn-dev libjemalloc-dev)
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

# Unicorn before 2.1 takes every guest store through its self-modifying-code
# path, which makes the firmware image several times slower. Debian 12 ships
# 2.0.1; Debian 13 (trixie) ships 2.1, which needs nothing newer of Debian 12
# than its libc, so on Debian 12 apt takes Unicorn alone from trixie.
unicorn_minimum=2.1
unicorn_list=/etc/apt/sources.list.d/sbsim-unicorn-trixie.sources
unicorn_pin=/etc/apt/preferences.d/sbsim-unicorn-trixie

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
unicorn_current() {
  local version
  version=$(dpkg-query -W -f='${Version}' libunicorn-dev 2>/dev/null) || return 1
  dpkg --compare-versions "$version" ge "$unicorn_minimum"
}
codename() { (. /etc/os-release && echo "${VERSION_CODENAME:-}"); }

# The mirror the machine's own entries for its release name (one-line and deb822
# forms), so that the added entry reaches what the machine already uses.
debian_mirror() {
  local release=$1
  {
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$file" ] || continue
      awk -v r="$release" '$1 == "deb" { i = 2; if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
                                         if ($(i + 1) == r) print $i }' "$file"
    done
    for file in /etc/apt/sources.list.d/*.sources; do
      [ -f "$file" ] && [ "$file" != "$unicorn_list" ] || continue
      awk -v r="$release" '
        function flush() { if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " r " ")) { split(uris, u, " "); print u[1] }
                           types = ""; uris = ""; suites = "" }
        /^[ \t]*$/ { flush(); next }
        /^#/ { next }
        { key = tolower($1); sub(/:$/, "", key); $1 = ""; sub(/^ +/, "")
          if (key == "types") types = $0; else if (key == "uris") uris = $0; else if (key == "suites") suites = $0 }
        END { flush() }' "$file"
    done
  } | head -n 1
}

# On Debian 12: a trixie entry that apt uses for Unicorn's packages only
# (written anew each time, so that it follows the machine's mirror).
add_unicorn_source() {
  local mirror
  mirror=$(debian_mirror bookworm)
  if [ -z "$mirror" ]; then
    echo "setup.sh: no Debian 12 (bookworm) entry in the apt sources names a mirror to take Unicorn $unicorn_minimum from" >&2
    exit 1
  fi
  cat >"$unicorn_list" <<SOURCES
Types: deb
URIs: $mirror
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  cat >"$unicorn_pin" <<PREFERENCES
# Nothing from trixie but Unicorn, which sbsim needs at $unicorn_minimum or later.
Package: *
Pin: release n=trixie
Pin-Priority: -1

Package: src:unicorn-engine
Pin: release n=trixie
Pin-Priority: 990
PREFERENCES
}

missing=()
for pkg in "${packages[@]}"; do
  if ! installed "$pkg" || { [ "$pkg" = libunicorn-dev ] && ! unicorn_current; }; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

needs_unicorn_source=0
if [[ " ${missing[*]} " == *" libunicorn-dev "* ]] && [ "$(codename)" = bookworm ]; then
  needs_unicorn_source=1
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages (libunicorn-dev at $unicorn_minimum or later): ${missing[*]}; as root run:" >&2
  if [ $needs_unicorn_source -eq 1 ]; then
    echo "  $0 $target   (it adds $unicorn_list and $unicorn_pin for Unicorn from Debian 13)" >&2
  else
    echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
  fi
  exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if [ $needs_unicorn_source -eq 1 ]; then
  add_unicorn_source
  # Lists read before the entry was added know nothing of trixie.
  apt-get update -qq
fi
# A fresh machine has no package lists yet; install cannot find anything without them.
if ! compgen -G '/var/lib/apt/lists/*_Packages*' >/dev/null; then
  apt-get update -qq
fi
if ! apt-get install -y -qq "${missing[@]}"; then
  # Lists too old to name the current package versions: read them anew and retry.
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
if installed libunicorn-dev && ! unicorn_current; then
  echo "setup.sh: libunicorn-dev $(dpkg-query -W -f='${Version}' libunicorn-dev) is installed, but sbsim needs $unicorn_minimum or later" >&2
  exit 1
fi
