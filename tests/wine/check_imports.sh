#!/usr/bin/env bash
# Checks the built umdmux64.dll as the runtime's loader meets it: it imports
# only KERNEL32, ADVAPI32, VERSION and msvcrt, and exports OpenAdapter as
# ordinal 1. Also checks that no test program or fake driver needs a C++ or
# thread runtime DLL that a plain Windows system does not have.
# Usage: tests/wine/check_imports.sh <windows-build-dir>|<path of umdmux64.dll>
set -euo pipefail

target=${1:?usage: check_imports.sh <windows-build-dir>|<path of umdmux64.dll>}
if [ -d "$target" ]; then
  build=$target
  dll="$build/umdmux64.dll"
else
  build=$(dirname "$target")
  dll=$target
fi
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
command -v "$objdump" >/dev/null || { echo "check_imports: $objdump not found" >&2; exit 2; }
[ -f "$dll" ] || { echo "check_imports: $dll not found" >&2; exit 2; }

failed=0
imports_of() { "$objdump" -p "$1" | awk '/DLL Name:/ { print $3 }'; }

# umdmux64.dll: the system libraries and nothing else.
allowed="kernel32.dll advapi32.dll version.dll msvcrt.dll"
proxy_imports=$(imports_of "$dll")
for name in $proxy_imports; do
  lower=$(tr 'A-Z' 'a-z' <<<"$name")
  if ! grep -qw -- "$lower" <<<"$allowed"; then
    echo "check_imports: umdmux64.dll imports $name"
    failed=1
  fi
done
echo "umdmux64.dll imports: $(tr '\n' ' ' <<<"$proxy_imports")"

# OpenAdapter is ordinal 1: the name table holds ordinals less the base.
ordinal=$("$objdump" -p "$dll" | awk '
  /Ordinal Base/ { base = $NF }
  /^\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
  names && /^[ \t]*$/ { names = 0 }
  names && $NF == "OpenAdapter" {
    if (match($0, /\+base\[ *[0-9]+\]/)) { s = substr($0, RSTART, RLENGTH); gsub(/[^0-9]/, "", s); print s }
    else { s = $0; sub(/^[ \t]*\[ */, "", s); sub(/\].*/, "", s); print s + base }
  }')
if [ "$ordinal" != "1" ]; then
  echo "check_imports: OpenAdapter is exported as ordinal '${ordinal:-none}', not 1"
  failed=1
else
  echo "umdmux64.dll exports OpenAdapter as ordinal 1"
fi

# The test binaries: linked statically, they need no runtime DLL of the
# compiler (libstdc++, libgcc, libwinpthread).
for f in "$build"/umdmux_wine_tests.exe "$build"/umdmux_scenario.exe "$build"/testpeer.dll "$build"/fake_*.dll; do
  [ -f "$f" ] || continue
  for name in $(imports_of "$f"); do
    case $(tr 'A-Z' 'a-z' <<<"$name") in
      lib*) echo "check_imports: $(basename "$f") imports $name"; failed=1 ;;
    esac
  done
done

exit $failed
