#!/usr/bin/env bash
# A private PipeWire stack for the audio tests, the sibling of
# pulse-test-server.sh with the same devices and the same output: pipewire,
# wireplumber and pipewire-pulse (which serves PulseAudio clients) on a D-Bus
# session bus of their own, all in a fresh runtime directory, with two null
# sinks, "speakers" (the default sink) and "micsink" (whose monitor is the
# default source).
#
#   eval "$(scripts/pipewire-test-server.sh start)"   # starts it, exports its env
#   scripts/pipewire-test-server.sh stop              # stops it by its pids
#   scripts/pipewire-test-server.sh start DIR         # starts one in DIR, e.g. to bring a
#                                                     # killed stack back on its sockets
#
# `start` prints `export XDG_RUNTIME_DIR=...; export PULSE_SERVER=...` lines and
# nothing else on standard output; with `--bare` it loads no sinks and sets no
# defaults. Started in a DIR that already holds a stack, it first ends what is
# left of that one (the stack's processes die together or not at all: without
# pipewire, pipewire-pulse lives on but serves nobody). `stop` reads the
# runtime directory from XDG_RUNTIME_DIR (or from its first argument) and kills
# only the processes whose pids it wrote there, then removes the directory.
set -euo pipefail

# The runtime directory of a stack this call is starting: a start that fails
# ends what it had started, so no failure leaves a process running.
starting=""

die() {
  echo "pipewire-test-server: $*" >&2
  if [[ -n "$starting" ]]; then
    [[ -f "$starting/pids" ]] && end_pids "$starting"
    case "$starting" in
    /tmp/qv-pipewire-*) rm -rf "$starting" ;;
    esac
  fi
  exit 1
}

start() {
  local bare="" dir="" arg
  for arg in "$@"; do
    case "$arg" in
    --bare) bare=--bare ;;
    *) dir="$arg" ;;
    esac
  done
  local p
  for p in pipewire wireplumber pipewire-pulse pactl dbus-daemon; do
    command -v "$p" >/dev/null || die "$p is not installed"
  done
  if [[ -n "$dir" ]]; then
    mkdir -p "$dir"
    [[ -f "$dir/pids" ]] && end_pids "$dir"
    rm -f "$dir/bus" "$dir/pids"
  else
    dir=$(mktemp -d /tmp/qv-pipewire-XXXXXX)
  fi
  starting="$dir"
  export XDG_RUNTIME_DIR="$dir"
  export HOME="$dir" # keeps the stack's state out of the real home
  export XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state" XDG_DATA_HOME="$dir/data"
  unset PULSE_SERVER PIPEWIRE_REMOTE DISPLAY WAYLAND_DISPLAY
  # The stack's own bus: wireplumber looks for one, and must not reach the host's.
  local bus
  bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 \
    --address="unix:path=$dir/bus" 2>"$dir/dbus.log") || die "dbus-daemon did not start"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"
  echo "$bus" | sed -n 2p >"$dir/pids"
  pipewire >"$dir/pipewire.log" 2>&1 &
  echo $! >>"$dir/pids"
  for _ in $(seq 1 50); do
    [[ -S "$dir/pipewire-0" ]] && break
    sleep 0.1
  done
  [[ -S "$dir/pipewire-0" ]] || die "pipewire did not start (see $dir/pipewire.log)"
  wireplumber >"$dir/wireplumber.log" 2>&1 &
  echo $! >>"$dir/pids"
  pipewire-pulse >"$dir/pipewire-pulse.log" 2>&1 &
  echo $! >>"$dir/pids"
  export PULSE_SERVER="unix:$dir/pulse/native"
  for _ in $(seq 1 50); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  pactl info >/dev/null 2>&1 || die "pipewire-pulse does not answer (see $dir/pipewire-pulse.log)"
  if [[ "$bare" == --bare ]]; then
    # With no sink of its own the session manager makes its placeholder,
    # auto_null: wait for it so that the server looks the same from the start.
    for _ in $(seq 1 50); do
      pactl list short sinks 2>/dev/null | grep -q auto_null && break
      sleep 0.1
    done
  else
    pactl load-module module-null-sink sink_name=speakers >/dev/null || die "the sink speakers cannot be made"
    pactl load-module module-null-sink sink_name=micsink >/dev/null || die "the sink micsink cannot be made"
    # The session manager may still be choosing defaults of its own: set ours
    # once both sinks are known and check that they hold.
    for _ in $(seq 1 50); do
      pactl set-default-sink speakers 2>/dev/null &&
        pactl set-default-source micsink.monitor 2>/dev/null &&
        [[ "$(pactl get-default-sink)" == speakers ]] &&
        [[ "$(pactl get-default-source)" == micsink.monitor ]] && break
      sleep 0.1
    done
    [[ "$(pactl get-default-sink)" == speakers ]] || die "the default sink is not speakers"
  fi
  starting=""
  echo "export XDG_RUNTIME_DIR=$dir"
  echo "export PULSE_SERVER=unix:$dir/pulse/native"
}

# True while the process runs: the stack's processes end as zombies of the
# system's first process, which may take seconds to reap them.
alive() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) && [[ "$state" != Z ]]
}

# Ends the processes whose pids lie in $1/pids, the last started first:
# pipewire-pulse, wireplumber, pipewire, the bus.
end_pids() {
  local dir="$1"
  local pid pids=()
  while read -r pid; do [[ -n "$pid" ]] && pids=("$pid" "${pids[@]}"); done <"$dir/pids"
  for pid in "${pids[@]}"; do kill -CONT "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 1 50); do
      alive "$pid" || break
      sleep 0.1
    done
  done
}

stop() {
  local dir="${1:-${XDG_RUNTIME_DIR:-}}"
  [[ -n "$dir" ]] || die "no runtime directory given (set XDG_RUNTIME_DIR or pass it)"
  [[ -f "$dir/pids" ]] || die "no pid file at $dir/pids"
  end_pids "$dir"
  case "$dir" in
  /tmp/qv-pipewire-*) rm -rf "$dir" ;;
  esac
}

case "${1:-}" in
start)
  shift
  start "$@"
  ;;
stop) stop "${2:-}" ;;
*)
  echo "usage: $0 start [--bare] [runtime-dir] | stop [runtime-dir]" >&2
  exit 2
  ;;
esac
