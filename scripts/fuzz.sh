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
cd "$(dirname "$0")/.."
root="$(pwd)"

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

bash scripts/setup.sh test || exit 1
for preset in fuzz-fast fuzz; do
  { cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset"; } >"build/$preset.log" 2>&1 \
    || { cat "build/$preset.log"; echo "the $preset build failed"; exit 1; }
done

list="$root/tests/fuzz/targets.txt"
selected=()
while read -r name _; do
  if [ $# -eq 0 ] || [[ " $* " == *" $name "* ]]; then selected+=("$name"); fi
done < <(grep -E '^[a-z]' "$list")
for wanted in "$@"; do
  [[ " ${selected[*]} " == *" $wanted "* ]] || { echo "no such target: $wanted" >&2; exit 2; }
done

corpora="$root/build/fuzz-corpus"
artifacts="$root/build/fuzz-artifacts"
logs="$root/build/fuzz-logs"
mkdir -p "$corpora" "$artifacts" "$logs"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"

row() { grep -E "^$1[[:space:]]" "$list"; }

# One target on the fast build: the kept corpus first (written), the seed
# corpus and the kept crashes after it (only read).
fuzz_one() {
  local name folder inputs max_len
  read -r name folder inputs max_len _ <<<"$(row "$1")"
  rm -rf "${artifacts:?}/$name"
  mkdir -p "$corpora/$name" "$artifacts/$name"
  "$root/build/fuzz-fast/tests/fuzz/fuzz_$name" "$corpora/$name" \
    "$root/tests/fuzz/$folder/corpus/$inputs" "$root/tests/fuzz/$folder/crashes/$inputs" \
    -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$name/" </dev/null >"$logs/$name.log" 2>&1
}
export -f fuzz_one row
export root list corpora artifacts logs seconds

echo "fuzzing ${#selected[@]} targets for $seconds s each, $jobs at once"
printf '%s\n' "${selected[@]}" | xargs -P "$jobs" -I{} bash -c 'fuzz_one {}'

failed=0
for name in "${selected[@]}"; do
  read -r _ folder inputs _ <<<"$(row "$name")"
  log="$logs/$name.log"
  runs="$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+)/\1/p' "$log" | tail -1)"
  rate="$(sed -nE 's/^stat::average_exec_per_sec: *([0-9]+)/\1/p' "$log" | tail -1)"
  kept="$(find "$corpora/$name" -type f | wc -l)"
  # The grown corpus under the sanitizers: every input once.
  replay="$logs/$name.asan.log"
  if "$root/build/fuzz/tests/fuzz/fuzz_$name" -runs=0 "$corpora/$name" </dev/null >"$replay" 2>&1; then
    verdict="replayed under ASan"
  else
    verdict="REPLAY FAILED under ASan (see $replay)"
    failed=1
  fi
  echo "fuzz_$name: ${runs:-?} runs, ${rate:-?} exec/s, $kept inputs kept, $verdict"
  for crash in "$artifacts/$name"/*; do
    [ -f "$crash" ] || continue
    failed=1
    echo "  found: $crash"
    "$root/build/fuzz/tests/fuzz/fuzz_$name" "$crash" 2>&1 | grep -E 'invariant broken|ERROR|SUMMARY' | head -3 | sed 's/^/    /'
    echo "    keep it: cp $crash tests/fuzz/$folder/crashes/$inputs/<what-it-shows>"
  done
done
[ "$failed" -eq 0 ] && echo "fuzz: no crash" || echo "fuzz: crashes found"
exit "$failed"
