# Sourced by the scripts that run programs under Wine: the private 64-bit
# prefix of a build directory, ready and held by this run alone.
#
#   wine_prefix_ready <build-dir> <loader> <name>
#
# Sets `wineserver` (the server beside the loader, or empty), exports the
# prefix's environment, takes the prefix's lock on descriptor 9 (one run at a
# time: runs change its system directory and registry) and makes the prefix
# with the loader when it does not exist yet. <name> prefixes the messages.
wine_prefix_ready() {
  local build=$1 loader=$2 name=$3 candidate
  wineserver=""
  for candidate in "$(dirname "$loader")/wineserver64" "$(dirname "$loader")/wineserver" \
                   $(command -v wineserver || true); do
    if [ -x "$candidate" ]; then wineserver=$candidate; break; fi
  done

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
