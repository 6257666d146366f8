# shellcheck shell=bash
# Sourced by the scripts that build: the one way they configure and build a
# CMake preset.
#
#   preset_build <preset> [target...]
#
# Configures the preset and builds it (only the targets named, when any)
# from the root of the repository, whatever the caller's directory. Both
# steps write to build/<preset>.log, which is shown on standard error when
# one of them fails; the status is then 1.
preset_build() {
  local preset=$1 root log
  shift
  local targets=()
  [ $# -eq 0 ] || targets=(--target "$@")
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  # A fresh clone has no build folder yet.
  mkdir -p "$root/build"
  log="$root/build/$preset.log"
  if (cd "$root" && cmake --preset "$preset" && cmake --build --preset "$preset" "${targets[@]}") >"$log" 2>&1; then
    return 0
  fi
  cat "$log" >&2
  echo "${0##*/}: building the $preset preset failed (log: $log)" >&2
  return 1
}
