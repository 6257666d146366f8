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
check "the format check sees a device the summary leaves out" \
  bash -c "! sed 's/\"devices\":\\[[^]]*\\]/\"devices\":[]/' '$work/hybrid-laptop-64.jsonl' | '$jsonl' >/dev/null"
check "the format check sees more functions published than the level has" \
  bash -c "! sed 's/\"published\":118,/\"published\":122,/' '$work/hybrid-laptop-64.jsonl' | '$jsonl' >/dev/null"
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
check "  and it is said why" grep -qF "gpu0's driver was told Version 0x10000 (WDDM 3.1), not the runtime's 0x11000 (WDDM 3.2): the smaller of the runtime's Version and 0x10000 (WDDM 3.1), the newest level umdmux forwards in full" "$work/newer.txt"
check "  and why the runtime hears 0x10000" grep -qF "the runtime was told DriverVersion 0x10000 (WDDM 3.1), not the driver's 0x11000 (WDDM 3.2): the smaller of the driver's DriverVersion and 0x10000 (WDDM 3.1)" "$work/newer.txt"
check "a Windows 8 runtime and a Windows 8.1 driver" runs 0 "$work/win8.txt" "$here/cases/windows-8.json"
check "  each hears the other's level" bash -c "grep -qF 'OpenAdapter(adapter#1, Interface 9, Version 0x3004)' '$work/win8.txt' && grep -qF 'hAdapter adapter#1, DriverVersion 0x4002' '$work/win8.txt'"
check "  a runtime without pfnPresent1 makes no present1" grep -qxF "step 3 (line 11): not run: the runtime's table holds no pfnPresent1" "$work/win8.txt"
check "a Windows 8.1 runtime and a WDDM 2.0 driver" runs 0 "$work/win81.txt" "$here/cases/windows-8.1.json"
check "  the runtime's own table is the narrower" grep -qF "none beyond the first 140: the narrower of its own table, 140 entries at Version 0x4002 (Windows 8.1), and the 141 entries at DriverVersion 0x5002 (WDDM 2.0)" "$work/win81.txt"
check "  pfnPresent1 reaches the driver without an answer it has no field for" grep -qF "umdmux -> gpu0      pfnPresent1(gpu0-device#1, 1 source resource#1, Flip) = S_OK" "$work/win81.txt"
check "  and the runtime hears none" grep -qxF "  runtime <- umdmux   pfnPresent1 = S_OK" "$work/win81.txt"

