#!/usr/bin/env bash
# wine-session.sh start|stop: one Xvfb, one persistent Wine server and the prefix for a whole
# test run, detached from the caller's output, so that each Windows test starts in milliseconds
# and nothing lingers afterwards. `stop` ends the Wine server, removes its socket folder, and
# ends that Xvfb by its process id. The prefix is QUORVEL_WINEPREFIX, else WINEPREFIX, else
# build/mingw/wineprefix, as in scripts/wine-run.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${QUORVEL_WINEPREFIX:-${WINEPREFIX:-$root/build/mingw/wineprefix}}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
state=$(dirname "$WINEPREFIX")/wine-session
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

case "${1:-}" in
  start)
    mkdir -p "$WINEPREFIX" "$state"
    # Xvfb takes the first display number no other X server holds and writes it to fd 3, so
    # that sessions started side by side never share a server.
    : >"$state/display-number"
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$state/display-number" \
      >"$state/xvfb.log" 2>&1 </dev/null &
    echo $! >"$state/xvfb.pid"
    for _ in $(seq 200); do
      [[ -s "$state/display-number" ]] && break
      if ! kill -0 "$(cat "$state/xvfb.pid")" 2>/dev/null; then
        echo "wine-session.sh: Xvfb did not start:" >&2
        cat "$state/xvfb.log" >&2
        exit 1
      fi
      sleep 0.05
    done
    if [[ ! -s "$state/display-number" ]]; then
      echo "wine-session.sh: Xvfb gave no display number within 10 s" >&2
      exit 1
    fi
    display=:$(tr -dc '0-9' <"$state/display-number")
    echo "$display" >"$state/display"
    export DISPLAY=$display
    "$wineserver" -p >/dev/null 2>&1 </dev/null &
    bash "$root/scripts/wine-run.sh" wineboot >/dev/null 2>&1 </dev/null
    echo "$display"
    ;;
  stop)
    "$wineserver" -k >/dev/null 2>&1 || true
    "$wineserver" -w >/dev/null 2>&1 || true
    # Debian's Wine keeps the server's socket in a folder of its own under TMPDIR, whose name it
    # notes in the prefix; the next session makes a new one.
    if [[ -f $WINEPREFIX/wineserver ]]; then
      server_dir=$(<"$WINEPREFIX/wineserver")
      if [[ $server_dir =~ ^wine-[A-Za-z0-9]{6}$ ]]; then rm -rf "${TMPDIR:-/tmp}/$server_dir"; fi
    fi
    if [[ -f "$state/xvfb.pid" ]]; then
      kill "$(cat "$state/xvfb.pid")" 2>/dev/null || true
      rm -f "$state/xvfb.pid"
    fi
    ;;
  *)
    echo "usage: wine-session.sh start|stop" >&2
    exit 2
    ;;
esac
