# shellcheck shell=bash
# Sourced by the fuzz runners (tests/fuzz/run.sh, scripts/fuzz.sh): the one
# reading of the list of targets, tests/fuzz/targets.txt, and the one way a
# target is started.
#
#   fuzz_targets [name...]    prints the listed names in the list's order, only
#                             those named when any; status 2 for a name not listed
#   fuzz_target <name>        sets fuzz_max_len, fuzz_corpus and fuzz_crashes: the
#                             input limit, the seed corpus and the kept crashes
#   fuzz_run <build-dir> <name> <seconds> <artifact-dir> <log> <corpus-dir>...
#                             fuzzes for that long, writing to the first corpus
#                             folder, a crashing input into the artifact folder
#   fuzz_summary <log>        "N runs, cov: C ft: F, exec/s: E" from a run's log
fuzz_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../tests/fuzz" && pwd)
fuzz_list="$fuzz_dir/targets.txt"

fuzz_targets() {
  local listed wanted
  listed=$(awk '/^[a-z]/ { print $1 }' "$fuzz_list")
  for wanted in "$@"; do
    grep -qxF -- "$wanted" <<<"$listed" || { echo "no such target: $wanted" >&2; return 2; }
  done
  if [ $# -eq 0 ]; then
    echo "$listed"
  else
    grep -xF "$(printf '%s\n' "$@")" <<<"$listed"
  fi
}

fuzz_target() {
  local folder inputs
  read -r folder inputs fuzz_max_len < <(awk -v name="$1" '$1 == name { print $2, $3, $4 }' "$fuzz_list")
  # shellcheck disable=SC2034  # read by the runners
  fuzz_corpus="$fuzz_dir/$folder/corpus/$inputs"
  # shellcheck disable=SC2034
  fuzz_crashes="$fuzz_dir/$folder/crashes/$inputs"
}

fuzz_run() {
  local build=$1 name=$2 seconds=$3 artifacts=$4 log=$5
  shift 5
  fuzz_target "$name"
  mkdir -p "$artifacts"
  UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}" "$build/tests/fuzz/fuzz_$name" "$@" \
    -max_total_time="$seconds" -max_len="$fuzz_max_len" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" </dev/null >"$log" 2>&1
}

fuzz_summary() {
  local done_line runs cov rate
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$1" | tail -1)
  runs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+)/\1/p' "$1" | tail -1)
  cov=$(sed -nE 's/.*(cov: [0-9]+ ft: [0-9]+).*/\1/p' <<<"$done_line")
  rate=$(sed -nE 's/^stat::average_exec_per_sec: *([0-9]+)/\1/p' "$1" | tail -1)
  echo "${runs:-?} runs, ${cov:-cov: ?}, exec/s: ${rate:-?}"
}
