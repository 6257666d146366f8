#!/usr/bin/env bash
# The main job: builds umdmux64.dll, umdmux32.dll and the simulator and runs
# the default scenario, a hybrid laptop, under Wine with each DLL (the 32-bit
# one as a WOW64 process); scripts/sim.sh for the others. Its arguments are
# sim.sh's; stdout carries only the simulator's output (--json: one stream
# of JSON Lines, each run opened by its "start" record), and --svg FILE
# writes one picture per DLL, FILE with -64 or -32 before its extension.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh" run >&2 || exit 1
# The tools that need no Wine answer once.
case "${1:-}" in
  decode|listed|--list|--write-example|--help|-h|--version) exec bash "$root/scripts/sim.sh" "$@" ;;
esac
original=("$@")
status=0
for arch in 64 32; do
  args=()
  for ((i = 0; i < ${#original[@]}; i++)); do
    a=${original[$i]}
    if [ "$a" = "--svg" ] && [ $((i + 1)) -lt ${#original[@]} ]; then
      file=${original[$((i + 1))]}
      case $file in
        *.svg) file="${file%.svg}-$arch.svg" ;;
        *) file="$file-$arch" ;;
      esac
      args+=("$a" "$file")
      i=$((i + 1))
    else
      args+=("$a")
    fi
  done
  echo "== umdmux$arch.dll" >&2
  bash "$root/scripts/sim.sh" --arch "$arch" "${args[@]}"
  rc=$?
  [ "$rc" -le "$status" ] || status=$rc
done
exit "$status"
