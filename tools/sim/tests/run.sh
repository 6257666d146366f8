#!/usr/bin/env bash
# The simulator's tests under Wine, against the real DLL: the default
# scenario's output against its golden file, every built-in scenario's
# expectations, a description whose expectations fail, one that makes the
# DLL fail, a bad description, and `listed` against the DLL's own hold
# decision on a table of blacklist files and image names. Closes with
# "sim: N passed, M failed".
#   tools/sim/tests/run.sh <windows-build-dir> <native-build-dir>
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
windows=$(cd "$1" && pwd)
native=$(cd "$2" && pwd)
sim="$root/scripts/sim.sh"
export UMDMUX_SIM_PREBUILT=1
work=$(mktemp -d)

checks_suite=sim
# shellcheck source=../../../scripts/lib/checks.sh
. "$root/scripts/lib/checks.sh"
# runs <expected-rc> <output-file> <sim.sh arguments...>
runs() {
  local want=$1 out=$2 rc
  shift 2
  bash "$sim" "$@" >"$out" 2>&1
  rc=$?
  [ "$rc" -eq "$want" ] || { echo "  exit code $rc, not $want:"; tail -n 20 "$out"; return 1; }
}

# The first run makes the prefix when it is missing; the later ones share
# one server instead of starting one each.
check "golden file of the default scenario" runs 0 "$work/default.txt"
check "  output as kept" diff -u "$here/golden/hybrid-laptop.txt" "$work/default.txt"
# shellcheck source=../../../scripts/lib/wine.sh
. "$root/scripts/lib/wine.sh"
wineserver=$(wine_server)
export WINEPREFIX="$windows/wine-prefix"
if [ -n "$wineserver" ]; then
  "$wineserver" -p >/dev/null 2>&1 </dev/null
  export UMDMUX_SIM_KEEP_SERVER=1
  trap '"$wineserver" -k >/dev/null 2>&1; rm -rf "$work"' EXIT
else
  trap 'rm -rf "$work"' EXIT
fi

# Every built-in scenario with each DLL there is, as text and as JSON Lines
# held against their documented format.
jsonl="$native/umdmux_sim_jsonl_check"
arches=(64)
[ ! -f "$root/build/windows32/umdmux-sim.exe" ] || arches+=(32)
for name in $("$native/umdmux-sim" --list | sed 's/[ :].*//'); do
  for arch in "${arches[@]}"; do
    check "built-in scenario $name ($arch-bit)" runs 0 "$work/$name-$arch.txt" --arch "$arch" "$name"
    check "  $name leaves nothing behind" grep -q "left behind: nothing" "$work/$name-$arch.txt"
    check "  $name as JSON Lines" runs 0 "$work/$name-$arch.jsonl" --arch "$arch" --json "$name"
    check "  in the documented format" "$jsonl" <"$work/$name-$arch.jsonl"
  done
done
check "the format check sees a kernel-bound message without its kind" \
  bash -c "! sed 's/\"kind\":\"allocate\",//' '$work/hybrid-laptop-64.jsonl' | '$jsonl' >/dev/null"
check "the format check sees bytes that are not the message" \
  bash -c "! sed 's/\"bytes\":\"0200000002000100/\"bytes\":\"0200000002000200/' '$work/hybrid-laptop-64.jsonl' | '$jsonl' >/dev/null"
check "JSON Lines and SVG" runs 0 "$work/json.txt" --json --svg "$work/default.svg" hybrid-laptop
check "  jq reads every record" bash -c "jq -e -s 'length > 0 and (.[0].type == \"start\") and (.[-1].exitCode == 0)' '$work/json.txt' >/dev/null"
check "  the drawing shades the hold" grep -q 'GPU held' "$work/default.svg"
check "  and names the kind of a kernel label" grep -q '>hold, 264 bytes = S_OK<' "$work/default.svg"
check "  and the driver file on its lane" grep -q '>simigpu64.dll<' "$work/default.svg"
check "an SVG that cannot be written exits 2" runs 2 "$work/svg.txt" --svg "$work/none/x.svg" hybrid-laptop
check "  before Wine starts" bash -c "! grep -q 'step 1' '$work/svg.txt'"
check "two listed devices overlap" grep -qF "the kernel companion must count holds per device" "$work/two-listed-devices-64.txt"
check "  and the first one gone releases the GPU" \
  grep -qF "and it releases the GPU although 1 device of the process still lives" "$work/two-listed-devices-64.txt"
