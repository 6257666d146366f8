#!/usr/bin/env bash
# The kernel companion gets the same bytes from umdmux64.dll and from
# umdmux32.dll: runs the same fixed session (umdmux_wire.exe) in the x64
# and the x86 build under Wine and compares what each proxy sent.
# Usage: tests/wine/same_bytes.sh <windows-build-dir> <windows32-build-dir>
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[ $# -eq 2 ] || { echo "usage: same_bytes.sh <windows-build-dir> <windows32-build-dir>" >&2; exit 2; }
x64=$(cd "$1" && pwd)
x86=$(cd "$2" && pwd)
for build in "$x64" "$x86"; do
  rm -f "$build/wire-bytes.txt"
  bash "$here/run.sh" "$build" wire wire-bytes.txt
done
lines=$(wc -l <"$x64/wire-bytes.txt")
# Queries, the two shares, and the escapes and trailers: a session that
# sent less than that proves nothing.
if [ "$lines" -lt 12 ]; then
  echo "same_bytes: only $lines lines from the x64 session"
  exit 1
fi
if ! diff "$x64/wire-bytes.txt" "$x86/wire-bytes.txt" >"$x86/wire-bytes.diff"; then
  echo "same_bytes: umdmux64.dll and umdmux32.dll sent different bytes:"
  cut -c1-160 "$x86/wire-bytes.diff"
  exit 1
fi
echo "same_bytes: umdmux64.dll and umdmux32.dll sent the same $lines records ($(wc -c <"$x64/wire-bytes.txt") bytes of text)"