# The newer levels, on each DLL: the runtime's tables as wide as its level,
# its primary through the entry its table holds, the driver's own level.
for arch in "${arches[@]}"; do
  ten="$work/windows-10-laptop-$arch.txt" eleven="$work/windows-11-windows-7-driver-$arch.txt"
  check "a Windows 10 runtime's tables ($arch-bit)" grep -qxF "runtime: WDDM 2.7 interface (Version 0xC001): tables of 143 device functions, 65 device callbacks, 3 adapter callbacks" "$ten"
  check "  a WDDM 2.7 driver fills its level's table and finds every callback" grep -qF "filled 143 device functions, found 65 of 65 device callbacks" "$ten"
  check "  and asks for its GPU's record through pfnQueryAdapterInfoCb2" grep -qF "gpu0 -> umdmux      pfnQueryAdapterInfoCb2(adapter#1, QueryType 0, 608 bytes)" "$ten"
  check "  which umdmux widens and hands to the runtime's own" grep -qF "umdmux -> kernel    pfnQueryAdapterInfoCb2(runtime-adapter#1, QueryType 0, 3616 bytes) = S_OK" "$ten"
  check "  the runtime is published 139 of its 143" grep -qF "runtime <- umdmux   pfnCreateDevice = S_OK, hDevice device#1, published 139 of 143 device functions" "$ten"
  check "  and creates its primary through pfnCreateResource2" grep -qxF "  runtime -> umdmux   pfnCreateResource2(device#1, primary)" "$ten"
  check "  which reaches the driver's own" grep -qF "umdmux -> gpu0      pfnCreateResource2(gpu0-device#1, primary) = S_OK, hResource resource#1" "$ten"
  check "  pfnPresent1 reaches the driver, its answer the runtime" grep -qxF "  runtime <- umdmux   pfnPresent1 = S_OK, BackBufferMultiplicity 2" "$ten"
  check "  the summary names the level published" grep -qF "device#1 (adapter#1): 139 device functions published, of the 143 at 0xC001 (WDDM 2.7), in a runtime table of 143" "$ten"
  check "a Windows 11 runtime's tables ($arch-bit)" grep -qxF "runtime: WDDM 3.2 interface (Version 0x11000): tables of 143 device functions, 65 device callbacks, 3 adapter callbacks" "$eleven"
  check "  a Windows 7 driver fills its level's table and finds its level's callbacks" grep -qF "filled 121 device functions, found 22 of 22 device callbacks" "$eleven"
  check "  and asks through pfnQueryAdapterInfoCb" grep -qF "gpu0 -> umdmux      pfnQueryAdapterInfoCb(adapter#1, 608 bytes)" "$eleven"
  check "  the runtime's table gets the Windows 7 level's entries" grep -qF "the runtime's table holds 118 of umdmux's forwarding entries, none beyond the first 121: the narrower of its own table, 143 entries at Version 0x11000 (WDDM 3.2), and the 121 entries at DriverVersion 0x2003 (Windows 7)" "$eleven"
  check "  so its primary goes through pfnCreateResource" grep -qxF "  runtime -> umdmux   pfnCreateResource(device#1, primary)" "$eleven"
  check "  and it is said why" grep -qF "the runtime created it through pfnCreateResource: its table holds no pfnCreateResource2 (slot 128)" "$eleven"
  check "  the summary names the level published" grep -qF "device#1 (adapter#1): 118 device functions published, of the 121 at 0x2003 (Windows 7), in a runtime table of 143" "$eleven"
  check "a Vista runtime's tables ($arch-bit)" grep -qxF "runtime: Vista interface (Version 0xC): tables of 99 device functions, 22 device callbacks, 2 adapter callbacks" "$work/vista-runtime-$arch.txt"
done
check "level expectations that do not hold exit 1" runs 1 "$work/unmet-levels.txt" "$here/cases/unmet-levels.json"
check "  the Version the driver was told" grep -qF "step 1 (open-adapter, line 9): driver told Version 0x11000, but it was 0x10000" "$work/unmet-levels.txt"
check "  the DriverVersion the runtime was told" grep -qF "step 1 (open-adapter, line 9): runtime told DriverVersion 0x11000, but it was 0x2003" "$work/unmet-levels.txt"
check "  the functions published" grep -qF "step 2 (create-device, line 10): device functions published: 121, but it was 118" "$work/unmet-levels.txt"
check "  a Version no driver was told" grep -qF "step 3 (xop-open, line 11): driver told Version 0x10000, but no driver was told one" "$work/unmet-levels.txt"

