#!/usr/bin/env bash
# Checks the scripts and the build description: shellcheck (warnings and
# worse) over every shell script; each build fact that the scripts and the
# CMake files share written in its one place, the file that the others
# source or include; and the shape of CMakePresets.json
# (cmake/check_presets.cmake).
#
#   scripts/lint.sh
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 2
command -v shellcheck >/dev/null || { echo "lint: shellcheck is missing (scripts/setup.sh test installs it)" >&2; exit 2; }

files_of() {  # shell|cmake: the repository's files of that kind, build folders aside
  local names=(-name '*.sh')
  [ "$1" = shell ] || names=(-name CMakeLists.txt -o -name '*.cmake')
  find . \( -name build -o -name .git \) -prune -o -type f \( "${names[@]}" \) -print | sed 's|^\./||' | sort
  [ "$1" != shell ] || echo .ci/run
}
mapfile -t shell_files < <(files_of shell)
mapfile -t cmake_files < <(files_of cmake)
failed=0

shellcheck -x -P SCRIPTDIR -S warning "${shell_files[@]}" || failed=1

# one_place <kind> <home> <fact> <pattern> [<lines it does not count>]: no
# shell script or CMake file but <home> holds the pattern outside a comment
# (nor this one, which names them all, and the helpers' test, which holds
# them to account).
one_place() {
  local kind=$1 home=$2 fact=$3 pattern=$4 except=${5:-} f hits files
  if [ "$kind" = shell ]; then files=("${shell_files[@]}"); else files=("${cmake_files[@]}"); fi
  for f in "${files[@]}"; do
    case $f in "$home" | scripts/lint.sh | tests/scripts/helpers_test.sh) continue ;; esac
    hits=$(sed -E '/^[[:space:]]*#/d' "$f" | grep -E -- "$pattern" | grep -vE -- "${except:-^$}")
    if [ -n "$hits" ]; then
      echo "lint: $f repeats $fact, which $home holds for all:"
      sed 's/^/    /' <<<"$hits"
      failed=1
    fi
  done
}
one_place shell scripts/lib/wine.sh "finding Wine's loader and server, making a prefix" \
  '/usr/lib/wine|command -v wine|dpkg -L wine|wineboot'
one_place shell scripts/lib/preset.sh "configuring and building a preset in its own folder" \
  'cmake --preset|cmake --build --preset' ' -B '
one_place shell scripts/lib/preset.sh "running a preset's tests" 'ctest '
one_place shell scripts/lib/fuzz_targets.sh "reading the list of fuzz targets" 'targets\.txt'
one_place shell scripts/lib/fuzz_targets.sh "libFuzzer's flags" '-max_total_time|-max_len|-rss_limit_mb'
one_place cmake cmake/windows_binary.cmake "the static-link flags of a Windows binary" \
  '-static-libstdc\+\+|-static-libgcc'

cmake -P cmake/check_presets.cmake || failed=1

[ "$failed" -ne 0 ] || echo "lint: ${#shell_files[@]} shell scripts and ${#cmake_files[@]} CMake files, each shared fact in its place"
exit "$failed"
