# Sourced by scripts/run and tests/with-xvfb, which start a private X server
# the same way. start_xvfb NAME starts Xvfb on a display number that the
# server picks itself (so that servers started at the same time never
# collide), sets XVFB_PID to its process id and exports DISPLAY; NAME
# begins the message when it fails. The caller stops the server, by its id.
start_xvfb() {
  local name=$1 fdfile
  fdfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fdfile" 2>/dev/null &
  XVFB_PID=$!
  for _ in $(seq 200); do
    [ -s "$fdfile" ] && break
    kill -0 "$XVFB_PID" 2>/dev/null || { rm -f "$fdfile"; echo "$name: Xvfb did not start" >&2; return 1; }
    sleep 0.05
  done
  [ -s "$fdfile" ] || { rm -f "$fdfile"; echo "$name: Xvfb gave no display number" >&2; return 1; }
  DISPLAY=":$(head -n 1 "$fdfile")"
  export DISPLAY
  rm -f "$fdfile"
}