# umdmux touching just past a table or record the runtime hands it stops
# the run, naming the step and what it touched: a stand-in for the DLL does
# it in one place at a time. Rows: where | runtime | step and line | what |
# bytes on x64 | on x86.
# stand_in_runs <expected-rc> <where> <runtime> <output file>
stand_in_runs() {
  local rc
  cat >"$stand_in/overrun.json" <<JSON
{ "name": "overrun", "runtime": "$3", "gpus": [ { "index": 0, "role": 0, "vendor": "0x8086" } ], "steps": [
  { "do": "open-adapter" },
  { "do": "create-device" },
  { "do": "create-resource", "primary": true },
  { "do": "present1" },
  { "do": "destroy-device" },
  { "do": "close-adapter" } ] }
JSON
  UMDMUX_SIM_OVERRUN=$2 "$loader" "$stand_in/umdmux-sim.exe" "Z:${stand_in//\//\\}\\overrun.json" 2>&1 | tr -d '\r' >"$4"
  rc=${PIPESTATUS[0]}
  [ "$rc" -eq "$1" ] || { echo "  exit code $rc, not $1:"; tail -n 5 "$4"; return 1; }
}
overrun_rows=(
  'adapter-callbacks|wddm-2.7|step 1 (open-adapter, line 2)|adapter callback table, 3 entries at Version 0xC001 (WDDM 2.7)|24|12'
  'adapter-callbacks|win7|step 1 (open-adapter, line 2)|adapter callback table, 2 entries at Version 0x2003 (Windows 7)|16|8'
  'device-callbacks|wddm-2.7|step 2 (create-device, line 3)|device callback table, 65 entries at Version 0xC001 (WDDM 2.7)|520|260'
  'device-callbacks|windows-8|step 2 (create-device, line 3)|device callback table, 28 entries at Version 0x3004 (Windows 8)|224|112'
  'device-funcs|wddm-2.7|step 2 (create-device, line 3)|device function table, 143 entries at Version 0xC001 (WDDM 2.7)|1144|572'
  'device-funcs|vista|step 2 (create-device, line 3)|device function table, 99 entries at Version 0xC (Vista)|792|396'
  'create-resource|win7|step 3 (create-resource, line 4)|D3DDDIARG_CREATERESOURCE, BYTES bytes|64|56'
  'create-resource2|wddm-2.7|step 3 (create-resource, line 4)|D3DDDIARG_CREATERESOURCE2, BYTES bytes|72|60'
  'present1|wddm-2.7|step 4 (present1, line 5)|D3DDDIARG_PRESENT1, BYTES bytes at Version 0xC001 (WDDM 2.7)|56|40'
  'present1|windows-8.1|step 4 (present1, line 5)|D3DDDIARG_PRESENT1, BYTES bytes at Version 0x4002 (Windows 8.1)|56|36'
)
for arch in "${arches[@]}"; do
  case $arch in 64) build="$windows" ;; 32) build="$root/build/windows32" ;; esac
  stand_in="$work/stand-in-$arch"
  mkdir -p "$stand_in"
  cp "$build/umdmux-sim.exe" "$build"/sim_driver*.dll "$stand_in/"
  cp "$build/sim_overrun_proxy.dll" "$stand_in/umdmux$arch.dll"
  loader=$(wine_loader "$arch")
  check "a stand-in that touches nothing past what it got runs to the end ($arch-bit)" \
    stand_in_runs 0 none wddm-2.7 "$work/overrun-none-$arch.txt"
  check "  and says nothing of it" bash -c "! grep -q 'umdmux touched' '$work/overrun-none-$arch.txt'"
  for row in "${overrun_rows[@]}"; do
    IFS='|' read -r where runtime step what bytes64 bytes32 <<<"$row"
    bytes=$bytes64
    [ "$arch" = 64 ] || bytes=$bytes32
    out="$work/overrun-$where-$runtime-$arch.txt"
    check "touching past the $where of a $runtime runtime stops the run ($arch-bit)" stand_in_runs 1 "$where" "$runtime" "$out"
    check "  and says where" grep -qxF \
      "umdmux-sim: $step: the runtime's ${what//BYTES/$bytes}: umdmux touched byte $bytes, past its $bytes bytes; the run stops" "$out"
  done
done

# scripts/run.sh: only the simulator's output on stdout, one picture per DLL.
if [ -f "$root/build/windows32/umdmux-sim.exe" ]; then
  check "scripts/run.sh --json reads as one stream" \
    bash -c "cd / && bash '$root/scripts/run.sh' --json --svg '$work/both.svg' 2>/dev/null | jq -e -s '[.[] | select(.type == \"end\")] | length == 2' >/dev/null"
  check "  with a picture for each DLL" bash -c "grep -q umdmux64.dll '$work/both-64.svg' && grep -q umdmux32.dll '$work/both-32.svg'"
fi

# The command line, from another directory.
check "--help, -h and --version exit 0" bash -c "cd / && bash '$sim' --help | grep -q usage && bash '$sim' -h >/dev/null && bash '$sim' --version | grep -q 'format 2'"
check "decode works from another directory" bash -c "cd / && bash '$sim' decode 00 >/dev/null; [ \$? -eq 1 ]"
check "--list names the newer-level scenarios" bash -c "'$native/umdmux-sim' --list | grep -q '^windows-10-laptop: ' && '$native/umdmux-sim' --list | grep -q '^windows-11-windows-7-driver: '"
for name in windows-10-laptop windows-11-windows-7-driver; do
  check "--write-example $name writes a description that reads" \
    bash -c "'$native/umdmux-sim' --write-example $name >'$work/$name.json' && '$native/umdmux-sim' '$work/$name.json' >/dev/null && grep -q '\"name\": \"$name\"' '$work/$name.json'"
done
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