check "two processes in one machine" grep -qF "    game.exe: from step 6 to step 8" "$work/dwm-and-game-64.txt"
check "  each step names its process" grep -qF "step 3: create-resource (line 15, dwm.exe)" "$work/dwm-and-game-64.txt"
check "  dwm.exe's primary holds nothing" grep -qF 'no hold for the primary: the image is "dwm.exe"' "$work/dwm-and-game-64.txt"
check "a WOW64 run says where the files lie on disk" bash -c "[ ! -f '$work/hybrid-laptop-32.txt' ] || grep -qi 'on disk C:\\\\windows\\\\syswow64\\\\simigpu32.dll' '$work/hybrid-laptop-32.txt'"

check "unmet expectations exit 1" runs 1 "$work/unmet.txt" "$here/cases/unmet.json"
check "  and name the step" grep -qF "step 2 (create-device, line 10): kernel messages [app-info, hold], but they were [app-info]" "$work/unmet.txt"
check "  and each one" grep -qF "step 4 (close-adapter, line 12): result E_FAIL, but it was S_OK" "$work/unmet.txt"
check "a failing open is the DLL's result" runs 0 "$work/missing.txt" "$here/cases/missing-driver.json"
check "  with its probable cause" grep -qF 'probable cause of E_FAIL: no file C:\windows\system32\absent64.dll' "$work/missing.txt"
check "a driver named by its full path" runs 0 "$work/path.txt" "$here/cases/full-path-driver.json"
check "  is loaded from there" grep -qF 'loaded from C:\simdrivers\vend64.dll' "$work/path.txt"
check "bad arguments exit 2" runs 2 "$work/args.txt" --frobnicate
check "  with the usage" grep -qF "usage: umdmux-sim" "$work/args.txt"
check "a device is not called after its adapter closed" runs 0 "$work/order.txt" "$here/cases/out-of-order.json"
check "  it is named" grep -qF "device#1's adapter is closed: a runtime calls it no more" "$work/order.txt"
check "  and left behind" grep -qF "device#1 never destroyed" "$work/order.txt"
check "a bad description exits 2" runs 2 "$work/bad.txt" "$here/cases/bad-role.json"
check "  naming the field and line" grep -qF "bad-role.json:5: gpus[1].role: 3 is above 2" "$work/bad.txt"
check "  and runs nothing" bash -c "! grep -q 'step 1' '$work/bad.txt'"
check "  named as typed, checked before Wine" bash -c "cd '$here' && bash '$sim' cases/bad-role.json 2>&1 | grep -qx 'cases/bad-role.json:5: gpus\[1\].role: 3 is above 2'"

check "the Windows program's reader refuses a number out of range" \
  bash -c "UMDMUX_SIM_WINDOWS_READER=1 bash '$sim' '$here/../fuzz/crashes/description/number-out-of-range' >'$work/range.txt' 2>&1; [ \$? -eq 2 ] && grep -qF \"not JSON: the number '1e400' is too large\" '$work/range.txt'"

# The explanations, each true to what crossed and to umdmux's own choice.
check "three GPUs, two files: one row per GPU" runs 0 "$work/shared.txt" "$here/cases/shared-file.json"
for gpu in 0 1 2; do
  check "  GPU $gpu has its row" grep -q "^    GPU $gpu: sim.gpu64.dll from " "$work/shared.txt"
