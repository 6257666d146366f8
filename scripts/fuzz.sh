#!/usr/bin/env bash
# Fuzzes at depth: runs every target (or the ones named) for the given time,
# one process per target and as many at once as there are jobs, on the
# sanitizer-free fuzz-fast build; the grown corpus is kept in
# build/fuzz-corpus/<target> and taken up again by the next run. Then it
# replays the whole grown corpus and every crashing input under the fuzz
# build (ASan and UBSan), and prints for each crash the command that keeps it.
#
#   scripts/fuzz.sh [-t seconds-per-target] [-j jobs] [target...]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=lib/preset.sh
. "$root/scripts/lib/preset.sh"
# shellcheck source=lib/fuzz_targets.sh
. "$root/scripts/lib/fuzz_targets.sh"

seconds=600
jobs="$(nproc)"
while getopts "t:j:" opt; do
  case "$opt" in
    t) seconds="$OPTARG" ;;
    j) jobs="$OPTARG" ;;
    *) echo "usage: $0 [-t seconds-per-target] [-j jobs] [target...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
mapfile -t selected < <(fuzz_targets "$@")
[ ${#selected[@]} -gt 0 ] || exit 2

bash "$root/scripts/setup.sh" test || exit 1
for preset in fuzz-fast fuzz; do
  preset_build "$preset" || exit 1
done

corpora="$root/build/fuzz-corpus"
artifacts="$root/build/fuzz-artifacts"
logs="$root/build/fuzz-logs"
mkdir -p "$corpora" "$artifacts" "$logs"

# One target on the fast build: the kept corpus first (written), the seed
# corpus and the kept crashes after it (only read).
fuzz_one() {
  local name=$1
  fuzz_target "$name"
  rm -rf "${artifacts:?}/$name"
  mkdir -p "$corpora/$name"
  fuzz_run "$root/build/fuzz-fast" "$name" "$seconds" "$artifacts/$name" "$logs/$name.log" \
    "$corpora/$name" "$fuzz_corpus" "$fuzz_crashes"
}

echo "fuzzing ${#selected[@]} targets for $seconds s each, $jobs at once"
running=0
for name in "${selected[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
  fuzz_one "$name" &
  running=$((running + 1))
done
wait

failed=0
for name in "${selected[@]}"; do
  fuzz_target "$name"
  kept="$(find "$corpora/$name" -type f | wc -l)"
  # The grown corpus under the sanitizers: every input once.
  replay="$logs/$name.asan.log"
  if "$root/build/fuzz/tests/fuzz/fuzz_$name" -runs=0 "$corpora/$name" </dev/null >"$replay" 2>&1; then
    verdict="replayed under ASan"
  else
    verdict="REPLAY FAILED under ASan (see $replay)"
    failed=1
  fi
  echo "fuzz_$name: $(fuzz_summary "$logs/$name.log"), $kept inputs kept, $verdict"
  for crash in "$artifacts/$name"/*; do
    [ -f "$crash" ] || continue
    failed=1
    echo "  found: $crash"
    "$root/build/fuzz/tests/fuzz/fuzz_$name" "$crash" 2>&1 | grep -E 'invariant broken|ERROR|SUMMARY' | head -3 | sed 's/^/    /'
    echo "    keep it: cp $crash ${fuzz_crashes#"$root"/}/<what-it-shows>"
  done
done
[ "$failed" -eq 0 ] && echo "fuzz: no crash" || echo "fuzz: crashes found"
exit "$failed"
