#!/usr/bin/env bash
# Runs the Windows suite or the scenario under Wine, against the real
# umdmux64.dll, in a private Wine prefix kept in the build directory.
# Usage: tests/wine/run.sh <windows-build-dir> suite|scenario [program arguments]
# Works as root, with no display, from any directory, and again and again on
# the same prefix (one run at a time: a run holds a lock on it).
set -euo pipefail

usage() { echo "usage: run.sh <windows-build-dir> suite|scenario [program arguments]" >&2; exit 2; }
[ $# -ge 2 ] || usage
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "$1" && pwd) || usage
mode=$2
shift 2
case $mode in
  suite) program=umdmux_wine_tests.exe ;;
  scenario) program=umdmux_scenario.exe ;;
  *) usage ;;
esac
[ -f "$build/$program" ] || { echo "run.sh: $build/$program not found; build the windows preset first" >&2; exit 2; }

# The 64-bit Wine loader and its server.
wine=""
for candidate in /usr/lib/wine/wine64 $(dpkg -L wine64 2>/dev/null | grep -E '/wine64$' || true) \
                 $(command -v wine64 || true) $(command -v wine || true); do
  if [ -x "$candidate" ] && [ ! -d "$candidate" ]; then wine=$candidate; break; fi
done
[ -n "$wine" ] || { echo "run.sh: no Wine loader found (install the wine64 package)" >&2; exit 2; }
wineserver=""
for candidate in "$(dirname "$wine")/wineserver64" "$(dirname "$wine")/wineserver" $(command -v wineserver || true); do
  if [ -x "$candidate" ]; then wineserver=$candidate; break; fi
done

export WINEPREFIX="$build/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
export HOME=${HOME:-$build}
unset DISPLAY WAYLAND_DISPLAY  # console programs only: no window, no X server

# One run at a time on the prefix: the cases change its system directory
# and registry.
if command -v flock >/dev/null; then
  exec 9>"$build/wine-prefix.lock"
  flock 9
fi

if [ ! -f "$WINEPREFIX/.umdmux-ready" ]; then
  mkdir -p "$WINEPREFIX"
  echo "run.sh: creating the Wine prefix $WINEPREFIX"
  if ! "$wine" wineboot -i >"$build/wine-prefix.log" 2>&1; then
    cat "$build/wine-prefix.log" >&2
    echo "run.sh: wineboot failed" >&2
    exit 2
  fi
  [ -z "$wineserver" ] || "$wineserver" -w
  touch "$WINEPREFIX/.umdmux-ready"
fi

if [ "$mode" = suite ]; then
  bash "$here/check_imports.sh" "$build"
fi

# The programs print through the C library in text mode: drop the CRs.
log="$build/wine-$mode.log"
cd "$build"
set +e
"$wine" "$build/$program" "$@" 2>&1 | tr -d '\r' | tee "$log"
rc=${PIPESTATUS[0]}
set -e
[ -z "$wineserver" ] || "$wineserver" -w

if [ "$mode" = suite ]; then
  passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\..*/\1/p' "$log" | tail -n 1)
  failed=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\{0,1\}, listed below:.*/\1/p' "$log" | tail -n 1)
  skipped=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\{0,1\}, listed below:.*/\1/p' "$log" | tail -n 1)
  if [ -n "$passed" ]; then
    echo "wine: ${passed} passed, ${failed:-0} failed, ${skipped:-0} skipped"
  else
    echo "run.sh: the suite ended without a summary (exit code $rc)"
    [ "$rc" -ne 0 ] || rc=1
  fi
fi
exit "$rc"