done
check "a cause only from what crossed" runs 0 "$work/called.txt" "$here/cases/never-called.json"
check "  the driver without OpenAdapter" grep -qF 'probable cause of E_FAIL: C:\windows\system32\noentry64.dll has no OpenAdapter export' "$work/called.txt"
check "  and no OpenAdapter that never ran" bash -c "! grep -q 'answered E_OUTOFMEMORY' '$work/called.txt'"
check "an empty element ends the list" runs 0 "$work/empty.txt" "$here/cases/empty-element.json"
check "  and is named so" grep -qF 'element 0 of "D3DVendorName" is empty, and an empty string ends the list: there is no element 1' "$work/empty.txt"
check "a hold left at the end warns" runs 0 "$work/held.txt" "$here/cases/held-at-end.json"
check "  in the summary" grep -qF "the GPU is still held when the steps end (held since step 3)" "$work/held.txt"
check "  and in the result" grep -qF "result: every expectation held, with 1 warning(s)" "$work/held.txt"
check "atEnd held false fails such a run" runs 1 "$work/released.txt" "$here/cases/released-at-end.json"
check "five GPUs: what umdmux reads beyond the arrays" runs 0 "$work/five.txt" "$here/cases/five-gpus.json"
check "  is said" grep -qF "GPU 4 lies beyond the reply's per-GPU arrays, which end at GPU 3" "$work/five.txt"
check "  for GPU 4's driver too" grep -qF 'GPU 4: "simigpu64.dll", beyond the reply' "$work/five.txt"
check "  and each of the five GPUs has its row" bash -c "[ \$(grep -c '^    GPU [0-4]: ' '$work/five.txt') -eq 5 ]"
check "steps after a failed open" runs 1 "$work/failed.txt" "$here/cases/after-a-failed-open.json"
check "  are one record" grep -qx "steps 2 to 21 (lines 26 to 140): not run: no open adapter; no live device" "$work/failed.txt"
check "  and one failure" bash -c "[ \$(grep -c 'EXPECTATION FAILED' '$work/failed.txt') -eq 1 ]"
check "the rest of the reply and the companion's results" runs 0 "$work/companion.txt" "$here/cases/companion.json"
check "  reach the reply" grep -qF "GPU 0: role 0, VendorId 0x8086, GpuId16 0x2001, GpuXopRequired 0, GpuByte 0x5, GpuWordB 0x6, GpuWordC 0x7" "$work/companion.txt"
check "  and the cross-adapter report" grep -qF "report: HybridFlagsLow 0x1, HybridFlagsHigh 0x5, HybridParam 0x31, SwitchMode 2, ParamA 0x8, ParamB 0x9; GPU 0: GpuId 0x2001" "$work/companion.txt"
check "  a refused hold is said" grep -qF "the kernel companion refused this hold (E_FAIL)" "$work/companion.txt"
check "  a step on the second thread" grep -qF "step 4: create-resource (line 71, thread 2)" "$work/companion.txt"
check "a runtime and a driver newer than umdmux forwards" runs 0 "$work/newer.txt" "$here/cases/newer-runtime.json"
check "  the driver is told the forwarded level" grep -qF "umdmux -> gpu0      OpenAdapter(adapter#1, Interface 9, Version 0x10000)" "$work/newer.txt"
check "  the runtime hears it back" grep -qF "runtime <- umdmux   OpenAdapter = S_OK, hAdapter adapter#1, DriverVersion 0x10000" "$work/newer.txt"
check "  and so does device creation" grep -qF "pfnCreateDevice(gpu0-adapter#1, device#1, Version 0x10000)" "$work/newer.txt"
check "  and it is said" grep -qF "the driver was told Version 0x10000, not the runtime's 0x11000 (WDDM 3.2)" "$work/newer.txt"
check "a Windows 8 runtime and a Windows 8.1 driver" runs 0 "$work/win8.txt" "$here/cases/windows-8.json"
check "  each hears the other's level" bash -c "grep -qF 'OpenAdapter(adapter#1, Interface 9, Version 0x3004)' '$work/win8.txt' && grep -qF 'hAdapter adapter#1, DriverVersion 0x4002' '$work/win8.txt'"

