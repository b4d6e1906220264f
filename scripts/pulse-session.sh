#!/usr/bin/env bash
# A private PulseAudio server with one null sink, for tests and benchmarks that
# must hear what the program plays on a machine without sound hardware.
#
#   pulse-session.sh start DIR       start a server whose files all live in DIR
#                                    (created if missing); prints the client's
#                                    environment as `export NAME=value` lines
#   pulse-session.sh stop DIR        stop that server and wait for it to exit
#   pulse-session.sh record DIR FILE record the sink's output until SIGINT or
#                                    SIGTERM: raw float32le, 2 channels, 50 kHz;
#                                    a WAV file instead when FILE ends in .wav
#
# Clients reach the server through PULSE_SERVER=unix:DIR/native (anonymous
# authentication, no cookie). The sink is `mossgate_null`, float32le stereo at
# 50 kHz, paced by the monotonic clock; its monitor is `mossgate_null.monitor`.
# Why 50 kHz: the null sink advances its clock by each rendered block's length
# in whole microseconds, rounded down, so at 48 kHz (20.83 us a frame) it runs
# some 150 ppm fast; at 50 kHz a frame is exactly 20 us and one second of the
# recording is one second of the monotonic clock. Players resample to it.
# The server never exits by itself; its log is DIR/pulseaudio.log.
# Works as root: the server runs per-user with HOME and the runtime paths in DIR.
#
# With MOSSGATE_AUDIO_SERVER=pipewire the server is PipeWire as current
# desktops run it instead: a private D-Bus session, pipewire (its clock pinned
# to 50 kHz), wireplumber and pipewire-pulse serving the same socket, the same
# null sink made through it; start also prints PIPEWIRE_RUNTIME_DIR=DIR, where
# PipeWire's own clients find the daemon. Its graph runs in blocks of 512
# frames (10.24 ms), whoever asks for less or more: the monitor hands each
# block on whole, so a recorded frame is heard up to one block after it is
# written. Logs: DIR/pipewire*.log.
set -euo pipefail

readonly SINK=mossgate_null
readonly RATE=50000
# PipeWire's graph runs in blocks of this many frames whoever asks for less or
# more, so a recording's frames stand a known time from their cycle.
readonly QUANTUM=512

usage() {
  awk 'NR > 1 && /^#/ { print; next } NR > 1 { exit }' "$0" >&2
  exit 2
}

server_env() {
  local dir=$1
  export HOME="$dir" XDG_RUNTIME_DIR="$dir" XDG_CONFIG_HOME="$dir/config" \
    PULSE_RUNTIME_PATH="$dir" PULSE_STATE_PATH="$dir"
  unset PULSE_SERVER DBUS_SESSION_BUS_ADDRESS
}

# Starts one of PipeWire's processes in the background, its pid in DIR/NAME.pid.
spawn_pw() {
  local dir=$1 name=$2
  shift 2
  (
    server_env "$dir"
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus" PIPEWIRE_RUNTIME_DIR="$dir"
    exec "$@" </dev/null >"$dir/$name.log" 2>&1
  ) &
  echo $! >"$dir/$name.pid"
}

