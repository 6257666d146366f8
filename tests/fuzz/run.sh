#!/usr/bin/env bash
# A short smoke run of every fuzz target (or of the ones named), one after
# the other, each for UMDMUX_FUZZ_SECONDS (default 5) on a scratch copy of
# its seed corpus and of the inputs kept in its crashes/ folder, so that the
# repository is never written. Fails when a target is not built or finds a
# crash; the crashing input is left in <build>/fuzz-artifacts/<target>/,
# ready to be copied into the target's crashes/ folder. The fuzz build
# registers one run per target with CTest (`ctest --preset fuzz`).
#
#   tests/fuzz/run.sh <fuzz-build-dir> [target...]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/lib/fuzz_targets.sh
. "$here/../../scripts/lib/fuzz_targets.sh"

if [ $# -lt 1 ] || [ ! -d "$1" ]; then
  echo "usage: $0 <fuzz-build-dir> [target...]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
shift
seconds=${UMDMUX_FUZZ_SECONDS:-5}
artifacts="${UMDMUX_FUZZ_ARTIFACTS:-$build/fuzz-artifacts}"
names=$(fuzz_targets "$@") || exit 2

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0

for name in $names; do
  if [ ! -x "$build/tests/fuzz/fuzz_$name" ]; then
    echo "fuzz_$name: not built in $build"
    failed=1
    continue
  fi
  fuzz_target "$name"
  corpus="$work/$name"
  mkdir -p "$corpus"
  cp "$fuzz_corpus/"* "$corpus/"
  find "$fuzz_crashes" -type f ! -name 'README*' -exec cp {} "$corpus/" \;
  log="$work/$name.log"

  if fuzz_run "$build" "$name" "$seconds" "$artifacts/$name" "$log" "$corpus"; then
    echo "fuzz_$name: ok, $(fuzz_summary "$log")"
  else
    failed=1
    echo "fuzz_$name: FAILED"
    tail -n 60 "$log"
    grep -E 'Test unit written to|artifact' "$log" | sed 's/^/  /'
    echo "  keep the input: cp <file above> $fuzz_crashes/"
  fi
done

exit "$failed"
