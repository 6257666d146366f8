#!/usr/bin/env bash
# Builds every preset and runs every suite, for both DLLs: native, native
# under ASan and UBSan (also as a 32-bit program), the thread test under
# ThreadSanitizer, a short smoke run of every fuzz target, the Windows suite
# under Wine for umdmux64.dll and for umdmux32.dll, the 32-bit black-box
# caller, the kernel-bound bytes of both DLLs compared, the simulator's tests
# under Wine, and the forwarding paths' instruction and heap check.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test || exit 1

fuzz_seconds="${UMDMUX_FUZZ_SECONDS:-5}"
passed=0
failed=0
failures=()

step() {
  local name="$1"
  shift
  echo "== $name"
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failures+=("$name")
  fi
}

build() { cmake --preset "$1" >/dev/null && cmake --build --preset "$1"; }

step "native build" build native
step "native suite" build/native/tests/umdmux_tests --gtest_brief=1
step "simulator tools suite" build/native/tools/sim/umdmux_sim_tests --gtest_brief=1
step "sanitize build" build sanitize
step "sanitize suite" build/sanitize/tests/umdmux_tests --gtest_brief=1
step "sanitize simulator tools suite" build/sanitize/tools/sim/umdmux_sim_tests --gtest_brief=1
step "tsan build" build tsan
step "thread test under ThreadSanitizer" build/tsan/tests/umdmux_thread_tests --gtest_brief=1
step "fuzz build" build fuzz
step "fuzz smoke run" bash tests/fuzz/run.sh build/fuzz "$fuzz_seconds"
step "native32 build" build native32
step "native32 suite" build/native32/tests/umdmux_tests --gtest_brief=1
step "windows build" build windows
step "windows exports and imports" bash tests/wine/check_imports.sh build/windows/umdmux64.dll
step "pass-throughs at the floor" bash bench/passthrough.sh build/windows
step "windows suite" bash tests/wine/run.sh build/windows suite
step "windows32 build" build windows32
step "windows32 exports and imports" bash tests/wine/check_imports.sh build/windows32/umdmux32.dll
step "windows32 pass-throughs at the floor" bash bench/passthrough.sh build/windows32
step "windows32 suite" bash tests/wine/run.sh build/windows32 suite
step "windows32 black-box caller" bash tests/wine/run.sh build/windows32 blackbox
step "kernel-bound bytes of both DLLs" bash tests/wine/same_bytes.sh build/windows build/windows32
step "simulator under Wine" bash tools/sim/tests/run.sh build/windows build/native
step "benchmark build" build bench
step "benchmark32 build" bash -c 'cmake --preset bench32 >/dev/null && cmake --build --preset bench32 --target forwarding_bench instructions_main'
step "forwarding instructions and heap use" bash bench/instructions.sh build/bench

[ ${#failures[@]} -eq 0 ] || printf 'failed: %s\n' "${failures[@]}"
echo "suites: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
