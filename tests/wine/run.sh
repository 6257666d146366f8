#!/usr/bin/env bash
# Runs the Windows suite or the scenario under Wine, against the real proxy
# of the build directory (umdmux64.dll, or umdmux32.dll of a 32-bit build),
# in a private 64-bit Wine prefix kept in the build directory. The
# suite closes with one line for both of its runs (as umdmux_wine_tests.exe
# and as dwm.exe): "wine: N passed, N failed, N skipped".
# "blackbox" runs the 32-bit build's black-box caller (umdmux_blackbox.exe),
# "wire" the program that writes the kernel-bound bytes (umdmux_wire.exe).
# Usage: tests/wine/run.sh <windows-build-dir> suite|scenario|blackbox|wire [program arguments]
# Works as root, with no display, from any directory, and again and again on
# the same prefix (one run at a time: a run holds a lock on it).
set -euo pipefail

usage() { echo "usage: run.sh <windows-build-dir> suite|scenario|blackbox|wire [program arguments]" >&2; exit 2; }
[ $# -ge 2 ] || usage
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "$1" && pwd) || usage
mode=$2
shift 2
case $mode in
  suite) program=umdmux_wine_tests.exe ;;
  scenario) program=umdmux_scenario.exe ;;
  blackbox) program=umdmux_blackbox.exe ;;
  wire) program=umdmux_wire.exe ;;
  *) usage ;;
esac
[ -f "$build/$program" ] || { echo "run.sh: $build/$program not found; build the windows preset first" >&2; exit 2; }

# The build's architecture, from its proxy: a 32-bit build runs under
# Wine's 32-bit loader in the same 64-bit prefix (WOW64).
# shellcheck source=../../scripts/lib/wine.sh
. "$here/../../scripts/lib/wine.sh"
width=64
[ ! -f "$build/umdmux32.dll" ] || [ -f "$build/umdmux64.dll" ] || width=32
wine=$(wine_loader "$width") || exit 2
wine_prefix_ready "$build"

if [ "$mode" = suite ]; then
  bash "$here/check_imports.sh" "$build"
fi

# The programs print through the C library in text mode: drop the CRs.
# run <log> <program> [arguments]: runs one program and sets rc to its exit code.
cd "$build"
run() {
  local log=$1
  shift
  set +e
  "$wine" "$build/$1" "${@:2}" 2>&1 | tr -d '\r' | tee "$log"
  rc=${PIPESTATUS[0]}
  set -e
  [ -z "$wineserver" ] || "$wineserver" -w
}

if [ "$mode" != suite ]; then
  run "$build/wine-$mode.log" "$program" "$@"
  exit "$rc"
fi

# The suite runs twice: as umdmux_wine_tests.exe for every case but the
# DwmProcess ones, and as its copy dwm.exe for those, since the proxy knows
# the desktop window manager by the process's image name. Arguments come
# after the filter, so that a filter of the caller's own wins.
[ -f "$build/dwm.exe" ] || { echo "run.sh: $build/dwm.exe not found; build the windows preset first" >&2; exit 2; }
count() { sed -n "s/^\[  $1 *\] \([0-9]*\) tests\{0,1\}$2.*/\1/p" "$3" | tail -n 1; }
total_passed=0 total_failed=0 total_skipped=0 status=0
for part in "$program:-DwmProcess.*:wine-suite.log" "dwm.exe:DwmProcess.*:wine-suite-dwm.log"; do
  IFS=: read -r exe filter log <<<"$part"
  run "$build/$log" "$exe" "--gtest_filter=$filter" "$@"
  passed=$(count PASSED '\.' "$build/$log")
  failed=$(count FAILED ', listed below:' "$build/$log")
  skipped=$(count SKIPPED ', listed below:' "$build/$log")
  if [ -z "$passed" ]; then
    # A program that ended without its summary counts as one failed case.
    echo "run.sh: $exe ended without a summary (exit code $rc)"
    [ "$rc" -ne 0 ] || rc=1
    failed=$((${failed:-0} + 1))
  fi
  [ "$rc" -eq 0 ] || status=$rc
  total_passed=$((total_passed + ${passed:-0}))
  total_failed=$((total_failed + ${failed:-0}))
  total_skipped=$((total_skipped + ${skipped:-0}))
done
echo "wine: ${total_passed} passed, ${total_failed} failed, ${total_skipped} skipped"
exit "$status"
