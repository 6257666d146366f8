#!/usr/bin/env bash
# Runs every cross-adapter fuzz target for a bounded time, each on a scratch
# copy of its seed corpus and of the inputs kept in crashes/, so the
# repository is never written. Fails when a target finds a crash; the
# crashing input is left in <build>/fuzz-artifacts/<target>/, ready to be
# copied into tests/fuzz/xop/crashes/<target>/.
#
#   tests/fuzz/xop/run.sh <sanitize-build-dir> <seconds-per-target>
set -uo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 <sanitize-build-dir> <seconds-per-target>" >&2
  exit 2
fi
build="$1"
seconds="$2"
here="$(cd "$(dirname "$0")" && pwd)"
artifacts="${UMDMUX_FUZZ_ARTIFACTS:-$build/fuzz-artifacts}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A little beyond the largest well-formed input of each target.
declare -A max_len=([xop_query]=8192 [xop_share]=64 [xop_enumerate]=64)
failed=0

for target in xop_query xop_share xop_enumerate; do
  exe="$build/tests/fuzz/fuzz_$target"
  if [ ! -x "$exe" ]; then
    echo "fuzz_$target: not built in $build"
    failed=1
    continue
  fi
  corpus="$work/$target"
  mkdir -p "$corpus" "$artifacts/$target"
  cp "$here/corpus/$target/"* "$corpus/"
  find "$here/crashes/$target" -type f ! -name 'README*' -exec cp {} "$corpus/" \;
  log="$work/$target.log"

  if "$exe" "$corpus" -max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/$target/" >"$log" 2>&1; then
    done_line="$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1)"
    runs="$(sed -nE 's/^#([0-9]+).*/\1/p' <<<"$done_line")"
    cov="$(sed -nE 's/.*(cov: [0-9]+ ft: [0-9]+).*/\1/p' <<<"$done_line")"
    rate="$(sed -nE 's/.*(exec\/s: [0-9]+).*/\1/p' <<<"$done_line")"
    echo "fuzz_$target: ok, $runs runs, $cov, $rate"
  else
    failed=1
    echo "fuzz_$target: FAILED"
    tail -n 60 "$log"
    grep -E 'Test unit written to|artifact' "$log" | sed 's/^/  /'
    echo "  keep the input: cp <file above> $here/crashes/$target/"
  fi
done

exit "$failed"
