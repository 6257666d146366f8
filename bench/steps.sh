#!/usr/bin/env bash
# Counts, under Wine, the instructions the shipped code adds on the escape
# callback with 32 bytes of driver data, and those of the adapter's lock
# (an uncontended enter and leave): the product's sources as a Windows build
# compiles them, single-stepped (bench/win/steps_main.cpp). Fails when the
# escape adds more than its goal, 150 instructions on x64 and 240 on x86.
#
#   bench/steps.sh [windows-build-dir]   (default build/windows; build/windows32 for x86)
set -euo pipefail
cd "$(dirname "$0")/.." || exit 2
root=$(pwd)
build=$(cd "${1:-build/windows}" && pwd)
exe="$build/bench/steps_main.exe"
if [ ! -f "$exe" ]; then
  echo "steps: $exe not found; build the windows (or windows32) preset first" >&2
  exit 2
fi
case "$(x86_64-w64-mingw32-objdump -f "$exe" | sed -n 's/.*file format //p')" in
  pei-x86-64) width=64 goal=150 ;;
  pei-i386) width=32 goal=240 ;;
  *) echo "steps: $exe is neither x64 nor x86" >&2; exit 2 ;;
esac
# shellcheck source=../scripts/lib/wine.sh
. "$root/scripts/lib/wine.sh"
loader=$(wine_loader "$width") || exit 2
wine_prefix_ready "$build"
out=$("$loader" "$exe" | tr -d '\r')
echo "$out"
extra=$(sed -n 's/^EscapeCb-extra //p' <<<"$out")
[ -n "$extra" ] || { echo "steps: no figure for the escape" >&2; exit 1; }
if [ "$extra" -gt "$goal" ]; then
  echo "steps: the escape adds $extra instructions, above its goal of $goal" >&2
  exit 1
fi
