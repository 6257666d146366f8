#!/usr/bin/env bash
# Installs the Debian packages that the build and the suites need, when they
# are missing: for both DLLs, so the i386 architecture too (Wine's 32-bit
# side runs umdmux32.dll in the 64-bit prefix). Usage: setup.sh run|test
set -euo pipefail

common=(ca-certificates cmake ninja-build g++ g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64
        nlohmann-json3-dev g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine32:i386)
case "${1:-test}" in
  run) wanted=("${common[@]}") ;;
  test) wanted=("${common[@]}" clang libclang-rt-14-dev g++-multilib libbenchmark-dev libbenchmark-dev:i386 valgrind shellcheck jq) ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac
# The scenario and the Windows suite build GoogleTest from its sources too.
wanted+=(googletest)

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
need_root() {
  [ "$(id -u)" -eq 0 ] || command -v sudo >/dev/null || { echo "need root or sudo to $1" >&2; exit 1; }
}

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  need_root "add the i386 architecture"
  echo "adding the i386 architecture"
  "${as_root[@]}" dpkg --add-architecture i386
fi

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

need_root "install: ${missing[*]}"
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
