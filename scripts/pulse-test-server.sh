#!/usr/bin/env bash
# A private PulseAudio server for the audio tests: its own runtime directory (so
# nothing is shared with a desktop session), two null sinks, "speakers" (the
# default sink, read back by the loopback capture through speakers.monitor) and
# "micsink" (whose monitor is the default source, the "microphone").
#
#   eval "$(scripts/pulse-test-server.sh start)"   # starts it, exports its env
#   ctest --test-dir native/build                  # tests labelled "pulse" use it
#   scripts/pulse-test-server.sh stop              # stops it by its pid
#   scripts/pulse-test-server.sh start DIR         # starts one in DIR, e.g. to bring a
#                                                  # stopped server back on its socket
#
# `start` prints `export XDG_RUNTIME_DIR=...; export PULSE_SERVER=...` lines and
# nothing else on standard output. `stop` reads the runtime directory from
# XDG_RUNTIME_DIR (or from its first argument) and kills only the server whose
# pid file lies there, then removes the directory.
set -euo pipefail

# The runtime directory of a server this call is starting: a start that fails
# stops that server again, so no failure leaves one running.
starting=""

die() {
  echo "pulse-test-server: $*" >&2
  [[ -n "$starting" ]] && stop "$starting" 2>/dev/null
  exit 1
}

start() {
  command -v pulseaudio >/dev/null || die "pulseaudio is not installed"
  command -v pactl >/dev/null || die "pactl (pulseaudio-utils) is not installed"
  local dir="${1:-}"
  if [[ -n "$dir" ]]; then
    mkdir -p "$dir"
  else
    dir=$(mktemp -d /tmp/qv-pulse-XXXXXX)
  fi
  export XDG_RUNTIME_DIR="$dir"
  export HOME="$dir" # keeps the server's state and cookie out of the real home
  unset PULSE_SERVER
  starting="$dir"
  pulseaudio -D -n --exit-idle-time=-1 --disallow-exit \
    --load="module-native-protocol-unix" \
    --load="module-null-sink sink_name=speakers" \
    --load="module-null-sink sink_name=micsink" \
    --load="module-always-sink" 2>"$dir/server.log" ||
    die "the server did not start (see $dir/server.log)"
  local i
  for i in $(seq 1 50); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  pactl info >/dev/null 2>&1 || die "the server does not answer (see $dir/server.log)"
  pactl set-default-sink speakers || die "the default sink cannot be set"
  pactl set-default-source micsink.monitor || die "the default source cannot be set"
  starting=""
  echo "export XDG_RUNTIME_DIR=$dir"
  echo "export PULSE_SERVER=unix:$dir/pulse/native"
}

stop() {
  local dir="${1:-${XDG_RUNTIME_DIR:-}}"
  [[ -n "$dir" ]] || die "no runtime directory given (set XDG_RUNTIME_DIR or pass it)"
  local pidfile="$dir/pulse/pid"
  if [[ ! -f "$pidfile" ]]; then
    [[ -n "$starting" ]] && return 0 # the server never came up
    die "no server pid file at $pidfile"
  fi
  local pid
  pid=$(cat "$pidfile")
  if kill "$pid" 2>/dev/null; then
    local i
    for i in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  fi
  case "$dir" in
  /tmp/qv-pulse-*) rm -rf "$dir" ;;
  esac
}

case "${1:-}" in
start) start "${2:-}" ;;
stop) stop "${2:-}" ;;
*)
  echo "usage: $0 start [runtime-dir] | stop [runtime-dir]" >&2
  exit 2
  ;;
esac
