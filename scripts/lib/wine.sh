# shellcheck shell=bash
# Sourced by the scripts that run programs under Wine: Wine's loaders, its
# server, and the private 64-bit prefix of a build directory.
#
#   wine_loader 64|32          prints the loader of 64-bit or of 32-bit programs
#   wine_server                prints the server of the 64-bit loader, or nothing
#   wine_prefix_ready <build-dir>
#
# Messages start with the calling script's name. A 32-bit program runs under
# WOW64 in the same 64-bit prefix, started by the 32-bit loader; the prefix
# and its server belong to the 64-bit side.

wine_loader() {
  local width=$1 candidate
  case $width in
    64|32) ;;
    *) echo "wine_loader: 64 or 32, not $width" >&2; return 2 ;;
  esac
  while read -r candidate; do
    if [ -x "$candidate" ] && [ ! -d "$candidate" ]; then echo "$candidate"; return 0; fi
  done < <(wine_loader_candidates "$width")
  echo "${0##*/}: no Wine loader for $width-bit programs found (install the wine$width package)" >&2
  return 2
}

# Where a loader may be, the likeliest place first.
wine_loader_candidates() {
  case $1 in
    64) echo /usr/lib/wine/wine64; dpkg -L wine64 2>/dev/null | grep -E '/wine64$'; command -v wine64 wine ;;
    32) echo /usr/lib/wine/wine; dpkg -L wine32 2>/dev/null | grep -E '/wine$'; command -v wine ;;
  esac
}

wine_server() {
  local loader candidate candidates=()
  if loader=$(wine_loader 64 2>/dev/null); then
    candidates=("$(dirname "$loader")/wineserver64" "$(dirname "$loader")/wineserver")
  fi
  for candidate in "${candidates[@]}" "$(command -v wineserver)"; do
    if [ -x "$candidate" ]; then echo "$candidate"; return 0; fi
  done
}

# Sets `wineserver` (see wine_server), exports the prefix's environment,
# takes the prefix's lock on descriptor 9 (one run at a time: runs change its
# system directory and registry) and makes the prefix with the 64-bit loader
# when it does not exist yet.
wine_prefix_ready() {
  local build=$1 name=${0##*/} loader
  loader=$(wine_loader 64) || exit 2
  wineserver=$(wine_server)

  export WINEPREFIX="$build/wine-prefix"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEARCH=win64
  export HOME=${HOME:-$build}
  unset DISPLAY WAYLAND_DISPLAY  # console programs only: no window, no X server

  if command -v flock >/dev/null; then
    exec 9>"$build/wine-prefix.lock"
    flock 9
  fi
  if [ ! -f "$WINEPREFIX/.umdmux-ready" ]; then
    mkdir -p "$WINEPREFIX"
    echo "$name: creating the Wine prefix $WINEPREFIX" >&2
    # The server it starts outlives it and must not hold the lock.
    if ! "$loader" wineboot -i >"$build/wine-prefix.log" 2>&1 9>&-; then
      cat "$build/wine-prefix.log" >&2
      echo "$name: wineboot failed" >&2
      exit 2
    fi
    [ -z "$wineserver" ] || "$wineserver" -w
    touch "$WINEPREFIX/.umdmux-ready"
  fi
}
