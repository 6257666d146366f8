#!/usr/bin/env bash
# Checks every pass-through of the release DLL at the floor: each plain
# forwarding entry of the device function list and each plain device
# callback is load the other side's function, load its handle into the first
# argument, tail jump (x64: 3 instructions; x86, where the handle is an
# argument on the stack: 4). Counts them against the lists and fails on a
# regression: a missing entry, a longer body, a call instead of a jump.
#
#   bench/passthrough.sh [windows-build-dir]   (default build/windows)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/windows}"
dll=""
for name in umdmux64.dll umdmux32.dll; do
  [ -f "$build/$name" ] && dll="$build/$name"
done
[ -n "$dll" ] || { echo "passthrough: no umdmux DLL in $build; build the windows preset first" >&2; exit 2; }

case "$(x86_64-w64-mingw32-objdump -f "$dll" | sed -n 's/.*file format //p')" in
  pei-x86-64) objdump=x86_64-w64-mingw32-objdump floor=3 ;;
  pei-i386) objdump=i686-w64-mingw32-objdump floor=4 ;;
  *) echo "passthrough: $dll is neither x64 nor x86" >&2; exit 2 ;;
esac

# The plain rows of the two rule lists: what the DLL must hold.
want_funcs=$(grep -cE '^\s*X\([0-9]+, pfn\w+, Plain\)' src/device/device_forwarding.cpp || true)
want_callbacks=$(grep -cE '^\s*X\([0-9]+, pfn\w+Cb, PlainCb\)' src/device/device_callbacks.cpp || true)

# One line per pass-through: "kind|instructions|last instruction|name".
"$objdump" -d --no-show-raw-insn -C "$dll" | awk '
  /^[0-9a-f]+ </ {
    if (name != "") print kind "|" count "|" last "|" name
    name = ""
    if (index($0, "Plain>::Entry")) kind = "function"
    else if (index($0, "PlainCb>::Entry")) kind = "callback"
    else next
    name = $0; sub(/^[0-9a-f]+ </, "", name); sub(/>::Entry.*/, ">::Entry", name)
    count = 0; last = ""; done = 0
    next
  }
  name != "" && !done && /^ *[0-9a-f]+:/ {
    line = $0; sub(/^ *[0-9a-f]+:[ \t]+/, "", line)
    count++; last = line
    if (line ~ /^(rex\.W )?jmp|^ret|^call/) done = 1
  }
  END { if (name != "") print kind "|" count "|" last "|" name }' >"${TMPDIR:-/tmp}/passthrough.$$"
trap 'rm -f "${TMPDIR:-/tmp}/passthrough.$$"' EXIT
list="${TMPDIR:-/tmp}/passthrough.$$"

failed=0
have_funcs=$(awk -F'|' '$1 == "function"' "$list" | wc -l)
have_callbacks=$(awk -F'|' '$1 == "callback"' "$list" | wc -l)
if [ "$have_funcs" -ne "$want_funcs" ] || [ "$have_callbacks" -ne "$want_callbacks" ]; then
  echo "passthrough: $have_funcs device functions and $have_callbacks callbacks found, the lists have $want_funcs and $want_callbacks"
  failed=1
fi
# Anything but floor instructions ending in an indirect tail jump is a regression.
awk -F'|' -v floor="$floor" '$2 != floor || $3 !~ /jmp +\*/ { print "passthrough: " $4 ": " $2 " instructions, last " $3; bad = 1 }
  END { exit bad }' "$list" || failed=1

if [ "$failed" -eq 0 ]; then
  echo "$(basename "$dll"): all $have_funcs plain device functions and $have_callbacks plain callbacks are" \
    "$floor instructions ending in a tail jump"
fi
exit "$failed"
