#!/usr/bin/env bash
# Counts, under callgrind, the instructions each device path adds to the
# direct call of the same lean function: for every path, forwarded and
# direct, the program runs at two call counts, and the difference of the
# totals over the difference of the counts is the cost of one call, free of
# start-up. The allocator's share (mem::Alloc and mem::Free of the host
# backend, inclusive) is shown apart. Then checks the heap use of every path.
#
#   bench/instructions.sh [bench-build-dir]   (default build/bench)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/bench}"
exe="$build/bench/instructions_main"
if [ ! -x "$exe" ]; then
  cmake --preset bench -B "$build" >/dev/null
  cmake --build "$build" --target instructions_main >/dev/null
fi
command -v valgrind >/dev/null || { echo "valgrind is missing (scripts/setup.sh test installs it)" >&2; exit 1; }

low=1000
high=11000
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# "total allocator": instructions executed by one run, and those inside the
# allocator.
count() {
  valgrind --tool=callgrind --callgrind-out-file="$work/out" "$exe" "$@" 2>"$work/log" >/dev/null
  local total allocator
  total="$(sed -nE 's/.*Collected : ([0-9]+).*/\1/p' "$work/log")"
  allocator="$(callgrind_annotate --inclusive=yes "$work/out" 2>/dev/null |
    awk '/umdmux::mem::(Alloc|Free)\(/ { gsub(",", "", $1); sum += $1 } END { print sum + 0 }')"
  echo "$total $allocator"
}

# "instructions allocator" of one call of a path in one mode.
per_call() {
  local a b
  a="$(count "$1" "$2" "$low")"
  b="$(count "$1" "$2" "$high")"
  awk -v a="$a" -v b="$b" -v n="$((high - low))" \
    'BEGIN { split(a, x, " "); split(b, y, " "); printf "%.2f %.2f", (y[1] - x[1]) / n, (y[2] - x[2]) / n }'
}

printf '%-24s %12s %12s %12s %22s\n' path direct forwarded extra "of which allocator"
for path in $("$exe" --list); do
  read -r direct _ <<<"$(per_call "$path" direct)"
  read -r forwarded allocator <<<"$(per_call "$path" forwarded)"
  printf '%-24s %12s %12s %12s %22s\n' "$path" "$direct" "$forwarded" \
    "$(awk -v f="$forwarded" -v d="$direct" 'BEGIN { printf "%.2f", f - d }')" "$allocator"
done
echo
echo "heap use per call:"
"$exe" --heap
