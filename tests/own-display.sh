#!/usr/bin/env bash
# Runs one GUI test program on an X server of its own, so tests running in
# parallel never take each other's keyboard focus or windows.
set -u
if ! command -v Xvfb >/dev/null 2>&1; then exec "$@"; fi

work=$(mktemp -d)
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$work"' EXIT
mkfifo "$work/display"
# -displayfd picks a free display number and reports it once listening.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/server.log" &
server=$!
if ! read -r -t 30 number < "$work/display"; then
  echo "own-display: Xvfb did not start" >&2
  cat "$work/server.log" >&2
  exit 1
fi
export DISPLAY=":$number"
unset WAYLAND_DISPLAY
"$@"
