#!/usr/bin/env bash
# Prints the machine code of one plain pass-through forwarder, the
# pfnSetRenderState entry of the DeviceForwardTable, from the release
# umdmux64.dll. Found by its symbol; when the DLL carries no symbols, a
# second build of the same sources writes a link map (in this script only),
# which gives the table's address, and the table's first entry gives the
# forwarder's.
#
#   bench/disassemble.sh [windows-build-dir] [--via-table]   (default build/windows)
set -euo pipefail
cd "$(dirname "$0")/.."
build="build/windows"
via_table=0
for arg in "$@"; do
  case "$arg" in
    --via-table) via_table=1 ;;
    *) build="$arg" ;;
  esac
done
objdump=x86_64-w64-mingw32-objdump

build_dll() {  # dir [extra cmake arguments]
  local dir="$1"
  shift
  cmake --preset windows -B "$dir" "$@" >/dev/null
  cmake --build "$dir" --target umdmux64 >/dev/null
}

[ -f "$build/umdmux64.dll" ] || build_dll "$build"
dll="$build/umdmux64.dll"

by_symbol() {
  "$objdump" -d --no-show-raw-insn -C "$dll" |
    awk -v entry='Forward<&umdmux::D3DDDI_DEVICEFUNCS::pfnSetRenderState,' \
      '/^[0-9a-f]+ </ && index($0, entry) { p = 1 }
         p { print }
         p && /^ +[0-9a-f]+:/ && /jmp|ret/ { p = 0 }'
}

by_table() {
  local mapped="$build-map"
  build_dll "$mapped" -DCMAKE_SHARED_LINKER_FLAGS="-Wl,-Map,$PWD/$mapped/umdmux64.map"
  dll="$mapped/umdmux64.dll"
  local table
  table="$(awk '$2 == "umdmux::DeviceForwardTable" && !done { print $1; done = 1 }' "$mapped/umdmux64.map")"
  [ -n "$table" ] || { echo "DeviceForwardTable is not in the link map" >&2; exit 1; }
  # Slot 0 of the table: eight little-endian bytes, the forwarder's address.
  local entry
  entry="$("$objdump" -s --start-address="$table" --stop-address=$((table + 8)) "$dll" |
    awk '/^ [0-9a-f]+ / && !done { print $2 $3; done = 1 }' |
    sed -E 's/(..)(..)(..)(..)(..)(..)(..)(..)/0x\8\7\6\5\4\3\2\1/')"
  echo "DeviceForwardTable at $table, slot 0 (pfnSetRenderState) -> $entry"
  "$objdump" -d --no-show-raw-insn -C --start-address="$entry" --stop-address=$((entry + 32)) "$dll" |
    awk '/^ +[0-9a-f]+:/ && !done { print; if (/jmp|ret/) done = 1 }'
}

listing=""
[ "$via_table" -eq 1 ] || listing="$(by_symbol)"
if [ -n "$listing" ]; then
  echo "$listing"
else
  by_table
fi