# scripts/run.sh: only the simulator's output on stdout, one picture per DLL.
if [ -f "$root/build/windows32/umdmux-sim.exe" ]; then
  check "scripts/run.sh --json reads as one stream" \
    bash -c "cd / && bash '$root/scripts/run.sh' --json --svg '$work/both.svg' 2>/dev/null | jq -e -s '[.[] | select(.type == \"end\")] | length == 2' >/dev/null"
  check "  with a picture for each DLL" bash -c "grep -q umdmux64.dll '$work/both-64.svg' && grep -q umdmux32.dll '$work/both-32.svg'"
fi

# The command line, from another directory.
check "--help, -h and --version exit 0" bash -c "cd / && bash '$sim' --help | grep -q usage && bash '$sim' -h >/dev/null && bash '$sim' --version | grep -q 'format 2'"
check "decode works from another directory" bash -c "cd / && bash '$sim' decode 00 >/dev/null; [ \$? -eq 1 ]"
check "--write-example works from another directory" bash -c "cd / && bash '$sim' --write-example hybrid-laptop | grep -q '\"name\": \"hybrid-laptop\"'"

# The tools' exit codes, natively.
exit_is() {  # expected code, command...
  local want=$1 rc
  shift
  "$@" >/dev/null 2>&1
  rc=$?
  [ "$rc" -eq "$want" ] || { echo "  $* exited $rc, not $want"; return 1; }
}
trailer=$(printf '0102030405060708%0120d08000000' 0)  # 8 bytes of data, then the trailer
check "decode: a well-formed message exits 0" exit_is 0 "$native/umdmux-sim" decode "$trailer"
check "decode: a malformed one exits 1" exit_is 1 "$native/umdmux-sim" decode 0200000002000100
check "decode: bad hex exits 2" exit_is 2 "$native/umdmux-sim" decode 0x12z4
check "decode: no bytes exits 2" exit_is 2 "$native/umdmux-sim" decode ""
check "listed: an unreadable file exits 2" exit_is 2 "$native/umdmux-sim" listed "$work/none.dat" game.exe
check "listed: a directory exits 2" exit_is 2 "$native/umdmux-sim" listed "$work" game.exe
printf 'a.exe\r\nb.exe\r\n' >"$work/two.dat"
check "listed: reports the count kept" bash -c "'$native/umdmux-sim' listed '$work/two.dat' b.exe | grep -qF 'umdmux keeps 2 pattern(s)'"
check "listed --patterns: what umdmux keeps" bash -c "'$native/umdmux-sim' listed --patterns '$work/two.dat' | grep -qF '2 (line 2): \"b.exe\"'"

# listed agrees with the hold that the DLL sends at device creation. Rows:
# file text (JSON and printf escapes alike) | image name.
listed_rows=(
  'game.exe|game.exe'
  'Game.EXE\r\n|GAME.EXE'
  '*.exe|my.game.exe'
  'my.*|my.game.exe'
  'a.exe,b.exe,c.exe,d.exe|d.exe'
  'x.exe\n\ny.exe\n|y.exe'
  'game.exe, other.exe|other.exe'
)
for row in "${listed_rows[@]}"; do
  text=${row%|*} image=${row#*|}
  printf '%b' "$text" >"$work/blacklist.dat"
  "$native/umdmux-sim" listed "$work/blacklist.dat" "$image" >/dev/null
  listed=$?
  cat >"$work/listed.json" <<JSON
{ "name": "listed-case", "gpus": [ { "index": 0, "role": 0, "vendor": "0x8086" } ],
  "registry": { "D3DVendorName": ["simigpu64.dll"] }, "drivers": [ { "file": "simigpu64.dll" } ],
  "blacklistFile": { "text": "$text" }, "process": { "image": "$image" },
  "steps": [ { "do": "open-adapter" }, { "do": "create-device" }, { "do": "destroy-device" }, { "do": "close-adapter" } ] }
JSON
  bash "$sim" --json "$work/listed.json" >"$work/listed.txt" 2>&1
  held=1
  grep '"kind":"hold"' "$work/listed.txt" | grep -q '"step":2,' && held=0
  check "listed agrees with the DLL on \"$text\" and $image" [ "$listed" -eq "$held" ]
done

echo "sim: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
