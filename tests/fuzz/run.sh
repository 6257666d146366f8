#!/usr/bin/env bash
# Runs every fuzz target for a bounded time, each on a scratch copy of its
# seed corpus and of the inputs kept in its crashes/ folder, so the
# repository is never written. Fails when a target finds a crash; the
# crashing input is left in <build>/fuzz-artifacts/<target>/, ready to be
# copied into the target's crashes/ folder.
#
#   tests/fuzz/run.sh <sanitize-build-dir> <seconds-per-target>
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

# target, executable under <build>/tests/fuzz, folder of corpus/ and crashes/
# under tests/fuzz, and an input size a little beyond the largest
# well-formed input.
targets=(
  "topology        fuzz_topology           .       topology       4096"
  "blacklist       fuzz_blacklist          .       blacklist      4096"
  "registry_value  fuzz_registry_value     .       registry_value 2048"
  "share           fuzz_share              .       share          6144"
  "device_escape   device/fuzz_device_escape  device escape        1024"
  "device_trailer  device/fuzz_device_trailer device trailer       1024"
  "device_open     device/fuzz_device_open    device open          1024"
  "xop_query       fuzz_xop_query          xop     xop_query      8192"
  "xop_share       fuzz_xop_share          xop     xop_share      64"
  "xop_enumerate   fuzz_xop_enumerate      xop     xop_enumerate  64"
  "sim_description sim/fuzz_sim_description ../../tools/sim/fuzz description 8192"
  "sim_decode      sim/fuzz_sim_decode      ../../tools/sim/fuzz decode      4096"
)
failed=0

for row in "${targets[@]}"; do
  read -r target exe_path folder name max_len <<<"$row"
  exe="$build/tests/fuzz/$exe_path"
  if [ ! -x "$exe" ]; then
    echo "fuzz_$target: not built in $build"
    failed=1
    continue
  fi
  corpus="$work/$target"
  crashes="$here/$folder/crashes/$name"
  mkdir -p "$corpus" "$artifacts/$target"
  cp "$here/$folder/corpus/$name/"* "$corpus/"
  find "$crashes" -type f ! -name 'README*' -exec cp {} "$corpus/" \;
  log="$work/$target.log"

  if "$exe" "$corpus" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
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
    echo "  keep the input: cp <file above> $crashes/"
  fi
done

exit "$failed"
