#!/usr/bin/env bash
# The helpers that the scripts source (scripts/lib/), each on a small tree
# of its own in a scratch folder: a CMake project of two presets for the
# preset build, a list of three fuzz targets and a fake fuzz program for the
# fuzz runners' reading and flags. Closes with "helpers: N passed, M failed".
#
#   tests/scripts/helpers_test.sh
set -uo pipefail
lib=$(cd "$(dirname "$0")/../../scripts/lib" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

checks_suite=helpers
# shellcheck source=../../scripts/lib/checks.sh
. "$lib/checks.sh"
same() {  # expected, actual
  [ "$1" = "$2" ] || { printf '  expected: %s\n  actual:   %s\n' "$1" "$2"; return 1; }
}
# A tree with the helpers where the scripts keep them.
tree() {
  mkdir -p "$1/scripts/lib"
  cp "$lib"/*.sh "$1/scripts/lib/"
}

# preset_build: a project whose `good` preset builds two targets and whose
# `bad` preset fails to configure; no build folder before the first build.
project="$work/project"
tree "$project"
cat >"$project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(helpers NONE)
if(FAIL)
  message(FATAL_ERROR "the bad preset's own failure")
endif()
add_custom_target(first ALL COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/first-made)
add_custom_target(second COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/second-made)
enable_testing()
add_test(NAME prog.Suite.One COMMAND ${CMAKE_COMMAND} -E true)
add_test(NAME "params.Cases/Suite.Two/x  # GetParam() = x" COMMAND ${CMAKE_COMMAND} -E true)
add_test(NAME single COMMAND ${CMAKE_COMMAND} -E true)
add_test(NAME planted COMMAND sh -c "echo planted-output; [ -z \"$FAIL_PLANTED\" ]")
CMAKE
cat >"$project/CMakePresets.json" <<'JSON'
{
  "version": 3,
  "configurePresets": [
    { "name": "good", "generator": "Ninja", "binaryDir": "${sourceDir}/build/good" },
    { "name": "bad", "generator": "Ninja", "binaryDir": "${sourceDir}/build/bad", "cacheVariables": { "FAIL": "ON" } }
  ],
  "buildPresets": [ { "name": "good", "configurePreset": "good" }, { "name": "bad", "configurePreset": "bad" } ],
  "testPresets": [ { "name": "good", "configurePreset": "good", "output": { "outputOnFailure": true } } ]
}
JSON
build_from_elsewhere() {  # status, then what it wrote to standard error, of one build run from /
  (cd / && bash -c '. "$1/scripts/lib/preset.sh"; preset_build "${@:2}"' build "$project" "$@") 2>"$work/stderr"
}
check "preset_build: a fresh tree, run from another folder, builds the default targets" build_from_elsewhere good
check "  in the preset's folder" [ -f "$project/build/good/first-made" ]
check "  and nothing else" [ ! -f "$project/build/good/second-made" ]
check "  quietly" same "" "$(cat "$work/stderr")"
check "  keeping its log" grep -q first "$project/build/good.log"
check "preset_build: the targets named, and only those" build_from_elsewhere good second
check "  are built" [ -f "$project/build/good/second-made" ]
rm -f "$project/build/good/first-made"
build_from_elsewhere good second
check "  (the others are not)" [ ! -f "$project/build/good/first-made" ]
build_from_elsewhere bad
check "preset_build: a failing step gives status 1" same 1 "$?"
check "  and shows the log" grep -q "the bad preset's own failure" "$work/stderr"
check "  and names the preset" grep -q "building the bad preset failed" "$work/stderr"

# preset_tests on the good preset's four tests, from another folder.
tests_from_elsewhere() {  # status of one run from /; its output in $work/out
  (cd / && bash -c '. "$1/scripts/lib/preset.sh"; preset_tests "${@:2}"' tests "$project" "$@") >"$work/out" 2>&1
}
tests_from_elsewhere good prog params single
check "preset_tests: the programs and tests named are there (a name with words after it too), and all pass" \
  same 0 "$?"
check "  a passing test prints no line" bash -c "! grep -E 'Passed|Start' '$work/out'"
check "  CTest's count is shown" grep -q "100% tests passed, 0 tests failed out of 4" "$work/out"
for wanted in other p.og sing Suite; do
  tests_from_elsewhere good prog "$wanted"
  check "preset_tests: nothing registered as \"$wanted\": status 1" same 1 "$?"
  check "  and it is named" same "good: CTest has no $wanted" "$(cat "$work/out")"
done
FAIL_PLANTED=1 tests_from_elsewhere good prog
check "preset_tests: a failing test gives CTest's failure" same 8 "$?"
check "  with the test's output" grep -q planted-output "$work/out"
check "  and its name" grep -qE "^[[:space:]]+[0-9]+ - planted \(Failed\)" "$work/out"

# The fuzz helpers on a list of their own: a comment, a target beside the
# list, one in a folder, one that another folder builds.
fuzz="$work/fuzz"
tree "$fuzz"
mkdir -p "$fuzz/tests/fuzz" "$fuzz/build/tests/fuzz"
cat >"$fuzz/tests/fuzz/targets.txt" <<'LIST'
# name folder inputs max_len sources
alpha   .               alpha_in  100  alpha.cpp
beta    sub             beta_in   200  sub/beta.cpp
gamma   ../../x/fuzz    gamma_in  300  @x
LIST
# in_fuzz_tree <command> [argument...]: one command, in a shell that sourced
# the tree's fuzz helpers.
in_fuzz_tree() { bash -c '. "$1/scripts/lib/fuzz_targets.sh"; eval "$2"' fuzz "$fuzz" "$@"; }
check "fuzz_targets: every listed target, in the list's order" \
  same "alpha beta gamma" "$(in_fuzz_tree fuzz_targets | tr '\n' ' ' | sed 's/ $//')"
check "fuzz_targets: the named ones, in the list's order" \
  same "alpha gamma" "$(in_fuzz_tree 'fuzz_targets gamma alpha' | tr '\n' ' ' | sed 's/ $//')"
for name in delta alp "alpha beta" ""; do
  in_fuzz_tree 'fuzz_targets beta "$3"' "$name" >"$work/out" 2>"$work/stderr"
  check "fuzz_targets: \"$name\" is no target: status 2" same 2 "$?"
  check "  and nothing is printed" same "" "$(cat "$work/out")"
  check "  but the name" same "no such target: $name" "$(cat "$work/stderr")"
done
check "fuzz_target: a target's limit, corpus and kept crashes, from its own row" \
  same "300 $fuzz/tests/fuzz/../../x/fuzz/corpus/gamma_in $fuzz/tests/fuzz/../../x/fuzz/crashes/gamma_in" \
  "$(in_fuzz_tree 'fuzz_target gamma; echo "$fuzz_max_len $fuzz_corpus $fuzz_crashes"')"
check "  and beside the list" same "100 $fuzz/tests/fuzz/./corpus/alpha_in" \
  "$(in_fuzz_tree 'fuzz_target alpha; echo "$fuzz_max_len $fuzz_corpus"')"

# A fuzz program that writes down its arguments and its UBSan options, and
# fails when told to.
cat >"$fuzz/build/tests/fuzz/fuzz_beta" <<'PROGRAM'
#!/usr/bin/env bash
printf '%s\n' "$@" "UBSAN_OPTIONS=$UBSAN_OPTIONS"
[ -z "${FAIL_RUN:-}" ]
PROGRAM
chmod +x "$fuzz/build/tests/fuzz/fuzz_beta"
(in_fuzz_tree 'fuzz_run "${@:3}"' "$fuzz/build" beta 7 "$work/artifacts" "$work/run.log" "$work/grown" "$work/seeds")
check "fuzz_run: a clean run gives status 0" same 0 "$?"
check "  the corpus folders first, the one written to leading" \
  same "$work/grown $work/seeds" "$(head -2 "$work/run.log" | tr '\n' ' ' | sed 's/ $//')"
check "  for the time given" grep -qx -- '-max_total_time=7' "$work/run.log"
check "  with the target's own input limit" grep -qx -- '-max_len=200' "$work/run.log"
check "  crashing inputs into the artifact folder" grep -qx -- "-artifact_prefix=$work/artifacts/" "$work/run.log"
check "  which it makes" [ -d "$work/artifacts" ]
check "  UBSan's stack traces unless the caller chose otherwise" grep -qx 'UBSAN_OPTIONS=print_stacktrace=1' "$work/run.log"
(UBSAN_OPTIONS=halt_on_error=1 in_fuzz_tree 'fuzz_run "${@:3}"' "$fuzz/build" beta 7 "$work/artifacts" "$work/run.log" "$work/grown")
check "  the caller's own UBSan options kept" grep -qx 'UBSAN_OPTIONS=halt_on_error=1' "$work/run.log"
(FAIL_RUN=1 in_fuzz_tree 'fuzz_run "${@:3}"' "$fuzz/build" beta 7 "$work/artifacts" "$work/run.log" "$work/grown")
check "fuzz_run: a failing run gives its failure" same 1 "$?"

cat >"$work/libfuzzer.log" <<'LOG'
#2	INITED cov: 40 ft: 41 corp: 3/12b exec/s: 0 rss: 30Mb
#1000	NEW    cov: 44 ft: 50 corp: 5/20b lim: 4 exec/s: 0 rss: 31Mb
#123456	DONE   cov: 45 ft: 67 corp: 9/40b lim: 100 exec/s: 24691 rss: 33Mb
Done 123456 runs in 5 second(s)
stat::number_of_executed_units: 123456
stat::average_exec_per_sec:     24691
stat::new_units_added:          6
LOG
check "fuzz_summary: runs, coverage and rate of a finished run" \
  same "123456 runs, cov: 45 ft: 67, exec/s: 24691" "$(in_fuzz_tree 'fuzz_summary "$3"' "$work/libfuzzer.log")"
head -2 "$work/libfuzzer.log" >"$work/cut.log"
check "fuzz_summary: a run cut short says what it does not know" \
  same "? runs, cov: ?, exec/s: ?" "$(in_fuzz_tree 'fuzz_summary "$3"' "$work/cut.log")"

# wine.sh: the width of a loader is 64 or 32, nothing else.
for width in 16 "" 6432; do
  bash -c '. "$1/wine.sh"; wine_loader "$2"' wine "$lib" "$width" >"$work/out" 2>"$work/stderr"
  check "wine_loader \"$width\": status 2" same 2 "$?"
  check "  nothing printed but the complaint" same "" "$(cat "$work/out")"
done

echo "helpers: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
