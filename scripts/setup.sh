#!/usr/bin/env bash
# Installs the Debian packages that the build and the suites need, when they
# are missing. Usage: setup.sh run|test
set -euo pipefail

common=(ca-certificates cmake ninja-build g++ g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64
        nlohmann-json3-dev)
case "${1:-test}" in
  run) wanted=("${common[@]}") ;;
  test) wanted=("${common[@]}" clang libclang-rt-14-dev libbenchmark-dev valgrind) ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac
# The scenario and the Windows suite build GoogleTest from its sources too.
wanted+=(googletest)

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  as_root=(sudo)
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
