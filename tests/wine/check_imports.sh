#!/usr/bin/env bash
# Checks a built proxy as the runtime's loader and a cross-adapter client
# meet it: umdmux64.dll is an x64 image (pei-x86-64), umdmux32.dll an x86 one
# (pei-i386); each imports only KERNEL32, ADVAPI32, VERSION and msvcrt, and
# exports OpenAdapter @1, XopOpenAdapter9 @2 and XopQueryAdapters9 @3 under
# exactly these names (no __stdcall decoration), by name and ordinal. For a
# build directory, also checks that the fake vendor drivers 0 and 1, and not
# 2, export XdxInitXopServices, and OpenAdapter undecorated, and that no test
# program or fake driver needs a C++ or thread runtime DLL that a plain
# Windows system does not have.
# Usage: tests/wine/check_imports.sh <windows-build-dir>|<path of umdmux64.dll or umdmux32.dll>
set -euo pipefail

target=${1:?usage: check_imports.sh <windows-build-dir>|<path of umdmux64.dll or umdmux32.dll>}
if [ -d "$target" ]; then
  build=$target
  dll=""
  for name in umdmux64.dll umdmux32.dll; do
    [ -f "$build/$name" ] && dll="$build/$name"
  done
  [ -n "$dll" ] || { echo "check_imports: no umdmux64.dll or umdmux32.dll in $build" >&2; exit 2; }
else
  build=$(dirname "$target")
  dll=$target
fi
name=$(basename "$dll")
case $name in
  umdmux64.dll) format=pei-x86-64 ;;
  umdmux32.dll) format=pei-i386 ;;
  *) echo "check_imports: $name is neither umdmux64.dll nor umdmux32.dll" >&2; exit 2 ;;
esac
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
command -v "$objdump" >/dev/null || { echo "check_imports: $objdump not found" >&2; exit 2; }
[ -f "$dll" ] || { echo "check_imports: $dll not found" >&2; exit 2; }

failed=0
imports_of() { "$objdump" -p "$1" | awk '/DLL Name:/ { print $3 }'; }

# The architecture of the image.
actual=$("$objdump" -f "$dll" | sed -n 's/.*file format \([^ ]*\).*/\1/p' | head -n 1)
if [ "$actual" != "$format" ]; then
  echo "check_imports: $name is $actual, not $format"
  failed=1
else
  echo "$name is $actual"
fi

# The system libraries and nothing else.
allowed="kernel32.dll advapi32.dll version.dll msvcrt.dll"
proxy_imports=$(imports_of "$dll")
for import in $proxy_imports; do
  lower=$(tr 'A-Z' 'a-z' <<<"$import")
  if ! grep -qw -- "$lower" <<<"$allowed"; then
    echo "check_imports: $name imports $import"
    failed=1
  fi
done
echo "$name imports: $(tr '\n' ' ' <<<"$proxy_imports")"

# The named exports with their ordinals, one "name ordinal" line each: the
# name table holds ordinals less the base.
exports_of() {
  "$objdump" -p "$1" | awk '
    /Ordinal Base/ { base = $NF }
    /^\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
    names && /^[ \t]*$/ { names = 0 }
    names {
      if (match($0, /\+base\[ *[0-9]+\]/)) { s = substr($0, RSTART, RLENGTH); gsub(/[^0-9]/, "", s); print $NF, s }
      else { s = $0; sub(/^[ \t]*\[ */, "", s); sub(/\].*/, "", s); print $NF, s + base }
    }' | sort
}

# The driver entry and the two cross-adapter exports, each under its exact
# name and ordinal, and nothing else.
expected_exports=$(printf '%s\n' "OpenAdapter 1" "XopOpenAdapter9 2" "XopQueryAdapters9 3" | sort)
proxy_exports=$(exports_of "$dll")
listed() { awk '{ printf "%s%s @%s", sep, $1, $2; sep = ", " }' <<<"$1"; }
if [ "$proxy_exports" != "$expected_exports" ]; then
  echo "check_imports: $name exports $(listed "$proxy_exports"), not $(listed "$expected_exports")"
  failed=1
else
  echo "$name exports $(listed "$proxy_exports")"
fi

# The fake vendor drivers next to the proxy: 0 and 1 publish the
# cross-adapter table, 2 does not. A build directory must have all three.
for vendor in 0:yes 1:yes 2:no; do
  IFS=: read -r index wanted <<<"$vendor"
  f="$build/fake_vendor$index.dll"
  if [ ! -f "$f" ]; then
    if [ -d "$target" ]; then echo "check_imports: $f not found"; failed=1; fi
    continue
  fi
  if exports_of "$f" | grep -q '^XdxInitXopServices '; then has=yes; else has=no; fi
  if [ "$has" != "$wanted" ]; then
    echo "check_imports: fake_vendor$index.dll exports XdxInitXopServices: $has, expected $wanted"
    failed=1
  fi
  if ! exports_of "$f" | grep -q '^OpenAdapter '; then
    echo "check_imports: fake_vendor$index.dll has no export named OpenAdapter"
    failed=1
  fi
done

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
