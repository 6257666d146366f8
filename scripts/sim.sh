#!/usr/bin/env bash
# umdmux-sim: runs a built-in scenario or a machine description against the
# real umdmux DLL under Wine, or one of the tools that need no Wine.
#
#   scripts/sim.sh [--arch 32|64] [--json] [--svg FILE] [NAME | DESCRIPTION.json]
#   scripts/sim.sh --list | --write-example NAME | --help | --version
#   scripts/sim.sh decode HEX|@FILE
#   scripts/sim.sh listed [--patterns] BLACKLIST-FILE IMAGE-NAME
#
# Works from any directory: paths are taken as typed, from the caller's.
# Builds what is missing first (not when UMDMUX_SIM_PREBUILT is set, as the
# tests do after one build). A description is checked natively before Wine
# starts. Exit 0 when every expectation held, 1 when one did not, 2 for a
# bad description or bad arguments. Under Wine it uses a private prefix in
# the build directory (one run at a time: a run holds a lock on it); the
# program lays out the registry values and files of the description there
# and removes them again.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
caller=$PWD

arch=64
args=()
while [ $# -gt 0 ]; do
  case $1 in
    --arch)
      [ $# -ge 2 ] || { echo "sim.sh: --arch needs 32 or 64" >&2; exit 2; }
      arch=$2
      shift 2
      ;;
    *) args+=("$1"); shift ;;
  esac
done
case $arch in
  64) preset=windows ;;
  32) preset=windows32 ;;
  *) echo "sim.sh: --arch takes 32 or 64, not $arch" >&2; exit 2 ;;
esac

# shellcheck source=lib/preset.sh
. "$root/scripts/lib/preset.sh"
# shellcheck source=lib/wine.sh
. "$root/scripts/lib/wine.sh"
quiet_build() {  # preset target...
  preset_build "$@" || exit 2
}

# The tools that need no Wine run natively; so does the check of a
# description, which names the file as typed and starts no Wine for a bad one.
[ -n "${UMDMUX_SIM_PREBUILT:-}" ] || quiet_build native umdmux-sim
native="$root/build/native/umdmux-sim"
first=${args[0]:-}
case $first in
  decode|listed|--list|--write-example|--help|-h|--version)
    exec "$native" "${args[@]}"
    ;;
esac
# (UMDMUX_SIM_WINDOWS_READER set: the tests hand a description to the
# Windows program's own reader.)
[ -n "${UMDMUX_SIM_WINDOWS_READER:-}" ] || "$native" "${args[@]}" >/dev/null || exit $?
svg=""
for ((i = 0; i + 1 < ${#args[@]}; i++)); do
  [ "${args[$i]}" != "--svg" ] || svg=${args[$((i + 1))]}
done
if [ -n "$svg" ]; then
  dir=$(dirname "$svg")
  if [ -d "$svg" ] || [ ! -d "$dir" ] || [ ! -w "$dir" ] || { [ -e "$svg" ] && [ ! -w "$svg" ]; }; then
    echo "sim.sh: cannot write $svg" >&2
    exit 2
  fi
fi

if ! grep -q "\"name\": \"$preset\"" "$root/CMakePresets.json"; then
  echo "sim.sh: the $arch-bit build is missing: there is no '$preset' preset yet" >&2
  exit 2
fi
cd "$root"
if [ -z "${UMDMUX_SIM_PREBUILT:-}" ]; then
  bash scripts/setup.sh run
  quiet_build "$preset" umdmux-sim
fi
build="$root/build/$preset"

# Paths of the host as the Windows program sees them, through Wine's Z: drive.
# A relative path stays as given: Wine starts the program in the same
# directory.
windows_path() {
  local p=$1
  if [ "${p#/}" = "$p" ]; then printf '%s' "$p"; else printf 'Z:%s' "${p//\//\\}"; fi
}
program_args=()
i=0
while [ $i -lt ${#args[@]} ]; do
  a=${args[$i]}
  if [ "$a" = "--svg" ] && [ $((i + 1)) -lt ${#args[@]} ]; then
    program_args+=("$a" "$(windows_path "${args[$((i + 1))]}")")
    i=$((i + 2))
    continue
  fi
  if [ "${a#-}" = "$a" ] && (cd "$caller" && [ -f "$a" ]); then a=$(windows_path "$a"); fi
  program_args+=("$a")
  i=$((i + 1))
done

# A 32-bit program runs under WOW64 in the same 64-bit prefix, started by
# the 32-bit loader.
wine=$(wine_loader "$arch") || exit 2
wine_prefix_ready "$build"

# The program prints through the C library in text mode: drop the CRs.
cd "$caller"
set +e
"$wine" "$build/umdmux-sim.exe" "${program_args[@]}" 9>&- | tr -d '\r'
rc=${PIPESTATUS[0]}
set -e
# A caller that runs many (the tests) keeps one server running instead.
[ -n "${UMDMUX_SIM_KEEP_SERVER:-}" ] || [ -z "$wineserver" ] || "$wineserver" -w
exit "$rc"
