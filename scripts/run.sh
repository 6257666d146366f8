#!/usr/bin/env bash
# The main job: builds umdmux64.dll, umdmux32.dll and the simulator and runs
# the default scenario, a hybrid laptop, under Wine with each DLL (the 32-bit
# one as a WOW64 process); scripts/sim.sh for the others.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
bash scripts/setup.sh run || exit 1
# The tools that need no Wine answer once.
case "${1:-}" in
  decode|listed|--list|--write-example) exec bash scripts/sim.sh "$@" ;;
esac
status=0
for arch in 64 32; do
  echo "== umdmux$arch.dll"
  bash scripts/sim.sh --arch "$arch" "$@"
  rc=$?
  [ "$rc" -le "$status" ] || status=$rc
done
exit "$status"
