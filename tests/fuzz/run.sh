#!/usr/bin/env bash
# A short smoke run of every fuzz target (or of the ones named), one after
# the other, each on a scratch copy of its seed corpus and of the inputs kept
# in its crashes/ folder, so that the repository is never written. Fails when
# a target finds a crash; the crashing input is left in
# <build>/fuzz-artifacts/<target>/, ready to be copied into the target's
# crashes/ folder.
#
#   tests/fuzz/run.sh <fuzz-build-dir> <seconds-per-target> [target...]
set -uo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 <fuzz-build-dir> <seconds-per-target> [target...]" >&2
  exit 2
fi
build="$1"
seconds="$2"
shift 2
here="$(cd "$(dirname "$0")" && pwd)"
artifacts="${UMDMUX_FUZZ_ARTIFACTS:-$build/fuzz-artifacts}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"

for wanted in "$@"; do
  grep -qE "^$wanted[[:space:]]" "$here/targets.txt" || { echo "no such target: $wanted" >&2; exit 2; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0

while read -r name folder inputs max_len _; do
  if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then continue; fi
  exe="$build/tests/fuzz/fuzz_$name"
  if [ ! -x "$exe" ]; then
    echo "fuzz_$name: not built in $build"
    failed=1
    continue
  fi
  corpus="$work/$name"
  crashes="$here/$folder/crashes/$inputs"
  mkdir -p "$corpus" "$artifacts/$name"
  cp "$here/$folder/corpus/$inputs/"* "$corpus/"
  find "$crashes" -type f ! -name 'README*' -exec cp {} "$corpus/" \;
  log="$work/$name.log"

  if "$exe" "$corpus" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/$name/" </dev/null >"$log" 2>&1; then
    done_line="$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1)"
    runs="$(sed -nE 's/^#([0-9]+).*/\1/p' <<<"$done_line")"
    cov="$(sed -nE 's/.*(cov: [0-9]+ ft: [0-9]+).*/\1/p' <<<"$done_line")"
    rate="$(sed -nE 's/.*(exec\/s: [0-9]+).*/\1/p' <<<"$done_line")"
    echo "fuzz_$name: ok, $runs runs, $cov, $rate"
  else
    failed=1
    echo "fuzz_$name: FAILED"
    tail -n 60 "$log"
    grep -E 'Test unit written to|artifact' "$log" | sed 's/^/  /'
    echo "  keep the input: cp <file above> $crashes/"
  fi
done < <(grep -E '^[a-z]' "$here/targets.txt")

exit "$failed"
