#!/usr/bin/env bash
# Builds every preset and runs every suite, for both DLLs, each preset's
# suites as CTest registers them (`ctest --preset <preset>`): native, native
# under ASan and UBSan (also as a 32-bit program), the thread test under
# ThreadSanitizer, a short smoke run of every fuzz target (the fast fuzz
# build is built, not run), the Windows suite and its checks under Wine for
# umdmux64.dll and for umdmux32.dll, the 32-bit black-box caller, the
# kernel-bound bytes of both DLLs compared, the simulator's tests under
# Wine, and the forwarding paths' instruction and heap check. Before all of
# it, the scripts and presets (scripts/lint.sh) and the helpers the scripts
# share (tests/scripts/).
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
bash scripts/setup.sh test || exit 1
# shellcheck source=lib/preset.sh
. scripts/lib/preset.sh

export UMDMUX_FUZZ_SECONDS="${UMDMUX_FUZZ_SECONDS:-5}"
passed=0
failed=0
failures=()

step() {
  local name="$1" start=$SECONDS
  shift
  echo "== $name"
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failures+=("$name")
  fi
  echo "   ($((SECONDS - start)) s)"
}

step "scripts and presets" bash scripts/lint.sh
step "script helpers" bash tests/scripts/helpers_test.sh
step "native build" preset_build native
step "native suites" preset_tests native umdmux_tests umdmux_sim_tests
step "sanitize build" preset_build sanitize
step "sanitize suites" preset_tests sanitize umdmux_tests umdmux_sim_tests
step "tsan build" preset_build tsan
step "thread test under ThreadSanitizer" preset_tests tsan umdmux_thread_tests
step "fuzz build" preset_build fuzz
step "fuzz smoke run" preset_tests fuzz fuzz_topology fuzz_sim_decode
step "fuzz-fast build" preset_build fuzz-fast
step "native32 build" preset_build native32
step "native32 suites" preset_tests native32 umdmux_tests umdmux_sim_tests
step "windows build" preset_build windows
step "windows suites" preset_tests windows wine_imports passthrough steps wine_suite wine_scenario
step "windows32 build" preset_build windows32
step "windows32 suites" preset_tests windows32 wine_imports passthrough steps wine_suite wine_scenario wine_blackbox
step "kernel-bound bytes of both DLLs" bash tests/wine/same_bytes.sh build/windows build/windows32
step "simulator under Wine" bash tools/sim/tests/run.sh build/windows build/native
step "benchmark build" preset_build bench
step "benchmark32 build" preset_build bench32
step "forwarding instructions and heap use" preset_tests bench instructions

[ ${#failures[@]} -eq 0 ] || printf 'failed: %s\n' "${failures[@]}"
echo "suites: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
