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

for name in $("$native/umdmux-sim" --list | sed 's/[ :].*//'); do
  check "built-in scenario $name" runs 0 "$work/$name.txt" "$name"
  check "  $name leaves nothing behind" grep -q "left behind: nothing" "$work/$name.txt"
done
check "JSON Lines and SVG" runs 0 "$work/json.txt" --json --svg "$work/default.svg" hybrid-laptop
check "  every line is JSON with a type" bash -c "! grep -v '^{\"\\|\"type\":\"' '$work/json.txt' | grep -q ."
check "  the summary line" grep -q '"type":"summary"' "$work/json.txt"
check "  the drawing shades the hold" grep -q 'GPU held' "$work/default.svg"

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
check "listed: an unreadable file exits 2" exit_is 2 "$native/umdmux-sim" listed "$work/none.dat" game.exe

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
