#!/usr/bin/env bash
# Prints the machine code of one plain pass-through forwarder, the
# pfnSetRenderState entry of the DeviceForwardTable, from the release
# umdmux64.dll, or with --arch x86 from the release umdmux32.dll. Found by
# its symbol; when the DLL carries no symbols, a second build of the same
# sources writes a link map (in this script only), which gives the table's
# address, and the table's first entry gives the forwarder's.
#
#   bench/disassemble.sh [windows-build-dir] [--arch x64|x86] [--via-table]
#   (default build/windows, or build/windows32 for x86)
set -euo pipefail
cd "$(dirname "$0")/.."
build=""
arch=x64
via_table=0
while [ $# -gt 0 ]; do
  case "$1" in
    --via-table) via_table=1 ;;
    --arch) arch="${2:?--arch x64|x86}"; shift ;;
    *) build="$1" ;;
  esac
  shift
done
case "$arch" in
  x64) preset=windows proxy=umdmux64 objdump=x86_64-w64-mingw32-objdump entry_bytes=8 ;;
  x86) preset=windows32 proxy=umdmux32 objdump=i686-w64-mingw32-objdump entry_bytes=4 ;;
  *) echo "disassemble.sh: --arch x64 or x86" >&2; exit 2 ;;
esac
[ -n "$build" ] || build="build/$preset"

build_dll() {  # dir [extra cmake arguments]
  local dir="$1"
  shift
  cmake --preset "$preset" -B "$dir" "$@" >/dev/null
  cmake --build "$dir" --target "$proxy" >/dev/null
}

[ -f "$build/$proxy.dll" ] || build_dll "$build"
dll="$build/$proxy.dll"

by_symbol() {
  "$objdump" -d --no-show-raw-insn -C "$dll" |
    awk -v entry='Forward<&umdmux::D3DDDI_DEVICEFUNCS::pfnSetRenderState,' \
      '/^[0-9a-f]+ </ && index($0, entry) { p = 1 }
         p { print }
         p && /^ *[0-9a-f]+:/ && /jmp|ret/ { p = 0 }'
}

by_table() {
  local mapped="$build-map"
  build_dll "$mapped" -DCMAKE_SHARED_LINKER_FLAGS="-Wl,-Map,$PWD/$mapped/$proxy.map"
  dll="$mapped/$proxy.dll"
  local table
  table="$(awk '$2 == "umdmux::DeviceForwardTable" && !done { print $1; done = 1 }' "$mapped/$proxy.map")"
  [ -n "$table" ] || { echo "DeviceForwardTable is not in the link map" >&2; exit 1; }
  # Slot 0 of the table: one little-endian entry, the forwarder's address.
  local entry
  entry="$("$objdump" -s --start-address="$table" --stop-address=$((table + entry_bytes)) "$dll" |
    awk -v words=$((entry_bytes / 4)) '/^ [0-9a-f]+ / && !done { print (words == 2 ? $2 $3 : $2); done = 1 }' |
    sed -E 's/^(..)(..)(..)(..)(..)(..)(..)(..)$/0x\8\7\6\5\4\3\2\1/; s/^(..)(..)(..)(..)$/0x\4\3\2\1/')"
  echo "DeviceForwardTable at $table, slot 0 (pfnSetRenderState) -> $entry"
  "$objdump" -d --no-show-raw-insn -C --start-address="$entry" --stop-address=$((entry + 32)) "$dll" |
    awk '/^ *[0-9a-f]+:/ && !done { print; if (/jmp|ret/) done = 1 }'
}

listing=""
[ "$via_table" -eq 1 ] || listing="$(by_symbol)"
if [ -n "$listing" ]; then
  echo "$listing"
else
  by_table
fi
