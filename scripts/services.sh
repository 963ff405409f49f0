# Test services, sourced by scripts/test and scripts/with-services: a headless
# X server with a window manager and a compositor, and a headless PulseAudio
# daemon. Each is started in the background and stopped by its process id.
# ---- X11 test services ------------------------------------------------------
# A headless X server (1920x1080x24, a free display number chosen by the
# server), a window manager and a compositor for the tests labelled x11. Each
# runs in the background; its PID is kept and it is stopped by that PID on
# exit. When the server does not come up, DISPLAY stays unset and those tests
# skip.
X11_PIDS=()
stop_x11_services() {
  local i
  for ((i = ${#X11_PIDS[@]} - 1; i >= 0; i--)); do
    kill "${X11_PIDS[$i]}" 2>/dev/null || true
    wait "${X11_PIDS[$i]}" 2>/dev/null || true
  done
  X11_PIDS=()
  [ -n "${X11_DISPLAY_FILE:-}" ] && rm -f "$X11_DISPLAY_FILE"
  return 0
}
start_x11_services() {
  command -v Xvfb >/dev/null || { echo "x11: Xvfb is not installed; x11 tests will skip"; return 0; }
  X11_DISPLAY_FILE="$(mktemp)"
  Xvfb -screen 0 1920x1080x24 -nolisten tcp -noreset -displayfd 3 3>"$X11_DISPLAY_FILE" >/dev/null 2>&1 &
  X11_PIDS+=($!)
  local n="" i
  for i in $(seq 1 100); do
    n="$(tr -dc '0-9' <"$X11_DISPLAY_FILE")"
    [ -n "$n" ] && break
    kill -0 "${X11_PIDS[0]}" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$n" ]; then
    echo "x11: Xvfb did not start; x11 tests will skip"
    stop_x11_services
    return 0
  fi
  export DISPLAY=":$n"
  if command -v openbox >/dev/null; then
    openbox --sm-disable >/dev/null 2>&1 &
    X11_PIDS+=($!)
  fi
  if command -v xcompmgr >/dev/null; then
    xcompmgr >/dev/null 2>&1 &
    X11_PIDS+=($!)
  fi
  echo "x11: Xvfb on $DISPLAY (pids ${X11_PIDS[*]})"
}
# -----------------------------------------------------------------------------

# A headless PulseAudio daemon for the tests labelled "pulse": its own runtime
# folder, the companion sink "TrovixAudioDevice", an 8-channel null sink and an
# 8-channel pipe source that tests feed through a FIFO. Stopped by its process
# id on exit. When it cannot start, those tests skip.
PULSE_PID=""
stop_pulse_services() {
  if [ -n "$PULSE_PID" ]; then
    kill "$PULSE_PID" 2>/dev/null || true
    wait "$PULSE_PID" 2>/dev/null || true
    PULSE_PID=""
  fi
  if [ -n "${TROVIX_PULSE_DIR:-}" ]; then rm -rf "$TROVIX_PULSE_DIR"; fi
}
start_pulse_services() {
  command -v pulseaudio >/dev/null && command -v pactl >/dev/null || { echo "pulseaudio not installed: pulse tests skip"; return 0; }
  TROVIX_PULSE_DIR="$(mktemp -d /tmp/trovix-pulse.XXXXXX)"
  chmod 700 "$TROVIX_PULSE_DIR"
  local fifo="$TROVIX_PULSE_DIR/fakemic8.fifo"  # made by the pipe source
  XDG_RUNTIME_DIR="$TROVIX_PULSE_DIR" HOME="$TROVIX_PULSE_DIR" pulseaudio -n --daemonize=no --exit-idle-time=-1 \
    --use-pid-file=no --disallow-exit=no --log-target=file:"$TROVIX_PULSE_DIR/daemon.log" \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$TROVIX_PULSE_DIR/native" \
    -L "module-null-sink sink_name=TrovixAudioDevice sink_properties=\"device.description='Trovix Audio'\" format=float32le rate=48000 channels=2" \
    -L "module-null-sink sink_name=Trovix8 sink_properties=\"device.description='Eight Channel Sink'\" format=float32le rate=48000 channels=8" \
    -L "module-pipe-source source_name=FakeMic8 file=$fifo format=float32le rate=48000 channels=8 source_properties=\"device.description='Fake Mic 8'\"" \
    </dev/null &
  PULSE_PID=$!
  export PULSE_SERVER="unix:$TROVIX_PULSE_DIR/native" XDG_RUNTIME_DIR="$TROVIX_PULSE_DIR"
  export TROVIX_PULSE_FIFO="$fifo" TROVIX_PULSE_DIR
  for _ in $(seq 1 100); do
    if pactl info >/dev/null 2>&1; then return 0; fi
    kill -0 "$PULSE_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "the PulseAudio daemon did not start: pulse tests skip"
  stop_pulse_services
  unset PULSE_SERVER TROVIX_PULSE_FIFO
}