start_pipewire() {
  local dir=$1
  mkdir -p "$dir/config/pipewire/pipewire.conf.d" "$dir/config/pipewire/pipewire-pulse.conf.d"
  cat >"$dir/config/pipewire/pipewire.conf.d/50-mossgate.conf" <<EOF_CONF
context.properties = {
    default.clock.rate          = $RATE
    default.clock.allowed-rates = [ $RATE ]
    default.clock.quantum       = $QUANTUM
    default.clock.min-quantum   = $QUANTUM
    default.clock.max-quantum   = $QUANTUM
}
EOF_CONF
  cat >"$dir/config/pipewire/pipewire-pulse.conf.d/50-mossgate.conf" <<EOF_CONF
pulse.properties = {
    server.address = [ "unix:$dir/native" ]
}
EOF_CONF
  spawn_pw "$dir" dbus dbus-daemon --session --nofork --nopidfile --address="unix:path=$dir/bus"
  for _ in $(seq 50); do [ -S "$dir/bus" ] && break; sleep 0.1; done
  spawn_pw "$dir" pipewire pipewire
  for _ in $(seq 50); do [ -S "$dir/pipewire-0" ] && break; sleep 0.1; done
  spawn_pw "$dir" wireplumber wireplumber
  spawn_pw "$dir" pipewire-pulse pipewire-pulse
  for _ in $(seq 100); do
    if PULSE_SERVER="unix:$dir/native" pactl info >/dev/null 2>&1; then
      PULSE_SERVER="unix:$dir/native" pactl load-module module-null-sink sink_name=$SINK \
        format=float32le rate=$RATE channels=2 >/dev/null &&
        PULSE_SERVER="unix:$dir/native" pactl set-default-sink $SINK || break
      # WirePlumber takes the default over a moment later; until then the
      # server names no default output.
      for _ in $(seq 50); do
        [ "$(PULSE_SERVER="unix:$dir/native" pactl get-default-sink 2>/dev/null)" = $SINK ] &&
          echo "export PULSE_SERVER=unix:$dir/native" && echo "export PIPEWIRE_RUNTIME_DIR=$dir" && return 0
        sleep 0.1
      done
      break
    fi
    sleep 0.1
  done
  echo "pulse-session: PipeWire did not start; see $dir/pipewire*.log" >&2
  stop "$dir"
  exit 1
}

start() {
  local dir
  mkdir -p "$1"
  dir=$(cd "$1" && pwd)
  chmod 700 "$dir"
  if [ "${MOSSGATE_AUDIO_SERVER:-pulseaudio}" = pipewire ]; then
    start_pipewire "$dir"
    return 0
  fi
  if [ -f "$dir/pulseaudio.pid" ] && kill -0 "$(cat "$dir/pulseaudio.pid")" 2>/dev/null; then
    echo "pulse-session: a server already runs in $dir" >&2
    exit 1
  fi
  (
    server_env "$dir"
    exec pulseaudio -n --daemonize=no --system=false --exit-idle-time=-1 \
      --use-pid-file=false --disallow-exit=true --log-target=stderr \
      -L "module-null-sink sink_name=$SINK format=float32le rate=$RATE channels=2" \
      -L "module-native-protocol-unix socket=$dir/native auth-anonymous=1" \
      </dev/null >"$dir/pulseaudio.log" 2>&1
  ) &
  echo $! >"$dir/pulseaudio.pid"
  # Ready once a client can talk to it; give up after 10 s.
  for _ in $(seq 100); do
    if PULSE_SERVER="unix:$dir/native" pactl info >/dev/null 2>&1; then
      echo "export PULSE_SERVER=unix:$dir/native"
      return 0
    fi
    kill -0 "$(cat "$dir/pulseaudio.pid")" 2>/dev/null || break
    sleep 0.1
  done
  echo "pulse-session: the server did not start; see $dir/pulseaudio.log" >&2
  stop "$dir"
  exit 1
}

stop() {
  local dir=$1 pid name
  # PipeWire's processes in the reverse order of their start; PulseAudio alone otherwise.
  for name in pipewire-pulse wireplumber pipewire dbus pulseaudio; do
    [ -f "$dir/$name.pid" ] || continue
    pid=$(cat "$dir/$name.pid")
    if kill -TERM "$pid" 2>/dev/null; then
      for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
      kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -f "$dir/$name.pid"
  done
}

record() {
  local dir file
  dir=$(cd "$1" && pwd)
  file=$2
  # exec: the caller's signal reaches parec itself, which then closes FILE cleanly.
  if [[ "$file" == *.wav ]]; then
    exec env PULSE_SERVER="unix:$dir/native" parec -d "$SINK.monitor" --file-format=wav \
      --format=float32le --rate=$RATE --channels=2 --latency-msec=20 "$file"
  fi
  exec env PULSE_SERVER="unix:$dir/native" parec -d "$SINK.monitor" --raw \
    --format=float32le --rate=$RATE --channels=2 --latency-msec=20 "$file"
}

[ $# -ge 2 ] || usage
case $1 in
  start) [ $# -eq 2 ] || usage; start "$2" ;;
  stop) [ $# -eq 2 ] || usage; stop "$2" ;;
  record) [ $# -eq 3 ] || usage; record "$2" "$3" ;;
  *) usage ;;
esac
