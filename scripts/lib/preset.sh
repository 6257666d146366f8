# shellcheck shell=bash
# Sourced by the scripts that build: the one way they configure and build a
# CMake preset, and run its tests.
#
#   preset_build <preset> [target...]
#   preset_tests <preset> [program-or-test...]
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

# Runs every test that the preset registers with CTest, CTEST_PARALLEL_LEVEL
# at a time (default: one per core), once each program named has cases among
# them (tests named <program>.<...>) or each test named is one of them, so
# that a suite whose registration went missing fails instead of passing
# unseen. A passing test prints no line; the status is CTest's.
preset_tests() {
  local preset=$1 root listed wanted
  shift
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  listed=$(cd "$root" && ctest --preset "$preset" -N | sed -nE 's/^ *Test +#[0-9]+: +([^ ]+).*/\1/p')
  for wanted in "$@"; do
    awk -v w="$wanted" 'index($0, w) == 1 && (length($0) == length(w) || substr($0, length(w) + 1, 1) == ".") { found = 1 }
                         END { exit !found }' <<<"$listed" || { echo "$preset: CTest has no $wanted"; return 1; }
  done
  (cd "$root" && ctest --preset "$preset" --parallel "${CTEST_PARALLEL_LEVEL:-$(nproc)}") |
    grep -vE '^ +Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* +Passed +[0-9.]+ sec$'
  return "${PIPESTATUS[0]}"
}
